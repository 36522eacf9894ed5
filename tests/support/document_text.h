// JSON documents in tests: text parsed into a document, a document written back as compact
// text, and a rendered record as its identifier and JSON text.
#pragma once

#include <string>
#include <string_view>

#include "json/document.h"
#include "quillmoor/evtx_record.h"

namespace quillmoor::testing {

// The document of a JSON text; a text that does not parse fails the current test.
json::Document parse_json(std::string_view text);

// The document written back as compact JSON (strings escaped minimally: \" \\ and \u00xx).
std::string compact_json(const json::Document& document);
// The same of one value of a document.
std::string compact_json(json::ValueRef value);

// "#<id> <compact json>" for a record, "error: <error_chain>" for a failure.
std::string describe(const RenderedRecord& record);

}  // namespace quillmoor::testing

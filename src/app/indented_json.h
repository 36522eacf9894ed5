// The indented JSON form of a record document, as the event list shows it: two spaces per
// level, "key": value, line feeds alone, no line feed at the end, [] and {} when empty.
#pragma once

#include <string>

#include "json/document.h"
#include "json/text.h"

namespace quillmoor::app {

// Appends the indented text of value to out.
void put_indented_json(std::string& out, json::ValueRef value);

// The indented text of value in a string of exactly its size.
std::string indented_json_text(json::ValueRef value);

// Appends the indented text of value as it stands inside a JSON string, escaped, without the
// quotes: exactly what put_escaped writes for indented_json_text(value), in one pass.
void put_indented_json_escaped(json::StringWriter& out, json::ValueRef value);

// The size of what put_indented_json_escaped writes for value, without writing it.
uint64_t indented_json_escaped_size(json::ValueRef value);
// A quick upper bound of that size, from the subtree's node count and the document's string
// bytes alone.
uint64_t indented_json_escaped_size_bound(json::ValueRef value);

}  // namespace quillmoor::app

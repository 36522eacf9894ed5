// The compact JSON reply of open_evtx: no white space outside strings, members in a fixed
// order, strings escaped as in json_text.h, integers as plain digits.
#pragma once

#include <string>
#include <variant>

#include "src/app/open_log.h"

namespace quillmoor::app {

// {"path":…,"fileSize":…,"totalCount":…,"recordCount":…,"parseMs":…,"records":[…]}, each row
// {"recordId":…,"timestamp":…,"level":…,"eventId":…,"provider":…,"channel":…,"computer":…,
// "message":…,"reference":{"meaning":…,"why":…} or null,"xml":…}. The text is measured
// first and allocated once, so building it never copies it.
std::string write_open_reply(const OpenResult& result);

// The reply for the file at path, written while its records are read, so that the rows are
// never all kept: the text of write_open_reply(parse_evtx_file(path)), parseMs being measured.
// The same failures as parse_evtx_file.
[[nodiscard]] std::variant<std::string, OpenError> open_evtx_reply(const std::string& path);

}  // namespace quillmoor::app

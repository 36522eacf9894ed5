// The compact JSON reply of open_evtx: no white space outside strings, members in a fixed
// order, strings escaped as in json/text.h, integers as plain digits.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "json/document.h"
#include "src/app/early_rows.h"
#include "src/app/event_row.h"
#include "src/app/open_log.h"

namespace quillmoor::app {

// {"path":…,"fileSize":…,"totalCount":…,"recordCount":…,"parseMs":…,"records":[…]}, each row
// {"recordId":…,"timestamp":…,"level":…,"eventId":…,"provider":…,"channel":…,"computer":…,
// "message":…,"reference":{"meaning":…,"why":…} or null,"xml":…}. The text is measured
// first and allocated once, so building it never copies it.
std::string write_open_reply(const OpenResult& result);

// The reply for the file at path: read_event_rows writing each row into the text as its record
// is decoded, so that the rows are never all kept. The text of
// write_open_reply(parse_evtx_file(path)), but for parseMs, which leaves out that writing.
// The same failures as parse_evtx_file. When early_rows is given and the rows pass
// kEarlyRowsPieceBytes, every row also goes to it, in pieces as they are written (the last
// piece just before the text is returned); the text is the same either way.
[[nodiscard]] std::variant<std::string, OpenError> open_evtx_reply(const std::string& path,
                                                                   EarlyRows* early_rows = nullptr);

}  // namespace quillmoor::app

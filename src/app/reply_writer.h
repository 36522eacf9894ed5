// The compact JSON reply of open_evtx: no white space outside strings, members in a fixed
// order, strings escaped as in json_text.h, integers as plain digits.
#pragma once

#include <string>

#include "src/app/open_log.h"

namespace quillmoor::app {

// {"path":…,"fileSize":…,"totalCount":…,"recordCount":…,"parseMs":…,"records":[…]}, each row
// {"recordId":…,"timestamp":…,"level":…,"eventId":…,"provider":…,"channel":…,"computer":…,
// "message":…,"reference":{"meaning":…,"why":…} or null,"xml":…}. The text is measured
// first and allocated once, so building it never copies it.
std::string write_open_reply(const OpenResult& result);

}  // namespace quillmoor::app

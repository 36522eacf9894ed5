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

// The room of one reply for its rows: file_output_budget(file size) bytes, charged with each
// row exactly as the reply writes it (separator, indentation and escapes included). A row
// that does not fit is refused, and so is every row after it: the reply of a small hostile
// log stays within a small multiple of the file.
class ReplyBudget {
 public:
  explicit ReplyBudget(uint64_t file_size);
  // Whether the row of a record fits after the rows charged so far. `row` holds the fields
  // (its xml is not used); `document` is the record's document, whose indented text the row
  // will hold. Refusing spends the budget.
  bool admit(const EventRow& row, json::ValueRef document);
  // Charges an admitted row with the bytes it took in the reply.
  void charge(uint64_t row_bytes) { used_ += row_bytes; }
  bool spent() const { return spent_; }
  uint64_t used() const { return used_; }
  uint64_t limit() const { return limit_; }

 private:
  uint64_t limit_;
  uint64_t used_ = 0;
  bool spent_ = false;
};

// The bytes a row takes in the reply: its text and, after the first row, the comma before it.
uint64_t reply_row_size(const EventRow& row, bool first);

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

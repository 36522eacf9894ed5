// The room of one open_evtx reply for its rows, and the bytes a row takes in it.
#pragma once

#include <cstdint>

#include "json/document.h"
#include "src/app/event_row.h"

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
  // At least the bytes the row admitted last will take in the reply; quick, and up to several
  // times the row. admitted_size is the row's own size, from a pass over its document.
  uint64_t admitted_bound() const { return admitted_bound_; }
  uint64_t admitted_size(json::ValueRef document) const;
  // Charges an admitted row with the bytes it took in the reply.
  void charge(uint64_t row_bytes) { used_ += row_bytes; }
  bool spent() const { return spent_; }
  uint64_t used() const { return used_; }
  uint64_t limit() const { return limit_; }

 private:
  uint64_t limit_;
  uint64_t used_ = 0;
  uint64_t admitted_bound_ = 0;
  uint64_t admitted_fixed_ = 0;  // the admitted row's bytes beside its xml text
  bool spent_ = false;
};

// The bytes a row takes in the reply: its text and, after the first row, the comma before it.
uint64_t reply_row_size(const EventRow& row, bool first);

}  // namespace quillmoor::app

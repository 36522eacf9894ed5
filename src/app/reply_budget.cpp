/*
 * Sizes rows for the open_evtx reply with the same CountingSink writers the reply uses, so
 * admission agrees with what is written. admit tries a quick upper bound on the xml, then an exact
 * pass, and any refusal spends the budget for good.
 */
#include "src/app/reply_budget.h"

#include <algorithm>

#include "quillmoor/limits.h"
#include "src/app/indented_json.h"
#include "src/app/reply_row.h"

namespace quillmoor::app {

using namespace reply_row;

ReplyBudget::ReplyBudget(uint64_t file_size) : limit_(file_output_budget(file_size)) {}

bool ReplyBudget::admit(const EventRow& row, json::ValueRef document) {
  if (spent_) return false;
  CountingSink head;
  if (used_ != 0) head.put(',');
  write_row_head(head, row);
  // Saturates at zero: a limit of 100 with 120 used gives room 0, not a wrapped value.
  const uint64_t room = limit_ - std::min(limit_, used_);
  // The head, the quotes around xml and the closing brace, then the xml text.
  const uint64_t fixed = head.size + 3;
  if (fixed <= room) {
    const uint64_t left = room - fixed;
    const uint64_t bound = indented_json_escaped_size_bound(document);
    admitted_fixed_ = fixed;
    if (bound <= left) {
      admitted_bound_ = fixed + bound;
      return true;
    }
    // Only when the quick bound overshoots is the document walked for its exact escaped size.
    const uint64_t exact = indented_json_escaped_size(document);
    if (exact <= left) {
      admitted_bound_ = fixed + exact;
      return true;
    }
  }
  spent_ = true;
  return false;
}

uint64_t ReplyBudget::admitted_size(json::ValueRef document) const {
  return admitted_fixed_ + indented_json_escaped_size(document);
}

uint64_t reply_row_size(const EventRow& row, bool first) {
  CountingSink counter;
  if (!first) counter.put(',');
  write_row(counter, row);
  return counter.size;
}

}  // namespace quillmoor::app

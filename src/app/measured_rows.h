// A row sink that measures each row as the open_evtx reply would hold it and keeps nothing:
// an open costed as the command makes it, without the reply's memory.
#pragma once

#include <cstdint>
#include <string>

#include "src/app/indented_json.h"
#include "src/app/open_log.h"
#include "src/app/reply_budget.h"

namespace quillmoor::app {

class MeasuredRows final : public RowSink {
 public:
  MeasuredRows() : RowSink(/*writes_reply=*/false) {}
  void begin(const std::string&, uint64_t) override {}
  uint64_t take(EventRow& row, json::ValueRef document) override {
    row.xml = indented_json_text(document);
    const uint64_t bytes = reply_row_size(row, first_);
    first_ = false;
    return bytes;
  }

 private:
  bool first_ = true;
};

}  // namespace quillmoor::app

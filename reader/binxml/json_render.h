// The JSON text of a record's element tree, written in one pass into a byte buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reader/binxml/ir.h"

namespace quillmoor {

// Success, or a message (a fixed text or a formatted one) that fails the record.
class [[nodiscard]] RenderStatus {
 public:
  RenderStatus() = default;
  static RenderStatus success() { return RenderStatus(); }
  static RenderStatus message(std::string text) {
    RenderStatus s;
    s.failed_ = true;
    s.message_ = std::move(text);
    return s;
  }
  bool ok() const { return !failed_; }
  const std::string& text() const { return message_; }
  std::string take_message() { return std::move(message_); }

 private:
  bool failed_ = false;
  std::string message_;
};

struct JsonRenderContext {
  std::string output;
  std::string number_scratch;
  uint64_t output_limit = 0;
  uint64_t node_budget = 0;
  bool count_nodes = false;
  const IrTree* tree = nullptr;
  uint16_t depth = 0;
  bool separate_attributes = false;
  bool names_may_collide = false;
};

// Writes the element's JSON value into ctx.output.
RenderStatus render_element_json(JsonRenderContext& ctx, const IrElement& element, bool in_eventdata,
                                 bool omit_attributes, bool empty_as_empty_string);

}  // namespace quillmoor

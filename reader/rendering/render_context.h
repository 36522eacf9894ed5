// What every JSON writer of a record shares: the status a rendering step returns, the context
// it writes through (output, budgets, the tree) and the renderer's fixed messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "reader/decoding/ir.h"
#include "reader/limits.h"

namespace quillmoor::internal {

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

// Returns a failed RenderStatus from the enclosing function.
#define QM_TRY_RENDER(expr)                            \
  do {                                                 \
    ::quillmoor::internal::RenderStatus qm_render_status_ = (expr); \
    if (!qm_render_status_.ok()) return qm_render_status_; \
  } while (0)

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

  // Takes items from the node budget (down to zero) when nodes are counted.
  void charge_items(uint64_t items) {
    if (count_nodes) node_budget = node_budget > items ? node_budget - items : 0;
  }
};

// The renderer's fixed messages.
inline constexpr std::string_view kMsgNestedTooDeeply = "rendered elements nested too deeply";
inline constexpr std::string_view kMsgElementInText = "unexpected element node in text context";
inline constexpr std::string_view kMsgUnresolvedPlaceholder = "unresolved placeholder in tree";
inline constexpr std::string_view kMsgUnknownElement = "element item outside the element table";

using IrItems = std::span<const IrItem>;
inline IrItems items_of(const ArenaList<IrItem>& list) { return IrItems(list.ptr, list.length); }

// The element of an id, or nullptr when the id is outside the table (or there is no table).
[[nodiscard]] inline const IrElement* element_by_id(const IrTree* tree, uint64_t id) {
  return tree != nullptr && id < tree->element_count() ? &tree->element(id) : nullptr;
}

}  // namespace quillmoor::internal

// Which elements of a template definition a record's values can change: the compiler renders
// the others once into its literal.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/decoding/ir.h"

namespace quillmoor::internal {

// Which elements a record's values can change: those with a placeholder among their
// attributes' items or their child items, or with a child element that carries a dependency or
// is such an element itself. One post-order walk from the root with an explicit stack, so a
// compile looks at each element and item once, however deep the tree; an element met again
// (shared, or on a cycle) is not walked again.
class DynamicElements {
 public:
  DynamicElements(const IrTree& tree, uint64_t root);

  // False for a static subtree, rendered once into the literal.
  bool is_dynamic(const IrElement& element) const {
    const uint64_t id = static_cast<uint64_t>(&element - tree_.body.elements.ptr);
    return id < state_.size() && state_[id] == kDynamic;
  }

  uint64_t steps = 0;  // elements, attribute items and child items looked at

 private:
  enum State : uint8_t { kUnseen, kOpen, kStatic, kDynamic };
  struct Frame {
    uint64_t id = 0;
    uint64_t next_child = 0;
    bool dynamic = false;
  };

  void open(std::vector<Frame>& stack, uint64_t id);
  bool makes_parent_dynamic(uint64_t child) const {
    return tree_.element(child).has_dependency || state_[child] == kDynamic;
  }

  const IrTree& tree_;
  std::vector<uint8_t> state_;
};

}  // namespace quillmoor::internal

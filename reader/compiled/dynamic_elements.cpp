/*
 * Marks each element reachable from the root as static or dynamic in one post-order walk. open()
 * checks an element's attribute items for a placeholder and pushes its frame; the loop then takes
 * that frame's child items one at a time, and a finished frame stores its state and hands it to
 * its parent. An element met while still kOpen (on a cycle) counts only through its has_dependency
 * flag.
 */
#include "reader/compiled/dynamic_elements.h"

#include "reader/rendering/render_context.h"

namespace quillmoor::internal {

DynamicElements::DynamicElements(const IrTree& tree, uint64_t root) : tree_(tree), state_(tree.element_count(), kUnseen) {
  // A root outside the table leaves every state kUnseen, so is_dynamic answers false for each
  // element.
  if (root >= state_.size()) return;
  std::vector<Frame> stack;
  open(stack, root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const IrElement& element = tree_.element(frame.id);
    if (frame.next_child < element.children.length) {
      const IrItem& item = element.children[frame.next_child++];
      ++steps;
      if (item.kind == IrItemKind::Placeholder) {
        frame.dynamic = true;
      } else if (item.kind == IrItemKind::Element && item.element_id < state_.size()) {
        if (state_[item.element_id] == kUnseen) {
          open(stack, item.element_id);  // frame is not used again before this child is done
        } else {
          frame.dynamic |= makes_parent_dynamic(item.element_id);
        }
      }
      continue;
    }
    state_[frame.id] = frame.dynamic ? kDynamic : kStatic;
    const uint64_t done = frame.id;
    // Popping invalidates `frame`, so the finished id is copied into `done` first.
    stack.pop_back();
    if (!stack.empty()) stack.back().dynamic |= makes_parent_dynamic(done);
  }
}

void DynamicElements::open(std::vector<Frame>& stack, uint64_t id) {
  const IrElement& element = tree_.element(id);
  bool dynamic = false;
  ++steps;
  for (const IrAttribute& a : element.attributes) {
    steps += a.items.length;
    dynamic |= has_placeholder(items_of(a.items));
  }
  state_[id] = kOpen;
  stack.push_back(Frame{id, 0, dynamic});
}

}  // namespace quillmoor::internal

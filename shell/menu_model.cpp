#include "shell/menu_model.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "shell/limits.h"

namespace quillmoor::shell {

namespace {

size_t saturating_add(size_t a, size_t b) { return std::min(a + b, kMenuCountCap); }

void count(MenuWalk* walk) {
  if (walk != nullptr) ++walk->visited;
}

// Depth first from `root`, each node once, skipping the nodes in `seen` (which collects every
// node entered): whether `target` was reached.
bool reaches(const MenuNode& root, const MenuNode* target, std::unordered_set<const MenuNode*>& seen, MenuWalk* walk) {
  if (!seen.insert(&root).second) return false;
  count(walk);
  if (&root == target) return true;
  std::vector<const MenuNode*> stack{&root};
  while (!stack.empty()) {
    const MenuNode* node = stack.back();
    stack.pop_back();
    for (const std::shared_ptr<MenuNode>& child : node->children) {
      if (!seen.insert(child.get()).second) continue;
      count(walk);
      if (child.get() == target) return true;
      stack.push_back(child.get());
    }
  }
  return false;
}

}  // namespace

MenuNode::~MenuNode() {
  std::vector<std::shared_ptr<MenuNode>> pending = std::move(children);
  while (!pending.empty()) {
    std::shared_ptr<MenuNode> node = std::move(pending.back());
    pending.pop_back();
    // The last holder of a node takes its children over; the node then dies childless.
    if (node.use_count() == 1) {
      for (std::shared_ptr<MenuNode>& child : node->children) pending.push_back(std::move(child));
      node->children.clear();
    }
  }
}

std::string_view MenuNode::kind() const {
  switch (type) {
    case Kind::Menu: return "menu";
    case Kind::Submenu: return "submenu";
    case Kind::Item: return "menu item";
    case Kind::Check: return "check item";
    case Kind::Separator: return "separator";
  }
  return "menu";
}

bool menu_contains(const MenuNode& root, const MenuNode* target, MenuWalk* walk) {
  std::unordered_set<const MenuNode*> seen;
  return reaches(root, target, seen, walk);
}

bool ContainmentCheck::holds_target(const MenuNode& root) {
  // A walk that does not reach the target leaves only nodes that cannot reach it in clean_; one
  // that does reach it ends the run's use.
  if (&root == target_) return true;
  return reaches(root, target_, clean_, &walk_);
}

std::shared_ptr<MenuNode> find_menu_item(const MenuNode& root, std::string_view id, MenuWalk* walk) {
  struct Frame {
    const MenuNode* node;
    size_t next;
  };
  // A node whose places were all searched holds no match; one met again is skipped.
  std::unordered_set<const MenuNode*> searched{&root};
  std::vector<Frame> stack{{&root, 0}};
  count(walk);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->children.size()) {
      stack.pop_back();
      continue;
    }
    const std::shared_ptr<MenuNode>& child = top.node->children[top.next++];
    if (child->id == id) return child;
    if (searched.insert(child.get()).second) {
      count(walk);
      stack.push_back({child.get(), 0});
    }
  }
  return nullptr;
}

MenuShape measure_menu(const MenuNode& root, MenuWalk* walk) {
  struct Frame {
    const MenuNode* node;
    size_t next;
    MenuShape shape;
  };
  std::unordered_map<const MenuNode*, MenuShape> measured;
  std::vector<Frame> stack{{&root, 0, {}}};
  count(walk);
  while (true) {
    Frame& top = stack.back();
    if (top.next < top.node->children.size()) {
      const MenuNode* child = top.node->children[top.next].get();
      const auto known = measured.find(child);
      if (known == measured.end()) {
        count(walk);
        stack.push_back({child, 0, {}});  // measured first, then added to its parent
        continue;
      }
      top.shape.entries = saturating_add(top.shape.entries, saturating_add(1, known->second.entries));
      top.shape.depth = std::max(top.shape.depth, known->second.depth);
      ++top.next;
      continue;
    }
    MenuShape shape = top.shape;
    if (!top.node->children.empty()) ++shape.depth;
    const MenuNode* done = top.node;
    stack.pop_back();
    if (stack.empty()) return shape;
    measured.emplace(done, shape);
  }
}

std::optional<std::string> shown_menus_refusal(const std::vector<MenuShape>& shapes) {
  size_t entries = 0;
  size_t depth = 0;
  for (const MenuShape& shape : shapes) {
    // GTK makes a window for a shown menu even when it is empty.
    entries = saturating_add(entries, std::max<size_t>(shape.entries, 1));
    depth = std::max(depth, shape.depth);
  }
  if (depth > kMaxMenuDepth) {
    return "menus shown would nest " + std::to_string(depth) + " levels deep, past the limit of " +
           std::to_string(kMaxMenuDepth) + " levels";
  }
  if (entries > kMaxShownMenuEntries) {
    return "menus shown would hold more than the limit of " + std::to_string(kMaxShownMenuEntries) + " entries";
  }
  return std::nullopt;
}

}  // namespace quillmoor::shell

// The menus a page builds, as a model of our own (no GTK): menus, submenus and items, with the
// walks over them. One node may sit in several menus, and several times in one, so a menu is a
// graph without cycles rather than a tree; every walk here visits each node once, keeps its
// own stack, and can count the nodes it visited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "shell/families/image_resource.h"
#include "shell/resource_table.h"

namespace quillmoor::shell {

// What an item of the default menu does by itself when clicked.
enum class NativeAction { None, CloseWindow, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, Fullscreen, Minimize, Maximize };

// A key and its modifiers in GDK's numbers.
struct Accelerator {
  uint32_t key = 0;
  uint32_t modifiers = 0;
};

class MenuNode final : public Resource {
 public:
  enum class Kind { Menu, Submenu, Item, Check, Separator };
  static constexpr std::string_view kKind = "menu or menu item";

  MenuNode(Kind k, std::string i) : type(k), id(std::move(i)) {}
  // Releases the nodes below one at a time, so that a long chain does not nest destructors.
  ~MenuNode() override;
  std::string_view kind() const override;
  bool holds_items() const { return type == Kind::Menu || type == Kind::Submenu; }
  bool has_text() const { return type == Kind::Submenu || type == Kind::Item || type == Kind::Check; }
  // The bytes the node holds with a text of `text_size` bytes and `child_count` places.
  size_t bytes_with(size_t text_size, size_t child_count) const {
    return sizeof(MenuNode) + id.size() + text_size + child_count * sizeof(std::shared_ptr<MenuNode>);
  }
  size_t bytes() const { return bytes_with(text.size(), children.size()); }

  Kind type;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<Accelerator> accelerator;
  std::shared_ptr<ImageResource> icon;
  NativeAction action = NativeAction::None;
  std::vector<std::shared_ptr<MenuNode>> children;
};

// Counts the nodes a walk visited (each once).
struct MenuWalk {
  size_t visited = 0;
};

// Whether `target` is `root` or somewhere below it.
bool menu_contains(const MenuNode& root, const MenuNode* target, MenuWalk* walk = nullptr);

// Answers, for a run of nodes in turn, whether each holds `target` (is it or has it below). Nodes
// found clean for one are not walked again for the next, so the whole run visits each node once.
class ContainmentCheck {
 public:
  explicit ContainmentCheck(const MenuNode* target) : target_(target) {}
  bool holds_target(const MenuNode& root);
  const MenuWalk& walk() const { return walk_; }

 private:
  const MenuNode* target_;
  std::unordered_set<const MenuNode*> clean_;
  MenuWalk walk_;
};

// The first node with that id below `root`, depth first in menu order, or null.
std::shared_ptr<MenuNode> find_menu_item(const MenuNode& root, std::string_view id, MenuWalk* walk = nullptr);

// What showing a menu builds: one entry per place of every node reached (a node held twice
// shows twice), and how many menus deep it nests (1 for a menu of items alone, 0 when empty).
// Counts saturate at kMenuCountCap.
inline constexpr size_t kMenuCountCap = size_t{1} << 62;
struct MenuShape {
  size_t entries = 0;
  size_t depth = 0;
};
MenuShape measure_menu(const MenuNode& root, MenuWalk* walk = nullptr);

// The refusal text when menus of these shapes cannot all be shown at once (kMaxShownMenuEntries,
// kMaxMenuDepth); an empty menu counts as one entry.
std::optional<std::string> shown_menus_refusal(const std::vector<MenuShape>& shapes);

}  // namespace quillmoor::shell

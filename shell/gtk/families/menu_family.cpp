// The menu family "menu": menus and their items as resources of the page (shell/menu_model.h),
// shown through GTK as a window's menu bar or as a pop-up menu (shell/gtk/menu_views.h).
//
// GTK has no application menu, no application-wide Window menu and no Help menu: an
// application menu is shown as the menu bar of every open window, and setting the Window or
// Help menu is accepted and changes nothing.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_services.h"
#include "shell/families/family_arguments.h"
#include "shell/families/image_resource.h"
#include "shell/family.h"
#include "shell/gtk/families/window_arguments.h"
#include "shell/gtk/menu_views.h"
#include "shell/gtk/window_context.h"
#include "shell/limits.h"
#include "shell/menu_model.h"
#include "json/text.h"

namespace quillmoor::shell {

namespace {

// The family keeps the views it shows and the count behind the ids it makes.
class MenuFamily final : public CommandFamily {
 public:
  // The family name the page calls under "plugin:menu|…".
  std::string_view name() const override { return "menu"; }
  void invoke(FamilyCall& call) override;

  // Holds the menus shown through GTK. Every command that changes a node tells it, so what is on
  // screen follows the model.
  MenuViews views;
  // Counts up from 1, advancing only when a node is created without an id.
  uint64_t next_generated_id = 1;
};

// ---- Reading the page's arguments.

std::shared_ptr<MenuNode> node_arg(FamilyCall& call, std::string_view key = "rid") {
  // Takes the node the resource id under `key` names. A null result means the call has already
  // been answered.
  return resource_arg<MenuNode>(call, key);
}

// A node that can hold items. A node of another kind is rejected here and returns null, just like
// a missing node.
std::shared_ptr<MenuNode> container_arg(FamilyCall& call) {
  std::shared_ptr<MenuNode> node = node_arg(call);
  if (node && !node->holds_items()) {
    call.reply.reject(invalid_args_message(call.command, "rid", "a " + std::string(node->kind()) + " holds no items"));
    return nullptr;
  }
  return node;
}

// An item of the default menu does its work by itself, past the page's permissions (it may close
// the window the page may not): the page may not change what the user reads or presses for it.
bool page_may_relabel(FamilyCall& call, const MenuNode& node) {
  // Only nodes with no native action may be relabelled. Every item of the default menu has one, so
  // its text and accelerator stay as created.
  if (node.action == NativeAction::None) return true;
  call.reply.reject(invalid_args_message(call.command, "rid",
                                         "the item " + json::json_string_text(node.id) +
                                             " acts by itself; its text and accelerator are fixed"));
  return false;
}

// A node that shows text. Other kinds are rejected here and return null.
std::shared_ptr<MenuNode> text_node_arg(FamilyCall& call) {
  std::shared_ptr<MenuNode> node = node_arg(call);
  if (node && !node->has_text()) {
    call.reply.reject(invalid_args_message(call.command, "rid", "a " + std::string(node->kind()) + " has no text"));
    return nullptr;
  }
  return node;
}

// The items to add to `parent`: none may be a menu, and none may hold the parent.
bool take_items(FamilyCall& call, const MenuNode& parent, std::vector<std::shared_ptr<MenuNode>>& out) {
  std::vector<uint64_t> ids;
  // All ids are read and checked before anything is added. The first bad id rejects the whole call
  // and leaves `out` without effect on the menu.
  if (!take_arg(id_list_arg(call.command, "items", call.arguments), ids, call.reply)) return false;
  ResourceTable* table = resources_of(call);
  if (table == nullptr) return false;
  // Asks whether an item already contains the parent, so adding it would make a menu hold itself.
  ContainmentCheck holds_parent(&parent);
  for (const uint64_t id : ids) {
    std::shared_ptr<MenuNode> item = std::dynamic_pointer_cast<MenuNode>(table->find(id));
    std::string problem;
    if (!item) {
      problem = "no menu item with id " + std::to_string(id) + " (unknown, closed or not a menu item)";
    } else if (item->type == MenuNode::Kind::Menu) {
      problem = "resource " + std::to_string(id) + " is a menu; only submenus go inside menus";
    } else if (holds_parent.holds_target(*item)) {
      problem = "resource " + std::to_string(id) + " would contain itself";
    }
    if (!problem.empty()) {
      call.reply.reject(invalid_args_message(call.command, "items", problem));
      return false;
    }
    out.push_back(std::move(item));
  }
  return true;
}

// {"rid","id","kind"} of an item; an item whose id the page closed gets a new one.
std::string describe(FamilyCall& call, const std::shared_ptr<MenuNode>& node) {
  // Uses call.services without a null check, so every caller must have application services.
  const uint64_t rid = call.services->resources->id_for(node);
  return "{\"rid\":" + std::to_string(rid) + ",\"id\":" + json::json_string_text(node->id) +
         ",\"kind\":" + json::json_string_text(node->kind()) + "}";
}

// ---- Commands.

// {kind: "menu"|"submenu"|"item"|"check"|"separator", id?, text?, enabled?, checked?, accelerator?}:
// {"rid","id","kind"}. Without an id the shell makes one.
void create(MenuFamily& menus, FamilyCall& call) {
  // Reads the arguments in order and stops at the first that fails. `enabled` defaults to true and
  // `checked` to false.
  std::string kind_name;
  std::optional<std::string> id, text, accelerator;
  bool enabled = true, checked = false;
  if (!take_arg(string_arg(call.command, "kind", call.arguments), kind_name, call.reply)) return;
  if (!take_arg(optional_string_arg(call.command, "id", call.arguments), id, call.reply)) return;
  if (!take_arg(optional_string_arg(call.command, "text", call.arguments), text, call.reply)) return;
  if (!take_arg(optional_string_arg(call.command, "accelerator", call.arguments), accelerator, call.reply)) return;
  if (!take_arg(optional_bool_arg(call.command, "enabled", call.arguments, true), enabled, call.reply)) return;
  if (!take_arg(optional_bool_arg(call.command, "checked", call.arguments, false), checked, call.reply)) return;
  // Shown-text limits are checked before the kind or accelerator is judged.
  if ((text && !shown_text_within_limit(call, "text", *text)) ||
      (accelerator && !shown_text_within_limit(call, "accelerator", *accelerator))) {
    return;
  }
  static constexpr std::pair<std::string_view, MenuNode::Kind> kKinds[] = {
      {"menu", MenuNode::Kind::Menu}, {"submenu", MenuNode::Kind::Submenu}, {"item", MenuNode::Kind::Item},
      {"check", MenuNode::Kind::Check}, {"separator", MenuNode::Kind::Separator}};
  // A linear search over the five kind names. Any other name is rejected with the list of accepted
  // names.
  const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& k) { return k.first == kind_name; });
  if (kind == std::end(kKinds)) {
    return call.reply.reject(invalid_args_message(call.command, "kind",
                                                  "expected one of menu, submenu, item, check, separator"));
  }
  std::optional<Accelerator> accel;
  if (accelerator) {
    // The accelerator is parsed before anything is charged. Text GTK cannot parse rejects the
    // call.
    accel = gtk_accelerator(*accelerator);
    if (!accel) {
      return call.reply.reject(invalid_args_message(call.command, "accelerator",
                                                    "not an accelerator: " + json::json_string_text(*accelerator)));
    }
  }
  ResourceTable* table = resources_of(call);
  if (table == nullptr) return;
  // The page's id is used as given and is not checked for uniqueness. Without one, successive
  // nodes get quillmoor-menu-1, quillmoor-menu-2, and so on.
  auto node = std::make_shared<MenuNode>(kind->second, id ? *id : "quillmoor-menu-" + std::to_string(menus.next_generated_id++));
  node->text = text.value_or("");
  node->enabled = enabled;
  node->checked = checked;
  node->accelerator = accel;
  // The node's bytes are charged to the page's resources before it is answered. On a refusal the
  // call is rejected and the node goes unused.
  if (std::optional<std::string> refusal = table->charge(*node, node->bytes())) return call.reply.reject(*refusal);
  call.reply.resolve(describe(call, node));
}

// Builds one node of the default menu. An empty accelerator leaves it without one; otherwise it
// holds whatever gtk_accelerator parses.
std::shared_ptr<MenuNode> make_node(MenuNode::Kind kind, std::string id, std::string text,
                                    NativeAction action = NativeAction::None, std::string_view accelerator = {}) {
  auto node = std::make_shared<MenuNode>(kind, std::move(id));
  node->text = std::move(text);
  node->action = action;
  if (!accelerator.empty()) node->accelerator = gtk_accelerator(accelerator);
  return node;
}

// A submenu that holds the given items in their order.
std::shared_ptr<MenuNode> submenu(std::string id, std::string text, std::vector<std::shared_ptr<MenuNode>> items) {
  std::shared_ptr<MenuNode> node = make_node(MenuNode::Kind::Submenu, std::move(id), std::move(text));
  node->children = std::move(items);
  return node;
}

// A separator has neither id nor text.
std::shared_ptr<MenuNode> separator() { return make_node(MenuNode::Kind::Separator, "", ""); }

// A menu of a desktop application's usual items, which do their work natively.
void create_default(MenuFamily&, FamilyCall& call) {
  using K = MenuNode::Kind;
  using A = NativeAction;
  ResourceTable* table = resources_of(call);
  if (table == nullptr) return;
  // Every default menu gets this same id.
  auto menu = std::make_shared<MenuNode>(K::Menu, "quillmoor-default-menu");
  menu->children = {
      submenu("file", "&File", {make_node(K::Item, "close-window", "&Close Window", A::CloseWindow, "Ctrl+W"),
                                separator(), make_node(K::Item, "quit", "&Quit", A::Quit, "Ctrl+Q")}),
      submenu("edit", "&Edit",
              {make_node(K::Item, "undo", "&Undo", A::Undo, "Ctrl+Z"),
               make_node(K::Item, "redo", "&Redo", A::Redo, "Ctrl+Shift+Z"), separator(),
               make_node(K::Item, "cut", "Cu&t", A::Cut, "Ctrl+X"), make_node(K::Item, "copy", "&Copy", A::Copy, "Ctrl+C"),
               make_node(K::Item, "paste", "&Paste", A::Paste, "Ctrl+V"), separator(),
               make_node(K::Item, "select-all", "Select &All", A::SelectAll, "Ctrl+A")}),
      submenu("view", "&View", {make_node(K::Item, "fullscreen", "&Full Screen", A::Fullscreen, "F11")}),
      submenu("window", "&Window", {make_node(K::Item, "minimize", "Mi&nimize", A::Minimize),
                                    make_node(K::Item, "maximize", "&Maximize", A::Maximize)}),
  };
  // Every node of the menu is charged, the items as well as the menu.
  std::vector<MenuNode*> pending{menu.get()};
  // A depth-first walk with an explicit stack, so menu depth never grows the call stack. The first
  // refusal rejects the call and stops the walk.
  while (!pending.empty()) {
    MenuNode* node = pending.back();
    pending.pop_back();
    if (std::optional<std::string> refusal = table->charge(*node, node->bytes())) return call.reply.reject(*refusal);
    for (const std::shared_ptr<MenuNode>& child : node->children) pending.push_back(child.get());
  }
  call.reply.resolve(describe(call, menu));
}

// Prepend passes position 0. Append and insert pass nothing and are told apart by the command
// name: append adds at the end, and insert reads "position".
void insert_items(MenuFamily& menus, FamilyCall& call, std::optional<size_t> fixed_position) {
  std::shared_ptr<MenuNode> parent = container_arg(call);
  if (!parent) return;
  size_t position = fixed_position.value_or(parent->children.size());
  if (!fixed_position && call.command == "insert") {
    uint64_t at = 0;
    if (!take_arg(u64_arg(call.command, "position", call.arguments), at, call.reply)) return;
    // Valid positions run from 0 to the child count inclusive. For a menu of 3 children, position
    // 3 appends and 4 is rejected.
    if (at > parent->children.size()) {
      return call.reply.reject(invalid_args_message(
          call.command, "position", "expected 0 to " + std::to_string(parent->children.size()) + ", got " + std::to_string(at)));
    }
    position = static_cast<size_t>(at);
  }
  std::vector<std::shared_ptr<MenuNode>> items;
  // The items are checked only after the parent and the position pass.
  if (!take_items(call, *parent, items)) return;
  ResourceTable* table = resources_of(call);
  // Kept so that the charge can be put back if showing the menu is refused.
  const size_t old_bytes = parent->bytes();
  // The parent is charged for its new child count before anything is inserted. A refusal leaves
  // the menu unchanged.
  if (std::optional<std::string> refusal =
          table->recharge(*parent, parent->bytes_with(parent->text.size(), parent->children.size() + items.size()))) {
    return call.reply.reject(*refusal);
  }
  const auto at = parent->children.begin() + static_cast<ptrdiff_t>(position);
  parent->children.insert(at, items.begin(), items.end());
  // Asks after inserting whether the changed menus can still be shown. A refusal erases the
  // inserted run and restores the old charge before rejecting, so the model stays as it was.
  if (std::optional<std::string> refusal = menus.views.shown_refusal({})) {
    const auto first = parent->children.begin() + static_cast<ptrdiff_t>(position);
    parent->children.erase(first, first + static_cast<ptrdiff_t>(items.size()));
    table->recharge(*parent, old_bytes);
    return call.reply.reject(*refusal);
  }
  // The views hear of the change only once it is kept.
  menus.views.inserted(*parent, position, items.size());
  call.reply.resolve("null");
}

// Adds the items at the end of the menu.
void append(MenuFamily& menus, FamilyCall& call) { insert_items(menus, call, std::nullopt); }
// Adds the items before the first child.
void prepend(MenuFamily& menus, FamilyCall& call) { insert_items(menus, call, size_t{0}); }
// Adds the items at the "position" argument, read in insert_items.
void insert(MenuFamily& menus, FamilyCall& call) { insert_items(menus, call, std::nullopt); }

// {rid, item}: takes the item out of the menu.
void remove(MenuFamily& menus, FamilyCall& call) {
  std::shared_ptr<MenuNode> parent = container_arg(call);
  if (!parent) return;
  std::shared_ptr<MenuNode> item = node_arg(call, "item");
  if (!item) return;
  // Finds the item by shared_ptr identity, so it must be that very node; a different node with the
  // same id does not count.
  const auto it = std::find(parent->children.begin(), parent->children.end(), item);
  if (it == parent->children.end()) {
    return call.reply.reject(invalid_args_message(call.command, "item", "the item is not in this menu"));
  }
  // The position is taken before erasing, so the views can drop the matching entry.
  const size_t position = static_cast<size_t>(it - parent->children.begin());
  parent->children.erase(it);
  // The parent is recharged for its smaller size when resources exist. The result is not checked.
  if (ResourceTable* table = call.services != nullptr ? call.services->resources : nullptr) table->recharge(*parent, parent->bytes());
  menus.views.removed(*parent, position);
  call.reply.resolve("null");
}

// {rid, position}: takes the item at the position out of the menu and describes it.
void remove_at(MenuFamily& menus, FamilyCall& call) {
  std::shared_ptr<MenuNode> parent = container_arg(call);
  if (!parent) return;
  uint64_t at = 0;
  if (!take_arg(u64_arg(call.command, "position", call.arguments), at, call.reply)) return;
  // An empty menu rejects every position. For 3 items, positions 0 to 2 are valid.
  if (at >= parent->children.size()) {
    return call.reply.reject(invalid_args_message(call.command, "position",
                                                  "the menu has " + std::to_string(parent->children.size()) + " items"));
  }
  // The item is held before the erase, so it stays alive to be described in the answer.
  std::shared_ptr<MenuNode> item = parent->children[static_cast<size_t>(at)];
  parent->children.erase(parent->children.begin() + static_cast<ptrdiff_t>(at));
  if (ResourceTable* table = call.services != nullptr ? call.services->resources : nullptr) table->recharge(*parent, parent->bytes());
  menus.views.removed(*parent, static_cast<size_t>(at));
  call.reply.resolve(describe(call, item));
}

void items(MenuFamily&, FamilyCall& call) {
  std::shared_ptr<MenuNode> parent = container_arg(call);
  if (!parent) return;
  // A JSON array of the children's descriptions, in menu order; an empty menu gives [].
  std::string out = "[";
  for (const std::shared_ptr<MenuNode>& child : parent->children) {
    if (out.size() > 1) out += ',';
    out += describe(call, child);
  }
  call.reply.resolve(out + "]");
}

// {rid, id}: the first item with that id in the menu or its submenus, or null.
void get(MenuFamily&, FamilyCall& call) {
  std::shared_ptr<MenuNode> parent = container_arg(call);
  if (!parent) return;
  std::string id;
  if (!take_arg(string_arg(call.command, "id", call.arguments), id, call.reply)) return;
  // Searches the menu and its submenus; when several items share an id, the first found wins.
  std::shared_ptr<MenuNode> found = find_menu_item(*parent, id);
  call.reply.resolve(found ? describe(call, found) : "null");
}

// {rid, at?: {x, y} in logical pixels of the window's client area, label?}: shows the menu
// there, or at the pointer.
void popup(MenuFamily& menus, FamilyCall& call) {
  std::shared_ptr<MenuNode> menu = container_arg(call);
  if (!menu) return;
  std::optional<Point> at;
  // "at" is read only when present. Without it the menu pops up at the pointer.
  if (optional_member(call.arguments, "at")) {
    Point p;
    if (!take_arg(point_arg(call.command, "at", call.arguments), p, call.reply)) return;
    // Each coordinate must be within kMaxPixelCoordinate, or the call is rejected naming "at".
    for (const double coordinate : {p.x, p.y}) {
      if (std::optional<std::string> refusal = past_limit(coordinate, kMaxPixelCoordinate, "pixels")) {
        return call.reply.reject(invalid_args_message(call.command, "at", *refusal));
      }
    }
    at = p;
  }
  // The window is found only after the arguments pass.
  WindowContext* window = window_arg(call);
  if (window == nullptr) return;
  if (std::optional<std::string> refusal = menus.views.popup(menu, *window, at)) return call.reply.reject(*refusal);
  call.reply.resolve("null");
}

// Accepts only a top-level menu; a submenu or an item is rejected.
std::shared_ptr<MenuNode> menu_arg(FamilyCall& call) {
  std::shared_ptr<MenuNode> node = node_arg(call);
  if (node && node->type != MenuNode::Kind::Menu) {
    call.reply.reject(invalid_args_message(call.command, "rid", "expected a menu, got a " + std::string(node->kind())));
    return nullptr;
  }
  return node;
}

void set_as_app_menu(MenuFamily& menus, FamilyCall& call) {
  std::shared_ptr<MenuNode> menu = menu_arg(call);
  if (!menu) return;
  std::vector<WindowContext*> windows;
  // Windows without a layout are skipped, because there is no place to put a menu bar.
  for (WindowContext* window : open_windows(call)) {
    if (window->layout != nullptr) windows.push_back(window);
  }
  // Every window is checked at once, with the same menu listed once for each. A refusal leaves
  // every menu bar unchanged.
  if (std::optional<std::string> refusal = menus.views.shown_refusal(std::vector<const MenuNode*>(windows.size(), menu.get()), windows)) {
    return call.reply.reject(*refusal);
  }
  // The same menu becomes the menu bar of each window with a layout.
  for (WindowContext* window : windows) menus.views.set_menu_bar(*window, menu);
  call.reply.resolve("null");
}

// {rid, label?}: the menu bar of the calling window, or of the window with that label.
void set_as_window_menu(MenuFamily& menus, FamilyCall& call) {
  std::shared_ptr<MenuNode> menu = menu_arg(call);
  if (!menu) return;
  WindowContext* window = window_arg(call);
  if (window == nullptr) return;
  if (std::optional<std::string> refusal = menus.views.shown_refusal({menu.get()}, {window})) return call.reply.reject(*refusal);
  menus.views.set_menu_bar(*window, menu);
  call.reply.resolve("null");
}

// Checks only that the rid names a submenu, and then answers null without showing anything.
void set_as_platform_menu(MenuFamily&, FamilyCall& call) {
  std::shared_ptr<MenuNode> node = node_arg(call);
  if (!node) return;
  if (node->type != MenuNode::Kind::Submenu) {
    return call.reply.reject(invalid_args_message(call.command, "rid", "expected a submenu, got a " + std::string(node->kind())));
  }
  call.reply.resolve("null");
}

void text(MenuFamily&, FamilyCall& call) {
  // Answers the node's text as a JSON string.
  if (std::shared_ptr<MenuNode> node = text_node_arg(call)) call.reply.resolve(json::json_string_text(node->text));
}

void set_text(MenuFamily& menus, FamilyCall& call) {
  std::shared_ptr<MenuNode> node = text_node_arg(call);
  if (!node) return;
  std::string text;
  if (!take_arg(string_arg(call.command, "text", call.arguments), text, call.reply)) return;
  // The length limit is checked first, and then whether the page may relabel the node at all.
  if (!shown_text_within_limit(call, "text", text) || !page_may_relabel(call, *node)) return;
  // The node is recharged for the new text length before the text is replaced. On a refusal the
  // old text stays.
  if (std::optional<std::string> refusal =
          call.services->resources->recharge(*node, node->bytes_with(text.size(), node->children.size()))) {
    return call.reply.reject(*refusal);
  }
  node->text = std::move(text);
  // Updates every shown view of the node.
  menus.views.show_state(*node);
  call.reply.resolve("null");
}

void is_enabled(MenuFamily&, FamilyCall& call) {
  // Any text node has an enabled flag, so this is not limited to check items.
  if (std::shared_ptr<MenuNode> node = text_node_arg(call)) call.reply.resolve(node->enabled ? "true" : "false");
}

// Accepts only check items, the one kind with a check mark.
std::shared_ptr<MenuNode> check_arg(FamilyCall& call) {
  std::shared_ptr<MenuNode> node = node_arg(call);
  if (node && node->type != MenuNode::Kind::Check) {
    call.reply.reject(invalid_args_message(call.command, "rid", "a " + std::string(node->kind()) + " has no check mark"));
    return nullptr;
  }
  return node;
}

void is_checked(MenuFamily&, FamilyCall& call) {
  // Answers the check item's flag as true or false.
  if (std::shared_ptr<MenuNode> node = check_arg(call)) call.reply.resolve(node->checked ? "true" : "false");
}

// Sets the item's flag from the boolean argument `key`, which must be there.
void set_flag(MenuFamily& menus, FamilyCall& call, const std::shared_ptr<MenuNode>& node, std::string_view key, bool MenuNode::*flag) {
  // A null node was already rejected by the getter that produced it.
  if (!node) return;
  bool value = false;
  if (!take_arg(bool_arg(call.command, key, call.arguments), value, call.reply)) return;
  (*node).*flag = value;
  menus.views.show_state(*node);
  call.reply.resolve("null");
}

// Works on any node with text.
void set_enabled(MenuFamily& menus, FamilyCall& call) { set_flag(menus, call, text_node_arg(call), "enabled", &MenuNode::enabled); }
// Works on check items only.
void set_checked(MenuFamily& menus, FamilyCall& call) { set_flag(menus, call, check_arg(call), "checked", &MenuNode::checked); }

// {rid, accelerator: "Ctrl+Shift+O" | null}.
void set_accelerator(MenuFamily& menus, FamilyCall& call) {
  // Without an accelerator string, the node's accelerator is cleared. Unlike set_text, nothing is
  // recharged here.
  std::shared_ptr<MenuNode> node = text_node_arg(call);
  if (!node) return;
  std::optional<std::string> text;
  if (!take_arg(optional_string_arg(call.command, "accelerator", call.arguments), text, call.reply)) return;
  if ((text && !shown_text_within_limit(call, "accelerator", *text)) || !page_may_relabel(call, *node)) return;
  std::optional<Accelerator> accel;
  if (text) {
    // Parsed before the node is touched, so text GTK cannot parse leaves the old accelerator in
    // place.
    accel = gtk_accelerator(*text);
    if (!accel) {
      return call.reply.reject(invalid_args_message(call.command, "accelerator",
                                                    "not an accelerator: " + json::json_string_text(*text)));
    }
  }
  node->accelerator = accel;
  menus.views.show_state(*node);
  call.reply.resolve("null");
}

// {rid, icon: image id | null}: the item shows the image (16 × 16) before its text.
void set_icon(MenuFamily& menus, FamilyCall& call) {
  // Without "icon", the node's icon is cleared. With one, the image's larger side must be within
  // kMaxMenuIconSide; for example, a 32 × 16 image is measured as 32.
  std::shared_ptr<MenuNode> node = text_node_arg(call);
  if (!node) return;
  std::shared_ptr<ImageResource> icon;
  if (optional_member(call.arguments, "icon")) {
    icon = resource_arg<ImageResource>(call, "icon");
    if (!icon || !within_limit(call, "icon", std::max(icon->image.width, icon->image.height), kMaxMenuIconSide,
                               "pixels a side")) {
      return;
    }
  }
  node->icon = std::move(icon);
  menus.views.show_state(*node);
  call.reply.resolve("null");
}

// Like TableFamily::Command, but each command also receives the family, for its views and id
// counter.
struct MenuCommand {
  std::string_view name;
  void (*run)(MenuFamily& menus, FamilyCall& call);
};

// Looked up in order by exact name. "set_as_windows_menu" and "set_as_help_menu" share one
// handler.
constexpr MenuCommand kCommands[] = {
    {"new", create},
    {"create_default", create_default},
    {"append", append},
    {"prepend", prepend},
    {"insert", insert},
    {"remove", remove},
    {"remove_at", remove_at},
    {"items", items},
    {"get", get},
    {"popup", popup},
    {"set_as_app_menu", set_as_app_menu},
    {"set_as_window_menu", set_as_window_menu},
    {"set_as_windows_menu", set_as_platform_menu},
    {"set_as_help_menu", set_as_platform_menu},
    {"text", text},
    {"set_text", set_text},
    {"is_enabled", is_enabled},
    {"set_enabled", set_enabled},
    {"set_accelerator", set_accelerator},
    {"is_checked", is_checked},
    {"set_checked", set_checked},
    {"set_icon", set_icon},
};

// Finds the command by linear search. A name that is not in the table is rejected.
void MenuFamily::invoke(FamilyCall& call) {
  for (const MenuCommand& command : kCommands) {
    if (command.name == call.command) return command.run(*this, call);
  }
  reject_unknown_command(call);
}

}  // namespace

// The factory that the "menu" line of the family list declares and calls.
std::unique_ptr<CommandFamily> make_menu_family() { return std::make_unique<MenuFamily>(); }

}  // namespace quillmoor::shell

// The menu family "menu": menus and their items as resources of the page, shown through GTK as
// a window's menu bar or as a pop-up menu. A click on an item the page made sends the event
// "quillmoor://menu" with {"id": the item's id} to the page of the window it was shown on.
//
// The page's objects are the model; GTK widgets are views of it, rebuilt whenever the model
// changes, so one item may be shown in several menus and windows at once.
//
// GTK has no application menu, no application-wide Window menu and no Help menu: an
// application menu is shown as the menu bar of every open window, and setting the Window or
// Help menu is accepted and changes nothing.
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shell/families/family_arguments.h"
#include "shell/families/image_resource.h"
#include "shell/family.h"
#include "shell/gtk/window_context.h"
#include "shell/menu_model.h"
#include "json/text.h"

namespace quillmoor::shell {

namespace {

// Event name sent to the page when an item it made is clicked. Items with a native action never
// send it.
constexpr std::string_view kMenuEvent = "quillmoor://menu";
// Icons are scaled to this many pixels on each side, whatever the image's own size.
constexpr int kIconPixels = 16;

// One place where a menu is shown: a window's menu bar or a pop-up menu.
struct View {
  // The model node whose children fill the shell. The View shares ownership, so the node stays
  // alive while it is shown.
  std::shared_ptr<MenuNode> root;
  GtkWidget* shell;  // GtkMenuBar or GtkMenu
  WindowContext* window;
  GtkAccelGroup* accelerators;  // menu bars: the window's group, so that accelerators work
};

// Every view that is shown now; each leaves the list when its widget is destroyed.
std::vector<View*>& live_views() {
  // Holds raw pointers. Each View is heap-allocated by add_view and deleted by its shell's destroy
  // handler, which also erases it from here.
  static std::vector<View*> views;
  return views;
}

void add_items(GtkMenuShell* shell, const MenuNode& parent, const View& view);

// "&File" → "_File", "&&" → "&", "_" → "__": mnemonics as page authors write them, in GTK's form.
std::string gtk_mnemonic(std::string_view text) {
  // A lone '&' at the end has no following character and is copied as is, so "Save&" stays
  // "Save&". An underscore is doubled because GTK would otherwise read it as a mnemonic marker.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += "__";
    } else if (text[i] == '&' && i + 1 < text.size()) {
      out += text[i + 1] == '&' ? "&" : "_";
      if (text[i + 1] == '&') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Per-widget data for an item. The weak reference means a widget never keeps its model node alive,
// and `window` is the window whose page receives the click.
struct ItemData {
  std::weak_ptr<MenuNode> node;
  WindowContext* window;
  bool syncing = false;  // set while the shell itself changes the check mark
};

// Runs a built-in item's work on the window it was shown on; nothing happens once the GtkWindow is
// gone. Quit closes every window the directory lists, or only this one when there is no directory.
// Fullscreen and Maximize toggle from the current state.
void run_native(NativeAction action, WindowContext& window) {
  GtkWindow* w = window.window;
  WebKitWebView* view = window.web_view;
  if (w == nullptr) return;
  switch (action) {
    case NativeAction::None: break;
    case NativeAction::CloseWindow: gtk_window_close(w); break;
    case NativeAction::Quit: {
      std::vector<WindowContext*> all{&window};
      if (window.directory != nullptr) all = window.directory->open_windows();
      for (WindowContext* each : all) gtk_window_close(each->window);
      break;
    }
    case NativeAction::Undo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO); break;
    case NativeAction::Redo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO); break;
    case NativeAction::Cut: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT); break;
    case NativeAction::Copy: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY); break;
    case NativeAction::Paste: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE); break;
    case NativeAction::SelectAll:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case NativeAction::Fullscreen: {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      const bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      full ? gtk_window_unfullscreen(w) : gtk_window_fullscreen(w);
      break;
    }
    case NativeAction::Minimize: gtk_window_iconify(w); break;
    case NativeAction::Maximize: gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w); break;
  }
}

// Activate handler of every item. It ignores activations while syncing (set_active in item_widget
// also activates the item), as well as dead nodes and submenu headers. A check item copies the
// widget's new state into the model before anything else, so a later rebuild shows it.
void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  std::shared_ptr<MenuNode> node = d->node.lock();
  if (!node || d->syncing || node->type == MenuNode::Kind::Submenu) return;
  if (node->type == MenuNode::Kind::Check) node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
  if (node->action != NativeAction::None) return run_native(node->action, *d->window);
  // The click goes only to the page of the window the menu is shown on, e.g. {"id":"save"} for an
  // item with id save.
  if (d->window->events != nullptr) {
    d->window->events->emit(kMenuEvent, "{\"id\":" + json::json_string_text(node->id) + "}", d->window->label);
  }
}

// Builds one GTK widget for a model node and recurses into submenus through add_items, so a shown
// menu costs one nested call per level.
GtkWidget* item_widget(const std::shared_ptr<MenuNode>& node, const View& view) {
  if (node->type == MenuNode::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* item = node->type == MenuNode::Kind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
  // An accel label lets the item show its key binding beside the text.
  GtkWidget* label = gtk_accel_label_new("");
  gtk_label_set_text_with_mnemonic(GTK_LABEL(label), gtk_mnemonic(node->text).c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  if (node->icon) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    const RgbaImage& image = node->icon->image;
    // g_bytes_new copies the pixels. The pixbuf takes its own reference to the bytes, and the
    // image widget takes its own to the scaled pixbuf, so all three local references are dropped
    // below. Rows are width × 4 bytes of 8-bit RGBA with alpha.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixels = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                                  int(image.height), int(image.width * 4));
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixels, kIconPixels, kIconPixels, GDK_INTERP_BILINEAR);
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(scaled), FALSE, FALSE, 0);
    g_object_unref(scaled);
    g_object_unref(pixels);
    g_bytes_unref(bytes);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    gtk_container_add(GTK_CONTAINER(item), label);
  }
  gtk_widget_set_sensitive(item, node->enabled);
  // The widget owns this data: the destroy notify deletes it when the item is finalized, so a
  // rebuild frees the data of every item it destroys.
  auto* data = new ItemData{node, view.window};
  g_object_set_data_full(G_OBJECT(item), "quillmoor-menu-item", data, [](gpointer p) { delete static_cast<ItemData*>(p); });
  if (node->type == MenuNode::Kind::Check) {
    // Set around set_active so that the activate it triggers is not taken as a click.
    data->syncing = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
    data->syncing = false;
  }
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), data);
  if (node->accelerator) {
    // Menu bars register the accelerator in the window's group, where the key press works. Pop-ups
    // have no group and only show the key in the label.
    if (view.accelerators != nullptr) {
      gtk_widget_add_accelerator(item, "activate", view.accelerators, node->accelerator->key,
                                 GdkModifierType(node->accelerator->modifiers), GTK_ACCEL_VISIBLE);
    } else {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), node->accelerator->key,
                                GdkModifierType(node->accelerator->modifiers));
    }
  }
  if (node->type == MenuNode::Kind::Submenu) {
    GtkWidget* submenu = gtk_menu_new();
    add_items(GTK_MENU_SHELL(submenu), *node, view);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
  }
  return item;
}

void add_items(GtkMenuShell* shell, const MenuNode& parent, const View& view) {
  for (const std::shared_ptr<MenuNode>& child : parent.children) gtk_menu_shell_append(shell, item_widget(child, view));
}

// Destroys every current child widget, then builds new ones from the model. The children list is a
// snapshot, so destroying through it is not affected by the container changing.
void rebuild(View& view) {
  GList* old = gtk_container_get_children(GTK_CONTAINER(view.shell));
  for (GList* l = old; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  add_items(GTK_MENU_SHELL(view.shell), *view.root, view);
  gtk_widget_show_all(view.shell);
}

// Shows the model's change in every view.
void refresh_views() {
  // Iterates a copy, so a View that leaves the list during a rebuild does not disturb the loop.
  const std::vector<View*> views = live_views();
  for (View* view : views) rebuild(*view);
}

// Registers the view before filling it. The destroy handler on the shell removes and frees the
// view when the widget goes, whether through a window closing, a bar being replaced or a pop-up
// being dismissed.
View* add_view(std::shared_ptr<MenuNode> root, GtkWidget* shell, WindowContext& window, GtkAccelGroup* accelerators) {
  auto* view = new View{std::move(root), shell, &window, accelerators};
  live_views().push_back(view);
  g_signal_connect(shell, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* v = static_cast<View*>(p);
                     std::erase(live_views(), v);
                     delete v;
                   }),
                   view);
  rebuild(*view);
  return view;
}

constexpr const char* kMenuBarKey = "quillmoor-menu-bar";

// The bar is remembered as object data on the GtkWindow. The result is null before the window
// exists or before a bar is set.
GtkWidget* menu_bar_of(const WindowContext& window) {
  return window.window == nullptr ? nullptr : static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window.window), kMenuBarKey));
}

// The refusal text when the menus shown now, with `adding` shown as well and the menu bars of
// `replacing` gone, would pass the limits of what the shell shows. GTK builds and destroys a
// shown menu one nested call per level, so it must never be deeper than kMaxMenuDepth.
std::optional<std::string> shown_refusal(const std::vector<const MenuNode*>& adding,
                                         const std::vector<WindowContext*>& replacing = {}) {
  // Every live view counts except the menu bars of windows in `replacing`, which are about to go.
  // Each root in `adding` then counts once per entry, so a menu to be shown on three windows is
  // measured three times.
  std::vector<MenuShape> shapes;
  for (const View* view : live_views()) {
    const bool leaving = std::any_of(replacing.begin(), replacing.end(),
                                     [&](const WindowContext* w) { return menu_bar_of(*w) == view->shell; });
    if (!leaving) shapes.push_back(measure_menu(*view->root));
  }
  for (const MenuNode* root : adding) shapes.push_back(measure_menu(*root));
  return shown_menus_refusal(shapes);
}
constexpr const char* kAcceleratorsKey = "quillmoor-accelerators";

// Makes one group per window on first use and attaches it. The window's object data holds the
// reference kept here and unrefs it when the window is finalized.
GtkAccelGroup* accelerators_of(GtkWindow* window) {
  auto* group = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), kAcceleratorsKey));
  if (group == nullptr) {
    group = gtk_accel_group_new();
    gtk_window_add_accel_group(window, group);
    g_object_set_data_full(G_OBJECT(window), kAcceleratorsKey, group, g_object_unref);
  }
  return group;
}

void set_menu_bar(WindowContext& window, const std::shared_ptr<MenuNode>& menu) {
  // A window without a layout box gets no menu bar, and the call does nothing.
  if (window.layout == nullptr) return;
  if (GtkWidget* old = menu_bar_of(window)) {
    // The key is cleared before the old bar is destroyed; the bar's destroy handler then drops its
    // View.
    g_object_set_data(G_OBJECT(window.window), kMenuBarKey, nullptr);
    gtk_widget_destroy(old);
  }
  GtkWidget* bar = gtk_menu_bar_new();
  gtk_box_pack_start(window.layout, bar, FALSE, FALSE, 0);
  g_object_set_data(G_OBJECT(window.window), kMenuBarKey, bar);
  // The new View shares the menu model, so later changes to it reach this bar through
  // refresh_views.
  add_view(menu, bar, window, accelerators_of(window.window));
}

// ---- Reading the page's arguments.

std::shared_ptr<MenuNode> node_arg(FamilyCall& call, std::string_view key = "rid") {
  // Accepts any MenuNode resource of any kind; the narrower readers below add kind checks.
  return resource_arg<MenuNode>(call, key);
}

std::shared_ptr<MenuNode> container_arg(FamilyCall& call) {
  std::shared_ptr<MenuNode> node = node_arg(call);
  // holds_items decides whether the node can hold items, and the rejection names the node's kind.
  if (node && !node->holds_items()) {
    call.reply.reject(invalid_args_message(call.command, "rid", "a " + std::string(node->kind()) + " holds no items"));
    return nullptr;
  }
  return node;
}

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
  if (!take_arg(id_list_arg(call.command, "items", call.arguments), ids, call.reply)) return false;
  ResourceTable* table = resources_of(call);
  if (table == nullptr) return false;
  // Rejects any item that holds the parent, since adding it would make the menu contain itself.
  ContainmentCheck holds_parent(&parent);
  for (const uint64_t id : ids) {
    std::shared_ptr<MenuNode> item = std::dynamic_pointer_cast<MenuNode>(table->find(id));
    std::string problem;
    // find returns null for unknown or closed ids, and the cast gives null for any resource that
    // is not a MenuNode, so one message covers all three cases.
    if (!item) {
      problem = "no menu item with id " + std::to_string(id) + " (unknown, closed or not a menu item)";
    } else if (item->type == MenuNode::Kind::Menu) {
      problem = "resource " + std::to_string(id) + " is a menu; only submenus go inside menus";
    } else if (holds_parent.holds_target(*item)) {
      problem = "resource " + std::to_string(id) + " would contain itself";
    }
    // The first bad id rejects the whole call. Items already gathered in `out` are added nowhere,
    // because callers return on false.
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
  // id_for gives the node's resource id, or a fresh one when the page has closed it. This lets
  // describe answer for nodes reached only through a parent.
  const uint64_t rid = call.window->resources->id_for(node);
  return "{\"rid\":" + std::to_string(rid) + ",\"id\":" + json::json_string_text(node->id) +
         ",\"kind\":" + json::json_string_text(node->kind()) + "}";
}

// Parses "Mod+Mod+Key", with modifier names matched case-insensitively. Searching for '+' from one
// past the part's start lets the key itself be '+', so "Ctrl++" splits into "Ctrl" and "+".
// Nothing is returned for an unknown modifier, an empty key ("Ctrl+"), a key GDK cannot name, or a
// pair that gtk_accelerator_valid refuses.
std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accel;
  std::string key;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start + 1 > text.size() ? text.size() : start + 1);
    const bool last = plus == std::string_view::npos;
    std::string part(text.substr(start, last ? std::string_view::npos : plus - start));
    gchar* lower = g_ascii_strdown(part.c_str(), -1);
    const std::string name = lower;
    g_free(lower);
    if (last) {
      // The key keeps its case here; it is lowercased on its own below.
      key = part;
      break;
    }
    if (name == "ctrl" || name == "control" || name == "cmdorctrl" || name == "commandorcontrol") {
      accel.modifiers |= GDK_CONTROL_MASK;
    } else if (name == "shift") {
      accel.modifiers |= GDK_SHIFT_MASK;
    } else if (name == "alt" || name == "option") {
      accel.modifiers |= GDK_MOD1_MASK;
    } else if (name == "super" || name == "meta" || name == "cmd" || name == "command") {
      accel.modifiers |= GDK_SUPER_MASK;
    } else {
      return std::nullopt;
    }
    start = plus + 1;
  }
  if (key.empty()) return std::nullopt;
  // Maps page-style names to GDK key names. Names not listed go to GDK as they are after
  // lowercasing.
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"enter", "Return"}, {"return", "Return"}, {"esc", "Escape"}, {"escape", "Escape"}, {"space", "space"},
      {"tab", "Tab"}, {"backspace", "BackSpace"}, {"delete", "Delete"}, {"insert", "Insert"}, {"home", "Home"},
      {"end", "End"}, {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"up", "Up"}, {"down", "Down"},
      {"left", "Left"}, {"right", "Right"}, {"plus", "plus"}, {"minus", "minus"}, {"comma", "comma"},
      {"period", "period"}};
  gchar* lower = g_ascii_strdown(key.c_str(), -1);
  std::string name = lower;
  g_free(lower);
  for (const auto& [alias, keysym] : kNames) {
    if (name == alias) name = keysym;
  }
  // "f5" becomes "F5", GDK's name for the function key, while "f" alone stays a letter.
  if (name.size() > 1 && name[0] == 'f' && std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    name[0] = 'F';
  }
  // A single character goes through its code point, so "s" gives the keyval of s. Longer names are
  // looked up by GDK key name.
  accel.key = name.size() == 1 ? gdk_unicode_to_keyval(static_cast<unsigned char>(name[0])) : gdk_keyval_from_name(name.c_str());
  // A space or any other non-printing single character is refused, even when GDK knows it.
  if (accel.key == GDK_KEY_VoidSymbol || accel.key == 0 || (name.size() == 1 && !g_ascii_isgraph(name[0]))) {
    return std::nullopt;
  }
  if (!gtk_accelerator_valid(accel.key, GdkModifierType(accel.modifiers))) return std::nullopt;
  return accel;
}

// ---- Commands.

uint64_t g_next_generated_id = 1;

// {kind: "menu"|"submenu"|"item"|"check"|"separator", id?, text?, enabled?, checked?, accelerator?}:
// {"rid","id","kind"}. Without an id the shell makes one.
void create(FamilyCall& call) {
  // All arguments are read and checked before the table is touched, so a bad argument never
  // charges anything.
  std::string kind_name;
  std::optional<std::string> id, text, accelerator;
  bool enabled = true, checked = false;
  if (!take_arg(string_arg(call.command, "kind", call.arguments), kind_name, call.reply)) return;
  if (!take_arg(optional_string_arg(call.command, "id", call.arguments), id, call.reply)) return;
  if (!take_arg(optional_string_arg(call.command, "text", call.arguments), text, call.reply)) return;
  if (!take_arg(optional_string_arg(call.command, "accelerator", call.arguments), accelerator, call.reply)) return;
  if (!take_arg(optional_bool_arg(call.command, "enabled", call.arguments, true), enabled, call.reply)) return;
  if (!take_arg(optional_bool_arg(call.command, "checked", call.arguments, false), checked, call.reply)) return;
  static constexpr std::pair<std::string_view, MenuNode::Kind> kKinds[] = {
      {"menu", MenuNode::Kind::Menu}, {"submenu", MenuNode::Kind::Submenu}, {"item", MenuNode::Kind::Item},
      {"check", MenuNode::Kind::Check}, {"separator", MenuNode::Kind::Separator}};
  // Linear lookup of the kind name; the match is exact and case-sensitive.
  const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& k) { return k.first == kind_name; });
  if (kind == std::end(kKinds)) {
    return call.reply.reject(invalid_args_message(call.command, "kind",
                                                  "expected one of menu, submenu, item, check, separator"));
  }
  std::optional<Accelerator> accel;
  if (accelerator) {
    accel = parse_accelerator(*accelerator);
    if (!accel) {
      return call.reply.reject(invalid_args_message(call.command, "accelerator",
                                                    "not an accelerator: " + json::json_string_text(*accelerator)));
    }
  }
  ResourceTable* table = resources_of(call);
  if (table == nullptr) return;
  // Without an id, the name comes from one counter shared by all calls; for example, the first
  // such node is quillmoor-menu-1.
  auto node = std::make_shared<MenuNode>(kind->second, id ? *id : "quillmoor-menu-" + std::to_string(g_next_generated_id++));
  node->text = text.value_or("");
  node->enabled = enabled;
  node->checked = checked;
  node->accelerator = accel;
  // The node is charged for its bytes before describe gives it an id. On refusal, the call ends
  // before the node gets an id.
  if (std::optional<std::string> refusal = table->charge(*node, node->bytes())) return call.reply.reject(*refusal);
  call.reply.resolve(describe(call, node));
}

// Builds a node for the default menu. Accelerator text that does not parse leaves the node without
// one.
std::shared_ptr<MenuNode> make_node(MenuNode::Kind kind, std::string id, std::string text,
                                    NativeAction action = NativeAction::None, std::string_view accelerator = {}) {
  auto node = std::make_shared<MenuNode>(kind, std::move(id));
  node->text = std::move(text);
  node->action = action;
  if (!accelerator.empty()) node->accelerator = parse_accelerator(accelerator);
  return node;
}

std::shared_ptr<MenuNode> submenu(std::string id, std::string text, std::vector<std::shared_ptr<MenuNode>> items) {
  std::shared_ptr<MenuNode> node = make_node(MenuNode::Kind::Submenu, std::move(id), std::move(text));
  node->children = std::move(items);
  return node;
}

std::shared_ptr<MenuNode> separator() { return make_node(MenuNode::Kind::Separator, "", ""); }

// A menu of a desktop application's usual items, which do their work natively.
void create_default(FamilyCall& call) {
  using K = MenuNode::Kind;
  using A = NativeAction;
  ResourceTable* table = resources_of(call);
  if (table == nullptr) return;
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
  // Depth-first walk with an explicit stack; the first refusal rejects the call.
  while (!pending.empty()) {
    MenuNode* node = pending.back();
    pending.pop_back();
    if (std::optional<std::string> refusal = table->charge(*node, node->bytes())) return call.reply.reject(*refusal);
    for (const std::shared_ptr<MenuNode>& child : node->children) pending.push_back(child.get());
  }
  // Only the root gets a resource id now. Items reached later through items or get receive theirs
  // from describe at that time.
  call.reply.resolve(describe(call, menu));
}

// append passes no position and gets the end, and prepend passes 0. insert also passes none and
// reads "position", telling itself apart from append by the command name.
void insert_items(FamilyCall& call, std::optional<size_t> fixed_position) {
  std::shared_ptr<MenuNode> parent = container_arg(call);
  if (!parent) return;
  size_t position = fixed_position.value_or(parent->children.size());
  if (!fixed_position && call.command == "insert") {
    uint64_t at = 0;
    if (!take_arg(u64_arg(call.command, "position", call.arguments), at, call.reply)) return;
    // position may equal the child count: with 3 children, 3 puts the items at the end and 4 is
    // rejected.
    if (at > parent->children.size()) {
      return call.reply.reject(invalid_args_message(
          call.command, "position", "expected 0 to " + std::to_string(parent->children.size()) + ", got " + std::to_string(at)));
    }
    position = static_cast<size_t>(at);
  }
  std::vector<std::shared_ptr<MenuNode>> items;
  if (!take_items(call, *parent, items)) return;
  ResourceTable* table = resources_of(call);
  const size_t old_bytes = parent->bytes();
  // The parent is recharged for its new child count before anything changes, so a refused charge
  // leaves the menu as it was.
  if (std::optional<std::string> refusal =
          table->recharge(*parent, parent->bytes_with(parent->text.size(), parent->children.size() + items.size()))) {
    return call.reply.reject(*refusal);
  }
  const auto at = parent->children.begin() + static_cast<ptrdiff_t>(position);
  parent->children.insert(at, items.begin(), items.end());
  // The limits are checked on the model after the insert, with nothing extra added. On refusal,
  // the inserted range is erased and the old charge restored before the call is rejected.
  if (std::optional<std::string> refusal = shown_refusal({})) {
    const auto first = parent->children.begin() + static_cast<ptrdiff_t>(position);
    parent->children.erase(first, first + static_cast<ptrdiff_t>(items.size()));
    table->recharge(*parent, old_bytes);
    return call.reply.reject(*refusal);
  }
  refresh_views();
  call.reply.resolve("null");
}

void append(FamilyCall& call) { insert_items(call, std::nullopt); }
void prepend(FamilyCall& call) { insert_items(call, size_t{0}); }
void insert(FamilyCall& call) { insert_items(call, std::nullopt); }

// {rid, item}: takes the item out of the menu.
void remove(FamilyCall& call) {
  std::shared_ptr<MenuNode> parent = container_arg(call);
  if (!parent) return;
  std::shared_ptr<MenuNode> item = node_arg(call, "item");
  if (!item) return;
  // Found by pointer identity, so only the first occurrence of an item placed twice is taken out.
  const auto it = std::find(parent->children.begin(), parent->children.end(), item);
  if (it == parent->children.end()) {
    return call.reply.reject(invalid_args_message(call.command, "item", "the item is not in this menu"));
  }
  parent->children.erase(it);
  // Only the parent is recharged, for its smaller child count.
  if (ResourceTable* table = call.window != nullptr ? call.window->resources : nullptr) table->recharge(*parent, parent->bytes());
  refresh_views();
  call.reply.resolve("null");
}

// {rid, position}: takes the item at the position out of the menu and describes it.
void remove_at(FamilyCall& call) {
  std::shared_ptr<MenuNode> parent = container_arg(call);
  if (!parent) return;
  uint64_t at = 0;
  if (!take_arg(u64_arg(call.command, "position", call.arguments), at, call.reply)) return;
  // Valid positions run from 0 to count − 1, so an empty menu refuses every position.
  if (at >= parent->children.size()) {
    return call.reply.reject(invalid_args_message(call.command, "position",
                                                  "the menu has " + std::to_string(parent->children.size()) + " items"));
  }
  std::shared_ptr<MenuNode> item = parent->children[static_cast<size_t>(at)];
  parent->children.erase(parent->children.begin() + static_cast<ptrdiff_t>(at));
  if (ResourceTable* table = call.window != nullptr ? call.window->resources : nullptr) table->recharge(*parent, parent->bytes());
  refresh_views();
  // The removed item is described, which gives it a resource id again if the page had closed it.
  call.reply.resolve(describe(call, item));
}

void items(FamilyCall& call) {
  std::shared_ptr<MenuNode> parent = container_arg(call);
  if (!parent) return;
  std::string out = "[";
  for (const std::shared_ptr<MenuNode>& child : parent->children) {
    // Any length over one means an element is already written, so a comma goes first.
    if (out.size() > 1) out += ',';
    out += describe(call, child);
  }
  call.reply.resolve(out + "]");
}

// {rid, id}: the first item with that id in the menu or its submenus, or null.
void get(FamilyCall& call) {
  std::shared_ptr<MenuNode> parent = container_arg(call);
  if (!parent) return;
  std::string id;
  if (!take_arg(string_arg(call.command, "id", call.arguments), id, call.reply)) return;
  std::shared_ptr<MenuNode> found = find_menu_item(*parent, id);
  call.reply.resolve(found ? describe(call, found) : "null");
}

// {rid, at?: {x, y} in logical pixels of the window's client area, label?}: shows the menu
// there, or at the pointer.
void popup(FamilyCall& call) {
  // The position is read only when "at" is present; without it, the menu is shown at the pointer.
  std::shared_ptr<MenuNode> menu = container_arg(call);
  if (!menu) return;
  std::optional<Point> at;
  if (optional_member(call.arguments, "at")) {
    Point p;
    if (!take_arg(point_arg(call.command, "at", call.arguments), p, call.reply)) return;
    at = p;
  }
  WindowContext* window = window_arg(call);
  if (window == nullptr) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->window));
  // A window that was never realized has no GdkWindow to anchor the pop-up to.
  if (gdk == nullptr) return call.reply.reject("the window is not shown");
  // Checked before any widget exists, with this menu counted as one more shown menu.
  if (std::optional<std::string> refusal = shown_refusal({menu.get()})) return call.reply.reject(*refusal);
  GtkWidget* shell = gtk_menu_new();
  gtk_menu_attach_to_widget(GTK_MENU(shell), GTK_WIDGET(window->window), nullptr);
  add_view(menu, shell, *window, nullptr);
  // The shell destroys itself in an idle callback after it closes, not inside deactivate, so the
  // clicked item's activate can still run on live widgets. The reference taken here keeps the
  // shell valid until then.
  g_signal_connect(shell, "deactivate", G_CALLBACK(+[](GtkMenuShell* s, gpointer) {
                     g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer w) -> gboolean {
                       gtk_widget_destroy(GTK_WIDGET(w));
                       return G_SOURCE_REMOVE;
                     }, g_object_ref(s), g_object_unref);
                   }),
                   nullptr);
  // The page's call comes from no input event of GTK's own; the pop-up takes a press of its own.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free unrefs the event's window, hence the extra reference. Button 3 and the seat's
  // pointer give GTK a device and a press to grab with.
  trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = 3;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  if (seat != nullptr && gdk_seat_get_pointer(seat) != nullptr) gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  if (at) {
    // Coordinates are truncated to whole pixels, and the menu's top-left corner is placed on a 1 ×
    // 1 rectangle at that point; for example, at {x: 10.7, y: 20} it lands at (10, 20).
    const GdkRectangle rect{static_cast<int>(at->x), static_cast<int>(at->y), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(shell), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(shell), trigger);
  }
  gdk_event_free(trigger);
  call.reply.resolve("null");
}

// Only a node of kind Menu can become a menu bar; submenus and items are refused with their kind
// named.
std::shared_ptr<MenuNode> menu_arg(FamilyCall& call) {
  std::shared_ptr<MenuNode> node = node_arg(call);
  if (node && node->type != MenuNode::Kind::Menu) {
    call.reply.reject(invalid_args_message(call.command, "rid", "expected a menu, got a " + std::string(node->kind())));
    return nullptr;
  }
  return node;
}

// Every open window with a layout gets its own bar over the same model. The limits are checked
// with the menu counted once per such window and those windows' current bars left out, so three
// windows add three measures.
void set_as_app_menu(FamilyCall& call) {
  std::shared_ptr<MenuNode> menu = menu_arg(call);
  if (!menu) return;
  std::vector<WindowContext*> windows;
  for (WindowContext* window : open_windows(call)) {
    if (window->layout != nullptr) windows.push_back(window);
  }
  if (std::optional<std::string> refusal = shown_refusal(std::vector<const MenuNode*>(windows.size(), menu.get()), windows)) {
    return call.reply.reject(*refusal);
  }
  for (WindowContext* window : windows) set_menu_bar(*window, menu);
  call.reply.resolve("null");
}

// {rid, label?}: the menu bar of the calling window, or of the window with that label.
void set_as_window_menu(FamilyCall& call) {
  std::shared_ptr<MenuNode> menu = menu_arg(call);
  if (!menu) return;
  WindowContext* window = window_arg(call);
  if (window == nullptr) return;
  if (std::optional<std::string> refusal = shown_refusal({menu.get()}, {window})) return call.reply.reject(*refusal);
  set_menu_bar(*window, menu);
  call.reply.resolve("null");
}

void set_as_platform_menu(FamilyCall& call) {
  std::shared_ptr<MenuNode> node = node_arg(call);
  if (!node) return;
  if (node->type != MenuNode::Kind::Submenu) {
    return call.reply.reject(invalid_args_message(call.command, "rid", "expected a submenu, got a " + std::string(node->kind())));
  }
  call.reply.resolve("null");
}

void text(FamilyCall& call) {
  if (std::shared_ptr<MenuNode> node = text_node_arg(call)) call.reply.resolve(json::json_string_text(node->text));
}

void set_text(FamilyCall& call) {
  // The node is recharged for the new text length first, so a refusal keeps the old text.
  std::shared_ptr<MenuNode> node = text_node_arg(call);
  if (!node) return;
  std::string text;
  if (!take_arg(string_arg(call.command, "text", call.arguments), text, call.reply)) return;
  if (std::optional<std::string> refusal =
          call.window->resources->recharge(*node, node->bytes_with(text.size(), node->children.size()))) {
    return call.reply.reject(*refusal);
  }
  node->text = std::move(text);
  refresh_views();
  call.reply.resolve("null");
}

void is_enabled(FamilyCall& call) {
  if (std::shared_ptr<MenuNode> node = text_node_arg(call)) call.reply.resolve(node->enabled ? "true" : "false");
}

std::shared_ptr<MenuNode> check_arg(FamilyCall& call) {
  std::shared_ptr<MenuNode> node = node_arg(call);
  if (node && node->type != MenuNode::Kind::Check) {
    call.reply.reject(invalid_args_message(call.command, "rid", "a " + std::string(node->kind()) + " has no check mark"));
    return nullptr;
  }
  return node;
}

void is_checked(FamilyCall& call) {
  if (std::shared_ptr<MenuNode> node = check_arg(call)) call.reply.resolve(node->checked ? "true" : "false");
}

// Sets the item's flag from the boolean argument `key`, which must be there.
void set_flag(FamilyCall& call, const std::shared_ptr<MenuNode>& node, std::string_view key, bool MenuNode::*flag) {
  // The node comes from a kind-checking reader, which has already rejected the call when it is
  // null. `flag` selects which bool of MenuNode is written.
  if (!node) return;
  bool value = false;
  if (!take_arg(bool_arg(call.command, key, call.arguments), value, call.reply)) return;
  (*node).*flag = value;
  // For a check item, the rebuilt widget gets the new state under the syncing guard, so no click
  // event is sent.
  refresh_views();
  call.reply.resolve("null");
}

void set_enabled(FamilyCall& call) { set_flag(call, text_node_arg(call), "enabled", &MenuNode::enabled); }
void set_checked(FamilyCall& call) { set_flag(call, check_arg(call), "checked", &MenuNode::checked); }

// {rid, accelerator: "Ctrl+Shift+O" | null}.
void set_accelerator(FamilyCall& call) {
  std::shared_ptr<MenuNode> node = text_node_arg(call);
  if (!node) return;
  std::optional<std::string> text;
  // An absent or null accelerator gives nothing and clears the binding.
  if (!take_arg(optional_string_arg(call.command, "accelerator", call.arguments), text, call.reply)) return;
  std::optional<Accelerator> accel;
  if (text) {
    accel = parse_accelerator(*text);
    if (!accel) {
      return call.reply.reject(invalid_args_message(call.command, "accelerator",
                                                    "not an accelerator: " + json::json_string_text(*text)));
    }
  }
  node->accelerator = accel;
  refresh_views();
  call.reply.resolve("null");
}

// {rid, icon: image id | null}: the item shows the image (16 × 16) before its text.
void set_icon(FamilyCall& call) {
  std::shared_ptr<MenuNode> node = text_node_arg(call);
  if (!node) return;
  std::shared_ptr<ImageResource> icon;
  // Only a present icon is looked up; without one, the icon is cleared. The node keeps its own
  // reference to the image resource.
  if (optional_member(call.arguments, "icon")) {
    icon = resource_arg<ImageResource>(call, "icon");
    if (!icon) return;
  }
  node->icon = std::move(icon);
  refresh_views();
  call.reply.resolve("null");
}

// Maps the command names the page sends to handlers. set_as_windows_menu and set_as_help_menu
// share one handler that only checks its argument.
constexpr TableFamily::Command kCommands[] = {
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

}  // namespace

std::unique_ptr<CommandFamily> make_menu_family() { return std::make_unique<TableFamily>("menu", kCommands); }

}  // namespace quillmoor::shell

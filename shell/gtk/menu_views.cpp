// GTK has no application menu, no application-wide Window menu and no Help menu: an
// application menu is shown as the menu bar of every open window (shell/gtk/families/menu_family.cpp).
#include "shell/gtk/menu_views.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "shell/gtk/pixbuf.h"
#include "shell/gtk/window_context.h"
#include "shell/limits.h"
#include "shell/menu_text.h"
#include "json/text.h"

namespace quillmoor::shell {

// One place where a menu is shown: a window's menu bar or a pop-up menu.
struct MenuView {
  std::shared_ptr<MenuNode> root;
  GtkWidget* shell;  // GtkMenuBar or GtkMenu
  WindowContext* window;
  GtkAccelGroup* accelerators;  // menu bars: the window's group, so that accelerators work
  MenuViews* owner;             // null once the list is gone
  // The item widgets showing each node (one per place), for changes shown in place.
  std::unordered_multimap<const MenuNode*, GtkWidget*> items = {};
  bool popup() const { return accelerators == nullptr; }
};

namespace {

constexpr std::string_view kMenuEvent = "quillmoor://menu";
constexpr int kIconPixels = 16;
constexpr const char* kMenuBarKey = "quillmoor-menu-bar";
constexpr const char* kAcceleratorsKey = "quillmoor-accelerators";

// One build of a view's items: each icon image is scaled once for all the places it shows.
struct Build {
  MenuView& view;
  std::unordered_map<const ImageResource*, GRef<GdkPixbuf>> icons;
};

void add_items(GtkMenuShell* shell, const MenuNode& parent, Build& build);

constexpr const char* kItemDataKey = "quillmoor-menu-item";

struct ItemData {
  std::weak_ptr<MenuNode> node;
  WindowContext* window;
  const MenuNode* shown;  // the node it shows, its key in the view's items
  GtkWidget* label;       // the item's accelerator label
  bool syncing = false;  // set while the shell itself changes the check mark
  // What the widget shows now, so that a change replaces only what differs.
  std::optional<Accelerator> accelerator = std::nullopt;
  const ImageResource* icon = nullptr;
};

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

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  std::shared_ptr<MenuNode> node = d->node.lock();
  if (!node || d->syncing || node->type == MenuNode::Kind::Submenu) return;
  if (node->type == MenuNode::Kind::Check) node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
  if (node->action != NativeAction::None) return run_native(node->action, *d->window);
  if (d->window->events != nullptr) {
    d->window->events->emit(kMenuEvent, "{\"id\":" + json::json_string_text(node->id) + "}", d->window->label);
  }
}

GdkPixbuf* icon_of(const ImageResource& image, Build& build) {
  GRef<GdkPixbuf>& scaled = build.icons[&image];
  if (!scaled) {
    const GRef<GdkPixbuf> pixels = pixbuf_of(image.image);
    if (pixels) scaled.reset(gdk_pixbuf_scale_simple(pixels.get(), kIconPixels, kIconPixels, GDK_INTERP_BILINEAR));
  }
  return scaled.get();
}

// The item's child: its label, after its icon when it has one.
GtkWidget* item_content(const MenuNode& node, GtkWidget* label, Build& build) {
  if (!node.icon) return label;
  GdkPixbuf* scaled = icon_of(*node.icon, build);
  if (scaled == nullptr) return label;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(scaled), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  return box;
}

bool same_accelerator(const std::optional<Accelerator>& a, const std::optional<Accelerator>& b) {
  if (!a || !b) return !a && !b;
  return a->key == b->key && a->modifiers == b->modifiers;
}

// Makes the item widget show the node's text, flags, accelerator and icon, changing only what
// differs from what it shows.
void show_item_state(const MenuNode& node, GtkWidget* item, Build& build) {
  auto* data = static_cast<ItemData*>(g_object_get_data(G_OBJECT(item), kItemDataKey));
  gtk_label_set_text_with_mnemonic(GTK_LABEL(data->label), gtk_mnemonic(node.text).c_str());
  gtk_widget_set_sensitive(item, node.enabled);
  if (node.type == MenuNode::Kind::Check) {
    data->syncing = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node.checked);
    data->syncing = false;
  }
  if (!same_accelerator(data->accelerator, node.accelerator)) {
    GtkAccelGroup* group = build.view.accelerators;
    if (group != nullptr) {
      if (data->accelerator) {
        gtk_widget_remove_accelerator(item, group, data->accelerator->key, GdkModifierType(data->accelerator->modifiers));
      }
      if (node.accelerator) {
        gtk_widget_add_accelerator(item, "activate", group, node.accelerator->key,
                                   GdkModifierType(node.accelerator->modifiers), GTK_ACCEL_VISIBLE);
      }
    } else {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(data->label), node.accelerator ? node.accelerator->key : 0,
                                GdkModifierType(node.accelerator ? node.accelerator->modifiers : 0));
    }
    data->accelerator = node.accelerator;
  }
  if (data->icon != node.icon.get()) {
    // The label moves into the new content; the old box, if any, goes.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    g_object_ref(data->label);
    if (child != data->label) gtk_container_remove(GTK_CONTAINER(child), data->label);
    gtk_container_remove(GTK_CONTAINER(item), child);
    gtk_container_add(GTK_CONTAINER(item), item_content(node, data->label, build));
    g_object_unref(data->label);
    gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(item)));
    data->icon = node.icon.get();
  }
}

GtkWidget* item_widget(const std::shared_ptr<MenuNode>& node, Build& build) {
  if (node->type == MenuNode::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* item = node->type == MenuNode::Kind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
  GtkWidget* label = gtk_accel_label_new("");
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  gtk_container_add(GTK_CONTAINER(item), label);
  auto* data = new ItemData{node, build.view.window, node.get(), label};
  g_object_set_data_full(G_OBJECT(item), kItemDataKey, data, [](gpointer p) { delete static_cast<ItemData*>(p); });
  show_item_state(*node, item, build);
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), data);
  build.view.items.emplace(node.get(), item);
  if (node->type == MenuNode::Kind::Submenu) {
    GtkWidget* submenu = gtk_menu_new();
    add_items(GTK_MENU_SHELL(submenu), *node, build);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
  }
  return item;
}

void add_items(GtkMenuShell* shell, const MenuNode& parent, Build& build) {
  for (const std::shared_ptr<MenuNode>& child : parent.children) gtk_menu_shell_append(shell, item_widget(child, build));
}

void rebuild(MenuView& view) {
  view.items.clear();
  GList* old = gtk_container_get_children(GTK_CONTAINER(view.shell));
  for (GList* l = old; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  Build build{view, {}};
  add_items(GTK_MENU_SHELL(view.shell), *view.root, build);
  gtk_widget_show_all(view.shell);
}

GtkWidget* menu_bar_of(const WindowContext& window) {
  return window.window == nullptr ? nullptr : static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window.window), kMenuBarKey));
}

GtkAccelGroup* accelerators_of(GtkWindow* window) {
  auto* group = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), kAcceleratorsKey));
  if (group == nullptr) {
    group = gtk_accel_group_new();
    gtk_window_add_accel_group(window, group);
    g_object_set_data_full(G_OBJECT(window), kAcceleratorsKey, group, g_object_unref);
  }
  return group;
}

}  // namespace

MenuViews::~MenuViews() {
  for (MenuView* view : views_) view->owner = nullptr;
}

void MenuViews::on_view_destroyed(GtkWidget*, gpointer data) {
  auto* view = static_cast<MenuView*>(data);
  if (view->owner != nullptr) std::erase(view->owner->views_, view);
  delete view;
}

void MenuViews::add(std::shared_ptr<MenuNode> root, GtkWidget* shell, WindowContext& window,
                    GtkAccelGroup* accelerators) {
  auto* view = new MenuView{std::move(root), shell, &window, accelerators, this};
  views_.push_back(view);
  g_signal_connect(shell, "destroy", G_CALLBACK(on_view_destroyed), view);
  rebuild(*view);
}

namespace {

// The menu shells of the view that show the items of `parent`: the view's own when it is the
// view's menu, and the submenu of each item that shows it.
std::vector<GtkMenuShell*> shells_showing_items_of(const MenuView& view, const MenuNode& parent) {
  std::vector<GtkMenuShell*> shells;
  if (view.root.get() == &parent) shells.push_back(GTK_MENU_SHELL(view.shell));
  const auto [first, last] = view.items.equal_range(&parent);
  for (auto it = first; it != last; ++it) {
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(it->second))) shells.push_back(GTK_MENU_SHELL(submenu));
  }
  return shells;
}

// Takes the item widget and every item widget below it out of the view's items.
void forget_items(MenuView& view, GtkWidget* top) {
  std::vector<GtkWidget*> pending{top};
  while (!pending.empty()) {
    GtkWidget* item = pending.back();
    pending.pop_back();
    const auto* data = static_cast<const ItemData*>(g_object_get_data(G_OBJECT(item), kItemDataKey));
    if (data == nullptr) continue;  // a separator
    const auto [first, last] = view.items.equal_range(data->shown);
    const auto found = std::find_if(first, last, [&](const auto& entry) { return entry.second == item; });
    if (found != last) view.items.erase(found);
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(submenu));
      for (GList* l = children; l != nullptr; l = l->next) pending.push_back(GTK_WIDGET(l->data));
      g_list_free(children);
    }
  }
}

}  // namespace

void MenuViews::inserted(const MenuNode& parent, size_t position, size_t count) {
  for (MenuView* view : views_) {
    Build build{*view, {}};
    for (GtkMenuShell* shell : shells_showing_items_of(*view, parent)) {
      for (size_t k = position; k < position + count && k < parent.children.size(); ++k) {
        GtkWidget* item = item_widget(parent.children[k], build);
        gtk_menu_shell_insert(shell, item, static_cast<gint>(k));
        gtk_widget_show_all(item);
      }
    }
  }
}

void MenuViews::removed(const MenuNode& parent, size_t position) {
  for (MenuView* view : views_) {
    for (GtkMenuShell* shell : shells_showing_items_of(*view, parent)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
      auto* item = static_cast<GtkWidget*>(g_list_nth_data(children, static_cast<guint>(position)));
      g_list_free(children);
      if (item == nullptr) continue;
      forget_items(*view, item);
      gtk_widget_destroy(item);
    }
  }
}

void MenuViews::show_state(const MenuNode& changed) {
  for (MenuView* view : views_) {
    const auto [first, last] = view->items.equal_range(&changed);
    if (first == last) continue;
    Build build{*view, {}};
    for (auto it = first; it != last; ++it) show_item_state(changed, it->second, build);
  }
}

std::optional<std::string> MenuViews::refusal_without(const std::vector<const MenuNode*>& adding,
                                                      const std::vector<const MenuView*>& leaving) const {
  std::vector<MenuShape> shapes;
  for (const MenuView* view : views_) {
    if (std::find(leaving.begin(), leaving.end(), view) == leaving.end()) shapes.push_back(measure_menu(*view->root));
  }
  for (const MenuNode* root : adding) shapes.push_back(measure_menu(*root));
  return shown_menus_refusal(shapes);
}

std::optional<std::string> MenuViews::shown_refusal(const std::vector<const MenuNode*>& adding,
                                                    const std::vector<WindowContext*>& replacing) const {
  std::vector<const MenuView*> leaving;
  for (const MenuView* view : views_) {
    if (std::any_of(replacing.begin(), replacing.end(),
                    [&](const WindowContext* w) { return menu_bar_of(*w) == view->shell; })) {
      leaving.push_back(view);
    }
  }
  return refusal_without(adding, leaving);
}

void MenuViews::set_menu_bar(WindowContext& window, const std::shared_ptr<MenuNode>& menu) {
  if (window.layout == nullptr) return;
  if (GtkWidget* old = menu_bar_of(window)) {
    g_object_set_data(G_OBJECT(window.window), kMenuBarKey, nullptr);
    gtk_widget_destroy(old);
  }
  GtkWidget* bar = gtk_menu_bar_new();
  gtk_box_pack_start(window.layout, bar, FALSE, FALSE, 0);
  g_object_set_data(G_OBJECT(window.window), kMenuBarKey, bar);
  add(menu, bar, window, accelerators_of(window.window));
}

std::optional<std::string> MenuViews::popup(const std::shared_ptr<MenuNode>& menu, WindowContext& window,
                                            std::optional<Point> at) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.window));
  if (gdk == nullptr) return "the window is not shown";
  // The pop-ups shown over the window, oldest first; the oldest give way to the new one. An
  // empty pop-up is never shown, so it would never be closed by the user.
  std::vector<const MenuView*> leaving;
  for (const MenuView* view : views_) {
    if (view->popup() && view->window == &window) leaving.push_back(view);
  }
  static_assert(kMaxPopupsPerWindow >= 1);
  const size_t staying = std::min(leaving.size(), kMaxPopupsPerWindow - 1);
  leaving.resize(leaving.size() - staying);
  if (std::optional<std::string> refusal = refusal_without({menu.get()}, leaving)) return refusal;
  for (const MenuView* view : leaving) gtk_widget_destroy(view->shell);
  GtkWidget* shell = gtk_menu_new();
  gtk_menu_attach_to_widget(GTK_MENU(shell), GTK_WIDGET(window.window), nullptr);
  add(menu, shell, window, nullptr);
  g_signal_connect(shell, "deactivate", G_CALLBACK(+[](GtkMenuShell* s, gpointer) {
                     g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer w) -> gboolean {
                       gtk_widget_destroy(GTK_WIDGET(w));
                       return G_SOURCE_REMOVE;
                     }, g_object_ref(s), g_object_unref);
                   }),
                   nullptr);
  // The page's call comes from no input event of GTK's own; the pop-up takes a press of its own.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = 3;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  if (seat != nullptr && gdk_seat_get_pointer(seat) != nullptr) gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  if (at) {
    const GdkRectangle rect{static_cast<int>(std::lround(at->x)), static_cast<int>(std::lround(at->y)), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(shell), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(shell), trigger);
  }
  gdk_event_free(trigger);
  return std::nullopt;
}

std::optional<Accelerator> gtk_accelerator(std::string_view text) {
  const std::optional<AcceleratorText> read = read_accelerator(text);
  if (!read) return std::nullopt;
  static constexpr std::pair<AcceleratorModifier, GdkModifierType> kModifiers[] = {
      {kControlModifier, GDK_CONTROL_MASK},
      {kShiftModifier, GDK_SHIFT_MASK},
      {kAltModifier, GDK_MOD1_MASK},
      {kSuperModifier, GDK_SUPER_MASK}};
  Accelerator accel;
  for (const auto& [ours, gdk] : kModifiers) {
    if ((read->modifiers & ours) != 0) accel.modifiers |= gdk;
  }
  accel.key = read->key.size() == 1 ? gdk_unicode_to_keyval(static_cast<unsigned char>(read->key[0]))
                                    : gdk_keyval_from_name(read->key.c_str());
  if (accel.key == GDK_KEY_VoidSymbol || accel.key == 0) return std::nullopt;
  if (!gtk_accelerator_valid(accel.key, GdkModifierType(accel.modifiers))) return std::nullopt;
  return accel;
}

}  // namespace quillmoor::shell

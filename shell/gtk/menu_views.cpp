// GTK has no application menu, no application-wide Window menu and no Help menu: an
// application menu is shown as the menu bar of every open window (shell/gtk/families/menu_family.cpp).
#include "shell/gtk/menu_views.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

#include "shell/gtk/menu_bar_place.h"
#include "shell/gtk/native_menu_actions.h"
#include "shell/gtk/pixbuf.h"
#include "shell/gtk/window_context.h"
#include "shell/limits.h"
#include "shell/menu_text.h"
#include "json/text.h"

namespace quillmoor::shell {

// The items a menu bar shows with one accelerator, under one closure in the window's group, in
// the order they were shown. GTK's own accelerator of a widget makes every accelerator label
// listen to the group, so adding each one would cost in proportion to those already there.
struct AcceleratorItems {
  GClosure* closure = nullptr;
  std::map<uint64_t, GtkWidget*> items;
};

// One place where a menu is shown: a window's menu bar or a pop-up menu.
struct MenuView {
  std::shared_ptr<MenuNode> root;
  GtkWidget* shell;  // GtkMenuBar or GtkMenu
  WindowContext* window;
  GtkAccelGroup* accelerators;  // menu bars: the window's group, so that accelerators work
  MenuViews* owner;             // null once the list is gone
  // The item widgets showing each node (one per place), for changes shown in place.
  std::unordered_multimap<const MenuNode*, GtkWidget*> items = {};
  // Menu bars: the accelerators of the items shown, by key and modifiers.
  std::map<std::pair<uint32_t, uint32_t>, AcceleratorItems> keys = {};
  uint64_t shown_count = 0;  // the order of the items given keys
  // The shells whose items are not all built yet: the items of `parent` before `next` are; the
  // last one is built first. A menu bar is built a slice at a time between turns of the main
  // loop (`idle`), so that a large one never holds the loop for long.
  struct Unbuilt {
    GtkMenuShell* shell;
    const MenuNode* parent;
    size_t next;
  };
  std::vector<Unbuilt> unbuilt = {};
  guint idle = 0;
  // A menu bar being built: the bar it replaces, shown until this one is whole.
  GtkWidget* replacing = nullptr;
  bool popup() const { return accelerators == nullptr; }
  Unbuilt* unbuilt_of(GtkMenuShell* s) {
    for (Unbuilt& u : unbuilt) {
      if (u.shell == s) return &u;
    }
    return nullptr;
  }
};

namespace {

constexpr std::string_view kMenuEvent = "quillmoor://menu";
constexpr int kIconPixels = 16;
constexpr const char* kMenuBarKey = "quillmoor-menu-bar";
constexpr const char* kAcceleratorsKey = "quillmoor-accelerators";
// The characters of a menu text shown before it is cut with an ellipsis.
constexpr int kShownMenuTextChars = 60;

// One build of a view's items: each icon image is scaled once for all the places it shows.
struct Build {
  MenuView& view;
  std::unordered_map<const ImageResource*, GRef<GdkPixbuf>> icons;
};

constexpr const char* kItemDataKey = "quillmoor-menu-item";

struct ItemData {
  std::weak_ptr<MenuNode> node;
  WindowContext* window;
  const MenuNode* shown;  // the node it shows, its key in the view's items
  GtkWidget* label;       // the item's accelerator label
  bool syncing = false;  // set while the shell itself changes the check mark
  // What the widget shows now, so that a change replaces only what differs.
  std::optional<Accelerator> accelerator = std::nullopt;
  uint64_t key_order = 0;  // its place among the items of its accelerator (menu bars)
  const ImageResource* icon = nullptr;
};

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

// A key of a menu bar's accelerator: the first of its items that may act now acts, as GTK does
// for accelerators of its own.
gboolean on_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer shown) {
  static const guint activate = g_signal_lookup("activate", GTK_TYPE_MENU_ITEM);
  for (const auto& [order, item] : static_cast<AcceleratorItems*>(shown)->items) {
    if (gtk_widget_can_activate_accel(item, activate)) {
      gtk_menu_item_activate(GTK_MENU_ITEM(item));  // may close the window, and this view with it
      return TRUE;
    }
  }
  return FALSE;
}

void bind_key(MenuView& view, GtkWidget* item, ItemData& data, const Accelerator& accel) {
  AcceleratorItems& shown = view.keys[{accel.key, accel.modifiers}];
  if (shown.closure == nullptr) {
    shown.closure = g_cclosure_new(G_CALLBACK(on_accelerator), &shown, nullptr);
    gtk_accel_group_connect(view.accelerators, accel.key, GdkModifierType(accel.modifiers), GTK_ACCEL_VISIBLE,
                            shown.closure);
  }
  data.key_order = ++view.shown_count;
  shown.items.emplace(data.key_order, item);
}

void unbind_key(MenuView& view, const ItemData& data) {
  if (view.accelerators == nullptr || !data.accelerator) return;
  const auto found = view.keys.find({data.accelerator->key, data.accelerator->modifiers});
  if (found == view.keys.end()) return;
  found->second.items.erase(data.key_order);
  if (found->second.items.empty()) {
    gtk_accel_group_disconnect(view.accelerators, found->second.closure);
    view.keys.erase(found);
  }
}

void unbind_all_keys(MenuView& view) {
  for (auto& [key, shown] : view.keys) gtk_accel_group_disconnect(view.accelerators, shown.closure);
  view.keys.clear();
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
    if (build.view.accelerators != nullptr) {
      unbind_key(build.view, *data);
      if (node.accelerator) bind_key(build.view, item, *data, *node.accelerator);
    }
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(data->label), node.accelerator ? node.accelerator->key : 0,
                              GdkModifierType(node.accelerator ? node.accelerator->modifiers : 0));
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
  // A text within the limits is still far wider (or, with line breaks, taller) than a window:
  // one line, cut with an ellipsis, so that no text sizes the menu, the bar or the window.
  gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(label), kShownMenuTextChars);
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  gtk_container_add(GTK_CONTAINER(item), label);
  auto* data = new ItemData{node, build.view.window, node.get(), label};
  g_object_set_data_full(G_OBJECT(item), kItemDataKey, data, [](gpointer p) { delete static_cast<ItemData*>(p); });
  show_item_state(*node, item, build);
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), data);
  build.view.items.emplace(node.get(), item);
  if (node->type == MenuNode::Kind::Submenu) {
    // Its items are built after it (and before the items that follow it in its menu).
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    build.view.unbuilt.push_back({GTK_MENU_SHELL(submenu), node.get(), 0});
  }
  return item;
}

// Builds the view's unbuilt items, a slice of them when `slice`; whether some are left.
bool build_items(MenuView& view, bool slice) {
  Build build{view, {}};
  const gint64 end = g_get_monotonic_time() + kMenuSliceMicroseconds;
  size_t built = 0;
  while (!view.unbuilt.empty()) {
    if (slice && built >= kMenuSliceLeastEntries && g_get_monotonic_time() > end) return true;
    MenuView::Unbuilt& next = view.unbuilt.back();
    if (next.next >= next.parent->children.size()) {
      view.unbuilt.pop_back();
      continue;
    }
    GtkMenuShell* shell = next.shell;
    const std::shared_ptr<MenuNode>& child = next.parent->children[next.next++];
    GtkWidget* item = item_widget(child, build);  // may add to `unbuilt`
    gtk_menu_shell_append(shell, item);
    gtk_widget_show_all(item);
    ++built;
  }
  // A menu bar is shown once it is whole, in place of the one it replaces.
  if (!view.popup()) {
    GtkWidget* place = gtk_widget_get_parent(gtk_widget_get_parent(view.shell));
    if (place != nullptr && !gtk_widget_get_visible(place)) gtk_widget_show_all(place);
  }
  if (view.replacing != nullptr) {
    take_apart(view.replacing);
    g_object_unref(view.replacing);
    view.replacing = nullptr;
  }
  return false;
}

gboolean build_slice(gpointer data) {
  auto* view = static_cast<MenuView*>(data);
  if (build_items(*view, true)) return G_SOURCE_CONTINUE;
  view->idle = 0;
  return G_SOURCE_REMOVE;
}

// Builds what the view has not built: a pop-up at once (it is shown whole), a menu bar a slice
// now and the rest between turns of the main loop.
void continue_build(MenuView& view) {
  if (view.popup()) {
    build_items(view, false);
    return;
  }
  if (build_items(view, true) && view.idle == 0) {
    view.idle = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, build_slice, &view, nullptr);
  }
}

void rebuild(MenuView& view) {
  view.items.clear();
  view.unbuilt.clear();
  if (view.accelerators != nullptr) unbind_all_keys(view);
  GList* old = gtk_container_get_children(GTK_CONTAINER(view.shell));
  for (GList* l = old; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  view.unbuilt.push_back({GTK_MENU_SHELL(view.shell), view.root.get(), 0});
  continue_build(view);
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
  if (view->idle != 0) g_source_remove(view->idle);
  if (view->replacing != nullptr) g_object_unref(view->replacing);
  if (view->accelerators != nullptr) {
    unbind_all_keys(*view);
    g_object_unref(view->accelerators);
  }
  delete view;
}

void MenuViews::add(std::shared_ptr<MenuNode> root, GtkWidget* shell, WindowContext& window,
                    GtkAccelGroup* accelerators, GtkWidget* replacing) {
  if (accelerators != nullptr) g_object_ref(accelerators);  // the view takes its keys out when it goes
  auto* view = new MenuView{std::move(root), shell, &window, accelerators, this};
  view->replacing = replacing;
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
    unbind_key(view, *data);
    const auto [first, last] = view.items.equal_range(data->shown);
    const auto found = std::find_if(first, last, [&](const auto& entry) { return entry.second == item; });
    if (found != last) view.items.erase(found);
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
      std::erase_if(view.unbuilt, [&](const MenuView::Unbuilt& u) { return u.shell == GTK_MENU_SHELL(submenu); });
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
      // In a shell still being built, items past those built come with the rest.
      MenuView::Unbuilt* unbuilt = view->unbuilt_of(shell);
      if (unbuilt != nullptr && position >= unbuilt->next) continue;
      for (size_t k = position; k < position + count && k < parent.children.size(); ++k) {
        GtkWidget* item = item_widget(parent.children[k], build);
        gtk_menu_shell_insert(shell, item, static_cast<gint>(k));
        gtk_widget_show_all(item);
      }
      // item_widget may have added to the list, so it is looked up again.
      if (unbuilt != nullptr) view->unbuilt_of(shell)->next += count;
    }
    if (!view->unbuilt.empty()) continue_build(*view);
  }
}

void MenuViews::removed(const MenuNode& parent, size_t position) {
  for (MenuView* view : views_) {
    for (GtkMenuShell* shell : shells_showing_items_of(*view, parent)) {
      if (MenuView::Unbuilt* unbuilt = view->unbuilt_of(shell)) {
        if (position >= unbuilt->next) continue;  // never built
        --unbuilt->next;
      }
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
  GtkWidget* old = menu_bar_of(window);
  GtkWidget* replacing = old;  // the bar the window shows until the new one is whole
  if (old != nullptr) {
    const auto shown = std::find_if(views_.begin(), views_.end(), [&](const MenuView* v) { return v->shell == old; });
    if (shown != views_.end()) {
      // The bar shows the menu already, kept up to date by every change: nothing to build.
      if ((*shown)->root == menu) return;
      // The old bar leaves the views at once (its keys, its place in the limits, the changes
      // shown in it); a bar still being built goes at once, and what it replaced stays shown.
      MenuView* leaving = *shown;
      views_.erase(shown);
      leaving->owner = nullptr;
      if (leaving->idle != 0) g_source_remove(leaving->idle);
      leaving->idle = 0;
      unbind_all_keys(*leaving);
      if (leaving->replacing != nullptr) {
        take_apart(old);
        replacing = leaving->replacing;  // its reference passes to the new view
        leaving->replacing = nullptr;
      } else {
        g_object_ref(replacing);
      }
    } else {
      g_object_ref(replacing);
    }
  }
  // Built hidden, then shown whole: the window lays out and shows the bar's entries once, not
  // once for each slice.
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* place = bar_place(bar);
  gtk_widget_show(gtk_bin_get_child(GTK_BIN(place)));
  gtk_widget_show(bar);
  gtk_box_pack_start(window.layout, place, FALSE, FALSE, 0);
  g_object_set_data(G_OBJECT(window.window), kMenuBarKey, bar);
  add(menu, bar, window, accelerators_of(window.window), replacing);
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

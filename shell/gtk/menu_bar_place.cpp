#include "shell/gtk/menu_bar_place.h"

#include <vector>

namespace quillmoor::shell {
namespace {

constexpr const char* kListedKey = "quillmoor-listed";  // a submenu whose entries are being taken apart

// A menu bar taken out of its window: hidden at once, its entries destroyed a slice at a time
// between turns of the main loop (each is a window of its own on the display), a submenu's
// before its item, then its place. It holds a reference to each entry it has listed, so an
// entry destroyed meanwhile with the window is still safe to pass.
struct TakenApart {
  GtkWidget* place;
  GtkWidget* bar;
  struct Listed {
    GList* items;
    GList* next;
  };
  std::vector<Listed> pending = {};
};

GList* listed_items(GtkWidget* shell) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(shell));
  g_list_foreach(items, [](gpointer item, gpointer) { g_object_ref(item); }, nullptr);
  return items;
}

void forget_listed(TakenApart::Listed& listed) { g_list_free_full(listed.items, g_object_unref); }

gboolean take_apart_slice(gpointer data) {
  auto* taken = static_cast<TakenApart*>(data);
  const gint64 end = g_get_monotonic_time() + kMenuSliceMicroseconds;
  size_t destroyed = 0;
  while (!taken->pending.empty()) {
    if (destroyed >= kMenuSliceLeastEntries && g_get_monotonic_time() > end) return G_SOURCE_CONTINUE;
    TakenApart::Listed& top = taken->pending.back();
    if (top.next == nullptr) {
      forget_listed(top);
      taken->pending.pop_back();
      continue;
    }
    auto* item = GTK_WIDGET(top.next->data);
    GtkWidget* submenu = GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) : nullptr;
    if (submenu != nullptr && !g_object_get_data(G_OBJECT(submenu), kListedKey)) {
      g_object_set_data(G_OBJECT(submenu), kListedKey, submenu);
      GList* items = listed_items(submenu);
      taken->pending.push_back({items, items});  // `top` is not used past this
      continue;
    }
    top.next = top.next->next;
    gtk_widget_destroy(item);
    ++destroyed;
  }
  gtk_widget_destroy(taken->place);
  return G_SOURCE_REMOVE;
}

}  // namespace

GtkWidget* bar_place(GtkWidget* bar) {
  GtkWidget* place = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(place), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(place), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(place), bar);
  if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(place)); GTK_IS_VIEWPORT(viewport)) {
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  }
  return place;
}

void take_apart(GtkWidget* bar) {
  GtkWidget* place = bar;
  while (gtk_widget_get_parent(place) != nullptr && !GTK_IS_BOX(gtk_widget_get_parent(place))) {
    place = gtk_widget_get_parent(place);
  }
  gtk_widget_hide(place);
  auto* taken = new TakenApart{GTK_WIDGET(g_object_ref(place)), GTK_WIDGET(g_object_ref(bar))};
  GList* items = listed_items(bar);
  taken->pending.push_back({items, items});
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, take_apart_slice, taken, [](gpointer data) {
    auto* t = static_cast<TakenApart*>(data);
    for (TakenApart::Listed& listed : t->pending) forget_listed(listed);
    g_object_unref(t->bar);
    g_object_unref(t->place);
    delete t;
  });
}

}  // namespace quillmoor::shell

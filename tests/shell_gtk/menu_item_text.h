// What a menu item shows, read from its GTK widgets, for tests of the shown menus.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace quillmoor::testing {

// The text a person sees on the item (the mnemonic's underscore gone).
inline std::string label_of(GtkWidget* item) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (GTK_IS_BOX(child)) {
    GList* parts = gtk_container_get_children(GTK_CONTAINER(child));
    child = GTK_WIDGET(g_list_last(parts)->data);
    g_list_free(parts);
  }
  return GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
}

}  // namespace quillmoor::testing

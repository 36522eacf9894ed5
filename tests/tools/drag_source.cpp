// A file manager's drag in miniature, for the drop tests: a small window at a given place that
// offers one file as text/uri-list when the pointer drags from it. The test moves the pointer
// (XTest) and GTK does the rest, so the window under test gets the drop through X's own
// drag-and-drop protocol, as it gets it from a user.
//
// Usage: drag_source URI X Y
// Prints "ready" once the window is shown, then "dropped" or "failed" after each drag.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

const char* g_uri = nullptr;
bool g_failed = false;  // the drag under way was refused or dropped on nothing

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {g_uri, nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

// Comes after drag-failed, when there was one.
void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  std::printf("%s\n", g_failed ? "failed" : "dropped");
  std::fflush(stdout);
  g_failed = false;
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  g_failed = true;
  return TRUE;  // no animation of the icon flying back
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: drag_source URI X Y\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  g_uri = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "quillmoor drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  static const GtkTargetEntry kUriList{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &kUriList, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

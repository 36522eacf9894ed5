// A real GTK window with its web view, for tests of the shell's GTK side and of command
// families; run under xvfb-run. The page is not loaded: families work on the window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

#include "shell/app_services.h"
#include "shell/event_bus.h"
#include "shell/family.h"
#include "shell/gtk/window_context.h"
#include "tests/support/command_calls.h"

namespace quillmoor::testing {

class GtkWindowFixture {
 public:
  GtkWindowFixture() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = webkit_web_view_new();
    GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(layout), view_, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), layout);
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 480);
    context.label = "main";
    context.window = GTK_WINDOW(window_);
    context.layout = GTK_BOX(layout);
    context.web_view = WEBKIT_WEB_VIEW(view_);
    context.events = &events;
    context.resources = &resources;
    gtk_widget_show_all(window_);
  }
  ~GtkWindowFixture() { close(); }
  // Destroys the window as closing it would.
  void close() {
    if (window_ == nullptr) return;
    gtk_widget_destroy(window_);
    window_ = nullptr;
    context.window = nullptr;
    context.layout = nullptr;
    context.web_view = nullptr;
    pump_until([] { return false; }, std::chrono::milliseconds(20));
  }
  // A call of a family from this window, with the fixture's services.
  shell::FamilyCall call(std::string_view command, const app::CommandArguments& arguments, shell::Reply& reply) {
    return shell::FamilyCall{command, arguments, reply, &context, &services, context.label};
  }
  GtkWindowFixture(const GtkWindowFixture&) = delete;
  GtkWindowFixture& operator=(const GtkWindowFixture&) = delete;

  // Runs the main loop until done() holds or the time is up: whether done() held.
  static bool pump_until(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      g_usleep(2000);
    }
    return true;
  }

  // Runs the main loop until the file chooser shows `folder`, which it loads in the background;
  // until then it has no list to select in or to check a name against.
  static bool wait_for_folder(GtkFileChooser* chooser, const std::string& folder) {
    return pump_until([&] {
      gchar* current = gtk_file_chooser_get_current_folder(chooser);
      const bool shown = current != nullptr && folder == current;
      g_free(current);
      return shown;
    });
  }

  shell::EventBus events;
  shell::ResourceTable resources;
  shell::AppServices services{&events, nullptr, &resources};
  shell::WindowContext context;

 private:
  GtkWidget* window_;
  GtkWidget* view_;
};

// The menu bar shown in a window's layout (in the scrolled view that holds it), or null when
// it shows none; a bar on its way out (hidden) is not shown.
inline GtkMenuShell* menu_bar_of(const shell::WindowContext& window) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(window.layout));
  GtkMenuShell* bar = nullptr;
  for (GList* l = children; l != nullptr; l = l->next) {
    GtkWidget* place = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(place) || !GTK_IS_SCROLLED_WINDOW(place)) continue;
    GtkWidget* inner = gtk_bin_get_child(GTK_BIN(place));
    if (GTK_IS_VIEWPORT(inner)) inner = gtk_bin_get_child(GTK_BIN(inner));
    if (GTK_IS_MENU_BAR(inner)) bar = GTK_MENU_SHELL(inner);
  }
  g_list_free(children);
  return bar;
}

}  // namespace quillmoor::testing

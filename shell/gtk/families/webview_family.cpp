// The web-view family "webview": the page lists the web views and reads where its own sits in
// its window, in physical pixels. Each window of this shell has one web view, under the
// window's label. The developer-tools toggle has no handler: "Command {} not found".
#include <gtk/gtk.h>

#include "shell/families/family_arguments.h"
#include "shell/gtk/families/window_arguments.h"
#include "shell/family.h"
#include "shell/gtk/window_context.h"
#include "json/text.h"

namespace quillmoor::shell {

namespace {

void get_all_webviews(FamilyCall& call) {
  std::string out = "[";
  for (WindowContext* window : open_windows(call)) {
    if (window->web_view == nullptr) continue;
    if (out.size() > 1) out += ',';
    const std::string label = json::json_string_text(window->label);
    out += "{\"label\":" + label + ",\"windowLabel\":" + label + "}";
  }
  call.reply.resolve(out + "]");
}

WebKitWebView* view_arg(FamilyCall& call) {
  WindowContext* window = window_arg(call);
  if (window == nullptr) return nullptr;
  if (window->web_view == nullptr) call.reply.reject("the window has no web view");
  return window->web_view;
}

// Where the web view sits in its window's client area (below the menu bar, when one is set).
void webview_position(FamilyCall& call) {
  WebKitWebView* view = view_arg(call);
  if (view == nullptr) return;
  GtkWidget* widget = GTK_WIDGET(view);
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y)) x = y = 0;
  const int scale = gtk_widget_get_scale_factor(widget);
  call.reply.resolve(position_json(x * scale, y * scale));
}

void webview_size(FamilyCall& call) {
  WebKitWebView* view = view_arg(call);
  if (view == nullptr) return;
  GtkWidget* widget = GTK_WIDGET(view);
  const int scale = gtk_widget_get_scale_factor(widget);
  call.reply.resolve(
      size_json(gtk_widget_get_allocated_width(widget) * scale, gtk_widget_get_allocated_height(widget) * scale));
}

constexpr TableFamily::Command kCommands[] = {
    {"get_all_webviews", get_all_webviews},
    {"webview_position", webview_position},
    {"webview_size", webview_size},
};

}  // namespace

std::unique_ptr<CommandFamily> make_webview_family() { return std::make_unique<TableFamily>("webview", kCommands); }

}  // namespace quillmoor::shell

// A window of the GTK shell as the command families see it. Only code under shell/ includes
// this header.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/app_context.h"
#include "shell/call_router.h"
#include "shell/event_bus.h"
#include "shell/resource_table.h"

namespace quillmoor::shell {

struct WindowContext;

// The application's windows that are still open, in the order they were created.
class WindowDirectory {
 public:
  virtual ~WindowDirectory() = default;
  virtual std::vector<WindowContext*> open_windows() const = 0;
};

struct WindowContext {
  std::string label;
  GtkWindow* window = nullptr;
  GtkBox* layout = nullptr;  // the window's child: a menu bar when one is set, then the web view
  WebKitWebView* web_view = nullptr;
  EventBus* events = nullptr;
  const AppContext* app = nullptr;
  const CallRouter* router = nullptr;  // where the page's calls go
  ResourceTable* resources = nullptr;          // the application's, shared by its windows
  const WindowDirectory* directory = nullptr;  // null: this window alone
};

}  // namespace quillmoor::shell

// A window of the GTK shell as the command families see it. Only code under shell/ includes
// this header.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/app_context.h"
#include "shell/call_router.h"
#include "shell/event_bus.h"

namespace quillmoor::shell {

struct WindowContext {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
  EventBus* events = nullptr;
  const AppContext* app = nullptr;
  const CallRouter* router = nullptr;  // where the page's calls go
};

// Runs a script in the window's page; its result is ignored.
void run_page_script(const WindowContext& window, const std::string& script);

}  // namespace quillmoor::shell

// What the application lends its command families whatever window calls: no GTK here, so a
// family that needs only these lives and is tested without a display.
#pragma once

#include "shell/app_context.h"
#include "shell/event_bus.h"
#include "shell/resource_table.h"

namespace quillmoor::shell {

struct AppServices {
  EventBus* events = nullptr;        // the page's events, across the application's windows
  const AppContext* app = nullptr;   // configuration, package and icons
  ResourceTable* resources = nullptr;  // what the pages hold by id (images, menus)
};

}  // namespace quillmoor::shell

// What the default menu's items do by themselves in GTK (plugin:menu|create_default): close
// or quit, the page's editing commands, full screen, minimise and maximise.
#pragma once

#include "shell/menu_model.h"

namespace quillmoor::shell {

struct WindowContext;

// Runs the action on the window the item was shown in (Quit: on every open window).
void run_native(NativeAction action, WindowContext& window);

}  // namespace quillmoor::shell

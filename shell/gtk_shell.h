// The shell over GTK 3 and WebKitGTK: the real windows and web views.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace quillmoor::shell {

// A builder with the shell's defaults: its built-in families and a handler that declines
// every call.
std::unique_ptr<AppBuilder> make_gtk_app_builder();

// The file-dialog family "dialog": native file-open and file-save dialogs and message boxes,
// and a page script that routes the page's alert and confirm boxes through its message command.
std::unique_ptr<CommandFamily> make_dialog_family();

}  // namespace quillmoor::shell

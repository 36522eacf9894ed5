// The shell over GTK 3 and WebKitGTK: the real windows and web views.
#pragma once

#include <memory>
#include <string>

#include "shell/shell.h"

namespace quillmoor::shell {

// A builder with the shell's defaults: its built-in families and a handler that declines
// every call.
// web_extension_dir: the folder of the web-process extension that takes large replies as
// mapped bytes; empty (or without it) and replies reach pages as strings.
std::unique_ptr<AppBuilder> make_gtk_app_builder(std::string web_extension_dir = {});

// The file-dialog family "dialog": native file-open and file-save dialogs and message boxes,
// and a page script that routes the page's alert and confirm boxes through its message command.
std::unique_ptr<CommandFamily> make_dialog_family();

}  // namespace quillmoor::shell

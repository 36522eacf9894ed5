// Files dropped on a window go to its page as the drag-drop event with their local paths.
#pragma once

#include <string>
#include <vector>

#include "shell/gtk/window_context.h"

namespace quillmoor::shell {

// uris: the dropped text/uri-list entries; entries that are not local files are left out.
void deliver_dropped_uris(const WindowContext& window, const std::vector<std::string>& uris, int x, int y);

}  // namespace quillmoor::shell

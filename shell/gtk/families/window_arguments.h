// Window arguments of the families that drive windows.
#pragma once

#include <vector>

#include "shell/family.h"

namespace quillmoor::shell {

// The window named by the optional argument `label`, or the calling window; null (and the
// call rejected) when there is no such open window.
WindowContext* window_arg(FamilyCall& call);
// The application's open windows.
std::vector<WindowContext*> open_windows(FamilyCall& call);

}  // namespace quillmoor::shell

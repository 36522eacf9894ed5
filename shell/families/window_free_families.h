// The built-in families that need only the application's services (shell/app_services.h), not
// a window: the program registers them with the rest (shell/families/family_list.h); tests and
// stand-ins make them one by one.
#pragma once

#include <memory>

#include "shell/family.h"

namespace quillmoor::shell {

std::unique_ptr<CommandFamily> make_app_family();
std::unique_ptr<CommandFamily> make_event_family();
std::unique_ptr<CommandFamily> make_image_family();
std::unique_ptr<CommandFamily> make_resources_family();

}  // namespace quillmoor::shell

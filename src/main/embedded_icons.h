// The icon images compiled into the program (generated from src/main/icons/ by the build).
#pragma once

#include <span>

#include "src/main/window_icon.h"

namespace quillmoor::program {

std::span<const EmbeddedIcon> program_icons();

}  // namespace quillmoor::program

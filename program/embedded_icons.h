// The icon images compiled into the program (generated from program/icons/ by the build).
#pragma once

#include <span>

#include "program/window_icon.h"

namespace quillmoor::program {

std::span<const EmbeddedIcon> program_icons();

}  // namespace quillmoor::program

// The default window icon: the program carries its own icon images (16 to 256 pixels square,
// PNG, compiled into the executable) and loads the one for the system's icon size as RGBA.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "shell/app_context.h"

namespace quillmoor::program {

struct IconMetrics {
  int width = 0;
  int height = 0;
};

// The size at which desktops show a window's large icon; there is no system metric for it here.
inline constexpr IconMetrics kSystemIconMetrics{32, 32};

struct EmbeddedIcon {
  uint32_t size;  // pixels, square
  std::span<const uint8_t> png;
};

// The images compiled into the program, smallest first.
std::span<const EmbeddedIcon> embedded_icons();

// The icon at the given size (a size of 0 or less becomes 32), or nothing when any step
// fails; nothing is reported.
std::optional<shell::RgbaImage> load_window_icon(IconMetrics metrics, std::span<const EmbeddedIcon> icons);

std::optional<shell::RgbaImage> load_default_window_icon();

// Decodes a PNG into RGBA; nothing for data that is not a PNG.
std::optional<shell::RgbaImage> decode_png(std::span<const uint8_t> png);

}  // namespace quillmoor::program

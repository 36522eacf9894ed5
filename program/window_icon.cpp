/*
 * Loads the window icon from PNG images compiled into the program. It picks the smallest embedded
 * image that covers the wanted size, decodes it to RGBA with libpng's simplified API, and
 * box-scales it when the size differs. Sizes of 0 or less become 32, and a size above 1024 on
 * either side is refused before decoding. Every failure yields an empty optional.
 */
#include "program/window_icon.h"

#include <png.h>

#include <cstring>
#include <limits>

#include "program/embedded_icons.h"

namespace quillmoor::program {

namespace {

constexpr int kFallbackIconSize = 32;
// Larger icons are refused before anything is allocated for them.
constexpr int kMaxIconSize = 1024;

// Box filter: each target pixel averages the source pixels it covers (alpha-weighted colour),
// or takes the nearest one when the source is smaller.
shell::RgbaImage scaled(const shell::RgbaImage& src, uint32_t width, uint32_t height) {
  shell::RgbaImage out;
  out.width = width;
  out.height = height;
  out.rgba.assign(size_t{width} * height * 4, 0);
  for (uint32_t y = 0; y < height; ++y) {
    // The source rows covered by target row y are [y*sh/h, (y+1)*sh/h), widened to at least one
    // row: 256 to 32 gives rows 8y to 8y+7, and 16 to 32 maps rows 0 and 1 both to source row 0.
    const uint32_t y0 = y * src.height / height;
    const uint32_t y1 = std::max(y0 + 1, (y + 1) * src.height / height);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t x0 = x * src.width / width;
      const uint32_t x1 = std::max(x0 + 1, (x + 1) * src.width / width);
      uint64_t sum[4] = {0, 0, 0, 0};
      uint64_t count = 0;
      for (uint32_t sy = y0; sy < y1; ++sy) {
        for (uint32_t sx = x0; sx < x1; ++sx) {
          const uint8_t* p = &src.rgba[(size_t{sy} * src.width + sx) * 4];
          // Colour is weighted by alpha, so fully transparent pixels add nothing to the colour
          // average.
          for (int c = 0; c < 3; ++c) sum[c] += uint64_t{p[c]} * p[3];
          sum[3] += p[3];
          ++count;
        }
      }
      uint8_t* q = &out.rgba[(size_t{y} * width + x) * 4];
      // When every covered pixel is transparent, the colour stays 0.
      if (sum[3] != 0) {
        for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>(sum[c] / sum[3]);
      }
      // Alpha is the plain mean over the covered pixels; count is at least 1 because each range
      // spans one pixel or more.
      q[3] = static_cast<uint8_t>(sum[3] / count);
    }
  }
  return out;
}

}  // namespace

std::optional<shell::RgbaImage> decode_png(std::span<const uint8_t> png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // The size is checked from the header before the buffer is sized, so an oversized declared image
  // allocates nothing.
  if (image.width == 0 || image.height == 0 || image.width > kMaxIconSize || image.height > kMaxIconSize) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  shell::RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means packed rows of width*4 bytes, which matches the buffer sized from
  // PNG_IMAGE_SIZE above.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

std::span<const EmbeddedIcon> embedded_icons() { return program_icons(); }

std::optional<shell::RgbaImage> load_window_icon(IconMetrics metrics, std::span<const EmbeddedIcon> icons) {
  const int width = metrics.width <= 0 ? kFallbackIconSize : metrics.width;
  const int height = metrics.height <= 0 ? kFallbackIconSize : metrics.height;
  if (width > kMaxIconSize || height > kMaxIconSize || icons.empty()) return std::nullopt;
  // The smallest image that covers the size, or the largest there is.
  const EmbeddedIcon* pick = &icons.back();
  for (const EmbeddedIcon& icon : icons) {
    if (icon.size >= static_cast<uint32_t>(std::max(width, height))) {
      pick = &icon;
      break;
    }
  }
  std::optional<shell::RgbaImage> image = decode_png(pick->png);
  if (!image) return std::nullopt;
  // An exact size match skips scaling.
  if (image->width == static_cast<uint32_t>(width) && image->height == static_cast<uint32_t>(height)) return image;
  return scaled(*image, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

std::optional<shell::RgbaImage> load_default_window_icon() {
  return load_window_icon(kSystemIconMetrics, embedded_icons());
}

}  // namespace quillmoor::program

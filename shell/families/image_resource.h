// An image the page created, held in the resource table (menu icons use it too).
#pragma once

#include <string_view>

#include "shell/app_context.h"
#include "shell/resource_table.h"

namespace quillmoor::shell {

struct ImageResource final : Resource {
  static constexpr std::string_view kKind = "image";
  explicit ImageResource(RgbaImage i) : image(std::move(i)) {}
  std::string_view kind() const override { return kKind; }
  RgbaImage image;
};

}  // namespace quillmoor::shell

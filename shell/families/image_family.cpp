// The image family "image": images from RGBA pixels, held as resources, and their pixels and
// size. Image file formats are not part of this shell, so creating an image from encoded
// bytes or from a file always fails with one fixed message.
#include <limits>
#include <string>

#include "shell/families/family_arguments.h"
#include "shell/families/image_resource.h"
#include "shell/families/window_free_families.h"
#include "shell/family.h"

namespace quillmoor::shell {

namespace {

constexpr std::string_view kNoImageFormats =
    "this build of the shell lacks image file formats: create the image from RGBA pixels with plugin:image|new";

bool take_dimension(FamilyCall& call, std::string_view key, uint32_t& out) {
  uint64_t value = 0;
  if (!take_arg(u64_arg(call.command, key, call.arguments), value, call.reply)) return false;
  if (value == 0 || value > std::numeric_limits<uint32_t>::max()) {
    call.reply.reject(invalid_args_message(call.command, key, "expected a size from 1 to 4294967295 pixels"));
    return false;
  }
  out = static_cast<uint32_t>(value);
  return true;
}

// {rgba: [bytes], width, height}: the new image's resource id. The pixels are counted against
// the size before anything is allocated.
void create(FamilyCall& call) {
  uint32_t width = 0, height = 0;
  if (!take_dimension(call, "width", width) || !take_dimension(call, "height", height)) return;
  uint64_t expected = 0;
  if (__builtin_mul_overflow(uint64_t{width}, uint64_t{height}, &expected) ||
      __builtin_mul_overflow(expected, uint64_t{4}, &expected)) {
    return call.reply.reject(invalid_args_message(call.command, "width", "width × height × 4 bytes overflow"));
  }
  const std::optional<json::ValueRef> rgba = optional_member(call.arguments, "rgba");
  if (!rgba || !rgba->is_array()) {
    return call.reply.reject(invalid_args_message(call.command, "rgba", "expected an array of bytes (0 to 255)"));
  }
  if (rgba->size() != expected) {
    return call.reply.reject(invalid_args_message(call.command, "rgba",
                                                  std::to_string(rgba->size()) + " bytes given, width × height × 4 = " +
                                                      std::to_string(expected) + " expected"));
  }
  ResourceTable* table = resources_of(call);
  if (table == nullptr) return;
  // Charged before the pixels are allocated; a rejected image gives its charge back as it goes.
  auto resource = std::make_shared<ImageResource>(RgbaImage{});
  if (std::optional<std::string> refusal = table->charge(*resource, static_cast<size_t>(expected))) {
    return call.reply.reject(*refusal);
  }
  RgbaImage& image = resource->image;
  image.width = width;
  image.height = height;
  image.rgba.reserve(static_cast<size_t>(expected));
  std::optional<json::ValueRef> e = rgba->first_child();
  for (uint64_t i = 0; i < expected && e; ++i, e = e->next_sibling()) {
    if (e->kind() != json::Kind::UInt || e->as_u64() > 255) {
      return call.reply.reject(invalid_args_message(call.command, "rgba",
                                                    "element " + std::to_string(i) + " is not a byte (0 to 255)"));
    }
    image.rgba.push_back(static_cast<uint8_t>(e->as_u64()));
  }
  call.reply.resolve(std::to_string(table->id_for(resource)));
}

void from_encoded(FamilyCall& call) { call.reply.reject(kNoImageFormats); }

void rgba(FamilyCall& call) {
  const std::shared_ptr<ImageResource> image = resource_arg<ImageResource>(call, "rid");
  if (!image) return;
  std::string out;
  out.reserve(image->image.rgba.size() * 4 + 2);
  out += '[';
  for (size_t i = 0; i < image->image.rgba.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(image->image.rgba[i]);
  }
  out += ']';
  call.reply.resolve(std::move(out));
}

void size(FamilyCall& call) {
  const std::shared_ptr<ImageResource> image = resource_arg<ImageResource>(call, "rid");
  if (image) call.reply.resolve(size_json(image->image.width, image->image.height));
}

constexpr TableFamily::Command kCommands[] = {
    {"new", create},
    {"from_bytes", from_encoded},
    {"from_path", from_encoded},
    {"rgba", rgba},
    {"size", size},
};

}  // namespace

std::unique_ptr<CommandFamily> make_image_family() { return std::make_unique<TableFamily>("image", kCommands); }

}  // namespace quillmoor::shell

#include "shell/web_extension/held_replies.h"

#include <optional>

#include "shell/url.h"

namespace quillmoor::shell {

bool same_token(std::string_view held, std::string_view given) {
  if (given.size() != held.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < held.size(); ++i) difference |= static_cast<unsigned char>(held[i] ^ given[i]);
  return difference == 0;
}

bool is_app_page(std::string_view uri, std::string_view app_origin) {
  if (app_origin.empty()) return false;
  const std::optional<std::string> origin = url_origin(uri);
  return origin && *origin == app_origin;
}

}  // namespace quillmoor::shell

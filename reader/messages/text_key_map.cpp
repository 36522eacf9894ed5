/*
 * Hashes text keys with XXH3 under the hasher's own seed, lower-cases only ASCII letters, and
 * copies text with each invalid UTF-8 sequence made valid through append_utf8_lossy.
 */
#include "reader/messages/text_key_map.h"

#include <xxhash.h>

#include "reader/rendering/plain_text.h"

namespace quillmoor::internal {

size_t SeededTextHash::operator()(std::string_view text) const {
  return static_cast<size_t>(XXH3_64bits_withSeed(text.data(), text.size(), seed));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_utf8_lossy(out, text);
  return out;
}

}  // namespace quillmoor::internal

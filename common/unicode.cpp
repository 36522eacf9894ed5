/*
 * Implements the two out-of-line UTF-8 checks: whole-text validation through simdjson, and a
 * search for the first bad position that walks sequence by sequence only after validation fails.
 */
#include "common/unicode.h"

#include <simdjson.h>

namespace quillmoor {

bool is_valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

size_t first_invalid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return text.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence_length(s, text.size(), i, bad);
    if (len == 0) return i;
    i += len;
  }
  return text.size();
}

}  // namespace quillmoor

#include "json/text.h"

namespace quillmoor::json {

namespace json_detail {

size_t escape_growth(std::string_view text) {
  const char* s = text.data();
  const size_t n = text.size();
  size_t growth = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // A block without escapes costs one compare; only the escaped bytes consult the table.
  for (; i + 16 <= n; i += 16) {
    unsigned mask = escape_mask16(s + i);
    while (mask != 0) {
      growth += kEscapes[static_cast<uint8_t>(s[i + static_cast<size_t>(__builtin_ctz(mask))])].length - 1u;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < n; ++i) {
    const uint8_t length = kEscapes[static_cast<uint8_t>(s[i])].length;
    if (length != 0) growth += length - 1u;
  }
  return growth;
}

}  // namespace json_detail

std::string json_string_text(std::string_view text) {
  std::string out;
  out.reserve(json_string_size(text));
  StringSink sink{out};
  put_json_string(sink, text);
  return out;
}

}  // namespace quillmoor::json

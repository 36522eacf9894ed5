#include "shell/page_bridge.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "common/unicode.h"

namespace quillmoor::shell {

bool write_one_byte_wide(std::string_view text, const std::function<bool(std::string_view)>& write) {
  const auto wide = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  if (std::find_if(text.begin(), text.end(), wide) == text.end() || !is_valid_utf8(text)) return write(text);
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr size_t kPieceBytes = size_t{1} << 20;
  const auto escape = [](std::string& out, uint32_t unit) {
    const char code[6] = {'\\', 'u', kHex[unit >> 12], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
    out.append(code, sizeof code);
  };
  std::string piece;
  piece.reserve(kPieceBytes + 16);
  size_t i = 0;
  while (i < text.size()) {
    // Each pass copies ASCII up to the next wide byte, bounded so the piece reaches kPieceBytes
    // before a flush. The 16 reserved spare bytes hold the escapes appended past that size.
    const size_t ascii_end = std::min(text.size(), i + kPieceBytes - piece.size());
    const size_t next = static_cast<size_t>(std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i),
                                                         text.begin() + static_cast<std::ptrdiff_t>(ascii_end), wide) -
                                            text.begin());
    piece.append(text.substr(i, next - i));
    i = next;
    if (i < text.size() && wide(text[i])) {
      uint32_t cp = 0;
      decode_utf8(text, i, cp);  // well-formed: checked above
      if (cp < 0x10000) {
        escape(piece, cp);
      } else {
        // Characters beyond U+FFFF become a surrogate pair: U+1F600 gives 0xD83D then 0xDE00.
        escape(piece, 0xD800 + ((cp - 0x10000) >> 10));
        escape(piece, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
    }
    if (piece.size() >= kPieceBytes) {
      if (!write(piece)) return false;
      piece.clear();
    }
  }
  return piece.empty() || write(piece);
}

std::string one_byte_wide_reply(std::string json_text) {
  const auto wide = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  if (std::find_if(json_text.begin(), json_text.end(), wide) == json_text.end()) return json_text;
  std::string out;
  // The extra sixty-fourth is only a guess at the growth from escapes.
  out.reserve(json_text.size() + json_text.size() / 64);
  write_one_byte_wide(json_text, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

}  // namespace quillmoor::shell

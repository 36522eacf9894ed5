// Code points, UTF-16 surrogates and UTF-8 sequences: the one home of the encoders and the
// strict sequence test every text path of the reader builds on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor {

// UTF-8 text owned elsewhere (chunk data, arena or string cache).
struct Utf8Ref {
  const char* data;
  uint64_t len;
  std::string_view view() const { return {data, static_cast<size_t>(len)}; }
};

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;
inline constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD
inline constexpr size_t kMaxUtf8Width = 4;

constexpr bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool is_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
// The code point of a high and a low surrogate.
constexpr uint32_t combine_surrogates(uint32_t high, uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

constexpr size_t utf8_width(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Writes the UTF-8 form of cp (at most U+10FFFF) to out and returns its length (1 to 4).
constexpr size_t encode_utf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

inline void append_utf8(std::string& out, uint32_t cp) {
  char buffer[kMaxUtf8Width];
  out.append(buffer, encode_utf8(cp, buffer));
}

// The length of the well-formed UTF-8 sequence at s[i] (i < n), or 0 with `bad` set to the
// length of its maximal ill-formed subpart (what one U+FFFD stands for). Overlong forms,
// surrogates and code points above U+10FFFF are ill-formed.
constexpr size_t utf8_sequence_length(const unsigned char* s, size_t n, size_t i, size_t& bad) {
  const unsigned char b0 = s[i];
  if (b0 < 0x80) return 1;
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    const bool in_range = i + k < n && (k == 1 ? (s[i + k] >= lo && s[i + k] <= hi) : (s[i + k] & 0xC0) == 0x80);
    if (!in_range) {
      bad = k;
      return 0;
    }
  }
  return len;
}

// The code point of a sequence utf8_sequence_length accepted.
constexpr uint32_t utf8_sequence_value(const unsigned char* s, size_t len) {
  uint32_t cp = len == 1 ? s[0] : s[0] & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[k] & 0x3F);
  return cp;
}

// Decodes the well-formed sequence at text[i] into cp and steps over it; false (i unchanged)
// when the bytes there are ill-formed.
inline bool decode_utf8(std::string_view text, size_t& i, uint32_t& cp) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t bad = 0;
  const size_t len = utf8_sequence_length(s, text.size(), i, bad);
  if (len == 0) return false;
  cp = utf8_sequence_value(s + i, len);
  i += len;
  return true;
}

// Whether the whole text is well-formed UTF-8 (vectorised).
bool is_valid_utf8(std::string_view text);
// Index of the first byte that does not begin a well-formed sequence; text.size() when none.
size_t first_invalid_utf8(std::string_view text);

}  // namespace quillmoor

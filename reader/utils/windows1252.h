// windows-1252 to UTF-8. Every byte maps to one character: 0x00-0x7F to itself, 0x80-0x9F as
// the WHATWG table gives them (the five bytes it leaves unassigned, 0x81, 0x8D, 0x8F, 0x90 and
// 0x9D, to the C1 controls of the same number), 0xA0-0xFF to U+00A0-U+00FF. Decoding therefore
// never fails. All-ASCII input is its own UTF-8 text and is reported unchanged, not copied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/unicode.h"
#include "quillmoor/ansi_code_page.h"
#include "quillmoor/evtx_error.h"
#include "reader/utils/bump_arena.h"

namespace quillmoor::internal {

// The UTF-8 form of one byte: 1 to 3 bytes.
struct Windows1252Char {
  uint8_t length;
  char utf8[3];
};
extern const std::array<Windows1252Char, 256> kWindows1252Table;

inline constexpr size_t kWindows1252MaxUtf8PerByte = 3;

inline size_t windows1252_utf8_width(uint8_t byte) { return kWindows1252Table[byte].length; }

// Writes the UTF-8 form of byte at out; returns the position after it.
inline char* append_windows1252_char(uint8_t byte, char* out) {
  const Windows1252Char& c = kWindows1252Table[byte];
  out[0] = c.utf8[0];
  if (c.length > 1) out[1] = c.utf8[1];
  if (c.length > 2) out[2] = c.utf8[2];
  return out + c.length;
}

// Whether every byte is below 0x80.
bool is_ascii(const uint8_t* bytes, size_t length);

struct Windows1252Text {
  std::string_view text;  // the input itself when unchanged, else UTF-8 in the arena
  bool unchanged;
};

// Decodes bytes; the arena receives the text only when some byte is not ASCII.
// The result stays valid as long as both the input and the arena's current contents.
Windows1252Text decode_windows1252(const uint8_t* bytes, size_t length, BumpArena& arena);

// Decodes ANSI bytes with the code page after removing every NUL byte. Input without NUL
// bytes that decodes unchanged (ASCII) is returned in place; otherwise the text is in the
// arena. Fails with TextDecodeFailed {codepage_name, "invalid sequence"} on an unmappable
// sequence, which windows-1252 never has.
Result<Utf8Ref> decode_ansi_string(AnsiCodePage codepage, const uint8_t* bytes, uint64_t length, BumpArena& arena);
// The code page's name, as reported in TextDecodeFailed.
const char* codepage_name(AnsiCodePage codepage);

}  // namespace quillmoor::internal

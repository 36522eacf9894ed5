/*
 * Builds at compile time a 256-entry table holding the UTF-8 form of every windows-1252 byte, and
 * decodes byte strings through it. decode_windows1252 returns all-ASCII input as it stands;
 * otherwise it sizes the output from the table's widths, allocates once in the arena and fills it
 * in a second pass. decode_ansi_string does the same while dropping NUL bytes.
 */
#include "reader/utils/windows1252.h"

#include <array>
#include <cstring>

#include "common/unicode.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::internal {
namespace {

// Code points of 0x80-0x9F; the rest of the range maps to the code point of the byte.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

// Stores the code point's UTF-8 bytes together with their count, so decoding copies a table entry
// instead of encoding again.
constexpr Windows1252Char encode(uint32_t cp) {
  Windows1252Char out{};
  out.length = static_cast<decltype(out.length)>(encode_utf8(cp, out.utf8));
  return out;
}

constexpr std::array<Windows1252Char, 256> build_table() {
  std::array<Windows1252Char, 256> table{};
  for (uint32_t b = 0; b < 256; ++b) {
    // Only the 32 bytes 0x80-0x9F are looked up in kHighControls, at index b - 0x80 (0 to 31);
    // every other byte is its own code point, e.g. 0xE9 becomes U+00E9, two UTF-8 bytes.
    uint32_t cp = (b >= 0x80 && b < 0xA0) ? kHighControls[b - 0x80] : b;
    table[b] = encode(cp);
  }
  return table;
}

}  // namespace

// constinit makes the table a compile-time constant, so the inline helpers in the header can read
// it from any translation unit with no static-initialisation order to worry about.
constinit const std::array<Windows1252Char, 256> kWindows1252Table = build_table();

bool is_ascii(const uint8_t* bytes, size_t length) {
  size_t i = 0;
  // Eight bytes at a time: any high bit in the word means a non-ASCII byte.
  for (; i + 8 <= length; i += 8) {
    // The masked word is non-zero exactly when one of its eight bytes has bit 7 set, whatever the
    // byte order; e.g. length 13 checks bytes 0-7 here and 8-12 in the loop below.
    if (load_le64(bytes + i) & 0x8080808080808080ULL) return false;
  }
  for (; i < length; ++i) {
    if (bytes[i] & 0x80) return false;
  }
  return true;
}

Windows1252Text decode_windows1252(const uint8_t* bytes, size_t length, BumpArena& arena) {
  if (is_ascii(bytes, length)) {
    return {std::string_view(reinterpret_cast<const char*>(bytes), length), true};
  }
  size_t out_length = 0;
  // Widths are summed first so the arena gets one exact allocation; e.g. 'A' then 0xE9 gives 1 + 2
  // = 3 bytes.
  for (size_t i = 0; i < length; ++i) out_length += windows1252_utf8_width(bytes[i]);
  char* out = arena.allocate_array<char>(out_length);
  char* end = out;
  for (size_t i = 0; i < length; ++i) end = append_windows1252_char(bytes[i], end);
  return {std::string_view(out, out_length), false};
}

namespace {

Result<Utf8Ref> decode_piece(AnsiCodePage codepage, const uint8_t* bytes, uint64_t length, BumpArena& arena) {
  switch (codepage) {
    case AnsiCodePage::Windows1252: {
      Windows1252Text decoded = decode_windows1252(bytes, length, arena);
      return Utf8Ref{decoded.text.data(), decoded.text.size()};
    }
  }
  return DeserializationError{DeserializationError::TextDecodeFailed{codepage_name(codepage), "invalid sequence"}};
}

}  // namespace

Result<Utf8Ref> decode_ansi_string(AnsiCodePage codepage, const uint8_t* bytes, uint64_t length, BumpArena& arena) {
  if (length == 0) return Utf8Ref{bytes != nullptr ? reinterpret_cast<const char*>(bytes) : "", 0};
  // Without NUL bytes the plain decoder runs, so ASCII input stays in place; once any NUL is
  // present, even ASCII text is copied into the arena.
  if (std::memchr(bytes, 0, length) == nullptr) return decode_piece(codepage, bytes, length, arena);
  switch (codepage) {
    case AnsiCodePage::Windows1252: {
      // Every NUL vanishes, not only a terminator; the rest is decoded straight into the arena.
      uint64_t out_length = 0;
      for (uint64_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) out_length += windows1252_utf8_width(bytes[i]);
      }
      char* out = arena.allocate_array<char>(out_length);
      char* end = out;
      for (uint64_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) end = append_windows1252_char(bytes[i], end);
      }
      return Utf8Ref{out, out_length};
    }
  }
  return DeserializationError{DeserializationError::TextDecodeFailed{codepage_name(codepage), "invalid sequence"}};
}

const char* codepage_name(AnsiCodePage codepage) {
  switch (codepage) {
    case AnsiCodePage::Windows1252: return "windows-1252";
  }
  return "unknown";
}

}  // namespace quillmoor::internal

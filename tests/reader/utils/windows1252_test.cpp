/*
 * Tests the Windows-1252 to UTF-8 decoder that writes into a BumpArena. Bytes from 0x80 to 0x9F go
 * through the table the test compares against, and every other byte maps to its own code point.
 * Pure ASCII input comes back as the same bytes, neither copied nor marked as changed. The
 * single-character width and append helpers must agree with the whole-text decode.
 */
#include "reader/utils/windows1252.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace quillmoor::internal;

namespace quillmoor {
namespace {

// Copies the decoded view into a std::string so the result outlives any later use of the shared
// arena. The unchanged flag is reported only when the caller asks for it.
std::string decode(const std::string& bytes, BumpArena& arena, bool* unchanged = nullptr) {
  Windows1252Text text = decode_windows1252(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), arena);
  if (unchanged != nullptr) *unchanged = text.unchanged;
  return std::string(text.text);
}

// Decodes one UTF-8 sequence; -1 when it is not exactly one well-formed character.
int32_t single_code_point(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  if (s.size() == 1 && p[0] < 0x80) return p[0];
  if (s.size() == 2 && (p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
    int32_t cp = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    // A two-byte form of a value under 0x80 is overlong and is rejected. For example C1 81 yields
    // 0x41, so the function returns -1.
    return cp >= 0x80 ? cp : -1;
  }
  if (s.size() == 3 && (p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
    int32_t cp = ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    // The same rule applies to three bytes: a value under 0x800 counts as malformed.
    return cp >= 0x800 ? cp : -1;
  }
  return -1;
}

TEST(Windows1252, HighControlRangeFollowsTheWhatwgTable) {
  const uint16_t expected[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  BumpArena arena;
  for (int b = 0x80; b < 0xA0; ++b) {
    // Byte b is compared with table entry b - 0x80, so 0x80 is checked against the first entry.
    EXPECT_EQ(single_code_point(decode(std::string(1, char(b)), arena)), expected[b - 0x80]) << std::hex << b;
  }
}

TEST(Windows1252, EveryOtherByteIsItsOwnCodePoint) {
  BumpArena arena;
  for (int b = 0; b < 256; ++b) {
    // This range is left out because the table test covers it.
    if (b >= 0x80 && b < 0xA0) continue;
    const std::string text = decode(std::string(1, char(b)), arena);
    EXPECT_EQ(single_code_point(text), b) << std::hex << b;
    // The predicted width has to match what the full decode produced, for example 1 byte below
    // 0x80 and 2 bytes from 0xA0 to 0xFF.
    EXPECT_EQ(text.size(), windows1252_utf8_width(uint8_t(b)));
  }
}

TEST(Windows1252, KnownTexts) {
  BumpArena arena;
  const std::pair<std::string, std::string> cases[] = {
      {"\x80", "\xE2\x82\xAC"},                                              // euro sign, 3 bytes
      {"\x8A\x9F", "\xC5\xA0\xC5\xB8"},                                      // Š Ÿ
      {"\x99", "\xE2\x84\xA2"},                                              // trade mark
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // unassigned: C1 controls
      {"\xA0\xE9\xFF", "\xC2\xA0\xC3\xA9\xC3\xBF"},
      {"Caf\xE9 cr\xE8me", "Caf\xC3\xA9 cr\xC3\xA8me"},
  };
  for (const auto& [bytes, utf8] : cases) {
    bool unchanged = true;
    EXPECT_EQ(decode(bytes, arena, &unchanged), utf8);
    EXPECT_FALSE(unchanged);
  }
}

TEST(Windows1252, AsciiIsReturnedUnchangedWithoutCopying) {
  BumpArena arena;
  // Lengths around 8 and 16 place the end of the text on and just past the eight-byte blocks.
  for (size_t length : {0, 1, 7, 8, 9, 16, 17, 100}) {
    std::string bytes(length, 'a');
    // 0x7F is the highest ASCII byte, so even with it in place the text must stay unchanged.
    if (length > 0) bytes[0] = '\x7F';
    Windows1252Text text = decode_windows1252(reinterpret_cast<const uint8_t*>(bytes.data()), length, arena);
    EXPECT_TRUE(text.unchanged) << length;
    EXPECT_EQ(text.text, bytes);
    // The same data pointer shows that the result refers to the caller's bytes and that nothing
    // was copied into the arena.
    EXPECT_EQ(static_cast<const void*>(text.text.data()), static_cast<const void*>(bytes.data()));
  }
}

// A single high byte anywhere, also past the eight-byte blocks, makes the input non-ASCII.
TEST(Windows1252, IsAsciiChecksEveryPosition) {
  for (size_t length : {1, 8, 9, 15, 16, 23}) {
    for (size_t at = 0; at < length; ++at) {
      std::vector<uint8_t> bytes(length, 'z');
      EXPECT_TRUE(is_ascii(bytes.data(), length));
      bytes[at] = 0x80;
      EXPECT_FALSE(is_ascii(bytes.data(), length)) << length << " " << at;
    }
  }
  // A null pointer with length 0 counts as ASCII.
  EXPECT_TRUE(is_ascii(nullptr, 0));
}

TEST(Windows1252, AppendWritesTheTableForm) {
  // Room for three characters at the largest UTF-8 width one byte can decode to.
  char out[kWindows1252MaxUtf8PerByte * 3];
  // Each call returns the end of what it wrote, which becomes the start for the next call.
  char* end = append_windows1252_char('A', out);
  end = append_windows1252_char(0xE9, end);
  end = append_windows1252_char(0x80, end);
  EXPECT_EQ(std::string(out, end), "A\xC3\xA9\xE2\x82\xAC");
}

}  // namespace
}  // namespace quillmoor

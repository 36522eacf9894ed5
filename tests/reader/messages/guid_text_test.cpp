// GUID text: trimming, keys, the hexadecimal groups, and the text read back as the value the
// 16-byte form gives.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "reader/messages/guid_text.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// The GUID {54849625-5478-4994-A5BA-3E3B0328C30D} as a record stores it.
constexpr std::array<uint8_t, 16> kSecurityGuidBytes = {0x25, 0x96, 0x84, 0x54, 0x78, 0x54, 0x94, 0x49,
                                                        0xA5, 0xBA, 0x3E, 0x3B, 0x03, 0x28, 0xC3, 0x0D};

TEST(GuidText, TrimRemovesWhiteSpaceThenBraces) {
  struct Case {
    std::string in, trimmed, key;
  };
  const Case cases[] = {
      {" {ABC-DEF} ", "ABC-DEF", "abc-def"},
      {"{{x}}", "x", "x"},
      {"\xE3\x80\x80\t{A}\xC2\xA0", "A", "a"},  // ideographic space, tab, no-break space
      {"{ A }", " A ", " a "},                  // space inside the braces stays
      {"", "", ""},
      {"{}", "", ""},
      {"}A{", "}A{", "}a{"},  // only leading "{" and trailing "}"
      {"\xC3\x84-Z", "\xC3\x84-Z", "\xC3\x84-z"},  // only A-Z change
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(trim_guid_text(c.in)), c.trimmed) << c.in;
    EXPECT_EQ(normalize_guid_key(c.in), c.key) << c.in;
  }
}

TEST(GuidText, HexGroupsReadTwoDigitsPerByteInTextOrder) {
  EXPECT_EQ(parse_hex4("A5ba"), (std::array<uint8_t, 2>{0xA5, 0xBA}));
  EXPECT_EQ(parse_hex12("3E3b0328C30d"), (std::array<uint8_t, 6>{0x3E, 0x3B, 0x03, 0x28, 0xC3, 0x0D}));
  for (const char* bad : {"A5B", "A5BAA", "A5BG", "+5BA", " 5BA", "0x5B"}) EXPECT_EQ(parse_hex4(bad), std::nullopt) << bad;
  for (const char* bad : {"3E3B0328C30", "3E3B0328C30DD", "3E3B0328C30-", "3E3B 328C30D"}) {
    EXPECT_EQ(parse_hex12(bad), std::nullopt) << bad;
  }
}

TEST(GuidText, TextGivesTheValueOfTheSixteenByteForm) {
  const Guid expected = Guid::from_bytes(kSecurityGuidBytes.data());
  EXPECT_EQ(expected.data1, 0x54849625u);
  EXPECT_EQ(expected.data2, 0x5478u);
  EXPECT_EQ(expected.data3, 0x4994u);
  for (const char* text : {"54849625-5478-4994-a5ba-3e3b0328c30d", "{54849625-5478-4994-A5BA-3E3B0328C30D}",
                           "  {54849625-5478-4994-a5ba-3e3b0328c30d}  ", " { 54849625-5478-4994-a5ba-3e3b0328c30d } ",
                           "{{ {54849625-5478-4994-a5ba-3e3b0328c30d} }}"}) {
    EXPECT_EQ(parse_guid_text(text), expected) << text;
  }
}

TEST(GuidText, MalformedTextGivesNoGuid) {
  for (const char* text : {
           "",
           "54849625-5478-4994-a5ba-3e3b0328c30",    // 35 characters
           "54849625-5478-4994-a5ba-3e3b0328c30d0",  // 37 characters
           "548496255478-4994-a5ba-3e3b0328c30d-",   // dashes in the wrong places
           "54849625-5478-4994-a5ba_3e3b0328c30d",
           "5484962g-5478-4994-a5ba-3e3b0328c30d",  // non-hex digits in each group
           "54849625-547g-4994-a5ba-3e3b0328c30d",
           "54849625-5478-499g-a5ba-3e3b0328c30d",
           "54849625-5478-4994-a5bg-3e3b0328c30d",
           "54849625-5478-4994-a5ba-3e3b0328c30g",
           " { { 54849625-5478-4994-a5ba-3e3b0328c30d } } ",  // two trims are all it gets
           "54849625-5478-4994-a5ba-3e3b0328c\xC3\xA9" "d",  // a multi-byte character
       }) {
    EXPECT_EQ(parse_guid_text(text), std::nullopt) << text;
  }
}

TEST(GuidText, EqualGuidsHashEqually) {
  const Guid a = Guid::from_bytes(kSecurityGuidBytes.data());
  Guid b = *parse_guid_text("54849625-5478-4994-a5ba-3e3b0328c30d");
  GuidHash hash;
  EXPECT_EQ(hash(a), hash(b));
  b.data4[7] ^= 1;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace quillmoor::testing

/*
 * Tests the conversions that turn intermediate items into plain text: UTF-16LE slices to UTF-8
 * (bounded by a character count, a byte length and the first NUL), lossy repair of ill-formed
 * UTF-8, and the text each item kind yields. It also tests value_to_index, which reads a sequence
 * of items as an unsigned index. item_plain_text and items_plain_text return a PlainText that can
 * borrow the caller's bytes instead of copying them, so those bytes must outlive it. Test bytes
 * come from the Bytes builder and the value helpers in the support headers.
 */
#include "reader/rendering/plain_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/binxml_values.h"
#include "tests/support/evtx_builder.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

struct Utf16Case {
  const char* label;
  std::vector<uint16_t> units;
  uint64_t byte_len;  // of the slice; may cut the units or hold an odd byte
  // Characters allowed; conversion stops at whichever comes first of this count, byte_len / 2
  // units or the first NUL.
  uint64_t num_chars;
  std::string expected;
};

TEST(Utf16ToUtf8, ConvertsUpToTheCharacterCountAndFirstNul) {
  // A num_chars with its top bit set places no limit, so only byte_len and any NUL bound the text.
  constexpr uint64_t kNoLimit = uint64_t{1} << 63;
  // Each unpaired surrogate becomes U+FFFD (EF BF BD), including a high surrogate whose partner
  // lies past the count. "count 10 over 7 bytes" converts 3 units and drops the odd byte.
  const std::vector<Utf16Case> cases = {
      {"count 3 over 10 bytes", {'a', 'b', 'c', 'd', 'e'}, 10, 3, "abc"},
      {"count 10 over 7 bytes", {'a', 'b', 'c', 'd'}, 7, 10, "abc"},
      {"NUL in the middle", {0x41, 0x00, 0x42}, 6, 3, "A"},
      {"trailing NUL", {'h', 'i', 0}, 6, 3, "hi"},
      {"empty", {}, 0, 0, ""},
      {"count 0", {'x'}, 2, 0, ""},
      {"surrogate pair", {0xD83D, 0xDE00}, 4, 2, "\xF0\x9F\x98\x80"},
      {"high surrogate then letter", {0xD83D, 0x0041}, 4, 2, "\xEF\xBF\xBD" "A"},
      {"lone low surrogate", {0xDE00}, 2, 1, "\xEF\xBF\xBD"},
      {"high surrogate last", {'a', 0xD800}, 4, 2, "a\xEF\xBF\xBD"},
      {"pair cut by the count", {0xD83D, 0xDE00}, 4, 1, "\xEF\xBF\xBD"},
      {"two high surrogates", {0xD800, 0xD801, 0xDC00}, 6, 3, "\xEF\xBF\xBD\xF0\x90\x90\x80"},
      {"BMP characters", {0xE9, 0x4E2D}, 4, 2, "\xC3\xA9\xE4\xB8\xAD"},
      {"top bit means no limit", {'a', 'b', 'c'}, 6, kNoLimit | 1, "abc"},
  };
  for (const Utf16Case& c : cases) {
    Bytes b;
    b.units(c.units).u8(0x7A);  // a byte past the slice that must not show
    EXPECT_EQ(utf16_to_utf8(Utf16LeSlice{b.data().data(), c.byte_len, c.num_chars}), c.expected) << c.label;
    std::string appended = ">";
    // append_utf16_as_utf8 must keep the ">" already in the string and add the same text that
    // utf16_to_utf8 returns.
    append_utf16_as_utf8(appended, b.data().data(), c.byte_len, c.num_chars);
    EXPECT_EQ(appended, ">" + c.expected) << c.label;
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  // Each maximal ill-formed subpart becomes one U+FFFD. The cut sequence F0 9F 98 gives a single
  // one. E0 80 80, ED A0 80, C0 AF and F4 90 80 80 give one per byte, because the byte after the
  // lead is outside what that lead allows (C0 allows none), so each byte stands alone.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"a\xC3", "a\xEF\xBF\xBD"},
      {"\xF0\x9F\x98" "x", "\xEF\xBF\xBD" "x"},
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) {
    std::string text;
    append_utf8_lossy(text, in);
    EXPECT_EQ(text, out);
  }
}

// Wraps the UTF-16LE bytes of b as a text item limited to chars characters.
IrItem text16(const Bytes& b, uint64_t chars) {
  return IrItem::of_text(IrText{false, b.data().data(), b.size(), chars});
}

TEST(ItemPlainText, ByKind) {
  Bytes hello;
  hello.utf16("hello");
  BinXmlValue str = BinXmlValue::of_type(BinXmlValueType::StringType);
  str.str = {hello.data().data(), hello.size(), 5};
  BinXmlValue ansi = BinXmlValue::of_type(BinXmlValueType::AnsiStringType);
  ansi.ansi = {"caf\xC3\xA9", 5};
  BinXmlValue seven = u_value(BinXmlValueType::UInt32Type, 7);

  // Structure items (elements, processing-instruction parts, placeholders) give no text. The five
  // predefined entity names give their character and any other name gives nothing. Character
  // references are encoded as UTF-8, except surrogate code points, which give "_".
  const std::vector<std::pair<IrItem, std::string>> cases = {
      {IrItem::element(0), ""},
      {IrItem::pi_target("xml"), ""},
      {IrItem::pi_data(IrText::from_utf8("data")), ""},
      {IrItem::of_placeholder(1, true), ""},
      {text16(hello, 5), "hello"},
      {text16(hello, 2), "he"},
      {IrItem::of_text(IrText::from_utf8("utf-8 text")), "utf-8 text"},
      {IrItem::cdata(IrText{false, hello.data().data(), hello.size(), 4}), "hell"},
      {IrItem::cdata(IrText::from_utf8("<raw>")), "<raw>"},
      {IrItem::of_value(str), "hello"},
      {IrItem::of_value(ansi), "caf\xC3\xA9"},
      {IrItem::of_value(seven), "7"},
      {IrItem::entity_ref("lt"), "<"},
      {IrItem::entity_ref("gt"), ">"},
      {IrItem::entity_ref("amp"), "&"},
      {IrItem::entity_ref("quot"), "\""},
      {IrItem::entity_ref("apos"), "'"},
      {IrItem::entity_ref("nbsp"), ""},
      {IrItem::of_char_ref(0x41), "A"},
      {IrItem::of_char_ref(0xE9), "\xC3\xA9"},
      {IrItem::of_char_ref(0x20AC), "\xE2\x82\xAC"},
      {IrItem::of_char_ref(0xD800), "_"},
      {IrItem::of_char_ref(0xDFFF), "_"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(item_plain_text(cases[i].first).view(), cases[i].second) << "case " << i;
  }
}

TEST(ItemPlainText, Utf8TextIsLentNotCopied) {
  static const char kText[] = "Microsoft-Windows-Security-Auditing";
  IrItem item = IrItem::of_text(IrText::from_utf8(kText));
  PlainText text = item_plain_text(item);
  EXPECT_TRUE(text.is_borrowed());
  // The view points into kText itself, so nothing was copied.
  EXPECT_EQ(text.view().data(), kText);

  BinXmlValue ansi = BinXmlValue::of_type(BinXmlValueType::AnsiStringType);
  // An ANSI value of length 9 borrows just the first 9 bytes of kText.
  ansi.ansi = {kText, 9};
  PlainText ansi_text = item_plain_text(IrItem::of_value(ansi));
  EXPECT_TRUE(ansi_text.is_borrowed());
  EXPECT_EQ(ansi_text.view(), "Microsoft");

  // With one item, items_plain_text returns that item's borrowed text instead of building a new
  // string.
  PlainText one = items_plain_text(&item, 1);
  EXPECT_TRUE(one.is_borrowed()) << "a single item is passed through";
  EXPECT_EQ(std::move(one).to_string(), kText);
}

TEST(ItemsPlainText, ConcatenatesInOrder) {
  Bytes a;
  a.utf16("a");
  std::vector<IrItem> items = {text16(a, 1), IrItem::entity_ref("amp")};
  EXPECT_EQ(items_plain_text(items.data(), items.size()).view(), "a&");
  // Zero items give empty text.
  EXPECT_EQ(items_plain_text(items.data(), 0).view(), "");
  // Items without text (here the element and the placeholder) add nothing, so the joint text is
  // "x=" + "1" + "<".
  std::vector<IrItem> mixed = {IrItem::of_text(IrText::from_utf8("x=")), IrItem::element(1), IrItem::of_char_ref(0x31),
                               IrItem::of_placeholder(0, false), IrItem::entity_ref("lt")};
  EXPECT_EQ(items_plain_text(mixed.data(), mixed.size()).view(), "x=1<");
}

TEST(ValueToIndex, IntegerValuesAndNumericText) {
  // Integer values convert directly, and a negative one fails because its text "-1" has a sign.
  // Text is trimmed of ASCII white space and of U+00A0 and U+3000, then read as decimal or, after
  // "0x" or "0X", as hexadecimal. One "+" may lead the digits, even after "0x", but may not
  // precede the prefix. Values above UINT64_MAX, stray characters, empty text, and bare prefixes
  // or signs all give nullopt.
  const std::vector<std::pair<IrItem, std::optional<uint64_t>>> single = {
      {IrItem::of_value(i_value(BinXmlValueType::Int8Type, 5)), 5},
      {IrItem::of_value(i_value(BinXmlValueType::Int64Type, 0)), 0},
      {IrItem::of_value(i_value(BinXmlValueType::Int16Type, -1)), std::nullopt},  // its text "-1"
      {IrItem::of_value(u_value(BinXmlValueType::UInt64Type, UINT64_MAX)), UINT64_MAX},
      {IrItem::of_value(u_value(BinXmlValueType::UInt16Type, 4624)), 4624},
      {IrItem::of_value(u_value(BinXmlValueType::HexInt32Type, 0x1F)), 31},
      {IrItem::of_value(u_value(BinXmlValueType::HexInt64Type, 1ULL << 40)), 1ULL << 40},
      {IrItem::of_text(IrText::from_utf8(" 0x1F ")), 31},
      {IrItem::of_text(IrText::from_utf8("0XaB")), 0xAB},
      {IrItem::of_text(IrText::from_utf8("0x+10")), 16},
      {IrItem::of_text(IrText::from_utf8("+12")), 12},
      {IrItem::of_text(IrText::from_utf8("\t\n 42 \r")), 42},
      {IrItem::of_text(IrText::from_utf8("\xC2\xA0" "7\xE3\x80\x80")), 7},
      {IrItem::of_text(IrText::from_utf8("18446744073709551615")), UINT64_MAX},
      {IrItem::of_text(IrText::from_utf8("18446744073709551616")), std::nullopt},
      {IrItem::of_text(IrText::from_utf8("0xFFFFFFFFFFFFFFFF")), UINT64_MAX},
      {IrItem::of_text(IrText::from_utf8("0x10000000000000000")), std::nullopt},
      {IrItem::of_text(IrText::from_utf8("0x")), std::nullopt},
      {IrItem::of_text(IrText::from_utf8("+")), std::nullopt},
      {IrItem::of_text(IrText::from_utf8("")), std::nullopt},
      {IrItem::of_text(IrText::from_utf8("   ")), std::nullopt},
      {IrItem::of_text(IrText::from_utf8("-3")), std::nullopt},
      {IrItem::of_text(IrText::from_utf8("++3")), std::nullopt},
      {IrItem::of_text(IrText::from_utf8("+0x3")), std::nullopt},
      {IrItem::of_text(IrText::from_utf8("1 2")), std::nullopt},
      {IrItem::of_text(IrText::from_utf8("12a")), std::nullopt},
      {IrItem::of_text(IrText::from_utf8("0x1G")), std::nullopt},
  };
  for (size_t i = 0; i < single.size(); ++i) {
    EXPECT_EQ(value_to_index(&single[i].first, 1), single[i].second) << "case " << i;
  }

  // Several items are read through their joint text.
  std::vector<IrItem> pieces = {IrItem::of_text(IrText::from_utf8("1")),
                                IrItem::of_value(u_value(BinXmlValueType::UInt8Type, 2))};
  // The text "1" and the value 2 join into "12".
  EXPECT_EQ(value_to_index(pieces.data(), pieces.size()), 12u);
  // Zero items give no index.
  EXPECT_EQ(value_to_index(pieces.data(), 0), std::nullopt);
}

}  // namespace
}  // namespace quillmoor::testing

/*
 * Checks the decoding of typed value tokens: how each type byte maps to a dense type index, the
 * type and variant name tables, which array types expand, how read_value_token reads each payload
 * and reports bad input, and the helpers for UTF-16 strings, SIDs, NUL counting and emptiness.
 * Most tests build a short byte vector and wrap it in a ByteCursor, sometimes starting past a
 * prefix. They compare the text from describe_value or describe with an expected string, plus the
 * final cursor.position. String and SID reads return pointers into the caller's buffer, so each
 * vector must outlive what is read from it.
 */
#include "reader/decoding/value_variant.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "reader/decoding/ir.h"
#include "tests/support/error_text.h"
#include "tests/support/tree_dump.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// Walks all 256 byte values. Codes 0x00–0x15 must map to the same index, and array codes from 0x81
// map to 25 plus their distance from 0x81, so 0x8E gives 25 + 13 = 38. Any code mapped to
// kInvalidTypeIndex must also fail is_valid_value_type_code.
TEST(ValueTypeCodes, EveryByteMapsToItsTypeOrIsInvalid) {
  std::set<int> invalid;
  for (int code = 0; code < 256; ++code) {
    uint8_t index = value_type_index_of_code(static_cast<uint8_t>(code));
    if (index == kInvalidTypeIndex) {
      invalid.insert(code);
      EXPECT_FALSE(is_valid_value_type_code(static_cast<uint8_t>(code)));
      continue;
    }
    EXPECT_TRUE(is_valid_value_type_code(static_cast<uint8_t>(code)));
    if (code <= 0x15) {
      EXPECT_EQ(index, code);
    } else if (code >= 0x81) {
      EXPECT_EQ(index, 25 + (code - 0x81)) << code;
    }
  }
  // 46 valid codes: 22 scalars 0x00–0x15, the three codes 0x20, 0x21 and 0x23, and 21 array codes
  // 0x81–0x95.
  EXPECT_EQ(invalid.size(), 256u - 46u);
  // The three scalar codes above 0x15 are packed into indices 22–24, so the unused 0x22 leaves no
  // gap in the index range.
  EXPECT_EQ(value_type_index_of_code(0x20), 22);
  EXPECT_EQ(value_type_index_of_code(0x21), 23);
  EXPECT_EQ(value_type_index_of_code(0x23), 24);
  // Spot checks at the edges of each valid run; 0xA0, 0xA1 and 0xA3 stay invalid even though
  // handle, BinXml and EvtXml array types have names.
  for (int code : {0x16, 0x1F, 0x22, 0x24, 0x80, 0x96, 0xA0, 0xA1, 0xA3, 0xFF}) {
    EXPECT_TRUE(invalid.count(code)) << code;
  }
}

// value_type_name spells the enum member, while value_variant_name may differ: EvtXmlType gives
// EvtXml and EvtHandleArray gives EvtArrayHandle. The loop requires a non-empty name for every
// index below kValueTypeCount.
TEST(ValueTypeNames, TypeAndVariantNames) {
  EXPECT_EQ(value_type_name(BinXmlValueType::NullType), "NullType");
  EXPECT_EQ(value_type_name(BinXmlValueType::HexInt64Type), "HexInt64Type");
  EXPECT_EQ(value_type_name(BinXmlValueType::EvtXmlType), "EvtXmlType");
  EXPECT_EQ(value_type_name(BinXmlValueType::StringArrayType), "StringArrayType");
  EXPECT_EQ(value_type_name(BinXmlValueType::SizeTArrayType), "SizeTArrayType");
  EXPECT_EQ(value_type_name(BinXmlValueType::EvtHandleArray), "EvtHandleArray");
  EXPECT_EQ(value_type_name(BinXmlValueType::EvtXmlArrayType), "EvtXmlArrayType");
  EXPECT_EQ(value_variant_name(BinXmlValueType::EvtXmlType), "EvtXml");
  EXPECT_EQ(value_variant_name(BinXmlValueType::EvtHandleArray), "EvtArrayHandle");
  EXPECT_EQ(value_variant_name(BinXmlValueType::BinXmlArrayType), "BinXmlArrayType");
  for (int i = 0; i < kValueTypeCount; ++i) {
    EXPECT_FALSE(value_type_name(static_cast<BinXmlValueType>(i)).empty()) << i;
  }
}

// By the code mapping, the two indices left out, 38 and 40, belong to 0x8E and 0x90, the binary
// and SizeT arrays; every other index from 25 to 45 expands.
TEST(ValueTypeNames, ExpandableArraysAreAllArraysButBinaryAndSizeT) {
  std::set<int> expandable;
  for (int i = 0; i < kValueTypeCount; ++i) {
    if (is_expandable_array_type(static_cast<BinXmlValueType>(i))) expandable.insert(i);
  }
  std::set<int> expected;
  for (int i = 25; i <= 37; ++i) expected.insert(i);
  expected.insert(39);
  for (int i = 41; i <= 45; ++i) expected.insert(i);
  EXPECT_EQ(expandable, expected);
}

// One successful read; consumed is the expected cursor position afterwards and counts the type
// byte, since the cursor starts at 0.
struct TokenCase {
  const char* label;
  std::vector<uint8_t> bytes;  // type byte first
  std::string value;           // describe_value of the value read
  uint64_t consumed;
};

// Payloads are little-endian: uint16 34 12 is 0x1234 = 4660, and int32 FF FF FF 80 is 0x80FFFFFF =
// -2130706433. A bool is BoolType only for 0 or 1; any other 32-bit value is reported as
// Int32Type. The system time is not range-checked, so month 13 passes through. A SID takes 8 bytes
// plus 4 per sub-authority counted in its second byte, so five give 1 + 8 + 20 = 29. BinXml has a
// 16-bit length, so 02 00 0F 00 consumes 1 + 2 + 2 = 5.
TEST(ReadValueToken, ReadsEachPayload) {
  const std::vector<TokenCase> cases = {
      {"null", {0x00}, "NullType", 1},
      {"empty string", {0x01, 0, 0}, "StringType\"\"(0B,0c)", 3},
      {"int8", {0x03, 0xFF}, "Int8Type:-1", 2},
      {"uint8", {0x04, 0xFF}, "UInt8Type:255", 2},
      {"int16", {0x05, 0xFE, 0xFF}, "Int16Type:-2", 3},
      {"uint16", {0x06, 0x34, 0x12}, "UInt16Type:4660", 3},
      {"int32", {0x07, 0xFF, 0xFF, 0xFF, 0x80}, "Int32Type:-2130706433", 5},
      {"uint32", {0x08, 0x78, 0x56, 0x34, 0x12}, "UInt32Type:305419896", 5},
      {"int64", {0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "Int64Type:-1", 9},
      {"uint64", {0x0A, 1, 0, 0, 0, 0, 0, 0, 0x80}, "UInt64Type:9223372036854775809", 9},
      {"real32", {0x0B, 0x00, 0x00, 0xC0, 0x3F}, "Real32Type:1.5", 5},
      {"real64", {0x0C, 0, 0, 0, 0, 0, 0, 0x04, 0xC0}, "Real64Type:-2.5", 9},
      {"bool false", {0x0D, 0, 0, 0, 0}, "BoolType:false", 5},
      {"bool true", {0x0D, 1, 0, 0, 0}, "BoolType:true", 5},
      {"bool 2 is a number", {0x0D, 2, 0, 0, 0}, "Int32Type:2", 5},
      {"bool all ones", {0x0D, 0xFF, 0xFF, 0xFF, 0xFF}, "Int32Type:-1", 5},
      {"guid", {0x0F, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       "GuidType:000102030405060708090a0b0c0d0e0f", 17},
      {"filetime", {0x11, 0x10, 0, 0, 0, 0, 0, 0, 0}, "FileTimeType:16", 9},
      {"systime month 13", {0x12, 0xE8, 0x07, 13, 0, 2, 0, 31, 0, 23, 0, 59, 0, 58, 0, 0xE7, 0x03},
       "SysTimeType:2024-13-31(2) 23:59:58.999", 17},
      {"sid no sub-authorities", {0x13, 1, 0, 0, 0, 0, 0, 0, 5}, "SidType:0100000000000005", 9},
      {"sid five sub-authorities",
       {0x13, 1, 5, 0, 0, 0, 0, 0, 5, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0},
       "SidType:010500000000000501000000020000000300000004000000" "05000000",
       29},
      {"hex32", {0x14, 0xEF, 0xBE, 0xAD, 0xDE}, "HexInt32Type:0xdeadbeef", 5},
      {"hex64", {0x15, 1, 0, 0, 0, 0, 0, 0, 0x10}, "HexInt64Type:0x1000000000000001", 9},
      {"empty binxml", {0x21, 0, 0}, "BinXmlType:", 3},
      {"binxml", {0x21, 2, 0, 0x0F, 0x00}, "BinXmlType:0f00", 5},
  };
  // With the sentinel in place, reading one byte too many shows up as a wrong position instead of
  // running into the buffer end.
  for (const TokenCase& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    bytes.push_back(0xAA);  // trailing byte that must not be consumed
    ByteCursor cursor(bytes.data(), bytes.size());
    Result<BinXmlValue> v = read_value_token(cursor);
    ASSERT_TRUE(v.ok()) << c.label << ": " << describe(v.error());
    EXPECT_EQ(describe_value(*v), c.value) << c.label;
    EXPECT_EQ(cursor.position, c.consumed) << c.label;
  }
}

// The slice covers every counted unit, while num_chars stops at the first NUL. Three units give
// byte_len 6, starting at offset 3 just after the type byte and the 16-bit count, but only one
// character.
TEST(ReadValueToken, StringsAreSlicesCountedToTheFirstNul) {
  // Count 3 with a NUL as second unit: all 8 bytes consumed, one character.
  std::vector<uint8_t> bytes = {0x01, 3, 0, 'A', 0, 0, 0, 'B', 0};
  ByteCursor cursor(bytes.data(), bytes.size());
  Result<BinXmlValue> v = read_value_token(cursor);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->type, BinXmlValueType::StringType);
  EXPECT_EQ(v->str.bytes, bytes.data() + 3) << "no copy";
  EXPECT_EQ(v->str.byte_len, 6u);
  EXPECT_EQ(v->str.num_chars, 1u);
  EXPECT_EQ(cursor.position, 9u);

  // A zero count still yields a non-null pointer into the buffer; emptiness is carried only by the
  // zero lengths.
  std::vector<uint8_t> empty = {0x01, 0, 0};
  ByteCursor c2(empty.data(), empty.size());
  Result<BinXmlValue> e = read_value_token(c2);
  ASSERT_TRUE(e.ok());
  EXPECT_NE(e->str.bytes, nullptr) << "empty text still points into the data";
  EXPECT_EQ(e->str.byte_len, 0u);
  EXPECT_EQ(e->str.num_chars, 0u);
}

struct ErrorCase {
  const char* label;
  std::vector<uint8_t> bytes;
  std::string error;
};

// Failures render through describe. An unknown code gives InvalidValueType at the position after
// the type byte (5). A type this reader does not decode gives UnimplementedValue with its variant
// name. A short payload gives ShortRead with the position where that read began, the bytes needed
// and the bytes left. The string case fails at 7, after the type byte at 4 and the count at 5–6,
// needing 2 × 2 = 4 bytes with 3 left. A SID with count 2 needs 8 + 8 = 16 bytes and is reported
// from its start at 5.
TEST(ReadValueToken, RefusesInvalidAndUnreadableTypes) {
  // Each case starts at chunk position 4 so that the reported positions are absolute.
  const std::vector<ErrorCase> cases = {
      {"control: uint8", {0x04, 0xFF}, "value UInt8Type:255"},
      {"0x16", {0x16}, "InvalidValueType{0x16 at 5}"},
      {"0x22", {0x22}, "InvalidValueType{0x22 at 5}"},
      {"0x24", {0x24}, "InvalidValueType{0x24 at 5}"},
      {"0x80", {0x80}, "InvalidValueType{0x80 at 5}"},
      {"0xA0", {0xA0}, "InvalidValueType{0xa0 at 5}"},
      {"0xFF", {0xFF}, "InvalidValueType{0xff at 5}"},
      {"ansi", {0x02, 1, 0}, "UnimplementedValue{AnsiString at 5}"},
      {"binary", {0x0E, 1, 0}, "UnimplementedValue{BinaryType at 5}"},
      {"sizet", {0x10, 1, 0, 0, 0}, "UnimplementedValue{SizeT at 5}"},
      {"handle", {0x20}, "UnimplementedValue{EvtHandle at 5}"},
      {"evtxml", {0x23}, "UnimplementedValue{EvtXmlType at 5}"},
      {"string array", {0x81, 0, 0}, "UnimplementedValue{StringArrayType at 5}"},
      {"binary array", {0x8E}, "UnimplementedValue{BinaryArrayType at 5}"},
      {"sizet array", {0x90}, "UnimplementedValue{SizeTArrayType at 5}"},
      {"hex64 array", {0x95}, "UnimplementedValue{HexInt64ArrayType at 5}"},
      {"no type byte", {}, "ShortRead{pos=4 need=1 have=0 \"u8\"}"},
      {"int8", {0x03}, "ShortRead{pos=5 need=1 have=0 \"u8\"}"},
      {"int16", {0x05, 1}, "ShortRead{pos=5 need=2 have=1 \"i16\"}"},
      {"uint16", {0x06, 1}, "ShortRead{pos=5 need=2 have=1 \"u16\"}"},
      {"int32", {0x07, 1, 2, 3}, "ShortRead{pos=5 need=4 have=3 \"i32\"}"},
      {"uint32", {0x08}, "ShortRead{pos=5 need=4 have=0 \"u32\"}"},
      {"int64", {0x09, 1}, "ShortRead{pos=5 need=8 have=1 \"i64\"}"},
      {"uint64", {0x0A, 1}, "ShortRead{pos=5 need=8 have=1 \"u64\"}"},
      {"real32", {0x0B, 1}, "ShortRead{pos=5 need=4 have=1 \"f32\"}"},
      {"real64", {0x0C, 1}, "ShortRead{pos=5 need=8 have=1 \"f64\"}"},
      {"bool", {0x0D, 1, 0}, "ShortRead{pos=5 need=4 have=2 \"bool\"}"},
      {"guid", {0x0F, 1, 2}, "ShortRead{pos=5 need=16 have=2 \"guid\"}"},
      {"filetime", {0x11}, "ShortRead{pos=5 need=8 have=0 \"u64\"}"},
      {"systime", {0x12, 1}, "ShortRead{pos=5 need=16 have=1 \"systime\"}"},
      {"sid head", {0x13, 1, 2, 3}, "ShortRead{pos=5 need=8 have=3 \"sid\"}"},
      {"sid sub-authorities", {0x13, 1, 2, 0, 0, 0, 0, 0, 5, 1, 0, 0, 0}, "ShortRead{pos=5 need=16 have=12 \"sid\"}"},
      {"hex32", {0x14, 1}, "ShortRead{pos=5 need=4 have=1 \"hex32\"}"},
      {"hex64", {0x15, 1}, "ShortRead{pos=5 need=8 have=1 \"hex64\"}"},
      {"string count", {0x01, 1}, "ShortRead{pos=5 need=2 have=1 \"<string_value>\"}"},
      {"string units", {0x01, 2, 0, 'a', 0, 'b'}, "ShortRead{pos=7 need=4 have=3 \"<string_value>\"}"},
      {"binxml length", {0x21, 1}, "ShortRead{pos=5 need=2 have=1 \"binxml_payload_len\"}"},
      {"binxml payload", {0x21, 3, 0, 0x0F}, "ShortRead{pos=7 need=3 have=1 \"binxml_payload\"}"},
  };
  for (const ErrorCase& c : cases) {
    // Four filler bytes lie before the start position; the cursor never reads them, yet positions
    // stay absolute.
    std::vector<uint8_t> bytes = {0xEE, 0xEE, 0xEE, 0xEE};
    bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    ByteCursor cursor(bytes.data(), bytes.size(), 4);
    Result<BinXmlValue> v = read_value_token(cursor);
    // An unexpected success renders as "value ...", so it fails the comparison instead of reading
    // an error that is not there.
    EXPECT_EQ(v.ok() ? "value " + describe_value(*v) : describe(v.error()), c.error) << c.label;
  }
}

// n counts 16-bit units, not characters. n = 0 returns an empty slice without moving the cursor. n
// = 4 takes all 8 bytes, though only the two units before the NUL count as characters. n = 3 from
// position 4 needs 6 bytes where only 4 remain.
TEST(ReadUtf16StringValue, ReadsExactlyNUnits) {
  std::vector<uint8_t> bytes = {'h', 0, 'i', 0, 0, 0, 'x', 0};
  ByteCursor none(bytes.data(), bytes.size(), 2);
  Result<Utf16LeSlice> empty = read_utf16_string_value(none, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->byte_len, 0u);
  EXPECT_EQ(empty->num_chars, 0u);
  EXPECT_EQ(none.position, 2u) << "n = 0 reads nothing";

  ByteCursor all(bytes.data(), bytes.size());
  Result<Utf16LeSlice> text = read_utf16_string_value(all, 4);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->byte_len, 8u);
  EXPECT_EQ(text->num_chars, 2u);
  EXPECT_EQ(all.position, 8u);

  ByteCursor short_cursor(bytes.data(), bytes.size(), 4);
  Result<Utf16LeSlice> too_long = read_utf16_string_value(short_cursor, 3);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(describe(too_long.error()), "ShortRead{pos=4 need=6 have=4 \"<string_value>\"}");
}

// The second byte, 2, is the sub-authority count, so the SID spans 8 + 2 × 4 = 16 bytes; the 0xAA
// after it is left unread, and the result points into the buffer.
TEST(ReadSid, TakesEightPlusFourBytesPerSubAuthority) {
  std::vector<uint8_t> bytes = {1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 32, 0, 0, 0, 0xAA};
  ByteCursor cursor(bytes.data(), bytes.size());
  Result<SidRef> sid = read_sid(cursor);
  ASSERT_TRUE(sid.ok());
  EXPECT_EQ(sid->bytes, bytes.data());
  EXPECT_EQ(sid->len, 16u);
  EXPECT_EQ(cursor.position, 16u);
}

TEST(CountUnitsBeforeNul, StopsAtTheFirstWholeNulUnit) {
  // 0x0100 and 0x0001 hold zero bytes but are not NUL units.
  std::vector<uint8_t> units = {0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 'a', 0};
  // Results count units: the NUL unit at bytes 4–5 is unit 2. With only 2 units scanned, no NUL is
  // seen and the full length comes back, and zero units give 0.
  EXPECT_EQ(count_units_before_nul(units.data(), 4), 2u);
  EXPECT_EQ(count_units_before_nul(units.data(), 2), 2u);
  EXPECT_EQ(count_units_before_nul(units.data(), 0), 0u);
  EXPECT_EQ(count_units_before_nul(units.data() + 4, 2), 0u);

  // Longer runs, with the NUL at every place of a four-unit step and none at all.
  for (uint64_t length : {4u, 5u, 8u, 13u}) {
    // When nul equals length, no NUL is placed at all, so the expected count is the whole length.
    for (uint64_t nul = 0; nul <= length; ++nul) {
      std::vector<uint8_t> text;
      for (uint64_t i = 0; i < length; ++i) {
        // Non-NUL units alternate 0x0001 and 0x0100, each holding one zero byte, so only a check
        // on whole units gives the right count.
        const uint16_t unit = i == nul ? 0 : static_cast<uint16_t>(i % 2 ? 0x0100 : 0x0001);
        text.push_back(static_cast<uint8_t>(unit));
        text.push_back(static_cast<uint8_t>(unit >> 8));
      }
      EXPECT_EQ(count_units_before_nul(text.data(), length), nul) << length << " " << nul;
    }
  }
}

// A default BinXmlValue counts as empty. Strings are empty when either the byte length or the
// character count is zero, while ANSI, binary and BinXml values go by their length alone.
TEST(IsEmptyValue, EmptyContentByType) {
  const uint8_t bytes[4] = {'a', 0, 0, 0};
  BinXmlValue null;
  EXPECT_TRUE(is_empty_value(null));

  BinXmlValue text = BinXmlValue::of_type(BinXmlValueType::StringType);
  text.str = {bytes, 4, 1};
  EXPECT_FALSE(is_empty_value(text));
  text.str = {bytes, 4, 0};
  EXPECT_TRUE(is_empty_value(text)) << "no characters";
  text.str = {bytes, 0, 1};
  EXPECT_TRUE(is_empty_value(text)) << "no bytes";

  BinXmlValue ansi = BinXmlValue::of_type(BinXmlValueType::AnsiStringType);
  ansi.ansi = {"", 0};
  EXPECT_TRUE(is_empty_value(ansi));
  ansi.ansi = {"x", 1};
  EXPECT_FALSE(is_empty_value(ansi));

  for (BinXmlValueType t : {BinXmlValueType::BinaryType, BinXmlValueType::BinXmlType}) {
    BinXmlValue v = BinXmlValue::of_type(t);
    v.bytes = {bytes, 0};
    EXPECT_TRUE(is_empty_value(v)) << value_type_name(t);
    v.bytes = {bytes, 1};
    EXPECT_FALSE(is_empty_value(v)) << value_type_name(t);
  }

  // Array types start at index 25 and go by element length, except the five in always_content,
  // which are never empty even with length 0.
  for (int i = 25; i < kValueTypeCount; ++i) {
    const auto t = static_cast<BinXmlValueType>(i);
    BinXmlValue v = BinXmlValue::of_type(t);
    v.array = {bytes, 0};
    const bool always_content = t == BinXmlValueType::BinaryArrayType || t == BinXmlValueType::SizeTArrayType ||
                                t == BinXmlValueType::EvtHandleArray || t == BinXmlValueType::BinXmlArrayType ||
                                t == BinXmlValueType::EvtXmlArrayType;
    EXPECT_EQ(is_empty_value(v), !always_content) << value_type_name(t);
    v.array = {bytes, 1};
    EXPECT_FALSE(is_empty_value(v)) << value_type_name(t);
  }

  // These scalar, fixed-size and handle types are never empty; of_type alone is enough to give
  // them content.
  for (BinXmlValueType t : {BinXmlValueType::Int8Type, BinXmlValueType::UInt64Type, BinXmlValueType::BoolType,
                            BinXmlValueType::GuidType, BinXmlValueType::SizeTType, BinXmlValueType::SidType,
                            BinXmlValueType::EvtHandle, BinXmlValueType::EvtXmlType}) {
    EXPECT_FALSE(is_empty_value(BinXmlValue::of_type(t))) << value_type_name(t);
  }
}

}  // namespace
}  // namespace quillmoor::testing

/*
 * Checks render_value, which writes a BinXML value's text into out in one of the escape modes
 * (JSON, XML or raw), along with the helpers it uses for numbers, times and SIDs, and the
 * escape_utf8_text and escape_utf16_text routines. text_of turns a failed RenderStatus into
 * "error: " plus its message, so expected failures can sit in the same case tables as texts. The
 * escaping tests compare block-wise output with simple byte-by-byte and unit-by-unit references
 * built here, over random inputs with fixed seeds.
 */
#include "reader/rendering/text_escape.h"
#include "reader/rendering/value_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "tests/support/binxml_values.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

using T = BinXmlValueType;

// The value's text in the given mode, or "error: <message>".
std::string text_of(const BinXmlValue& v, EscapeMode mode = kEscapeJson) {
  std::string scratch, out;
  RenderStatus s = render_value(scratch, out, v, mode);
  // On failure any partial out is dropped and only the message is kept.
  return s.ok() ? out : "error: " + s.text();
}

struct ValueCase {
  const char* label;
  BinXmlValue value;
  std::string expected;
};

void expect_cases(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) EXPECT_EQ(text_of(c.value), c.expected) << c.label;
}

// Bytes 00 to FF in order, so the rendered GUID shows which groups are byte-swapped.
const std::vector<uint8_t> kGuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// Revision 1, one sub-authority, authority 5 as six big-endian bytes, then sub-authority 18
// little-endian: S-1-5-18.
const std::vector<uint8_t> kSidSystem = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

TEST(RenderValue, EveryScalarType) {
  ByteStore store;
  // GUIDs reverse the bytes of the first three groups (00 11 22 33 gives 33221100) and print in
  // lower case. Binary prints upper-case hex pairs, while hex types print in lower case without
  // padding. FILETIME keeps all seven digits of its 100 ns ticks, and SYSTEMTIME's 123 ms becomes
  // .1230000.
  expect_cases({
      {"null", BinXmlValue::null(), ""},
      {"string", store.string("host1"), "host1"},
      {"ansi", store.ansi("caf\xc3\xa9"), "caf\xc3\xa9"},
      {"int8 min", i_value(T::Int8Type, -128), "-128"},
      {"int8 zero", i_value(T::Int8Type, 0), "0"},
      {"int16", i_value(T::Int16Type, -32768), "-32768"},
      {"int32", i_value(T::Int32Type, 2147483647), "2147483647"},
      {"int64 min", i_value(T::Int64Type, std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {"uint8", u_value(T::UInt8Type, 255), "255"},
      {"uint16", u_value(T::UInt16Type, 4624), "4624"},
      {"uint32", u_value(T::UInt32Type, 4294967295u), "4294967295"},
      {"uint64 max", u_value(T::UInt64Type, UINT64_MAX), "18446744073709551615"},
      {"sizet", u_value(T::SizeTType, 1ULL << 40), "1099511627776"},
      {"real32", real32(1.5f), "1.5"},
      {"real64", real64(-2.25), "-2.25"},
      {"bool true", boolean(true), "true"},
      {"bool false", boolean(false), "false"},
      {"binary", store.binary({0x0A, 0x1B, 0xFF, 0x00}), "0A1BFF00"},
      {"binary empty", store.binary({}), ""},
      {"guid", store.guid(kGuid), "{33221100-5544-7766-8899-aabbccddeeff}"},
      {"filetime", filetime(132011796301234567ULL), "2019-05-01T10:20:30.1234567Z"},
      {"systime", systime(2019, 5, 1, 10, 20, 30, 123), "2019-05-01T10:20:30.1230000Z"},
      {"sid", store.sid(kSidSystem), "S-1-5-18"},
      {"hex32", u_value(T::HexInt32Type, 0x20), "0x20"},
      {"hex64", u_value(T::HexInt64Type, 0xDEADBEEF00ULL), "0xdeadbeef00"},
      {"hex64 zero", u_value(T::HexInt64Type, 0), "0x0"},
  });
}

TEST(RenderValue, ValuesWithoutTextFail) {
  // These types fail with one shared message, while the array types below fail with their own
  // debug name.
  for (T type : {T::EvtHandle, T::BinXmlType, T::EvtXmlType}) {
    EXPECT_EQ(text_of(BinXmlValue::of_type(type)), "error: unsupported BinXML value in renderer")
        << value_type_name(type);
  }
  const std::vector<std::pair<T, std::string>> arrays = {
      {T::BinaryArrayType, "BinaryArrayType"}, {T::SizeTArrayType, "SizeTArrayType"},
      {T::EvtHandleArray, "EvtArrayHandle"},   {T::BinXmlArrayType, "BinXmlArrayType"},
      {T::EvtXmlArrayType, "EvtXmlArrayType"},
  };
  for (const auto& [type, name] : arrays) {
    // Empty or not, these arrays have no text.
    EXPECT_EQ(text_of(BinXmlValue::of_type(type)), "error: value formatting for " + name);
  }
}

TEST(RenderValue, Arrays) {
  ByteStore s;
  std::array<uint8_t, 16> second_guid{};
  second_guid[0] = 1;
  std::vector<std::array<uint8_t, 16>> guids(2);
  std::copy(kGuid.begin(), kGuid.end(), guids[0].begin());
  guids[1] = second_guid;
  std::vector<SidRef> sids = {{s.bytes(kSidSystem), 12}, {s.bytes({1, 0, 0, 0, 0, 0, 0, 5}), 8}};
  // Elements are joined by commas with no spaces, and each string is escaped for the mode, so c"
  // gives c\". Reals follow the scalar rules (1e15 plain, 1e16 scientific). A FILETIME with its
  // top bit set prints as all zeros. Each SYSTEMTIME is validated on its own, so 1900-02-29 falls
  // back to 1601-01-01. A SID with no sub-authorities is S-1-5.
  expect_cases({
      {"strings",
       s.array_value(T::StringArrayType, std::vector<Utf16LeSlice>{s.utf16("a"), s.utf16(""), s.utf16("c\"")}),
       "a,,c\\\""},
      {"ansi strings", s.array_value(T::AnsiStringArrayType, std::vector<Utf8Ref>{{"x", 1}, {"y\n", 2}}), "x,y\\n"},
      {"int8", s.array_value(T::Int8ArrayType, std::vector<int8_t>{-128, 0, 127}), "-128,0,127"},
      {"uint8", s.array_value(T::UInt8ArrayType, std::vector<uint8_t>{0, 255}), "0,255"},
      {"int16", s.array_value(T::Int16ArrayType, std::vector<int16_t>{-1, 2}), "-1,2"},
      {"uint16", s.array_value(T::UInt16ArrayType, std::vector<uint16_t>{65535}), "65535"},
      {"int32", s.array_value(T::Int32ArrayType, std::vector<int32_t>{0, 2}), "0,2"},
      {"uint32", s.array_value(T::UInt32ArrayType, std::vector<uint32_t>{7, 8, 9}), "7,8,9"},
      {"int64", s.array_value(T::Int64ArrayType, std::vector<int64_t>{INT64_MIN}), "-9223372036854775808"},
      {"uint64", s.array_value(T::UInt64ArrayType, std::vector<uint64_t>{UINT64_MAX, 1}), "18446744073709551615,1"},
      {"real32", s.array_value(T::Real32ArrayType, std::vector<float>{0.5f, 1e13f}), "0.5,1e+13"},
      {"real64", s.array_value(T::Real64ArrayType, std::vector<double>{1e15, 1e16, NAN}), "1000000000000000.0,1e+16,NaN"},
      {"bool", s.array_value(T::BoolArrayType, std::vector<uint8_t>{0, 1, 1}), "false,true,true"},
      {"guid", s.array_value(T::GuidArrayType, guids),
       "{33221100-5544-7766-8899-aabbccddeeff},{00000001-0000-0000-0000-000000000000}"},
      {"filetime", s.array_value(T::FileTimeArrayType, std::vector<uint64_t>{0, 1ULL << 63}),
       "1601-01-01T00:00:00.0000000Z,0000-00-00T00:00:00.0000000Z"},
      {"systime (each validated)",
       s.array_value(T::SysTimeArrayType, std::vector<SysTime>{{2000, 2, 0, 29, 1, 2, 3, 4}, {1900, 2, 0, 29, 1, 2, 3, 4}}),
       "2000-02-29T01:02:03.0040000Z,1601-01-01T00:00:00.0000000Z"},
      {"sid", s.array_value(T::SidArrayType, sids), "S-1-5-18,S-1-5"},
      {"hex32", s.array_value(T::HexInt32ArrayType, std::vector<uint32_t>{0, 0xFFFFFFFF}), "0x0,0xffffffff"},
      {"hex64", s.array_value(T::HexInt64ArrayType, std::vector<uint64_t>{0x1F}), "0x1f"},
  });
  // Empty arrays of the types with a text form give nothing.
  for (T type : {T::StringArrayType, T::AnsiStringArrayType, T::Int8ArrayType, T::UInt64ArrayType, T::Real64ArrayType,
                 T::BoolArrayType, T::GuidArrayType, T::FileTimeArrayType, T::SysTimeArrayType, T::SidArrayType,
                 T::HexInt32ArrayType, T::HexInt64ArrayType}) {
    // Empty arrays of types that have a text form give empty text rather than an error.
    EXPECT_EQ(text_of(BinXmlValue::of_type(type)), "") << value_type_name(type);
  }
}

TEST(RenderValue, ArrayWriterGivesAScalarItsOwnText) {
  std::string scratch, out;
  // render_array_value given a non-array value writes that value's plain text.
  ASSERT_TRUE(render_array_value(scratch, out, u_value(T::UInt8Type, 5), kEscapeJson).ok());
  EXPECT_EQ(out, "5");
}

TEST(RenderValue, ArrayStringsFollowTheMode) {
  ByteStore s;
  BinXmlValue v = s.array_value(T::StringArrayType, std::vector<Utf16LeSlice>{s.utf16("<a>"), s.utf16("\"")});
  // JSON escapes only the quote, XML turns <, > and the quote into entities, and raw mode copies
  // the text unchanged.
  EXPECT_EQ(text_of(v, kEscapeJson), "<a>,\\\"");
  EXPECT_EQ(text_of(v, kEscapeXml), "&lt;a&gt;,&quot;");
  EXPECT_EQ(text_of(v, kEscapeRaw), "<a>,\"");
}

struct DoubleCase {
  double value;
  const char* text;
};

TEST(RenderValue, Real64ShortestDigitsPlainOrScientific) {
  // Doubles print the shortest digits that read back to the same value, so 0.1 + 0.2 needs
  // seventeen, and 1234567890123456.7 is stored as a nearby double whose shortest text ends in .8.
  // In these cases plain notation covers 1e-5 through 1e15, with ".0" on whole numbers. Outside
  // that range the exponent carries a sign and no padding. Both NaN signs give "NaN", while -0.0
  // keeps its sign.
  const DoubleCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {123.45, "123.45"},
      {0.00012, "0.00012"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {1e16, "1e+16"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {2.5e100, "2.5e+100"},
      {-2.5e-100, "-2.5e-100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const DoubleCase& c : cases) EXPECT_EQ(text_of(real64(c.value)), c.text) << c.text;
}

struct FloatCase {
  float value;
  const char* text;
};

TEST(RenderValue, Real32ShortestDigitsPlainOrScientific) {
  // Floats follow the same rules, with plain text from 1e-6 through 1e12 in these cases; 16777216
  // (2^24) is still exact and prints plain.
  const FloatCase cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.1f, "0.1"},
      {0.000001f, "0.000001"},
      {0.0000001f, "1e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e+38"},
      {-1.5f, "-1.5"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const FloatCase& c : cases) EXPECT_EQ(text_of(real32(c.value)), c.text) << c.text;
}

TEST(RenderValue, FileTime) {
  // Ticks are 100 ns units counted from 1601-01-01, so 0 is that start and 116444736000000000 is
  // 1970-01-01. Any count with the top bit set prints as all zeros.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "1601-01-01T00:00:00.0000000Z"},
      {116444736000000000ULL, "1970-01-01T00:00:00.0000000Z"},
      {132011796301234567ULL, "2019-05-01T10:20:30.1234567Z"},
      {2650467743999999999ULL, "9999-12-31T23:59:59.9999999Z"},
      // Years past 9999 keep their last four digits.
      {(1ULL << 63) - 1, "0828-09-14T02:48:05.4775807Z"},
      {1ULL << 63, "0000-00-00T00:00:00.0000000Z"},
      {UINT64_MAX, "0000-00-00T00:00:00.0000000Z"},
  };
  for (const auto& [ticks, text] : cases) EXPECT_EQ(text_of(filetime(ticks)), text) << ticks;
}

TEST(RenderValue, SystemTimeValidation) {
  // Any SYSTEMTIME that fails validation prints as this start-of-1601 text.
  constexpr const char* kInvalid = "1601-01-01T00:00:00.0000000Z";
  struct Case {
    SysTime t;
    const char* text;
  };
  // As the cases show, validation requires years 1601 to 30827 and months 1 to 12. Days must fall
  // within the month, with Gregorian leap years: 2000 and 2004 have 29 February, while 1900 and
  // 2001 do not. Hours must be below 24, minutes and seconds below 60, and milliseconds below
  // 1000. Year 30827 passes and prints its last four digits, 0827.
  const Case cases[] = {
      {{2000, 2, 0, 29, 0, 0, 0, 0}, "2000-02-29T00:00:00.0000000Z"},
      {{2004, 2, 0, 29, 0, 0, 0, 0}, "2004-02-29T00:00:00.0000000Z"},
      {{1900, 2, 0, 29, 0, 0, 0, 0}, kInvalid},
      {{2001, 2, 0, 29, 0, 0, 0, 0}, kInvalid},
      {{2001, 4, 0, 31, 0, 0, 0, 0}, kInvalid},
      {{2001, 12, 0, 31, 23, 59, 59, 999}, "2001-12-31T23:59:59.9990000Z"},
      {{2001, 13, 0, 1, 0, 0, 0, 0}, kInvalid},
      {{2001, 0, 0, 1, 0, 0, 0, 0}, kInvalid},
      {{2001, 1, 0, 0, 0, 0, 0, 0}, kInvalid},
      {{2001, 1, 0, 1, 24, 0, 0, 0}, kInvalid},
      {{2001, 1, 0, 1, 0, 60, 0, 0}, kInvalid},
      {{2001, 1, 0, 1, 0, 0, 60, 0}, kInvalid},
      {{2001, 1, 0, 1, 0, 0, 0, 1000}, kInvalid},
      {{1600, 12, 0, 31, 0, 0, 0, 0}, kInvalid},
      {{1601, 1, 0, 1, 0, 0, 0, 1}, "1601-01-01T00:00:00.0010000Z"},
      {{30827, 1, 0, 1, 0, 0, 0, 0}, "0827-01-01T00:00:00.0000000Z"},
      {{30828, 1, 0, 1, 0, 0, 0, 0}, kInvalid},
      // The day of week is not looked at.
      {{2019, 5, 77, 1, 10, 20, 30, 123}, "2019-05-01T10:20:30.1230000Z"},
  };
  for (const Case& c : cases) {
    BinXmlValue v = BinXmlValue::of_type(T::SysTimeType);
    v.systime = c.t;
    EXPECT_EQ(text_of(v), c.text) << c.t.year << "-" << c.t.month << "-" << c.t.day;
  }
}

TEST(RenderValue, Sid) {
  // Fewer than eight bytes (revision, count, six authority bytes) give "S-?". Sub-authorities are
  // little-endian 32-bit values, so 15 CD 5B 07 is 123456789 and F4 01 00 00 is 500, and only
  // whole ones actually present are read. The last case's authority is 0x010203040506 =
  // 1108152157446.
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {{}, "S-?"},
      {{1, 0, 0, 0, 0, 0, 0}, "S-?"},
      {{1, 0, 0, 0, 0, 0, 0, 5}, "S-1-5"},
      {kSidSystem, "S-1-5-18"},
      {{1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0x15, 0xCD, 0x5B, 0x07, 1, 0, 0, 0, 2, 0, 0, 0, 0xF4, 1, 0, 0},
       "S-1-5-21-123456789-1-2-500"},
      // The count promises three sub-authorities; one and a half are present.
      {{1, 3, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02}, "S-1-5-32"},
      // Count 0 with trailing bytes reads no sub-authority.
      {{1, 0, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0}, "S-1-5"},
      // The authority is 48-bit big-endian.
      {{2, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, "S-2-1108152157446"},
  };
  for (const auto& [bytes, text] : cases) {
    std::string out;
    write_sid_text(out, bytes.data(), bytes.size());
    EXPECT_EQ(out, text);
  }
}

TEST(RenderValue, HexNumbersAndTruncatedWidths) {
  std::string out;
  // write_hex_number uses all 64 bits and writes no leading zeros.
  write_hex_number(out, UINT64_MAX);
  EXPECT_EQ(out, "0xffffffffffffffff");
  // A 32-bit hexadecimal value shows only its 32 bits.
  EXPECT_EQ(text_of(u_value(T::HexInt32Type, 0x1'0000'0001ULL)), "0x1");
}

TEST(RenderValue, DateTimeText) {
  std::string out;
  // Going by the output, the fields are the seven-digit fraction, year, month, day, hour, minute
  // and second. Year 12345 keeps only 2345, so the text stays 28 characters.
  write_datetime_text(out, DateTimeFields{1234567, 12345, 1, 2, 3, 4, 5});
  EXPECT_EQ(out, "2345-01-02T03:04:05.1234567Z");
  EXPECT_EQ(out.size(), 28u);
}

// Text of UTF-8 input through escape_utf8_text.
std::string esc8(std::string_view in, EscapeMode mode = kEscapeJson) {
  // The leading "<" checks that escaping appends after existing output, and it is cut off before
  // returning.
  std::string out = "<";
  escape_utf8_text(out, in, mode);
  return out.substr(1);
}

// Text of UTF-16 units through escape_utf16_text.
std::string esc16(const std::vector<uint16_t>& units, EscapeMode mode = kEscapeJson) {
  ByteStore s;
  Utf16LeSlice slice = s.units(units);
  std::string out;
  escape_utf16_text(out, slice.bytes, slice.byte_len, slice.num_chars, mode);
  return out;
}

TEST(EscapeText, JsonFromUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\x00\x01\x1b\x1f", 4), "\\u0000\\u0001\\u001b\\u001f"},
      {"\x7f\xc3\xa9\xe2\x82\xac", "\x7f\xc3\xa9\xe2\x82\xac"},
      // Invalid UTF-8 passes unchanged.
      {"\xff\xfe", "\xff\xfe"},
      // Escapes at block boundaries and inside long clean runs.
      {"0123456789abcde\"0123456789abcdef\n", "0123456789abcde\\\"0123456789abcdef\\n"},
      {std::string(40, 'x') + "\x1f", std::string(40, 'x') + "\\u001f"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(esc8(in), expected) << in;
}

TEST(EscapeText, JsonFromUtf16) {
  const std::pair<std::vector<uint16_t>, std::string> cases[] = {
      {{'h', 'i'}, "hi"},
      {{'"', '\\', '\b', '\t', '\n', '\f', '\r'}, "\\\"\\\\\\b\\t\\n\\f\\r"},
      {{0x00, 0x1B, 0x1F}, "\\u0000\\u001B\\u001F"},
      {{0x7F, 0xE9, 0x20AC}, "\x7f\xc3\xa9\xe2\x82\xac"},
      {{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
      {{0xD83D, 'A'}, "\xef\xbf\xbd" "A"},
      {{0xDE00}, "\xef\xbf\xbd"},
      {{'a', 0xD800}, "a\xef\xbf\xbd"},
      {{0xDC00, 0xD800}, "\xef\xbf\xbd\xef\xbf\xbd"},
      {{'a', 'b', 'c', 'd', '"', 'e', 'f', 'g', 'h'}, "abcd\\\"efgh"},
  };
  for (const auto& [units, expected] : cases) EXPECT_EQ(esc16(units), expected) << expected;
}

TEST(EscapeText, Utf16UnitCountIsTheSmallerOfCountAndBytes) {
  ByteStore s;
  Utf16LeSlice five = s.units({'a', 'b', 'c', 'd', 'e'});
  std::string out;
  // The number of units read is the smaller of the count and byte_len / 2, here 3 from the count.
  escape_utf16_text(out, five.bytes, five.byte_len, 3, kEscapeJson);
  EXPECT_EQ(out, "abc");
  out.clear();
  // Ten characters promised over seven bytes: three units; the odd byte is ignored.
  escape_utf16_text(out, five.bytes, 7, 10, kEscapeJson);
  EXPECT_EQ(out, "abc");
  out.clear();
  // One byte holds no whole unit, so nothing is written.
  escape_utf16_text(out, five.bytes, 1, 10, kEscapeJson);
  EXPECT_EQ(out, "");
}

TEST(EscapeText, HexCaseDiffersBetweenUtf8AndUtf16Values) {
  ByteStore s;
  // The same control character is escaped with lower-case hex from an ANSI value and with
  // upper-case hex from a UTF-16 string.
  EXPECT_EQ(text_of(s.ansi("\x1f")), "\\u001f");
  EXPECT_EQ(text_of(s.string("\x1f")), "\\u001F");
}

TEST(EscapeText, RawMode) {
  EXPECT_EQ(esc8("a\"\n\\", kEscapeRaw), "a\"\n\\");
  // Raw mode escapes nothing but still converts UTF-16 to UTF-8, turning the lone surrogate into
  // U+FFFD.
  EXPECT_EQ(esc16({'a', '"', '\n', 0xE9, 0xD800, 'b'}, kEscapeRaw), "a\"\n\xc3\xa9\xef\xbf\xbd" "b");
}

TEST(EscapeText, XmlMode) {
  // XML mode turns & < > " ' into entities and keeps tab, newline and carriage return. It replaces
  // other control characters, U+FFFE and U+FFFF with "_" and keeps U+FFFD. From UTF-16 a lone
  // surrogate also becomes "_", while a pair is encoded normally.
  EXPECT_EQ(esc8("<a href=\"x\">&'</a>", kEscapeXml), "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;");
  EXPECT_EQ(esc8("\t\n\r\x01\x1f|\xef\xbf\xbe|\xef\xbf\xbf|\xef\xbf\xbd", kEscapeXml),
            "\t\n\r__|_|_|\xef\xbf\xbd");
  EXPECT_EQ(esc16({'<', 0x01, '\t', 0xFFFE, 0xFFFF, 0xD800, 'x', 0xD83D, 0xDE00}, kEscapeXml),
            "&lt;_\t___x\xf0\x9f\x98\x80");
}

// Straightforward JSON escaping of UTF-8, one byte at a time.
std::string reference_json_utf8(std::string_view in) {
  std::string out;
  for (unsigned char c : in) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          // %04x gives lower-case hex, matching what escape_utf8_text writes.
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

TEST(EscapeText, BlockCopiesMatchByteByByteEscaping) {
  // The fixed seed makes every round repeatable.
  std::mt19937 rng(12345);
  const char alphabet[] = {'a', 'b', '"', '\\', '\n', '\x01', '\x1f', ' ', '\x7f', '\xc3', '\xa9', 'z'};
  for (int round = 0; round < 300; ++round) {
    size_t length = rng() % 120;
    std::string in;
    // Mostly clean text with escapes sprinkled in, so runs cross the 16-byte blocks.
    for (size_t i = 0; i < length; ++i) in.push_back(rng() % 6 == 0 ? alphabet[rng() % sizeof alphabet] : 'x');
    ASSERT_EQ(esc8(in), reference_json_utf8(in)) << round;

    std::vector<uint16_t> units(in.begin(), in.end());
    // Each byte is widened to one UTF-16 unit; masking with 0xFF undoes the sign extension a
    // negative char gets, so 0xC3 stays 0x00C3.
    for (uint16_t& u : units) u &= 0xFF;
    std::string expected16;
    for (uint16_t u : units) {
      // Units from 0x80 up are code points below 0x100 and take two UTF-8 bytes: 0xC3 gives C3 83
      // and 0xA9 gives C2 A9.
      if (u >= 0x80) {
        expected16 += static_cast<char>(0xC0 | (u >> 6));
        expected16 += static_cast<char>(0x80 | (u & 0x3F));
      } else {
        std::string one = reference_json_utf8(std::string(1, static_cast<char>(u)));
        if (one.size() == 6) one = "\\u00" + std::string(1, "0123456789ABCDEF"[u >> 4]) + "0123456789ABCDEF"[u & 0xF];
        expected16 += one;
      }
    }
    ASSERT_EQ(esc16(units), expected16) << round;
  }
}

// Straightforward UTF-16 to escaped UTF-8, one unit at a time.
std::string reference_json_utf16(const std::vector<uint16_t>& units) {
  std::string out;
  // Writes one code point as one to four UTF-8 bytes, sending ASCII through the UTF-8 reference
  // with its hex made upper case.
  auto put = [&](uint32_t cp) {
    if (cp < 0x80) {
      std::string one = reference_json_utf8(std::string(1, static_cast<char>(cp)));
      if (one.size() == 6) one = "\\u00" + std::string(1, "0123456789ABCDEF"[cp >> 4]) + "0123456789ABCDEF"[cp & 0xF];
      out += one;
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    // A high surrogate followed by a low one gives one code point, D83D DE00 becoming U+1F600;
    // anything unpaired becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      put(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
  }
  return out;
}

TEST(EscapeText, Utf16BlocksMatchUnitByUnitConversion) {
  std::mt19937 rng(777);
  const uint16_t specials[] = {'"', '\\', 0x01, 0x1F, 0x7F, 0x80, 0xE9, 0x20AC, 0x8000, 0xFFFF,
                               0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0x0100, 0x2022};
  for (int round = 0; round < 400; ++round) {
    std::vector<uint16_t> units(rng() % 80);
    for (uint16_t& u : units) {
      // About one unit in five is a special and the rest are letters.
      u = rng() % 5 == 0 ? specials[rng() % (sizeof specials / sizeof specials[0])] : uint16_t('a' + rng() % 26);
    }
    ASSERT_EQ(esc16(units), reference_json_utf16(units)) << round;
  }
}

TEST(EscapeText, LongUtf16TextCrossesTheStagingBuffer) {
  std::vector<uint16_t> units;
  std::string expected, expected_raw;
  for (int i = 0; i < 3000; ++i) {
    // 0x1F falls every 97 units starting at unit 0, and the euro sign every 89; raw output keeps
    // 0x1F as its own byte.
    uint16_t u = i % 97 == 0 ? uint16_t{0x1F} : (i % 89 == 0 ? uint16_t{0x20AC} : uint16_t('a' + i % 26));
    units.push_back(u);
    if (u == 0x1F) {
      expected += "\\u001F";
      expected_raw += "\x1f";
    } else if (u == 0x20AC) {
      expected += "\xe2\x82\xac";
      expected_raw += "\xe2\x82\xac";
    } else {
      expected.push_back(static_cast<char>(u));
      expected_raw.push_back(static_cast<char>(u));
    }
  }
  EXPECT_EQ(esc16(units), expected);
  EXPECT_EQ(esc16(units, kEscapeRaw), expected_raw);
}

TEST(EscapeText, AppendsAfterExistingOutput) {
  std::string out = "prefix:";
  // Both escape functions append, so two escaped quotes follow the prefix.
  escape_utf8_text(out, "\"", kEscapeJson);
  ByteStore s;
  Utf16LeSlice q = s.utf16("\"");
  escape_utf16_text(out, q.bytes, q.byte_len, q.num_chars, kEscapeJson);
  EXPECT_EQ(out, "prefix:\\\"\\\"");
}

}  // namespace
}  // namespace quillmoor::testing

/*
 * Tests reading a template instance: the header (leading byte, template id, definition offset and,
 * when inline, a definition header and body), the value count, one 4-byte descriptor per value,
 * and then each value decoded by its type code. Most cases go through read_instance from the
 * fixtures. It places the built body at chunk offset 16 and reports the values as text joined by "
 * | " or "error: " plus the error, together with end, template_id, definition_offset and guid. The
 * ReadValues suites table values by type. The other tests cover truncation at each field, inline
 * definitions, the order of descriptor checks, and where decoded payloads live, in the chunk or in
 * the arena. A last test calls decode_ansi_string for Windows-1252 directly.
 */
#include "reader/decoding/template_instance.h"
#include "reader/utils/windows1252.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "reader/decoding/token_codes.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/template_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// The body is placed at chunk offset 16; with one descriptor the value starts at 33
// (16 + leading byte + id + offset + count = 29, then 4 descriptor bytes), with two at 37.
constexpr uint32_t kElsewhere = 0x1000;

// Copies a brace list of bytes into a vector, for payloads written byte by byte.
std::vector<uint8_t> raw(std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); }
// Serialises 16-bit units through Bytes, for UTF-16 text and 16-bit array payloads.
std::vector<uint8_t> u16s(std::initializer_list<uint16_t> units) { return Bytes().units(units).data(); }

// One table row: name labels the generated test, values are the substitutions written in order,
// and expected is read_instance's text.
struct ValueCase {
  const char* name;
  std::vector<Sub> values;
  std::string expected;
};

class ReadValues : public ::testing::TestWithParam<ValueCase> {};

// The definition offset points elsewhere, so only the count, descriptors and values follow the
// header fields.
TEST_P(ReadValues, DecodesAsTabled) {
  const ValueCase& c = GetParam();
  BumpArena arena;
  std::vector<uint8_t> body = template_instance_body(kElsewhere, c.values);
  InstanceRead read = read_instance(body, arena);
  EXPECT_EQ(read.text, c.expected);
  // On success every value byte must be consumed: end is the position just past the body, which
  // starts at 16.
  if (read.text.rfind("error", 0) != 0) {
    EXPECT_EQ(read.end, 16 + body.size());
  }
}

// Rows worth noting: a null of size 3 skips its three bytes. A UTF-16 string keeps its full byte
// count, but its character count stops at the first NUL, so "ab" with two NULs gives 8B and 2c.
// ANSI text loses its NULs and is turned from Windows-1252 into UTF-8. A bool other than 0 or 1
// becomes Int32. SizeT becomes a 32- or 64-bit hex value for sizes 4 or 8, and other sizes fail at
// 33. A systime shows its third field in parentheses after the fourth.
INSTANTIATE_TEST_SUITE_P(
    Scalars, ReadValues,
    ::testing::Values(
        ValueCase{"null", {Sub::null()}, "NullType"},
        ValueCase{"null_with_size_skips", {Sub::null(3), Sub::u8(9)}, "NullType | UInt8Type:9"},
        ValueCase{"string", {Sub::string("ab")}, "StringType\"ab\"(4B,2c)"},
        ValueCase{"string_keeps_units_after_nul", {Sub::string_units({'a', 'b', 0, 0})}, "StringType\"ab\"(8B,2c)"},
        ValueCase{"string_empty", {Sub::string("")}, "StringType\"\"(0B,0c)"},
        ValueCase{"ansi_drops_nul", {Sub::ansi(std::string("a\0b", 3))}, "AnsiStringType\"ab\""},
        ValueCase{"ansi_windows1252", {Sub::ansi("caf\xE9 \x80")}, "AnsiStringType\"caf\xC3\xA9 \xE2\x82\xAC\""},
        ValueCase{"ansi_empty", {Sub::ansi("")}, "AnsiStringType\"\""}, ValueCase{"int8", {Sub::i8(-5)}, "Int8Type:-5"},
        ValueCase{"uint8", {Sub::u8(200)}, "UInt8Type:200"}, ValueCase{"int16", {Sub::i16(-300)}, "Int16Type:-300"},
        ValueCase{"uint16", {Sub::u16(65535)}, "UInt16Type:65535"},
        ValueCase{"int32", {Sub::i32(-70000)}, "Int32Type:-70000"},
        ValueCase{"uint32", {Sub::u32(4000000000u)}, "UInt32Type:4000000000"},
        ValueCase{"int64", {Sub::i64(-1)}, "Int64Type:-1"},
        ValueCase{"uint64", {Sub::u64(UINT64_MAX)}, "UInt64Type:18446744073709551615"},
        ValueCase{"real32", {Sub::f32(1.5f)}, "Real32Type:1.5"},
        ValueCase{"real64", {Sub::f64(-2.25)}, "Real64Type:-2.25"},
        ValueCase{"bool_false", {Sub::boolean(0)}, "BoolType:false"},
        ValueCase{"bool_true", {Sub::boolean(1)}, "BoolType:true"},
        ValueCase{"bool_two_is_int32", {Sub::boolean(2)}, "Int32Type:2"},
        ValueCase{"bool_all_ones_is_minus_one", {Sub::boolean(0xFFFFFFFF)}, "Int32Type:-1"},
        ValueCase{"binary", {Sub::binary({1, 2, 3})}, "BinaryType:010203"},
        ValueCase{"binary_empty", {Sub::binary({})}, "BinaryType:"},
        ValueCase{"guid",
                  {Sub::guid({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})},
                  "GuidType:000102030405060708090a0b0c0d0e0f"},
        ValueCase{"sizet_4_is_hex32", {Sub::raw(vt::SizeT, raw({0x78, 0x56, 0x34, 0x12}))}, "HexInt32Type:0x12345678"},
        ValueCase{"sizet_8_is_hex64",
                  {Sub::raw(vt::SizeT, Bytes().u64(0x1122334455667788).data())},
                  "HexInt64Type:0x1122334455667788"},
        ValueCase{"sizet_2_fails", {Sub::raw(vt::SizeT, raw({1, 2}))}, "error: UnimplementedValue{SizeT at 33}"},
        ValueCase{"filetime", {Sub::filetime(132000000000000000)}, "FileTimeType:132000000000000000"},
        ValueCase{"systime", {Sub::systime({2024, 1, 3, 2, 4, 5, 6, 7})}, "SysTimeType:2024-1-2(3) 4:5:6.7"},
        ValueCase{"sid", {Sub::sid(1, 5, {18})}, "SidType:010100000000000512000000"},
        ValueCase{"sid_without_sub_authorities", {Sub::sid(1, 1, {})}, "SidType:0100000000000001"},
        ValueCase{"hex32", {Sub::hex32(0xBEEF)}, "HexInt32Type:0xbeef"},
        ValueCase{"hex64", {Sub::hex64(0xDEADBEEFCAFE)}, "HexInt64Type:0xdeadbeefcafe"},
        ValueCase{"binxml", {Sub::binxml({0x0F, 1, 1, 0, 0x00})}, "BinXmlType:0f01010000"},
        ValueCase{"evt_handle_fails", {Sub::raw(vt::EvtHandle, {})}, "error: UnimplementedValue{EvtHandle at 33}"},
        ValueCase{"evt_xml_fails", {Sub::raw(vt::EvtXml, {})}, "error: UnimplementedValue{EvtXmlType at 33}"},
        ValueCase{"several_in_order",
                  {Sub::u8(1), Sub::string("x"), Sub::boolean(1)},
                  "UInt8Type:1 | StringType\"x\"(2B,1c) | BoolType:true"}),
    [](const auto& info) { return std::string(info.param.name); });

// An array payload is read in steps of the element size, and a size that is not a multiple of it
// fails. String arrays split on NUL: a last unterminated string is kept, leading or doubled NULs
// give empty strings, and an odd trailing byte is dropped. Sid arrays are read one sid after
// another. A sid needing 16 bytes under a declared size of 12 fails at 37, where the first value
// starts when there are two descriptors.
INSTANTIATE_TEST_SUITE_P(
    Arrays, ReadValues,
    ::testing::Values(
        ValueCase{"int8", {Sub::raw(0x83, raw({0xFF, 2}))}, "Int8ArrayType[-1,2]"},
        ValueCase{"uint8", {Sub::raw(0x84, raw({255, 0}))}, "UInt8ArrayType[255,0]"},
        ValueCase{"int16", {Sub::raw(0x85, u16s({0xFFFE, 7}))}, "Int16ArrayType[-2,7]"},
        ValueCase{"uint16", {Sub::raw(0x86, u16s({1, 2}))}, "UInt16ArrayType[1,2]"},
        ValueCase{"int32", {Sub::raw(0x87, Bytes().i32(-9).i32(9).data())}, "Int32ArrayType[-9,9]"},
        ValueCase{"uint32", {Sub::raw(0x88, Bytes().u32(4000000000u).data())}, "UInt32ArrayType[4000000000]"},
        ValueCase{"int64", {Sub::raw(0x89, Bytes().i64(-3).data())}, "Int64ArrayType[-3]"},
        ValueCase{"uint64", {Sub::raw(0x8A, Bytes().u64(5).u64(6).data())}, "UInt64ArrayType[5,6]"},
        ValueCase{"real32", {Sub::raw(0x8B, Bytes().f32(0.5f).data())}, "Real32ArrayType[0.5]"},
        ValueCase{"real64", {Sub::raw(0x8C, Bytes().f64(-1.25).data())}, "Real64ArrayType[-1.25]"},
        ValueCase{"bool", {Sub::raw(0x8D, Bytes().u32(0).u32(1).u32(1).data())}, "BoolArrayType[false,true,true]"},
        ValueCase{"bool_with_two_is_int32", {Sub::raw(0x8D, Bytes().u32(0).u32(2).data())}, "Int32ArrayType[0,2]"},
        ValueCase{"guid",
                  {Sub::raw(0x8F, std::vector<uint8_t>(16, 0xAB))},
                  "GuidArrayType[abababababababababababababababab]"},
        ValueCase{"filetime", {Sub::raw(0x91, Bytes().u64(7).data())}, "FileTimeArrayType[7]"},
        ValueCase{"systime",
                  {Sub::raw(0x92, Bytes().units({2020, 2, 6, 29, 1, 2, 3, 999}).data())},
                  "SysTimeArrayType[2020-2-29.999]"},
        ValueCase{"hex32", {Sub::raw(0x94, Bytes().u32(16).data())}, "HexInt32ArrayType[16]"},
        ValueCase{"hex64", {Sub::raw(0x95, Bytes().u64(17).data())}, "HexInt64ArrayType[17]"},
        ValueCase{"empty_uint32", {Sub::raw(0x88, {})}, "UInt32ArrayType[]"},
        ValueCase{"misaligned_uint32",
                  {Sub::raw(0x88, raw({1, 2, 3, 4, 5, 6}))},
                  "error: IoFailure{invalid data: u32_array: misaligned sized array (size_bytes=6, elem_bytes=4) at "
                  "offset 33}"},
        ValueCase{"misaligned_systime",
                  {Sub::raw(0x92, std::vector<uint8_t>(20, 0))},
                  "error: IoFailure{invalid data: systime_array: misaligned sized array (size_bytes=20, elem_bytes=16) "
                  "at offset 33}"},
        ValueCase{"binary_array_fails", {Sub::raw(0x8E, raw({1}))}, "error: UnimplementedValue{BinaryArrayType at 33}"},
        ValueCase{"sizet_array_fails", {Sub::raw(0x90, raw({1}))}, "error: UnimplementedValue{SizeTArrayType at 33}"},
        ValueCase{"strings_terminated",
                  {Sub::raw(0x81, u16s({'a', 0, 'b', 0}))},
                  "StringArrayType[\"a\"(2B,1c),\"b\"(2B,1c)]"},
        ValueCase{"strings_unterminated",
                  {Sub::raw(0x81, u16s({'a', 0, 'b'}))},
                  "StringArrayType[\"a\"(2B,1c),\"b\"(2B,1c)]"},
        ValueCase{
            "strings_double_nul", {Sub::raw(0x81, u16s({'a', 0, 0}))}, "StringArrayType[\"a\"(2B,1c),\"\"(0B,0c)]"},
        ValueCase{"strings_leading_nul",
                  {Sub::raw(0x81, u16s({0, 'b', 'c', 0}))},
                  "StringArrayType[\"\"(0B,0c),\"bc\"(4B,2c)]"},
        ValueCase{"strings_single_nul", {Sub::raw(0x81, u16s({0}))}, "StringArrayType[\"\"(0B,0c)]"},
        ValueCase{"strings_empty", {Sub::raw(0x81, {})}, "StringArrayType[]"},
        ValueCase{"strings_odd_byte_belongs_to_no_string",
                  {Sub::raw(0x81, raw({'a', 0, 0, 0, 'z'}))},
                  "StringArrayType[\"a\"(2B,1c)]"},
        ValueCase{"strings_three",
                  {Sub::string_array({"one", "two", "three"})},
                  "StringArrayType[\"one\"(6B,3c),\"two\"(6B,3c),\"three\"(10B,5c)]"},
        ValueCase{"ansi_terminated", {Sub::raw(0x82, raw({'a', 0, 'b', 0}))}, "AnsiStringArrayType[\"a\",\"b\"]"},
        ValueCase{"ansi_unterminated", {Sub::raw(0x82, raw({'a', 0, 'b'}))}, "AnsiStringArrayType[\"a\",\"b\"]"},
        ValueCase{
            "ansi_empty_middle", {Sub::raw(0x82, raw({'a', 0, 0, 'b', 0}))}, "AnsiStringArrayType[\"a\",\"\",\"b\"]"},
        ValueCase{"ansi_single_nul", {Sub::raw(0x82, raw({0}))}, "AnsiStringArrayType[\"\"]"},
        ValueCase{"ansi_empty", {Sub::raw(0x82, {})}, "AnsiStringArrayType[]"},
        ValueCase{"ansi_decoded",
                  {Sub::raw(0x82, raw({0xE9, 0, 0x99}))},
                  "AnsiStringArrayType[\"\xC3\xA9\",\"\xE2\x84\xA2\"]"},
        ValueCase{"sids",
                  {Sub::raw(0x93, Bytes().raw(Sub::sid(1, 5, {18}).bytes).raw(Sub::sid(1, 5, {}).bytes).data())},
                  "SidArrayType[010100000000000512000000,0100000000000005]"},
        ValueCase{"sids_empty", {Sub::raw(0x93, {})}, "SidArrayType[]"},
        ValueCase{"sid_longer_than_size",
                  {Sub::raw(0x93, Sub::sid(1, 5, {18, 19}).bytes, uint16_t{12}), Sub::u8(0)},
                  "error: ShortRead{pos=37 need=16 have=12 \"template value\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

// When the declared size and the value disagree, a larger size skips its extra bytes before the
// next value and a smaller one fails. A size of 0 gives NullType whatever the type code, and the
// next value starts at the same position. A UTF-16 string needs an even size.
INSTANTIATE_TEST_SUITE_P(
    SizeReconciliation, ReadValues,
    ::testing::Values(ValueCase{"larger_size_skips_the_rest",
                                {Sub::raw(vt::UInt16, raw({5, 0, 9, 9})), Sub::u8(7)},
                                "UInt16Type:5 | UInt8Type:7"},
                      ValueCase{"smaller_size_fails",
                                {Sub::raw(vt::UInt16, raw({5, 0}), uint16_t{1}), Sub::u8(0)},
                                "error: ShortRead{pos=37 need=2 have=1 \"template value\"}"},
                      ValueCase{"zero_size_is_null_and_next_starts_here",
                                {Sub::raw(vt::UInt16, {}), Sub::u32(0x0A0B0C0D)},
                                "NullType | UInt32Type:168496141"},
                      ValueCase{"zero_size_sid_is_null",
                                {Sub::raw(vt::Sid, {}), Sub::sid(1, 5, {})},
                                "NullType | SidType:0100000000000005"},
                      ValueCase{"string_odd_size_fails",
                                {Sub::raw(vt::String, raw({'a', 0, 'b', 0, 'c'}))},
                                "error: IoFailure{invalid data: sized utf-16 string at offset 33: invalid data}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures at the end of the chunk data: the value is the last thing in the buffer.
TEST(ReadTemplateInstance, ValuesStopOnlyAtTheChunkEnd) {
  struct Case {
    std::vector<Sub> values;
    std::string expected;
  };
  // Each value is the last thing in the buffer, which ends at 33 plus the bytes written, so any
  // read past that fails; e.g. a UInt8 of declared size 10 with 1 byte ends the buffer at 34 while
  // its size reaches 43.
  const Case cases[] = {
      {{Sub::u8(9)}, "UInt8Type:9"},  // control: the value fits
      {{Sub::raw(vt::UInt32, {}, uint16_t{0})}, "error: ShortRead{pos=33 need=4 have=0 \"u32\"}"},
      {{Sub::raw(vt::UInt8, raw({1}), uint16_t{10})}, "error: OutOfRange{pos=43 len=34 \"Broken record\"}"},
      {{Sub::raw(vt::Null, {}, uint16_t{5})}, "error: OutOfRange{pos=38 len=33 \"NullType Descriptor\"}"},
      {{Sub::raw(0x88, raw({1, 2, 3, 4}), uint16_t{8})}, "error: ShortRead{pos=33 need=8 have=4 \"u32_array\"}"},
      {{Sub::raw(0x81, raw({'a', 0}), uint16_t{4})}, "error: ShortRead{pos=33 need=4 have=2 \"string_array\"}"},
      {{Sub::raw(0x82, raw({'a'}), uint16_t{2})}, "error: ShortRead{pos=33 need=2 have=1 \"ansi_string_array\"}"},
      {{Sub::raw(vt::String, raw({'a', 0}), uint16_t{4})}, "error: ShortRead{pos=33 need=4 have=2 \"<string_value>\"}"},
      {{Sub::raw(vt::AnsiString, raw({'a'}), uint16_t{3})},
       "error: ShortRead{pos=33 need=3 have=1 \"<ansi_string_value>\"}"},
      {{Sub::raw(vt::Binary, raw({1}), uint16_t{2})}, "error: ShortRead{pos=33 need=2 have=1 \"binary\"}"},
      {{Sub::raw(vt::BinXml, raw({1}), uint16_t{2})}, "error: ShortRead{pos=33 need=2 have=1 \"binxml_payload\"}"},
      {{Sub::raw(vt::Guid, raw({1}))}, "error: ShortRead{pos=33 need=16 have=1 \"guid\"}"},
      {{Sub::raw(vt::SizeT, raw({1}), uint16_t{4})}, "error: ShortRead{pos=33 need=4 have=1 \"sizet32\"}"},
      {{Sub::raw(vt::SizeT, raw({1}), uint16_t{8})}, "error: ShortRead{pos=33 need=8 have=1 \"sizet64\"}"},
      {{Sub::raw(vt::Bool, raw({1}))}, "error: ShortRead{pos=33 need=4 have=1 \"bool\"}"},
      {{Sub::raw(vt::SysTime, raw({1}))}, "error: ShortRead{pos=33 need=16 have=1 \"systime\"}"},
      {{Sub::raw(vt::Sid, raw({1, 2, 0, 0, 0, 0, 0, 0, 9}))}, "error: ShortRead{pos=33 need=16 have=9 \"sid\"}"},
      {{Sub::raw(vt::Real64, raw({1}))}, "error: ShortRead{pos=33 need=8 have=1 \"f64\"}"},
      {{Sub::raw(vt::Int16, raw({1}))}, "error: ShortRead{pos=33 need=2 have=1 \"i16\"}"},
      {{Sub::raw(vt::HexInt64, raw({1}))}, "error: ShortRead{pos=33 need=8 have=1 \"hex64\"}"},
  };
  // A fresh arena per case keeps one case's allocations apart from the next.
  for (const Case& c : cases) {
    BumpArena arena;
    EXPECT_EQ(read_instance(template_instance_body(kElsewhere, c.values), arena).text, c.expected) << c.expected;
  }
}

TEST(ReadTemplateInstance, HeaderFieldsAndTruncation) {
  BumpArena arena;
  // The template id and the non-inline definition offset come back as written, and no guid is read
  // because no definition header sits inline.
  std::vector<uint8_t> full = template_instance_body(kElsewhere, {Sub::u8(1)}, /*template_id=*/77);
  InstanceRead read = read_instance(full, arena);
  EXPECT_EQ(read.template_id, 77u);
  EXPECT_EQ(read.definition_offset, kElsewhere);
  EXPECT_FALSE(read.guid.has_value());

  // Cut after n bytes: the first field that does not fit names the failure.
  const std::pair<size_t, std::string> cuts[] = {
      {full.size(), "UInt8Type:1"},  // control: nothing cut
      {0, "error: ShortRead{pos=16 need=1 have=0 \"u8\"}"},   {1, "error: ShortRead{pos=17 need=4 have=0 \"u32\"}"},
      {7, "error: ShortRead{pos=21 need=4 have=2 \"u32\"}"},  {9, "error: ShortRead{pos=25 need=4 have=0 \"u32\"}"},
      {13, "error: ShortRead{pos=29 need=2 have=0 \"u16\"}"}, {15, "error: ShortRead{pos=31 need=1 have=0 \"u8\"}"},
      {16, "error: ShortRead{pos=32 need=1 have=0 \"u8\"}"},  {17, "error: ShortRead{pos=33 need=1 have=0 \"u8\"}"},
  };
  // The cuts trace the header: the leading byte at 16, the template id at 17 (7 bytes keep 2 of
  // the offset at 21), the count at 25, then the descriptor's 2-byte size at 29, single bytes at
  // 31 and 32, and the value at 33.
  for (const auto& [length, expected] : cuts) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + length);
    EXPECT_EQ(read_instance(cut, arena).text, expected) << length;
  }
}

// The first byte is stepped over without a check, so any value there reads the same.
TEST(ReadTemplateInstance, LeadingByteIsNotExamined) {
  BumpArena arena;
  std::vector<uint8_t> body = template_instance_body(kElsewhere, {Sub::u16(3)});
  body[0] = 0xA7;
  EXPECT_EQ(read_instance(body, arena).text, "UInt16Type:3");
}

TEST(ReadTemplateInstance, ZeroCountGivesNoValues) {
  BumpArena arena;
  std::vector<uint8_t> body = template_instance_body(kElsewhere, {});
  body.push_back(0x55);  // not part of the instance
  InstanceRead read = read_instance(body, arena);
  EXPECT_EQ(read.text, "");
  // end is just past the 13 header bytes (leading byte, id, offset and count), so the extra byte
  // stays unread.
  EXPECT_EQ(read.end, 16u + 13u);
}

// The body at chunk offset 16; the definition offset field ends at 25.
std::vector<uint8_t> inline_instance(uint32_t data_size, const std::vector<uint8_t>& def_body,
                                     const std::vector<Sub>& values) {
  // Leading byte, template id 9, and a definition offset of 25, the position right after that
  // field, which makes the definition inline; then the definition header: next offset, guid bytes
  // 0xA0 to 0xAF and the data size.
  Bytes b;
  b.u8(1).u32(9).u32(25).u32(0xCAFE);
  for (uint8_t i = 0; i < 16; ++i) b.u8(uint8_t(0xA0 + i));
  // data_size is written as given, so a test can make it disagree with def_body's length.
  b.u32(data_size).raw(def_body);
  // Builds an ordinary instance and keeps it from byte 9 on, past its leading byte, id and offset
  // (1 + 4 + 4).
  std::vector<uint8_t> tail = template_instance_body(0, values);
  b.raw(std::vector<uint8_t>(tail.begin() + 9, tail.end()));  // count, descriptors, values
  return b.data();
}

TEST(ReadTemplateInstance, InlineDefinitionIsSteppedOver) {
  BumpArena arena;
  // A three-byte definition body, so the reader must step over the 24-byte header and 3 bytes to
  // reach the count.
  std::vector<uint8_t> body = inline_instance(3, {token::kFragmentHeader, 1, 1}, {Sub::u16(42)});
  InstanceRead read = read_instance(body, arena);
  EXPECT_EQ(read.text, "UInt16Type:42");
  EXPECT_EQ(read.definition_offset, 25u);
  // The guid comes from the inline header; its first and last bytes are checked.
  ASSERT_TRUE(read.guid.has_value());
  EXPECT_EQ((*read.guid)[0], 0xA0);
  EXPECT_EQ((*read.guid)[15], 0xAF);
  EXPECT_EQ(read.end, 16 + body.size());
}

TEST(ReadTemplateInstance, InlineDefinitionFailures) {
  BumpArena arena;
  // A complete instance with an inline definition and no values, cut below for the truncation
  // checks.
  std::vector<uint8_t> body = inline_instance(3, {token::kFragmentHeader, 1, 1}, {});
  // A body size reaching past the chunk data: 25 + 24 + size.
  std::vector<uint8_t> too_long = inline_instance(100, {token::kFragmentHeader, 1, 1}, {});
  // The buffer ends at 16 + 40 = 56: 9 leading bytes, 24 definition header bytes, 3 body bytes and
  // the 4-byte count.
  EXPECT_EQ(read_instance(too_long, arena).text, "error: OutOfRange{pos=149 len=56 \"Skip cached template\"}");
  // Cuts inside the inline header: 11 bytes keep 2 of the next offset at 25, 20 keep 7 guid bytes
  // from 29, and 30 keep 1 byte of the data size at 45.
  const std::pair<size_t, std::string> cuts[] = {
      {body.size(), ""},  // control: nothing cut, no values
      {11, "error: ShortRead{pos=25 need=4 have=2 \"next_template_offset\"}"},
      {20, "error: ShortRead{pos=29 need=16 have=7 \"template_guid\"}"},
      {30, "error: ShortRead{pos=45 need=4 have=1 \"template_data_size\"}"},
  };
  for (const auto& [length, expected] : cuts) {
    EXPECT_EQ(read_instance(std::vector<uint8_t>(body.begin(), body.begin() + length), arena).text, expected);
  }
  // One offset further is not inline: the count follows the definition offset at once.
  std::vector<uint8_t> not_inline = template_instance_body(26, {Sub::u8(5)});
  EXPECT_EQ(read_instance(not_inline, arena).text, "UInt8Type:5");
}

// All descriptors are read and their type codes checked before any value is decoded.
TEST(ReadTemplateInstance, DescriptorsAreAllCheckedBeforeAnyValue) {
  BumpArena arena;
  // The first value would fail (odd string size); the invalid code of the last descriptor wins.
  std::vector<uint8_t> body =
      template_instance_body(kElsewhere, {Sub::raw(vt::String, raw({1, 2, 3})), Sub::raw(0x16, raw({1}))});
  // 36 is just past descriptor 1's type byte at 35; descriptors are 4 bytes each starting at 29.
  EXPECT_EQ(read_instance(body, arena).text, "error: InvalidValueType{0x16 at 36}");
  // Each code is refused at 32, just past the single descriptor's type byte.
  for (uint8_t code : {0x16, 0x1F, 0x22, 0x24, 0x80, 0x96, 0xA1, 0xFF}) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "error: InvalidValueType{0x%02x at 32}", code);
    EXPECT_EQ(read_instance(template_instance_body(kElsewhere, {Sub::raw(code, {})}), arena).text, expected);
  }
}

TEST(ReadTemplateInstance, CountLargerThanTheDataFailsWhileReadingDescriptors) {
  BumpArena arena;
  std::vector<uint8_t> body = template_instance_body(kElsewhere, {Sub::u8(1), Sub::u8(2)});
  body[9] = 0xFF;  // count 0x00FFFFFF: descriptors run off the data long before any value
  body[10] = 0xFF;
  body[11] = 0xFF;
  // Descriptors 0 and 1 exist; then the two value bytes are read as a third descriptor's size.
  EXPECT_EQ(read_instance(body, arena).text, "error: ShortRead{pos=39 need=1 have=0 \"u8\"}");
  std::vector<uint8_t> bad_code = body;
  bad_code[15] = 0x30;  // the invalid code of descriptor 0 is met on the slow path too
  EXPECT_EQ(read_instance(bad_code, arena).text, "error: InvalidValueType{0x30 at 32}");
}

// Calls read_template_instance directly with a cursor starting at 16, to see where each decoded
// payload points.
TEST(ReadTemplateInstance, PayloadPlacement) {
  BumpArena arena;
  std::vector<uint8_t> data(16, 0);
  const std::vector<Sub> values = {Sub::raw(0x84, raw({1, 2, 3})), Sub::raw(0x85, u16s({7, 8})), Sub::ansi("plain"),
                                   Sub::ansi("r\xE9sum\xE9"), Sub::string("s")};
  std::vector<uint8_t> body = template_instance_body(kElsewhere, values);
  data.insert(data.end(), body.begin(), body.end());
  ByteCursor cursor(data.data(), data.size(), 16);
  Result<TemplateInstance> read = read_template_instance(cursor, AnsiCodePage::Windows1252, arena);
  ASSERT_TRUE(read.ok());
  const std::vector<BinXmlValue>& v = read->values;
  ASSERT_EQ(v.size(), 5u);
  // Values follow 13 header bytes and five 4-byte descriptors.
  const uint8_t* values_start = data.data() + 16 + 13 + 5 * 4;
  auto in_data = [&](const void* p) {
    auto b = static_cast<const uint8_t*>(p);
    return b >= data.data() && b < data.data() + data.size();
  };
  EXPECT_EQ(v[0].array.ptr, values_start);  // bytes stay in the chunk
  EXPECT_FALSE(in_data(v[1].array.ptr));    // other numbers are copied, aligned
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v[1].array.ptr) % alignof(int16_t), 0u);
  EXPECT_EQ(static_cast<const int16_t*>(v[1].array.ptr)[1], 8);
  EXPECT_EQ(static_cast<const void*>(v[2].ansi.data), values_start + 3 + 4);  // ASCII used in place
  EXPECT_FALSE(in_data(v[3].ansi.data));                                      // rewritten into the arena
  EXPECT_EQ(v[3].ansi.view(), "r\xC3\xA9sum\xC3\xA9");
  // The UTF-16 string is used in place, after 3 + 4 + 5 + 6 bytes of earlier values, where the
  // second ANSI string is 6 bytes in Windows-1252.
  EXPECT_EQ(v[4].str.bytes, values_start + 3 + 4 + 5 + 6);
}

// Checks both the text and where it lives: unchanged ASCII is returned in place, while any NUL
// removal or conversion yields new storage.
TEST(DecodeAnsiString, RemovesNulsAndKeepsAsciiInPlace) {
  BumpArena arena;
  struct Case {
    std::string bytes;
    std::string expected;
    bool in_place;
  };
  // 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no Windows-1252 character and come out as the C1 code
  // points of the same value.
  const Case cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {std::string("a\0b", 3), "ab", false},
      {std::string("\0", 1), "", false},
      {std::string("x\0\0", 3), "x", false},
      {std::string("\xE9\0\x80", 3), "\xC3\xA9\xE2\x82\xAC", false},
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D", false},
  };
  for (const Case& c : cases) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
    Result<Utf8Ref> text = decode_ansi_string(AnsiCodePage::Windows1252, bytes, c.bytes.size(), arena);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->view(), c.expected);
    // Empty input is skipped here, since its data pointer says nothing about placement.
    if (c.in_place && !c.bytes.empty()) {
      EXPECT_EQ(static_cast<const void*>(text->data), c.bytes.data());
    }
    if (!c.in_place) {
      EXPECT_NE(static_cast<const void*>(text->data), c.bytes.data());
    }
  }
  // The code page also has a printable name.
  EXPECT_STREQ(codepage_name(AnsiCodePage::Windows1252), "windows-1252");
}

}  // namespace
}  // namespace quillmoor::testing

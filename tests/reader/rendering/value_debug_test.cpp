/*
 * Checks debug_binxml_value, which writes a value's type name and, where the value has a payload,
 * shows that payload in parentheses. It also checks that render_value reports the same name when
 * an array type has no text form. Some names differ from the enumerator: EvtXmlType shows as
 * "EvtXml" and EvtHandleArray as "EvtArrayHandle".
 */
#include <gtest/gtest.h>

#include "reader/rendering/text_escape.h"
#include "reader/rendering/value_debug.h"
#include "reader/rendering/value_render.h"
#include "tests/support/binxml_values.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

using T = BinXmlValueType;

TEST(DebugValue, VariantsWithoutPayloadAreTheBareName) {
  const std::pair<T, const char*> cases[] = {
      {T::NullType, "NullType"},
      {T::EvtHandle, "EvtHandle"},
      {T::EvtXmlType, "EvtXml"},
      {T::BinaryArrayType, "BinaryArrayType"},
      {T::SizeTArrayType, "SizeTArrayType"},
      {T::EvtHandleArray, "EvtArrayHandle"},
      {T::BinXmlArrayType, "BinXmlArrayType"},
      {T::EvtXmlArrayType, "EvtXmlArrayType"},
  };
  for (const auto& [type, text] : cases) EXPECT_EQ(debug_binxml_value(BinXmlValue::of_type(type)), text);
}

TEST(DebugValue, ScalarPayloads) {
  ByteStore s;
  // Byte payloads list their bytes in decimal, UTF-16 strings show their raw bytes and character
  // count, ANSI strings are quoted with inner quotes escaped, and time values print their fields
  // by name. The last systime argument, 3, shows up as day_of_week.
  const std::pair<BinXmlValue, std::string> cases[] = {
      {u_value(T::UInt8Type, 5), "UInt8Type(5)"},
      {i_value(T::Int32Type, -3), "Int32Type(-3)"},
      {u_value(T::SizeTType, 7), "SizeTType(7)"},
      {u_value(T::HexInt64Type, 255), "HexInt64Type(255)"},
      {real64(1.5), "Real64Type(1.5)"},
      {boolean(true), "BoolType(true)"},
      {s.binary({1, 2, 255}), "BinaryType([1, 2, 255])"},
      {s.binary({}), "BinaryType([])"},
      {s.guid({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
       "GuidType([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15])"},
      {s.string("A"), "StringType(Utf16LeSlice { bytes: [65, 0], num_chars: 1 })"},
      {s.ansi("a\"b"), "AnsiStringType(\"a\\\"b\")"},
      {filetime(42), "FileTimeType(FileTime(42))"},
      {systime(2019, 5, 1, 10, 20, 30, 123, 3),
       "SysTimeType(SysTime { year: 2019, month: 5, day_of_week: 3, day: 1, hour: 10, minute: 20, second: 30, "
       "milliseconds: 123 })"},
      {s.sid({1, 0, 0, 0, 0, 0, 0, 5}), "SidType(SidRef { bytes: [1, 0, 0, 0, 0, 0, 0, 5] })"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(debug_binxml_value(value), text);
}

TEST(DebugValue, ArrayPayloadsListTheirElements) {
  ByteStore s;
  // Array elements are listed in the style of their scalar, with booleans as true or false.
  EXPECT_EQ(debug_binxml_value(s.array_value(T::UInt16ArrayType, std::vector<uint16_t>{1, 2})), "UInt16ArrayType([1, 2])");
  EXPECT_EQ(debug_binxml_value(s.array_value(T::Int8ArrayType, std::vector<int8_t>{-1})), "Int8ArrayType([-1])");
  EXPECT_EQ(debug_binxml_value(s.array_value(T::BoolArrayType, std::vector<uint8_t>{1, 0})),
            "BoolArrayType([true, false])");
  EXPECT_EQ(debug_binxml_value(s.array_value(T::FileTimeArrayType, std::vector<uint64_t>{9})),
            "FileTimeArrayType([FileTime(9)])");
  EXPECT_EQ(debug_binxml_value(s.array_value(T::StringArrayType, std::vector<Utf16LeSlice>{s.utf16("a")})),
            "StringArrayType([Utf16LeSlice { bytes: [97, 0], num_chars: 1 }])");
  // A value built with of_type alone has no elements and shows "[]".
  EXPECT_EQ(debug_binxml_value(BinXmlValue::of_type(T::UInt32ArrayType)), "UInt32ArrayType([])");
}

TEST(DebugValue, ArraysWithoutTextFailTheRecordWithTheirName) {
  std::string scratch, out;
  // A failing render leaves out empty and puts the type's debug name into the status text.
  RenderStatus s = render_value(scratch, out, BinXmlValue::of_type(T::SizeTArrayType), kEscapeJson);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.text(), "value formatting for SizeTArrayType");
  s = render_value(scratch, out, BinXmlValue::of_type(T::EvtHandleArray), kEscapeJson);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.text(), "value formatting for EvtArrayHandle");
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace quillmoor::testing

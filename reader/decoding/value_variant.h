// The 49 BinXML value types, their on-disk codes, the BinXmlValue payloads and the
// reader of value tokens with the string and SID readers it shares with substitutions.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/unicode.h"
#include "quillmoor/evtx_error.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::internal {

enum class BinXmlValueType : uint8_t {
  NullType = 0, StringType, AnsiStringType, Int8Type, UInt8Type, Int16Type, UInt16Type, Int32Type,
  UInt32Type, Int64Type, UInt64Type, Real32Type, Real64Type, BoolType, BinaryType, GuidType, SizeTType,
  FileTimeType, SysTimeType, SidType, HexInt32Type, HexInt64Type, EvtHandle, BinXmlType,
  EvtXmlType,  // 24; the value variant is called EvtXml
  StringArrayType, AnsiStringArrayType, Int8ArrayType, UInt8ArrayType, Int16ArrayType, UInt16ArrayType,
  Int32ArrayType, UInt32ArrayType, Int64ArrayType, UInt64ArrayType, Real32ArrayType, Real64ArrayType,
  BoolArrayType, BinaryArrayType, GuidArrayType, SizeTArrayType, FileTimeArrayType, SysTimeArrayType,
  SidArrayType, HexInt32ArrayType, HexInt64ArrayType,
  EvtHandleArray,  // 46; the value variant is called EvtArrayHandle
  BinXmlArrayType, EvtXmlArrayType,
};
inline constexpr int kValueTypeCount = 49;
inline constexpr uint8_t kInvalidTypeIndex = 0xFF;

// On-disk code → type index. Codes 0x00-0x15 are their own index; array codes are their
// element code with bit 0x80, and their indices run on from 25.
constexpr std::array<uint8_t, 256> make_code_table() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalidTypeIndex;
  for (uint8_t code = 0x00; code <= 0x15; ++code) table[code] = code;
  table[0x20] = static_cast<uint8_t>(BinXmlValueType::EvtHandle);
  table[0x21] = static_cast<uint8_t>(BinXmlValueType::BinXmlType);
  table[0x23] = static_cast<uint8_t>(BinXmlValueType::EvtXmlType);
  for (int code = 0x81; code <= 0x95; ++code) {
    table[code] = static_cast<uint8_t>(static_cast<int>(BinXmlValueType::StringArrayType) + (code - 0x81));
  }
  return table;
}
inline constexpr std::array<uint8_t, 256> kCodeToIndex = make_code_table();

// Index of the type named by an on-disk code, or kInvalidTypeIndex.
inline uint8_t value_type_index_of_code(uint8_t code) { return kCodeToIndex[code]; }
inline bool is_valid_value_type_code(uint8_t code) { return value_type_index_of_code(code) != kInvalidTypeIndex; }
// The type's own name ("NullType" … "EvtXmlArrayType"; index 24 "EvtXmlType", 46 "EvtHandleArray").
std::string_view value_type_name(BinXmlValueType type);
// The BinXmlValue variant name (as the type name, except "EvtXml" and "EvtArrayHandle").
std::string_view value_variant_name(BinXmlValueType type);
// Whether the type is one of StringArrayType … HexInt64ArrayType other than BinaryArrayType and
// SizeTArrayType (arrays that expand into elements and that the renderer can write).
bool is_expandable_array_type(BinXmlValueType type);

// UTF-16LE text in the chunk data: the text is the first min(2 × num_chars, byte_len) bytes.
struct Utf16LeSlice {
  const uint8_t* bytes = nullptr;
  uint64_t byte_len = 0;
  uint64_t num_chars = 0;  // units before the first NUL unit, or all units
};

struct SysTime {
  uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};

struct SidRef {
  const uint8_t* bytes;
  uint64_t len;  // 8 + 4 × sub-authority count
};

// A typed value. Small and copyable; it refers to data, it does not own it.
struct BinXmlValue {
  BinXmlValueType type = BinXmlValueType::NullType;
  union {
    int64_t i;         // Int8Type … Int64Type (sign-extended)
    uint64_t u;        // UInt8Type … UInt64Type, SizeTType, HexInt32Type, HexInt64Type, FileTimeType
    float f32;         // Real32Type
    double f64;        // Real64Type
    bool b;            // BoolType
    struct {
      const uint8_t* ptr;
      uint64_t len;
    } bytes;           // BinaryType, BinXmlType, GuidType (16 bytes), SidType
    Utf16LeSlice str;  // StringType
    Utf8Ref ansi;      // AnsiStringType
    SysTime systime;   // SysTimeType
    struct {
      const void* ptr;  // element array: Utf16LeSlice, Utf8Ref, SidRef, SysTime, 16-byte GUIDs,
                        // bool, or the numeric element type (aligned, except UInt8ArrayType bytes)
      uint64_t count;
    } array;           // every array type with elements
  };

  BinXmlValue() : str{} {}  // the widest payload: every byte of the union starts zero
  static BinXmlValue null() { return BinXmlValue(); }
  static BinXmlValue of_type(BinXmlValueType t) {
    BinXmlValue v;
    v.type = t;
    return v;
  }
};

// Element i of a value's element array (array.ptr), copied out rather than read through a
// T pointer: not every element array is aligned for T.
template <class T>
inline T load_element(const void* base, uint64_t i) {
  T out;
  std::memcpy(&out, static_cast<const uint8_t*>(base) + i * sizeof(T), sizeof(T));
  return out;
}

// A read past the cursor fails with ShortRead naming the field below (or, once the cursor's
// work meter is spent, with the work allowance's RecordModel), as every cursor read does.
// Reads a value token's type byte and payload. Fails with InvalidValueType for a type byte that
// names no value type, UnimplementedValue for AnsiString, SizeT, binary data, handles, EvtXml
// and arrays (which only substitutions hold), and ShortRead for the type byte ("u8") or a
// payload that runs past the cursor.
Result<BinXmlValue> read_value_token(ByteCursor& cursor);
// u16 unit count, then that many UTF-16LE units. Fails with ShortRead "<string_value>".
Result<Utf16LeSlice> read_counted_utf16_string(ByteCursor& cursor);
// n UTF-16LE units; n = 0 reads nothing. Fails with ShortRead "<string_value>".
Result<Utf16LeSlice> read_utf16_string_value(ByteCursor& cursor, uint64_t n);
// revision, count n, 6-byte authority, n u32 sub-authorities. Fails with ShortRead "sid".
Result<SidRef> read_sid(ByteCursor& cursor);
// Units before the first NUL unit among the n units at p.
uint64_t count_units_before_nul(const uint8_t* p, uint64_t n);

// Whether a value of the type carries a payload; null, handles, EvtXml and the arrays without
// elements of their own carry none.
inline bool has_payload(BinXmlValueType type) {
  switch (type) {
    case BinXmlValueType::NullType:
    case BinXmlValueType::EvtHandle:
    case BinXmlValueType::EvtXmlType:
    case BinXmlValueType::BinaryArrayType:
    case BinXmlValueType::SizeTArrayType:
    case BinXmlValueType::EvtHandleArray:
    case BinXmlValueType::BinXmlArrayType:
    case BinXmlValueType::EvtXmlArrayType:
      return false;
    default:
      return true;
  }
}

// Width and field name of a type's fixed-width payload, the same in value tokens and in
// substitution values; width 0 for every type sized otherwise.
struct FixedPayload {
  uint8_t width;
  const char* field;
};
constexpr std::array<FixedPayload, kValueTypeCount> make_fixed_table() {
  std::array<FixedPayload, kValueTypeCount> table{};
  for (auto& entry : table) entry = {0, nullptr};
  auto set = [&table](BinXmlValueType type, uint8_t width, const char* field) {
    table[static_cast<uint8_t>(type)] = {width, field};
  };
  set(BinXmlValueType::Int8Type, 1, "u8");
  set(BinXmlValueType::UInt8Type, 1, "u8");
  set(BinXmlValueType::Int16Type, 2, "i16");
  set(BinXmlValueType::UInt16Type, 2, "u16");
  set(BinXmlValueType::Int32Type, 4, "i32");
  set(BinXmlValueType::UInt32Type, 4, "u32");
  set(BinXmlValueType::Int64Type, 8, "i64");
  set(BinXmlValueType::UInt64Type, 8, "u64");
  set(BinXmlValueType::Real32Type, 4, "f32");
  set(BinXmlValueType::Real64Type, 8, "f64");
  set(BinXmlValueType::BoolType, 4, "bool");
  set(BinXmlValueType::GuidType, 16, "guid");
  set(BinXmlValueType::FileTimeType, 8, "u64");
  set(BinXmlValueType::SysTimeType, 16, "systime");
  set(BinXmlValueType::HexInt32Type, 4, "hex32");
  set(BinXmlValueType::HexInt64Type, 8, "hex64");
  return table;
}
inline constexpr std::array<FixedPayload, kValueTypeCount> kFixedPayloads = make_fixed_table();

inline SysTime load_systime(const uint8_t* p) {
  return SysTime{load_le16(p),     load_le16(p + 2),  load_le16(p + 4),  load_le16(p + 6),
                 load_le16(p + 8), load_le16(p + 10), load_le16(p + 12), load_le16(p + 14)};
}
// The value of a fixed-width type from its payload at p (kFixedPayloads[type].width bytes).
// A BoolType other than 0 or 1 stays the Int32Type number it is, so nothing stored is lost.
// Inline: every value token and substitution value of a fixed width comes through here.
inline BinXmlValue decode_fixed_value(BinXmlValueType type, const uint8_t* p) {
  BinXmlValue value = BinXmlValue::of_type(type);
  switch (type) {
    case BinXmlValueType::Int8Type: value.i = static_cast<int8_t>(p[0]); break;
    case BinXmlValueType::UInt8Type: value.u = p[0]; break;
    case BinXmlValueType::Int16Type: value.i = static_cast<int16_t>(load_le16(p)); break;
    case BinXmlValueType::UInt16Type: value.u = load_le16(p); break;
    case BinXmlValueType::Int32Type: value.i = static_cast<int32_t>(load_le32(p)); break;
    case BinXmlValueType::UInt32Type:
    case BinXmlValueType::HexInt32Type: value.u = load_le32(p); break;
    case BinXmlValueType::Int64Type: value.i = static_cast<int64_t>(load_le64(p)); break;
    case BinXmlValueType::UInt64Type:
    case BinXmlValueType::FileTimeType:
    case BinXmlValueType::HexInt64Type: value.u = load_le64(p); break;
    case BinXmlValueType::Real32Type: {
      uint32_t bits = load_le32(p);
      std::memcpy(&value.f32, &bits, sizeof bits);
      break;
    }
    case BinXmlValueType::Real64Type: {
      uint64_t bits = load_le64(p);
      std::memcpy(&value.f64, &bits, sizeof bits);
      break;
    }
    case BinXmlValueType::BoolType: {
      uint32_t raw = load_le32(p);
      // Anything but 0 or 1 is kept as the number it is, so nothing stored is lost.
      if (raw > 1) {
        value.type = BinXmlValueType::Int32Type;
        value.i = static_cast<int32_t>(raw);
        break;
      }
      value.b = raw == 1;
      break;
    }
    case BinXmlValueType::GuidType: value.bytes = {p, 16}; break;
    case BinXmlValueType::SysTimeType:
      value.systime = load_systime(p);
      break;
    default: break;
  }
  return value;
}

// Whether a value counts as empty content.
bool is_empty_value(const BinXmlValue& value);

}  // namespace quillmoor::internal

// Value types and value tokens: type names and the readers of the payloads a value token may
// carry. Nothing is copied: strings, SIDs and nested BinXML stay slices of the chunk data.
#include "reader/decoding/value_variant.h"

#include <algorithm>
#include <array>

#include "reader/cursor_error.h"

namespace quillmoor::internal {
namespace {

// Indexed by BinXmlValueType: entry k names the type whose enum value is k, so the order must
// follow the enum exactly. Inserting or moving a name shifts every later lookup.
constexpr std::array<std::string_view, kValueTypeCount> kTypeNames = {
    "NullType",          "StringType",        "AnsiStringType",      "Int8Type",         "UInt8Type",
    "Int16Type",         "UInt16Type",        "Int32Type",           "UInt32Type",       "Int64Type",
    "UInt64Type",        "Real32Type",        "Real64Type",          "BoolType",         "BinaryType",
    "GuidType",          "SizeTType",         "FileTimeType",        "SysTimeType",      "SidType",
    "HexInt32Type",      "HexInt64Type",      "EvtHandle",           "BinXmlType",       "EvtXmlType",
    "StringArrayType",   "AnsiStringArrayType", "Int8ArrayType",     "UInt8ArrayType",   "Int16ArrayType",
    "UInt16ArrayType",   "Int32ArrayType",    "UInt32ArrayType",     "Int64ArrayType",   "UInt64ArrayType",
    "Real32ArrayType",   "Real64ArrayType",   "BoolArrayType",       "BinaryArrayType",  "GuidArrayType",
    "SizeTArrayType",    "FileTimeArrayType", "SysTimeArrayType",    "SidArrayType",     "HexInt32ArrayType",
    "HexInt64ArrayType", "EvtHandleArray",    "BinXmlArrayType",     "EvtXmlArrayType",
};

// Turns the enum value into a table index, so lookups can check it against kValueTypeCount before
// reading kTypeNames.
constexpr uint8_t index_of(BinXmlValueType type) { return static_cast<uint8_t>(type); }

// Builds the UnimplementedValue error for a recognised type that has no token reader here;
// position is where its payload would have started.
Result<BinXmlValue> unimplemented(uint64_t position, std::string text) {
  return DeserializationError{DeserializationError::UnimplementedValue{position, std::move(text)}};
}

}  // namespace

// A type value beyond the table can only come from a cast; it gets an empty name rather than a
// read past the array.
std::string_view value_type_name(BinXmlValueType type) {
  uint8_t index = index_of(type);
  return index < kValueTypeCount ? kTypeNames[index] : std::string_view("");
}

// Only the two variants whose names differ from their type names are special-cased; every other
// type shares its type name.
std::string_view value_variant_name(BinXmlValueType type) {
  if (type == BinXmlValueType::EvtXmlType) return "EvtXml";
  if (type == BinXmlValueType::EvtHandleArray) return "EvtArrayHandle";
  return value_type_name(type);
}

// Covers three index ranges: StringArrayType through BoolArrayType, GuidArrayType alone, and
// FileTimeArrayType through HexInt64ArrayType. BinaryArrayType and SizeTArrayType, which sit
// between the ranges, and the handle, BinXml and EvtXml arrays after them are left out. A type
// inserted inside a range would silently count as expandable.
bool is_expandable_array_type(BinXmlValueType type) {
  uint8_t index = index_of(type);
  return (index >= index_of(BinXmlValueType::StringArrayType) && index <= index_of(BinXmlValueType::BoolArrayType)) ||
         type == BinXmlValueType::GuidArrayType ||
         (index >= index_of(BinXmlValueType::FileTimeArrayType) &&
          index <= index_of(BinXmlValueType::HexInt64ArrayType));
}

uint64_t count_units_before_nul(const uint8_t* p, uint64_t n) {
  uint64_t i = 0;
  // Four units per step while no lane is zero; most strings hold no NUL at all.
  for (; i + 4 <= n; i += 4) {
    // Reads four UTF-16 units as one little-endian word. Subtracting one from each 16-bit lane
    // borrows into that lane's top bit only when the lane was zero; the ~w mask drops lanes whose
    // top bit was already set. A non-zero result therefore means this group holds a NUL, and the
    // loop below rescans the group unit by unit.
    const uint64_t w = load_le64(p + 2 * i);
    if (((w - 0x0001000100010001ULL) & ~w & 0x8000800080008000ULL) != 0) break;
  }
  // Finishes either the tail of fewer than four units or the group that held a NUL, and finds the
  // NUL's exact position.
  for (; i < n; ++i) {
    if (p[2 * i] == 0 && p[2 * i + 1] == 0) return i;
  }
  return n;
}

Result<Utf16LeSlice> read_utf16_string_value(ByteCursor& cursor, uint64_t n) {
  // An empty slice still points into the data so that text items never hold a null pointer.
  if (n == 0) return Utf16LeSlice{cursor.data + std::min(cursor.position, cursor.size), 0, 0};
  // Saturates instead of wrapping, so an oversized n makes read_bytes fail rather than request a
  // small wrapped length.
  const uint64_t byte_len = n <= UINT64_MAX / 2 ? 2 * n : UINT64_MAX;
  const uint8_t* units = nullptr;
  if (!cursor.read_bytes(byte_len, units)) return short_read(cursor, byte_len, "<string_value>");
  // byte_len keeps every unit read, including any after a NUL, while num_chars stops at the first
  // NUL. Example: units 'A','B',0,'C' give byte_len 8 and num_chars 2.
  return Utf16LeSlice{units, 2 * n, count_units_before_nul(units, n)};
}

Result<Utf16LeSlice> read_counted_utf16_string(ByteCursor& cursor) {
  uint16_t n = 0;
  if (!cursor.read_u16(n)) return short_read(cursor, 2, "<string_value>");
  // The count is 16 bits, so a counted string holds at most 65,535 units.
  return read_utf16_string_value(cursor, n);
}

Result<SidRef> read_sid(ByteCursor& cursor) {
  // The 8 fixed bytes must be present before byte 1, the sub-authority count, is read to size the
  // rest.
  if (!cursor.has(8)) return short_read(cursor, 8, "sid");
  // Example: a sub-authority count of 2 gives 8 + 4 × 2 = 16 bytes.
  uint64_t length = 8 + 4 * uint64_t{cursor.here()[1]};
  const uint8_t* bytes = nullptr;
  if (!cursor.read_bytes(length, bytes)) return short_read(cursor, length, "sid");
  return SidRef{bytes, length};
}

Result<BinXmlValue> read_value_token(ByteCursor& cursor) {
  uint8_t code = 0;
  if (!cursor.read_u8(code)) return short_read(cursor, 1, "u8");
  // Every one of the 256 codes indexes the table; codes naming no type map to kInvalidTypeIndex,
  // and the reported position is already past the type byte.
  uint8_t index = kCodeToIndex[code];
  if (index == kInvalidTypeIndex) {
    return DeserializationError{DeserializationError::InvalidValueType{code, cursor.position}};
  }
  const auto type = static_cast<BinXmlValueType>(index);
  // Payload start, reported by the unimplemented errors below.
  const uint64_t after_type = cursor.position;

  const FixedPayload fixed = kFixedPayloads[index];
  // Every type with an entry in kFixedPayloads is read and decoded here, before the switch, so the
  // switch only sees types sized some other way.
  if (fixed.width != 0) {
    const uint8_t* p = nullptr;
    if (!cursor.read_bytes(fixed.width, p)) return short_read(cursor, fixed.width, fixed.field);
    return decode_fixed_value(type, p);
  }

  switch (type) {
    case BinXmlValueType::NullType:
      return BinXmlValue::null();
    case BinXmlValueType::StringType: {
      QM_TRY_ASSIGN(Utf16LeSlice text, read_counted_utf16_string(cursor));
      BinXmlValue value = BinXmlValue::of_type(type);
      value.str = text;
      return value;
    }
    case BinXmlValueType::SidType: {
      QM_TRY_ASSIGN(SidRef sid, read_sid(cursor));
      BinXmlValue value = BinXmlValue::of_type(type);
      value.bytes = {sid.bytes, sid.len};
      return value;
    }
    case BinXmlValueType::BinXmlType: {
      uint16_t n = 0;
      // A BinXml payload is a u16 byte count followed by that many bytes, kept as an undecoded
      // slice of the data.
      if (!cursor.read_u16(n)) return short_read(cursor, 2, "binxml_payload_len");
      const uint8_t* payload = nullptr;
      if (!cursor.read_bytes(n, payload)) return short_read(cursor, n, "binxml_payload");
      BinXmlValue value = BinXmlValue::of_type(type);
      value.bytes = {payload, n};
      return value;
    }
    case BinXmlValueType::AnsiStringType:
      return unimplemented(after_type, "AnsiString");
    case BinXmlValueType::SizeTType:
      return unimplemented(after_type, "SizeT");
    default:
      // Binary data, handles, EvtXml and arrays come only as substitution values, sized by
      // their descriptor; a value token has no size to read them by.
      return unimplemented(after_type, std::string(value_type_name(type)));
  }
}

bool is_empty_value(const BinXmlValue& value) {
  switch (value.type) {
    case BinXmlValueType::NullType:
      return true;
    case BinXmlValueType::StringType:
      // A string is empty when no units come before its first NUL, so a string made only of NULs
      // counts as empty.
      return value.str.num_chars == 0 || value.str.byte_len == 0;
    case BinXmlValueType::AnsiStringType:
      return value.ansi.len == 0;
    case BinXmlValueType::BinaryType:
    case BinXmlValueType::BinXmlType:
      return value.bytes.len == 0;
    case BinXmlValueType::BinaryArrayType:
    case BinXmlValueType::SizeTArrayType:
    case BinXmlValueType::EvtHandleArray:
    case BinXmlValueType::BinXmlArrayType:
    case BinXmlValueType::EvtXmlArrayType:
      return false;  // count as content even when they hold nothing
    default:
      // The remaining array types carry element arrays and are empty only with zero elements;
      // every scalar type counts as content, even a zero or false.
      if (index_of(value.type) >= index_of(BinXmlValueType::StringArrayType)) return value.array.count == 0;
      return false;
  }
}

}  // namespace quillmoor::internal

// Reads the payload of one substitution value by its type: single values of fixed or
// descriptor-given width, and arrays (numbers copied aligned into the arena, strings split).

#include "reader/decoding/substitution_value.h"

#include <bit>
#include <cstring>
#include <string>
#include <type_traits>

#include "reader/cursor_error.h"
#include "reader/utils/arena_list.h"
#include "reader/utils/windows1252.h"

namespace quillmoor::internal {
namespace {

using VT = BinXmlValueType;

EvtxError invalid_data(std::string message) {
  return DeserializationError{DeserializationError::IoFailure{IoError::invalid_data(std::move(message))}};
}

// Reports a value type whose payload this reader does not decode, with the offset where its
// payload starts.
EvtxError unimplemented(uint64_t position, const char* name) {
  return DeserializationError{DeserializationError::UnimplementedValue{position, name}};
}

// A value carrying only its type, which is what types without payload and empty results need.
BinXmlValue typed(VT type) { return BinXmlValue::of_type(type); }

// Points the value at existing element storage without copying it; callers pass either arena
// copies or data in the chunk, so the pointer lives as long as that storage.
BinXmlValue array_of(VT type, const void* elements, uint64_t count) {
  BinXmlValue v = typed(type);
  v.array.ptr = elements;
  v.array.count = count;
  return v;
}

// Reads a value of a non-array type. Fixed widths read their own width whatever the size says;
// the caller reconciles the two.
Result<BinXmlValue> read_scalar(ByteCursor& c, uint16_t size, uint8_t code, AnsiCodePage codepage, BumpArena& arena) {
  const uint64_t start = c.position;
  const uint8_t* p;
  BinXmlValue v;
  // The descriptor code maps to a type index; an unknown code yields kInvalidTypeIndex and is
  // refused here as well.
  const uint8_t index = value_type_index_of_code(code);
  if (index == kInvalidTypeIndex) {
    // Codes were validated in the descriptor pass.
    return DeserializationError{DeserializationError::InvalidValueType{code, start}};
  }
  // Fixed-width types consume exactly their table width, so a descriptor size larger or smaller
  // than that is left for the caller to detect by comparing the cursor's movement with the size.
  if (const FixedPayload fixed = kFixedPayloads[index]; fixed.width != 0) {
    if (!c.read_bytes(fixed.width, p)) return short_read(c, fixed.width, fixed.field);
    return decode_fixed_value(static_cast<VT>(index), p);
  }
  switch (static_cast<VT>(index)) {
    case VT::NullType:
      // The range check comes before the skip so that a size past the end of the data reports
      // OutOfRange with the wanted end, rather than a plain short read.
      if (start + size > c.size) return EvtxError::out_of_range(start + size, c.size, "NullType Descriptor");
      if (!c.skip(size)) return short_read(c, size, "NullType Descriptor");
      return v;
    case VT::StringType: {
      v.type = VT::StringType;
      // An empty string still needs a valid pointer, so it points at the cursor's position with
      // zero bytes and zero characters.
      if (size == 0) {
        v.str = Utf16LeSlice{c.here(), 0, 0};
        return v;
      }
      // UTF-16 needs whole 2-byte units: a size of 6 reads 3 units, while a size of 5 fails before
      // anything is consumed.
      if (size % 2 != 0) {
        return invalid_data("sized utf-16 string at offset " + std::to_string(start) + ": invalid data");
      }
      QM_TRY_ASSIGN(v.str, read_utf16_string_value(c, size / 2));
      return v;
    }
    case VT::AnsiStringType: {
      if (!c.read_bytes(size, p)) return short_read(c, size, "<ansi_string_value>");
      v.type = VT::AnsiStringType;
      // ANSI text is converted through the given code page into the arena, so the value does not
      // point into the chunk data.
      QM_TRY_ASSIGN(v.ansi, decode_ansi_string(codepage, p, size, arena));
      return v;
    }
    case VT::BinaryType:
    case VT::BinXmlType: {
      const bool binary = static_cast<VT>(index) == VT::BinaryType;
      if (!c.read_bytes(size, p)) return short_read(c, size, binary ? "binary" : "binxml_payload");
      v.type = binary ? VT::BinaryType : VT::BinXmlType;
      // Binary and BinXML payloads are not copied: the value points at the size bytes inside the
      // chunk data.
      v.bytes = {p, size};
      return v;
    }
    case VT::SizeTType:
      // A size_t is as wide as its descriptor says, and is shown in hexadecimal.
      if (size == 4) {
        if (!c.read_bytes(4, p)) return short_read(c, 4, "sizet32");
        return decode_fixed_value(VT::HexInt32Type, p);
      }
      if (size == 8) {
        if (!c.read_bytes(8, p)) return short_read(c, 8, "sizet64");
        return decode_fixed_value(VT::HexInt64Type, p);
      }
      // Any other width, such as 2, is reported as unimplemented and consumes nothing.
      return unimplemented(start, "SizeT");
    case VT::SidType: {
      // A SID carries its own length, so the descriptor size is not consulted here; read_sid
      // decides how far the cursor moves.
      QM_TRY_ASSIGN(SidRef sid, read_sid(c));
      v.type = VT::SidType;
      v.bytes = {sid.bytes, sid.len};
      return v;
    }
    case VT::EvtHandle: return unimplemented(start, "EvtHandle");
    case VT::EvtXmlType: return unimplemented(start, "EvtXmlType");
    default: break;
  }
  // Array codes are read by read_array.
  return DeserializationError{DeserializationError::InvalidValueType{code, start}};
}

// Element type of an array code, the byte width of one element and the field name used in error
// messages.
struct FixedArray {
  VT type;
  uint8_t width;
  const char* field;
};

// Codes 0x83 to 0x95 with fixed-width elements; width 0 marks the codes read elsewhere.
constexpr FixedArray kFixedArrays[] = {
    {VT::Int8ArrayType, 1, "i8_array"},
    {VT::UInt8ArrayType, 1, "u8_array"},
    {VT::Int16ArrayType, 2, "i16_array"},
    {VT::UInt16ArrayType, 2, "u16_array"},
    {VT::Int32ArrayType, 4, "i32_array"},
    {VT::UInt32ArrayType, 4, "u32_array"},
    {VT::Int64ArrayType, 8, "i64_array"},
    {VT::UInt64ArrayType, 8, "u64_array"},
    {VT::Real32ArrayType, 4, "f32_array"},
    {VT::Real64ArrayType, 8, "f64_array"},
    {VT::BoolArrayType, 4, "bool_array"},
    {VT::BinaryArrayType, 0, nullptr},
    {VT::GuidArrayType, 16, "guid_array"},
    {VT::SizeTArrayType, 0, nullptr},
    {VT::FileTimeArrayType, 8, "filetime_array"},
    {VT::SysTimeArrayType, 16, "systime_array"},
    {VT::SidArrayType, 0, nullptr},
    {VT::HexInt32ArrayType, 4, "hex32_array"},
    {VT::HexInt64ArrayType, 8, "hex64_array"},
};

// One little-endian element of an array payload in the chunk.
template <class T>
T decode_element(const uint8_t* p) {
  // Floats and doubles are rebuilt from their little-endian bit patterns; SYSTEMTIME elements go
  // through load_systime; integers are chosen by their byte width.
  if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<float>(load_le32(p));
  } else if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<double>(load_le64(p));
  } else if constexpr (std::is_same_v<T, SysTime>) {
    return load_systime(p);
  } else if constexpr (sizeof(T) == 1) {
    return static_cast<T>(p[0]);
  } else if constexpr (sizeof(T) == 2) {
    return static_cast<T>(load_le16(p));
  } else if constexpr (sizeof(T) == 4) {
    return static_cast<T>(load_le32(p));
  } else {
    return static_cast<T>(load_le64(p));
  }
}

// Element values in the chunk have no alignment: arrays are copied once into an arena array
// of their element type.
template <class T>
BinXmlValue copy_array(VT type, const uint8_t* p, uint64_t count, BumpArena& arena) {
  // Each element i is read from p + i * sizeof(T), so sizeof(T) has to match the element width in
  // kFixedArrays for the indexing to stay inside the payload.
  T* out = arena.allocate_array<T>(count);
  for (uint64_t i = 0; i < count; ++i) out[i] = decode_element<T>(p + i * sizeof(T));
  return array_of(type, out, count);
}

BinXmlValue decode_fixed_array(const FixedArray& a, const uint8_t* p, uint64_t count, BumpArena& arena) {
  switch (a.type) {
    case VT::Int8ArrayType: return copy_array<int8_t>(a.type, p, count, arena);
    case VT::UInt8ArrayType: return array_of(a.type, p, count);  // bytes need no alignment
    case VT::Int16ArrayType: return copy_array<int16_t>(a.type, p, count, arena);
    case VT::UInt16ArrayType: return copy_array<uint16_t>(a.type, p, count, arena);
    case VT::Int32ArrayType: return copy_array<int32_t>(a.type, p, count, arena);
    case VT::UInt32ArrayType:
    case VT::HexInt32ArrayType: return copy_array<uint32_t>(a.type, p, count, arena);
    case VT::Int64ArrayType: return copy_array<int64_t>(a.type, p, count, arena);
    case VT::UInt64ArrayType:
    case VT::FileTimeArrayType:
    case VT::HexInt64ArrayType: return copy_array<uint64_t>(a.type, p, count, arena);
    case VT::Real32ArrayType: return copy_array<float>(a.type, p, count, arena);
    case VT::Real64ArrayType: return copy_array<double>(a.type, p, count, arena);
    case VT::SysTimeArrayType: return copy_array<SysTime>(a.type, p, count, arena);
    case VT::GuidArrayType: {
      // GUIDs are kept as raw 16-byte blocks, only moved into arena storage and not decoded.
      uint8_t* guids = arena.allocate_array<uint8_t>(count * 16);
      std::memcpy(guids, p, count * 16);
      return array_of(a.type, guids, count);
    }
    case VT::BoolArrayType: {
      // As for a single BoolType: any element other than 0 and 1 turns the array into numbers.
      for (uint64_t i = 0; i < count; ++i) {
        // For example, elements 0, 1, 2 make the whole array an Int32ArrayType of three numbers,
        // while 0, 1, 1 remain booleans.
        if (load_le32(p + 4 * i) > 1) return copy_array<int32_t>(VT::Int32ArrayType, p, count, arena);
      }
      bool* out = arena.allocate_array<bool>(count);
      for (uint64_t i = 0; i < count; ++i) out[i] = load_le32(p + 4 * i) == 1;
      return array_of(a.type, out, count);
    }
    // Any type not listed yields an empty array of that type at p.
    default: return array_of(a.type, p, 0);
  }
}

Result<BinXmlValue> read_fixed_array(ByteCursor& c, uint16_t size, const FixedArray& a, BumpArena& arena) {
  const uint64_t start = c.position;
  // An empty array reads nothing and points at the cursor, so a zero size never reaches the
  // division below.
  if (size == 0) return array_of(a.type, c.here(), 0);
  // The size has to hold whole elements: 12 bytes of u32_array make 3 elements, 10 bytes fail
  // without consuming anything.
  if (size % a.width != 0) {
    return invalid_data(std::string(a.field) + ": misaligned sized array (size_bytes=" + std::to_string(size) +
                        ", elem_bytes=" + std::to_string(a.width) + ") at offset " + std::to_string(start));
  }
  const uint8_t* p;
  if (!c.read_bytes(size, p)) return short_read(c, size, a.field);
  return decode_fixed_array(a, p, size / a.width, arena);
}

// Every NUL unit ends a string; units after the last NUL make one more string.
BinXmlValue split_utf16_strings(const uint8_t* p, uint64_t size, BumpArena& arena) {
  // Counting first lets the slices go into one arena array; for example, the units a NUL b give 2
  // strings, a NUL gives 1, NUL NUL gives two empty strings and no units give none.
  const uint64_t units = size / 2;
  uint64_t count = 0;
  uint64_t run = 0;
  for (uint64_t i = 0; i < units; ++i) {
    if (load_le16(p + 2 * i) == 0) {
      ++count;
      run = 0;
    } else {
      ++run;
    }
  }
  // A trailing run with no NUL after it still counts as a string.
  if (run > 0) ++count;
  Utf16LeSlice* strings = arena.allocate_array<Utf16LeSlice>(count);
  uint64_t k = 0;
  uint64_t first = 0;
  for (uint64_t i = 0; i < units; ++i) {
    if (load_le16(p + 2 * i) != 0) continue;
    // Each slice points into the chunk data and excludes its NUL, with its byte length twice its
    // unit count.
    strings[k++] = Utf16LeSlice{p + 2 * first, 2 * (i - first), i - first};
    first = i + 1;
  }
  if (first < units) strings[k++] = Utf16LeSlice{p + 2 * first, 2 * (units - first), units - first};
  return array_of(VT::StringArrayType, strings, count);
}

// One trailing NUL is a terminator; every other NUL separates two texts, empty ones included.
Result<BinXmlValue> split_ansi_strings(const uint8_t* p, uint64_t size, AnsiCodePage codepage, BumpArena& arena) {
  if (size == 0) return array_of(VT::AnsiStringArrayType, p, 0);
  // Only the last byte is dropped when it is NUL: for "a", NUL, NUL with size 3, length is 2 and
  // count is 2, giving "a" and an empty text.
  const uint64_t length = p[size - 1] == 0 ? size - 1 : size;
  uint64_t count = 1;
  for (uint64_t i = 0; i < length; ++i) count += p[i] == 0;
  Utf8Ref* texts = arena.allocate_array<Utf8Ref>(count);
  uint64_t k = 0;
  uint64_t first = 0;
  // The loop goes up to length inclusive so that the text after the last separator is decoded as
  // well; a failed conversion ends the whole array.
  for (uint64_t i = 0; i <= length; ++i) {
    if (i < length && p[i] != 0) continue;
    QM_TRY_ASSIGN(texts[k], decode_ansi_string(codepage, p + first, i - first, arena));
    ++k;
    first = i + 1;
  }
  return array_of(VT::AnsiStringArrayType, texts, count);
}

// SIDs are read while fewer than size bytes were consumed; the last one may run past the size,
// which the size reconciliation then refuses.
Result<BinXmlValue> read_sid_array(ByteCursor& c, uint16_t size, BumpArena& arena) {
  const uint64_t start = c.position;
  ArenaList<SidRef> sids(arena);
  // The loop runs while the bytes consumed stay below size, so a size of 0 reads no SID at all.
  while (c.position - start < size) {
    QM_TRY_ASSIGN(SidRef sid, read_sid(c));
    sids.push(sid);
  }
  // An empty list has no storage, so the value points at the cursor instead, keeping the pointer
  // non-null.
  return array_of(VT::SidArrayType, sids.ptr != nullptr ? sids.ptr : static_cast<const void*>(c.here()), sids.length);
}

Result<BinXmlValue> read_array(ByteCursor& c, uint16_t size, uint8_t code, AnsiCodePage codepage, BumpArena& arena) {
  const uint64_t start = c.position;
  const uint8_t* p;
  switch (code) {
    case 0x81:
      if (!c.read_bytes(size, p)) return short_read(c, size, "string_array");
      return split_utf16_strings(p, size, arena);
    case 0x82:
      if (!c.read_bytes(size, p)) return short_read(c, size, "ansi_string_array");
      return split_ansi_strings(p, size, codepage, arena);
    case 0x8E: return unimplemented(start, "BinaryArrayType");
    case 0x90: return unimplemented(start, "SizeTArrayType");
    case 0x93: return read_sid_array(c, size, arena);
    default: break;
  }
  // Codes 0x83 onwards index the table by code minus 0x83: 0x88 is index 5, u32_array with 4-byte
  // elements.
  return read_fixed_array(c, size, kFixedArrays[code - 0x83], arena);
}

}  // namespace

Result<BinXmlValue> read_substitution_payload(ByteCursor& cursor, uint16_t size, uint8_t code, AnsiCodePage codepage,
                                              BumpArena& arena) {
  // The high bit of the code selects array reading: 0x81 goes to read_array, 0x01 to read_scalar.
  return code & 0x80 ? read_array(cursor, size, code, codepage, arena)
                     : read_scalar(cursor, size, code, codepage, arena);
}

}  // namespace quillmoor::internal

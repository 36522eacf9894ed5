/*
 * Builds BinXmlValue values by hand for tests. ByteStore copies each string, byte or text payload
 * into storage it owns, and the value points into that storage, so the value stays valid as long
 * as the store does. Integers, reals, booleans and times need no store and only set one typed
 * field.
 */
#include "tests/support/binxml_values.h"

#include "tests/support/evtx_builder.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {

Utf16LeSlice ByteStore::units(const std::vector<uint16_t>& u) { return units(u, u.size()); }

// Encodes the units to bytes with the test Bytes builder, then copies them into a store block,
// because the encoded vector dies at return. num_chars is kept as given, so a test can state a
// count that disagrees with the bytes; units {0x41, 0x42} give 4 bytes and, by default, 2 chars.
Utf16LeSlice ByteStore::units(const std::vector<uint16_t>& u, uint64_t num_chars) {
  const std::vector<uint8_t> b = Bytes().units(u).data();
  return Utf16LeSlice{bytes(b), b.size(), num_chars};
}

Utf16LeSlice ByteStore::utf16(std::string_view utf8) { return units(to_utf16(utf8)); }

// Each call appends a new block to a deque, so pointers from earlier calls never move. An empty
// input still gets a one-word block and a non-null pointer; only the copy is skipped.
const uint8_t* ByteStore::bytes(const std::vector<uint8_t>& b) {
  blocks_.emplace_back(b.size());
  if (!b.empty()) std::memcpy(blocks_.back().data(), b.data(), b.size());
  return blocks_.back().data();
}

// The text is copied into a deque of strings, whose elements never relocate, so the returned view
// outlives the caller's text.
std::string_view ByteStore::text(std::string_view t) {
  texts_.emplace_back(t);
  return texts_.back();
}

BinXmlValue ByteStore::string(std::string_view utf8) {
  BinXmlValue v = BinXmlValue::of_type(BinXmlValueType::StringType);
  v.str = utf16(utf8);
  return v;
}

BinXmlValue ByteStore::ansi(std::string_view t) {
  BinXmlValue v = BinXmlValue::of_type(BinXmlValueType::AnsiStringType);
  std::string_view kept = text(t);
  v.ansi = Utf8Ref{kept.data(), kept.size()};
  return v;
}

namespace {
// Shared by binary, guid and sid, which differ only in type. The length is whatever byte count is
// passed.
BinXmlValue bytes_value(ByteStore& store, BinXmlValueType type, const std::vector<uint8_t>& b) {
  BinXmlValue v = BinXmlValue::of_type(type);
  v.bytes.ptr = store.bytes(b);
  v.bytes.len = b.size();
  return v;
}
}  // namespace

BinXmlValue ByteStore::binary(const std::vector<uint8_t>& b) { return bytes_value(*this, BinXmlValueType::BinaryType, b); }
BinXmlValue ByteStore::guid(const std::vector<uint8_t>& b) { return bytes_value(*this, BinXmlValueType::GuidType, b); }
BinXmlValue ByteStore::sid(const std::vector<uint8_t>& b) { return bytes_value(*this, BinXmlValueType::SidType, b); }

BinXmlValue i_value(BinXmlValueType type, int64_t x) {
  BinXmlValue v = BinXmlValue::of_type(type);
  v.i = x;
  return v;
}

BinXmlValue u_value(BinXmlValueType type, uint64_t x) {
  BinXmlValue v = BinXmlValue::of_type(type);
  v.u = x;
  return v;
}

BinXmlValue real32(float x) {
  BinXmlValue v = BinXmlValue::of_type(BinXmlValueType::Real32Type);
  v.f32 = x;
  return v;
}

BinXmlValue real64(double x) {
  BinXmlValue v = BinXmlValue::of_type(BinXmlValueType::Real64Type);
  v.f64 = x;
  return v;
}

BinXmlValue boolean(bool x) {
  BinXmlValue v = BinXmlValue::of_type(BinXmlValueType::BoolType);
  v.b = x;
  return v;
}

BinXmlValue filetime(uint64_t x) { return u_value(BinXmlValueType::FileTimeType, x); }

BinXmlValue systime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
                    uint16_t milliseconds, uint16_t day_of_week) {
  BinXmlValue v = BinXmlValue::of_type(BinXmlValueType::SysTimeType);
  // SysTime takes day_of_week right after month, so the arguments are reordered here; day_of_week
  // defaults to 0 in the declaration.
  v.systime = SysTime{year, month, day_of_week, day, hour, minute, second, milliseconds};
  return v;
}

}  // namespace quillmoor::testing

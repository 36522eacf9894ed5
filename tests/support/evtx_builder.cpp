/*
 * Builds EVTX bytes for tests from scratch. Bytes appends little-endian integers, floats and
 * UTF-16 text. BinXml writes BinXML tokens into a Bytes and asks its ChunkBuilder for name
 * offsets. ChunkBuilder gathers records in one area, and names and template definitions in a heap
 * starting at heap_start_; build() then lays out a whole chunk with header fields, string table,
 * template pointers and both checksums. FileBuilder joins chunks behind a checksummed file header,
 * and the temp-file helpers write built bytes into fresh directories removed at exit.
 */
#include "tests/support/evtx_builder.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "reader/decoding/token_codes.h"
#include "reader/limits.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {

Bytes& Bytes::u8(uint8_t v) {
  data_.push_back(v);
  return *this;
}
// All writers are little-endian: u16(0x1234) appends 34 then 12, least significant byte first.
Bytes& Bytes::u16(uint16_t v) {
  data_.push_back(uint8_t(v));
  data_.push_back(uint8_t(v >> 8));
  return *this;
}
Bytes& Bytes::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i) data_.push_back(uint8_t(v >> (8 * i)));
  return *this;
}
Bytes& Bytes::u64(uint64_t v) {
  for (int i = 0; i < 8; ++i) data_.push_back(uint8_t(v >> (8 * i)));
  return *this;
}
Bytes& Bytes::f32(float v) {
  // The float's bit pattern is copied unchanged through memcpy, so 1.0f, whose bits are
  // 0x3F800000, is written as 00 00 80 3F.
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return u32(bits);
}
Bytes& Bytes::f64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return u64(bits);
}
Bytes& Bytes::raw(const std::vector<uint8_t>& v) {
  data_.insert(data_.end(), v.begin(), v.end());
  return *this;
}
Bytes& Bytes::raw(std::string_view v) {
  data_.insert(data_.end(), v.begin(), v.end());
  return *this;
}
Bytes& Bytes::utf16(std::string_view utf8) { return units(to_utf16(utf8)); }
// Code units are written as given with no terminator; callers append u16(0) when they need one.
Bytes& Bytes::units(const std::vector<uint16_t>& us) {
  for (uint16_t u : us) u16(u);
  return *this;
}
// Overwrites bytes already written, so at through at + 1 (at + 3 for patch_u32) must already lie
// inside the data.
void Bytes::patch_u16(size_t at, uint16_t v) {
  data_[at] = uint8_t(v);
  data_[at + 1] = uint8_t(v >> 8);
}
void Bytes::patch_u32(size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) data_[at + i] = uint8_t(v >> (8 * i));
}

// Decodes UTF-8 by its lead byte: below 0x80 is one byte, 110xxxxx starts two, 1110xxxx starts
// three, and anything else four; the low six bits of each following byte are shifted in.
std::vector<uint16_t> to_utf16(std::string_view s) {
  std::vector<uint16_t> out;
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = uint8_t(s[i]);
    uint32_t cp;
    int n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
    else { cp = c & 0x07; n = 4; }
    // The k loop stops at the end of the text, so a sequence cut short decodes from the bytes
    // present, while i still advances by the full length and ends the outer loop.
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
    i += n;
    // Code points past 0xFFFF become a surrogate pair, so U+1F600 gives 0xD83D then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(uint16_t(0xD800 + (cp >> 10)));
      out.push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(uint16_t(cp));
    }
  }
  return out;
}

// zlib's crc32 seeded with 0, the same checksum build() uses for chunk and file headers.
uint32_t crc32_of(const uint8_t* data, size_t n) {
  return static_cast<uint32_t>(::crc32(0L, data, static_cast<uInt>(n)));
}

// ---- substitution values ----

namespace {
// An empty size makes write_substitutions take the value's byte count.
Sub make(uint8_t type, Bytes b) { return Sub{type, b.data(), std::nullopt}; }
// A SID is written as the revision, the sub-authority count, the 48-bit authority in six
// big-endian bytes, and then each sub-authority little-endian; an authority of 5 gives 00 00 00 00
// 00 05.
std::vector<uint8_t> sid_bytes(uint8_t revision, uint64_t authority, const std::vector<uint32_t>& subs) {
  Bytes b;
  b.u8(revision).u8(uint8_t(subs.size()));
  for (int i = 5; i >= 0; --i) b.u8(uint8_t(authority >> (8 * i)));
  for (uint32_t s : subs) b.u32(s);
  return b.data();
}
}  // namespace

// The only typed factory with an explicit size: that many zero bytes, with the same size declared
// in the descriptor.
Sub Sub::null(uint16_t size) { return Sub{vt::Null, std::vector<uint8_t>(size, 0), size}; }
Sub Sub::string(std::string_view utf8) { return make(vt::String, Bytes().utf16(utf8)); }
Sub Sub::string_units(const std::vector<uint16_t>& units) { return make(vt::String, Bytes().units(units)); }
Sub Sub::ansi(std::string_view bytes) { return make(vt::AnsiString, Bytes().raw(bytes)); }
Sub Sub::u8(uint8_t v) { return make(vt::UInt8, Bytes().u8(v)); }
Sub Sub::i8(int8_t v) { return make(vt::Int8, Bytes().u8(uint8_t(v))); }
Sub Sub::u16(uint16_t v) { return make(vt::UInt16, Bytes().u16(v)); }
Sub Sub::i16(int16_t v) { return make(vt::Int16, Bytes().u16(uint16_t(v))); }
Sub Sub::u32(uint32_t v) { return make(vt::UInt32, Bytes().u32(v)); }
Sub Sub::i32(int32_t v) { return make(vt::Int32, Bytes().i32(v)); }
Sub Sub::u64(uint64_t v) { return make(vt::UInt64, Bytes().u64(v)); }
Sub Sub::i64(int64_t v) { return make(vt::Int64, Bytes().i64(v)); }
Sub Sub::f32(float v) { return make(vt::Real32, Bytes().f32(v)); }
Sub Sub::f64(double v) { return make(vt::Real64, Bytes().f64(v)); }
Sub Sub::boolean(uint32_t raw) { return make(vt::Bool, Bytes().u32(raw)); }
Sub Sub::hex32(uint32_t v) { return make(vt::HexInt32, Bytes().u32(v)); }
Sub Sub::hex64(uint64_t v) { return make(vt::HexInt64, Bytes().u64(v)); }
Sub Sub::filetime(uint64_t v) { return make(vt::FileTime, Bytes().u64(v)); }
Sub Sub::systime(std::array<uint16_t, 8> f) {
  Bytes b;
  for (uint16_t x : f) b.u16(x);
  return make(vt::SysTime, b);
}
Sub Sub::guid(std::array<uint8_t, 16> bytes) {
  return Sub{vt::Guid, std::vector<uint8_t>(bytes.begin(), bytes.end()), std::nullopt};
}
Sub Sub::sid(uint8_t revision, uint64_t authority, const std::vector<uint32_t>& subs) {
  return Sub{vt::Sid, sid_bytes(revision, authority, subs), std::nullopt};
}
Sub Sub::binary(const std::vector<uint8_t>& bytes) { return Sub{vt::Binary, bytes, std::nullopt}; }
Sub Sub::binxml(const std::vector<uint8_t>& bytes) { return Sub{vt::BinXml, bytes, std::nullopt}; }
// Each item is followed by a zero code unit, the last one included, and the type combines
// vt::String with vt::Array.
Sub Sub::string_array(const std::vector<std::string>& items) {
  Bytes b;
  for (const auto& s : items) b.utf16(s).u16(0);
  return make(vt::String | vt::Array, b);
}
// Lets a test declare a size that differs from the payload length.
Sub Sub::raw(uint8_t type, const std::vector<uint8_t>& bytes, std::optional<uint16_t> size) {
  return Sub{type, bytes, size};
}

// ---- BinXML token writer ----

BinXml::BinXml(ChunkBuilder& chunk, uint64_t base, bool template_body)
    : chunk_(chunk), base_(base), template_body_(template_body) {}

BinXml& BinXml::fragment_header(uint8_t major, uint8_t minor, uint8_t flags) {
  out_.u8(token::kFragmentHeader).u8(major).u8(minor).u8(flags);
  return *this;
}

// The dependency word is written only when template_body_ is set, so a builder for a record body
// writes two bytes fewer per element than one for a template body.
BinXml& BinXml::open_at(uint32_t name_offset, bool has_attributes, uint16_t dependency) {
  out_.u8(has_attributes ? token::with_more_data(token::kOpenStartElement) : token::kOpenStartElement);
  if (template_body_) out_.u16(dependency);
  out_.u32(0);  // data size, not used by readers
  out_.u32(name_offset);
  if (has_attributes) out_.u32(0);  // attribute list size, not used by readers
  return *this;
}

// chunk_.name enters the name into the chunk's string table, or reuses an equal table entry, and
// the element refers to it by chunk offset.
BinXml& BinXml::open(std::string_view name, bool has_attributes, uint16_t dependency) {
  return open_at(chunk_.name(name), has_attributes, dependency);
}

void BinXml::name_ref_inline(std::string_view name) {
  // The name offset points at position() + 4, the byte just past the offset field, so the name
  // entry written next is found in place rather than in the heap.
  uint32_t here = static_cast<uint32_t>(position() + 4);
  out_.u32(here);
  auto units = to_utf16(name);
  // The inline entry has the layout of a heap name entry: a zero link, a hash of zero, the unit
  // count, the units and a zero terminator.
  out_.u32(0).u16(0).u16(uint16_t(units.size())).units(units).u16(0);
}

BinXml& BinXml::open_inline_name(std::string_view name, bool has_attributes, uint16_t dependency) {
  out_.u8(has_attributes ? token::with_more_data(token::kOpenStartElement) : token::kOpenStartElement);
  if (template_body_) out_.u16(dependency);
  out_.u32(0);
  name_ref_inline(name);
  if (has_attributes) out_.u32(0);
  return *this;
}

BinXml& BinXml::close_start() { return token(token::kCloseStartElement); }
BinXml& BinXml::close_empty() { return token(token::kCloseEmptyElement); }
BinXml& BinXml::end() { return token(token::kCloseElement); }
BinXml& BinXml::eof() { return token(token::kEndOfFragment); }
BinXml& BinXml::attribute(std::string_view name) { return attribute_at(chunk_.name(name)); }
BinXml& BinXml::attribute_at(uint32_t name_offset) {
  out_.u8(token::kAttribute).u32(name_offset);
  return *this;
}

BinXml& BinXml::value_string(std::string_view utf8) { return value_units(to_utf16(utf8)); }
BinXml& BinXml::value_units(const std::vector<uint16_t>& units) {
  // The length counts UTF-16 code units, not bytes, and no terminator follows, so "ab" writes 02
  // 00 and then four bytes of units.
  out_.u8(token::kValue).u8(vt::String).u16(uint16_t(units.size())).units(units);
  return *this;
}
BinXml& BinXml::value_u8(uint8_t v) { out_.u8(token::kValue).u8(vt::UInt8).u8(v); return *this; }
BinXml& BinXml::value_i8(int8_t v) { out_.u8(token::kValue).u8(vt::Int8).u8(uint8_t(v)); return *this; }
BinXml& BinXml::value_u16(uint16_t v) { out_.u8(token::kValue).u8(vt::UInt16).u16(v); return *this; }
BinXml& BinXml::value_i16(int16_t v) { out_.u8(token::kValue).u8(vt::Int16).u16(uint16_t(v)); return *this; }
BinXml& BinXml::value_u32(uint32_t v) { out_.u8(token::kValue).u8(vt::UInt32).u32(v); return *this; }
BinXml& BinXml::value_i32(int32_t v) { out_.u8(token::kValue).u8(vt::Int32).i32(v); return *this; }
BinXml& BinXml::value_u64(uint64_t v) { out_.u8(token::kValue).u8(vt::UInt64).u64(v); return *this; }
BinXml& BinXml::value_i64(int64_t v) { out_.u8(token::kValue).u8(vt::Int64).i64(v); return *this; }
BinXml& BinXml::value_f32(float v) { out_.u8(token::kValue).u8(vt::Real32).f32(v); return *this; }
BinXml& BinXml::value_f64(double v) { out_.u8(token::kValue).u8(vt::Real64).f64(v); return *this; }
BinXml& BinXml::value_bool(uint32_t raw) { out_.u8(token::kValue).u8(vt::Bool).u32(raw); return *this; }
BinXml& BinXml::value_guid(std::array<uint8_t, 16> bytes) {
  out_.u8(token::kValue).u8(vt::Guid);
  for (uint8_t b : bytes) out_.u8(b);
  return *this;
}
BinXml& BinXml::value_filetime(uint64_t v) { out_.u8(token::kValue).u8(vt::FileTime).u64(v); return *this; }
BinXml& BinXml::value_systime(std::array<uint16_t, 8> fields) {
  out_.u8(token::kValue).u8(vt::SysTime);
  for (uint16_t f : fields) out_.u16(f);
  return *this;
}
BinXml& BinXml::value_sid(uint8_t revision, uint64_t authority, const std::vector<uint32_t>& subs) {
  out_.u8(token::kValue).u8(vt::Sid).raw(sid_bytes(revision, authority, subs));
  return *this;
}
BinXml& BinXml::value_hex32(uint32_t v) { out_.u8(token::kValue).u8(vt::HexInt32).u32(v); return *this; }
BinXml& BinXml::value_hex64(uint64_t v) { out_.u8(token::kValue).u8(vt::HexInt64).u64(v); return *this; }
// The nested BinXML is prefixed with its byte length as a 16-bit value.
BinXml& BinXml::value_binxml(const std::vector<uint8_t>& nested) {
  out_.u8(token::kValue).u8(vt::BinXml).u16(uint16_t(nested.size())).raw(nested);
  return *this;
}
BinXml& BinXml::value_null() { out_.u8(token::kValue).u8(vt::Null); return *this; }
// Only the token and the type go before the payload; no length is added, so the payload must carry
// whatever its type needs.
BinXml& BinXml::value_raw(uint8_t type, const std::vector<uint8_t>& payload) {
  out_.u8(token::kValue).u8(type).raw(payload);
  return *this;
}

BinXml& BinXml::cdata(std::string_view utf8) { return cdata_units(to_utf16(utf8)); }
BinXml& BinXml::cdata_units(const std::vector<uint16_t>& units) {
  out_.u8(token::kCData).u16(uint16_t(units.size())).units(units);
  return *this;
}
BinXml& BinXml::char_ref(uint16_t code) { out_.u8(token::kCharRef).u16(code); return *this; }
// Entity names and processing-instruction targets go through the chunk's string table like element
// names.
BinXml& BinXml::entity_ref(std::string_view name) { out_.u8(token::kEntityRef).u32(chunk_.name(name)); return *this; }
BinXml& BinXml::pi_target(std::string_view name) { out_.u8(token::kPiTarget).u32(chunk_.name(name)); return *this; }
BinXml& BinXml::pi_data(std::string_view utf8) {
  auto units = to_utf16(utf8);
  out_.u8(token::kPiData).u16(uint16_t(units.size())).units(units);
  return *this;
}
BinXml& BinXml::substitution(uint16_t index, uint8_t type, bool optional) {
  // The optional or normal token is followed by the 16-bit index into the instance's values and
  // the expected value type.
  out_.u8(optional ? token::kOptionalSubstitution : token::kNormalSubstitution).u16(index).u8(type);
  return *this;
}

namespace {
// Substitution block: the count, then one four-byte descriptor per value (size, type, zero byte),
// then all payloads in the same order with nothing between them. A u8 and a u32 value give a count
// of 2, descriptors with sizes 1 and 4, and then 5 payload bytes.
void write_substitutions(Bytes& out, const std::vector<Sub>& values) {
  out.u32(uint32_t(values.size()));
  for (const Sub& s : values) out.u16(s.size.value_or(uint16_t(s.bytes.size()))).u8(s.type).u8(0);
  for (const Sub& s : values) out.raw(s.bytes);
}
}  // namespace

std::vector<uint8_t> template_instance_body(uint32_t definition_offset, const std::vector<Sub>& values,
                                            uint32_t template_id) {
  Bytes out;
  // Instance body: a 0x01 byte, the template id, the chunk offset of the definition, then the
  // substitution block.
  out.u8(0x01).u32(template_id).u32(definition_offset);
  write_substitutions(out, values);
  return out.data();
}

BinXml& BinXml::template_instance(uint32_t definition_offset, const std::vector<Sub>& values, uint32_t template_id) {
  out_.u8(token::kTemplateInstance).raw(template_instance_body(definition_offset, values, template_id));
  return *this;
}

BinXml& BinXml::template_instance_inline(const std::array<uint8_t, 16>& guid, const std::vector<uint8_t>& body,
                                         const std::vector<Sub>& values, uint32_t template_id) {
  out_.u8(token::kTemplateInstance).u8(0x01).u32(template_id);
  // The offset points at position() + 4, just past its own field, where the definition follows
  // inline with the layout add_template writes to the heap: zero word, GUID, body size, body.
  uint32_t definition_offset = static_cast<uint32_t>(position() + 4);
  out_.u32(definition_offset);
  out_.u32(0);
  for (uint8_t b : guid) out_.u8(b);
  out_.u32(uint32_t(body.size())).raw(body);
  write_substitutions(out_, values);
  return *this;
}

BinXml& BinXml::token(uint8_t byte) {
  out_.u8(byte);
  return *this;
}
BinXml& BinXml::raw(const std::vector<uint8_t>& bytes) {
  out_.raw(bytes);
  return *this;
}

// ---- chunks ----

ChunkBuilder::ChunkBuilder(uint32_t heap_start) : heap_start_(heap_start) {}

// Pads heap_ to a multiple of 8 before each entry, so offsets are 8-aligned whenever heap_start_
// is; a 13-byte heap grows to 16 and the new entry starts at heap_start_ + 16.
uint32_t ChunkBuilder::heap_bytes(const std::vector<uint8_t>& bytes) {
  while (heap_.size() % 8 != 0) heap_.push_back(0);
  // Returned offsets are chunk offsets: heap_start_ plus the index into heap_.
  uint32_t offset = static_cast<uint32_t>(heap_start_ + heap_.size());
  heap_.insert(heap_.end(), bytes.begin(), bytes.end());
  // An entry that would end past kChunkSize throws std::runtime_error.
  if (heap_start_ + heap_.size() > kChunkSize) throw std::runtime_error("chunk heap overflow");
  return offset;
}

uint32_t ChunkBuilder::name_units(const std::vector<uint16_t>& units, bool in_table, bool with_terminator) {
  Bytes entry;
  uint16_t hash = 0;
  // The units 'A', 'B' (65, 66) give 65 after the first step, then 65 × 65599 + 66 = 4,264,001,
  // which wraps to 4,161.
  for (uint16_t u : units) hash = uint16_t(hash * 65599u + u);
  // Entry layout: a four-byte link to the next entry of its bucket (zero until a name is chained
  // after it), the hash, the unit count, then the units.
  entry.u32(0).u16(hash).u16(uint16_t(units.size())).units(units);
  if (with_terminator) entry.u16(0);
  uint32_t offset = heap_bytes(entry.data());
  if (in_table) {
    // Table names are chained per bucket hash % kCommonStringOffsets; chain_heads_ holds the first
    // entry of each bucket and becomes the header's string table in build().
    int bucket = hash % kCommonStringOffsets;
    if (chain_heads_[bucket] == 0) {
      chain_heads_[bucket] = offset;
    } else {
      // Link the previous tail of this chain to the new entry.
      uint32_t tail = chain_tails_[bucket] - heap_start_;
      // chain_tails_ holds chunk offsets, so subtracting heap_start_ gives the tail entry's index
      // in heap_; its first four bytes, the link, are set to the new offset.
      for (int i = 0; i < 4; ++i) heap_[tail + i] = uint8_t(offset >> (8 * i));
    }
    chain_tails_[bucket] = offset;
  }
  return offset;
}

uint32_t ChunkBuilder::name(std::string_view utf8, bool in_table) {
  if (in_table) {
    // Only table names are looked up and reused, by a linear scan in insertion order; a name
    // outside the table is written again on every call and never recorded.
    for (const auto& [n, off] : names_) {
      if (n == utf8) return off;
    }
  }
  uint32_t offset = name_units(to_utf16(utf8), in_table);
  if (in_table) names_.emplace_back(std::string(utf8), offset);
  return offset;
}

// Definition layout: zero word, 16-byte GUID, body size, body. Every template is recorded in
// templates_, but build() puts only the first kTemplatePointers of them into the header pointers.
uint32_t ChunkBuilder::add_template(const std::array<uint8_t, 16>& guid, const std::vector<uint8_t>& body) {
  Bytes def;
  def.u32(0);
  for (uint8_t b : guid) def.u8(b);
  def.u32(uint32_t(body.size())).raw(body);
  uint32_t offset = heap_bytes(def.data());
  templates_.push_back(offset);
  return offset;
}

uint64_t ChunkBuilder::add_record(uint64_t record_id, uint64_t filetime, const std::vector<uint8_t>& binxml) {
  uint64_t offset = next_record_offset();
  Bytes r;
  // The size counts the whole record, fixed fields and BinXML alike, and is written both after the
  // signature and at the very end.
  uint32_t size = static_cast<uint32_t>(kMinRecordSize + binxml.size());  // header, BinXML, size copy
  r.u32(kRecordSignature).u32(size).u64(record_id).u64(filetime).raw(binxml).u32(size);
  records_.insert(records_.end(), r.data().begin(), r.data().end());
  // Records fill the area from kFirstRecordOffset up to heap_start_; a record that would cross
  // into the heap throws.
  if (kFirstRecordOffset + records_.size() > heap_start_) throw std::runtime_error("records run into the chunk heap");
  // The id feeds the default first and last record numbers and identifiers that build() writes.
  record_ids_.push_back(record_id);
  last_record_offset_ = offset;
  return offset;
}

// Raw bytes are placed as given and enter neither record_ids_ nor last_record_offset_, so the
// header's default identifiers and last record offset ignore them.
uint64_t ChunkBuilder::add_raw_record_bytes(const std::vector<uint8_t>& bytes) {
  uint64_t offset = next_record_offset();
  records_.insert(records_.end(), bytes.begin(), bytes.end());
  if (kFirstRecordOffset + records_.size() > heap_start_) throw std::runtime_error("records run into the chunk heap");
  return offset;
}

std::vector<uint8_t> ChunkBuilder::build() const {
  // The chunk starts as kChunkSize zero bytes and keeps that size unless truncate_to shortens it
  // at the end.
  std::vector<uint8_t> c(kChunkSize, 0);
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) c[at + i] = uint8_t(v >> (8 * i)); };
  auto put64 = [&](size_t at, uint64_t v) { for (int i = 0; i < 8; ++i) c[at + i] = uint8_t(v >> (8 * i)); };
  std::memcpy(c.data(), valid_magic ? kChunkMagic : "ElfChnX\0", sizeof kChunkMagic);
  // With no record added through add_record, the four record number and identifier fields default
  // to 0.
  uint64_t first_id = record_ids_.empty() ? 0 : record_ids_.front();
  uint64_t last_id = record_ids_.empty() ? 0 : record_ids_.back();
  put64(8, first_record_number.value_or(first_id));
  put64(16, last_record_number.value_or(last_id));
  put64(24, first_record_id.value_or(first_id));
  put64(32, last_record_id.value_or(last_id));
  put32(40, 128);
  put32(44, last_record_data_offset.value_or(static_cast<uint32_t>(last_record_offset_)));
  // Each header field takes its override when set, otherwise a value derived from the added data;
  // the free space offset defaults to the end of the record area.
  uint32_t free_space = free_space_offset.value_or(static_cast<uint32_t>(kFirstRecordOffset + records_.size()));
  put32(48, free_space);
  put32(120, flags.value_or(0));
  // string_offsets, when set, replaces the whole table of chain heads.
  auto strings = string_offsets.value_or(chain_heads_);
  for (int i = 0; i < kCommonStringOffsets; ++i) put32(kChunkCommonStringsOffset + 4 * i, strings[i]);
  std::array<uint32_t, kTemplatePointers> pointers{};
  if (template_pointers) {
    pointers = *template_pointers;
  } else {
    // Without an override, templates fill the pointers in the order they were added, and the
    // remaining pointers stay 0.
    for (size_t i = 0; i < templates_.size() && i < pointers.size(); ++i) pointers[i] = templates_[i];
  }
  for (int i = 0; i < kTemplatePointers; ++i) put32(kChunkTemplatePointersOffset + 4 * i, pointers[i]);
  if (!records_.empty()) std::memcpy(c.data() + kFirstRecordOffset, records_.data(), records_.size());
  if (!heap_.empty()) std::memcpy(c.data() + heap_start_, heap_.data(), heap_.size());
  // The records checksum covers kFirstRecordOffset up to the free space offset clamped into the
  // chunk; it runs after records and heap are copied, so an overridden offset reaching into the
  // heap also covers heap bytes, and an offset below kFirstRecordOffset gives an empty range.
  const uint64_t records_end = std::clamp<uint64_t>(free_space, kFirstRecordOffset, kChunkSize);
  put32(52, records_checksum.value_or(crc32_of(c.data() + kFirstRecordOffset, records_end - kFirstRecordOffset)));
  // The header checksum covers bytes 0 to 120 and 128 to kChunkHeaderSize, skipping the flags and
  // checksum words, and runs after the records checksum at 52 is written, so it includes that
  // field.
  uint32_t crc = static_cast<uint32_t>(::crc32(0L, c.data(), 120));
  crc = static_cast<uint32_t>(::crc32(crc, c.data() + 128, kChunkHeaderSize - 128));
  put32(124, header_checksum.value_or(crc));
  // Truncation comes after both checksums, so they describe the full chunk the bytes were cut
  // from.
  if (truncate_to) c.resize(*truncate_to);
  return c;
}

// ---- files ----

FileBuilder& FileBuilder::add_chunk(const std::vector<uint8_t>& chunk) {
  // Chunks are appended with no check of size or content, and each one counts toward the default
  // chunk count.
  body_.insert(body_.end(), chunk.begin(), chunk.end());
  ++chunks_;
  return *this;
}
FileBuilder& FileBuilder::add_zero_chunk() { return add_chunk(std::vector<uint8_t>(kChunkSize, 0)); }
// Raw bytes are appended without counting as a chunk.
FileBuilder& FileBuilder::add_raw(const std::vector<uint8_t>& bytes) {
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> FileBuilder::build() const {
  Bytes h;
  h.raw(valid_magic ? std::string_view(kFileMagic, sizeof kFileMagic) : std::string_view("ElfFilX\0", 8));
  // By default the last chunk number is chunks_ - 1, or 0 when there are no chunks, and the chunk
  // count is chunks_; each can be replaced by its override.
  h.u64(first_chunk_number)
      .u64(last_chunk_number.value_or(chunks_ == 0 ? 0 : chunks_ - 1))
      .u64(next_record_id)
      .u32(header_size)
      .u16(minor_version)
      .u16(major_version)
      .u16(header_block_size)
      .u16(chunk_count.value_or(chunks_));
  std::vector<uint8_t> out = h.data();
  // The header is zero-padded to kFileHeaderSize; flags go at 120 and the CRC of the first 120
  // bytes at 124, so the flags lie outside the checksum.
  out.resize(kFileHeaderSize, 0);
  for (int i = 0; i < 4; ++i) out[120 + i] = uint8_t(flags >> (8 * i));
  uint32_t crc = crc32_of(out.data(), 120);
  for (int i = 0; i < 4; ++i) out[124 + i] = uint8_t(crc >> (8 * i));
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

namespace {
std::mutex g_temp_mutex;
// Allocated once and never deleted, so the list is still alive when remove_temp_dirs runs at exit.
std::vector<std::string>* g_temp_dirs = nullptr;
void remove_temp_dirs() {
  if (g_temp_dirs == nullptr) return;
  std::error_code ec;
  // Removal errors land in ec and are ignored, so a directory that cannot be removed is left
  // behind without a message.
  for (const auto& d : *g_temp_dirs) std::filesystem::remove_all(d, ec);
}
}  // namespace

std::string make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillmoor-test-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so the buffer then
  // holds the real path.
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::lock_guard<std::mutex> lock(g_temp_mutex);
  // The first call creates the list under the lock and registers the cleanup with atexit exactly
  // once.
  if (g_temp_dirs == nullptr) {
    g_temp_dirs = new std::vector<std::string>();
    std::atexit(remove_temp_dirs);
  }
  g_temp_dirs->push_back(buf.data());
  return buf.data();
}

std::string write_temp_file(std::string_view file_name, const std::vector<uint8_t>& bytes) {
  // Each file gets its own fresh directory, so repeated file names never collide.
  std::string path = make_temp_dir() + "/" + std::string(file_name);
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after the write, so a failed open or a short write throws with the
  // path.
  if (!f) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string FileBuilder::write_temp(std::string_view file_name) const { return write_temp_file(file_name, build()); }

// Counts 100-nanosecond ticks from the base day that days_from_civil(1601, 1, 1) names: days times
// 86,400 seconds, times 10,000,000, plus ticks. One day later adds 864,000,000,000, and second 1
// with ticks 5 on the base day gives 10,000,005.
uint64_t filetime_of(int year, int month, int day, int hour, int minute, int second, uint32_t ticks) {
  // Days from 1601-01-01 by the civil-from-days inverse (proleptic Gregorian).
  auto days_from_civil = [](int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, so January and February belong to the year before; month 1
    // maps to (153 × 10 + 2) / 5 = 306 days into that shifted year.
    y -= m <= 2;
    // era counts whole 400-year cycles of 146,097 days and yoe the year within one, so yoe × 365 +
    // yoe / 4 − yoe / 100 adds the leap days of the cycle so far.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;  // days since 1970-01-01
  };
  int64_t days = days_from_civil(year, month, day) - days_from_civil(1601, 1, 1);
  int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second;
  return static_cast<uint64_t>(secs) * 10000000ULL + ticks;
}

}  // namespace quillmoor::testing

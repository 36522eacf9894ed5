// Test-only writer of EVTX bytes: a few lines describe a file (header, chunks with string and
// template tables, records, BinXML tokens, template definitions and instances, values) and the
// builder writes its bytes, computing the CRCs a real writer would.
//
// Layout of a built chunk: the 512-byte header, records from offset 512 upward, and a "heap"
// from `heap_start` upward holding string-table entries and template definitions. Name and
// template offsets are therefore known as soon as they are added, before any record is written.
//
//   ChunkBuilder chunk;
//   BinXml x(chunk);
//   x.fragment_header().open("Event").close_start()
//    .open("System").close_start().open("EventID").close_start().value_u16(4624).end()
//    .end().end().eof();
//   chunk.add_record(1, kSomeFileTime, x.bytes());
//   FileBuilder file;
//   file.add_chunk(chunk.build());
//   std::string path = file.write_temp("one.evtx");
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/limits.h"

namespace quillmoor::testing {

using namespace internal;

// Little-endian byte sink.
class Bytes {
 public:
  Bytes& u8(uint8_t v);
  Bytes& u16(uint16_t v);
  Bytes& u32(uint32_t v);
  Bytes& u64(uint64_t v);
  Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Bytes& i64(int64_t v) { return u64(static_cast<uint64_t>(v)); }
  Bytes& f32(float v);
  Bytes& f64(double v);
  Bytes& raw(const std::vector<uint8_t>& v);
  Bytes& raw(std::string_view v);
  // UTF-8 text written as UTF-16LE units (no count, no terminator).
  Bytes& utf16(std::string_view utf8);
  // Raw UTF-16 units.
  Bytes& units(const std::vector<uint16_t>& units);

  void patch_u16(size_t at, uint16_t v);
  void patch_u32(size_t at, uint32_t v);
  size_t size() const { return data_.size(); }
  const std::vector<uint8_t>& data() const { return data_; }
  std::vector<uint8_t>& mut() { return data_; }

 private:
  std::vector<uint8_t> data_;
};

// UTF-8 → UTF-16 units.
std::vector<uint16_t> to_utf16(std::string_view utf8);
uint32_t crc32_of(const uint8_t* data, size_t n);

// Value type codes as written in value tokens and substitution descriptors.
namespace vt {
inline constexpr uint8_t Null = 0x00, String = 0x01, AnsiString = 0x02, Int8 = 0x03, UInt8 = 0x04, Int16 = 0x05,
                         UInt16 = 0x06, Int32 = 0x07, UInt32 = 0x08, Int64 = 0x09, UInt64 = 0x0A, Real32 = 0x0B,
                         Real64 = 0x0C, Bool = 0x0D, Binary = 0x0E, Guid = 0x0F, SizeT = 0x10, FileTime = 0x11,
                         SysTime = 0x12, Sid = 0x13, HexInt32 = 0x14, HexInt64 = 0x15, EvtHandle = 0x20,
                         BinXml = 0x21, EvtXml = 0x23, Array = 0x80;
}

// One substitution value of a template instance: descriptor type and size, and the bytes.
struct Sub {
  uint8_t type = vt::Null;
  std::vector<uint8_t> bytes;
  std::optional<uint16_t> size;  // descriptor size; defaults to bytes.size()

  static Sub null(uint16_t size = 0);
  static Sub string(std::string_view utf8);  // UTF-16LE, no terminator
  static Sub string_units(const std::vector<uint16_t>& units);
  static Sub ansi(std::string_view bytes);
  static Sub u8(uint8_t v);
  static Sub i8(int8_t v);
  static Sub u16(uint16_t v);
  static Sub i16(int16_t v);
  static Sub u32(uint32_t v);
  static Sub i32(int32_t v);
  static Sub u64(uint64_t v);
  static Sub i64(int64_t v);
  static Sub f32(float v);
  static Sub f64(double v);
  static Sub boolean(uint32_t raw);
  static Sub hex32(uint32_t v);
  static Sub hex64(uint64_t v);
  static Sub filetime(uint64_t v);
  static Sub systime(std::array<uint16_t, 8> fields);
  static Sub guid(std::array<uint8_t, 16> bytes);
  static Sub sid(uint8_t revision, uint64_t authority, const std::vector<uint32_t>& sub_authorities);
  static Sub binary(const std::vector<uint8_t>& bytes);
  static Sub binxml(const std::vector<uint8_t>& bytes);
  static Sub string_array(const std::vector<std::string>& items);  // each item followed by a NUL unit
  static Sub raw(uint8_t type, const std::vector<uint8_t>& bytes, std::optional<uint16_t> size = std::nullopt);
};

// The bytes of a template instance after its 0x0C token: the leading byte, template id,
// definition offset, value count, descriptors and values. Each Sub's size overrides its
// descriptor only, so a descriptor can disagree with the bytes behind it.
std::vector<uint8_t> template_instance_body(uint32_t definition_offset, const std::vector<Sub>& values,
                                            uint32_t template_id = 1);

class ChunkBuilder;

// Writer of a BinXML token stream. `base` is the chunk offset of the first byte written (needed
// only for inline names and inline template definitions). In template-body mode open-start
// tokens carry the dependency identifier.
class BinXml {
 public:
  explicit BinXml(ChunkBuilder& chunk, uint64_t base = 0, bool template_body = false);

  BinXml& fragment_header(uint8_t major = 1, uint8_t minor = 1, uint8_t flags = 0);
  // Open start element (0x01, or 0x41 when has_attributes); the name goes to the string table.
  BinXml& open(std::string_view name, bool has_attributes = false, uint16_t dependency = 0xFFFF);
  // Open start element whose name entry is stored inline right after the name offset.
  BinXml& open_inline_name(std::string_view name, bool has_attributes = false, uint16_t dependency = 0xFFFF);
  // Open start element naming an arbitrary offset.
  BinXml& open_at(uint32_t name_offset, bool has_attributes = false, uint16_t dependency = 0xFFFF);
  BinXml& close_start();
  BinXml& close_empty();
  BinXml& end();  // close element (0x04)
  BinXml& attribute(std::string_view name);
  BinXml& attribute_at(uint32_t name_offset);
  BinXml& eof();

  // Value tokens (0x05).
  BinXml& value_string(std::string_view utf8);
  BinXml& value_units(const std::vector<uint16_t>& units);
  BinXml& value_u8(uint8_t v);
  BinXml& value_i8(int8_t v);
  BinXml& value_u16(uint16_t v);
  BinXml& value_i16(int16_t v);
  BinXml& value_u32(uint32_t v);
  BinXml& value_i32(int32_t v);
  BinXml& value_u64(uint64_t v);
  BinXml& value_i64(int64_t v);
  BinXml& value_f32(float v);
  BinXml& value_f64(double v);
  BinXml& value_bool(uint32_t raw);
  BinXml& value_guid(std::array<uint8_t, 16> bytes);
  BinXml& value_filetime(uint64_t v);
  BinXml& value_systime(std::array<uint16_t, 8> fields);
  BinXml& value_sid(uint8_t revision, uint64_t authority, const std::vector<uint32_t>& sub_authorities);
  BinXml& value_hex32(uint32_t v);
  BinXml& value_hex64(uint64_t v);
  BinXml& value_binxml(const std::vector<uint8_t>& nested);
  BinXml& value_null();
  BinXml& value_raw(uint8_t type, const std::vector<uint8_t>& payload);

  BinXml& cdata(std::string_view utf8);
  BinXml& cdata_units(const std::vector<uint16_t>& units);
  BinXml& char_ref(uint16_t code);
  BinXml& entity_ref(std::string_view name);
  BinXml& pi_target(std::string_view name);
  BinXml& pi_data(std::string_view utf8);
  BinXml& substitution(uint16_t index, uint8_t type, bool optional = false);

  // Template instance (0x0C) naming a definition elsewhere in the chunk.
  BinXml& template_instance(uint32_t definition_offset, const std::vector<Sub>& values, uint32_t template_id = 1);
  // Template instance carrying its definition inline (the definition offset names the next byte).
  BinXml& template_instance_inline(const std::array<uint8_t, 16>& guid, const std::vector<uint8_t>& body,
                                   const std::vector<Sub>& values, uint32_t template_id = 1);

  BinXml& token(uint8_t byte);
  BinXml& raw(const std::vector<uint8_t>& bytes);

  uint64_t position() const { return base_ + out_.size(); }
  const std::vector<uint8_t>& bytes() const { return out_.data(); }
  Bytes& out() { return out_; }

 private:
  void name_ref_inline(std::string_view name);
  ChunkBuilder& chunk_;
  uint64_t base_;
  bool template_body_;
  Bytes out_;
};

// Writes one chunk. Records are appended from offset 512; names and templates go to the heap.
class ChunkBuilder {
 public:
  explicit ChunkBuilder(uint32_t heap_start = 0x8000);

  // Offset of a string-table entry for name (one entry per distinct name unless fresh).
  // in_table: link it into the header's chains so the chunk's name cache finds it.
  uint32_t name(std::string_view utf8, bool in_table = true);
  // An entry with raw units and a raw name_len (for damaged or odd names).
  uint32_t name_units(const std::vector<uint16_t>& units, bool in_table = true, bool with_terminator = true);
  // A template definition (header + body) in the heap; listed among the template pointers.
  uint32_t add_template(const std::array<uint8_t, 16>& guid, const std::vector<uint8_t>& body);
  // Raw bytes in the heap at the next free offset (8-byte aligned).
  uint32_t heap_bytes(const std::vector<uint8_t>& bytes);

  // Chunk offset where the next record's BinXML will start (record offset + 24).
  uint64_t next_binxml_offset() const { return next_record_offset() + kRecordHeaderSize; }
  uint64_t next_record_offset() const { return records_.size() + kFirstRecordOffset; }
  // Appends a record; returns its chunk offset.
  uint64_t add_record(uint64_t record_id, uint64_t filetime, const std::vector<uint8_t>& binxml);
  // Appends raw bytes to the record area (garbage, zero slots, hand-made headers).
  uint64_t add_raw_record_bytes(const std::vector<uint8_t>& bytes);

  // Header overrides (defaults come from the records written).
  std::optional<uint64_t> first_record_id, last_record_id, first_record_number, last_record_number;
  std::optional<uint32_t> free_space_offset, last_record_data_offset, flags;
  std::optional<uint32_t> header_checksum, records_checksum;
  std::optional<std::array<uint32_t, kCommonStringOffsets>> string_offsets;
  std::optional<std::array<uint32_t, kTemplatePointers>> template_pointers;
  bool valid_magic = true;

  // The 65,536 chunk bytes (or fewer when truncate_to is set).
  std::vector<uint8_t> build() const;
  std::optional<size_t> truncate_to;

  std::vector<uint8_t>& heap() { return heap_; }
  uint32_t heap_start() const { return heap_start_; }

 private:
  friend class BinXml;
  uint32_t heap_start_;
  std::vector<uint8_t> records_;
  std::vector<uint8_t> heap_;
  std::vector<std::pair<std::string, uint32_t>> names_;
  std::array<uint32_t, kCommonStringOffsets> chain_heads_{};
  std::array<uint32_t, kCommonStringOffsets> chain_tails_{};
  std::vector<uint32_t> templates_;
  std::vector<uint64_t> record_ids_;
  uint64_t last_record_offset_ = 0;
};

// Writes a whole file: the 4096-byte header and the chunks.
class FileBuilder {
 public:
  uint64_t first_chunk_number = 0;
  std::optional<uint64_t> last_chunk_number;
  uint64_t next_record_id = 1;
  uint32_t header_size = 128;
  uint16_t minor_version = 2;
  uint16_t major_version = 3;
  uint16_t header_block_size = kFileHeaderSize;
  std::optional<uint16_t> chunk_count;
  uint32_t flags = 0;
  bool valid_magic = true;

  FileBuilder& add_chunk(const std::vector<uint8_t>& chunk);
  FileBuilder& add_zero_chunk();
  FileBuilder& add_raw(const std::vector<uint8_t>& bytes);

  std::vector<uint8_t> build() const;
  // Writes the file under a fresh temporary directory and returns its path.
  std::string write_temp(std::string_view file_name) const;

 private:
  std::vector<uint8_t> body_;
  uint16_t chunks_ = 0;
};

// A fresh directory under the system temp folder, removed with its files at process exit.
std::string make_temp_dir();
std::string write_temp_file(std::string_view file_name, const std::vector<uint8_t>& bytes);

// FILETIME of a UTC date-time (proleptic Gregorian), for readable fixtures.
uint64_t filetime_of(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                     uint32_t ticks = 0);

}  // namespace quillmoor::testing

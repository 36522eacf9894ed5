// Name references and string-table entries: the reference in a token, the validated name it
// stands for (from the chunk's cache, or read from the data on a miss), strict UTF-16 decoding
// of names, the XML 1.0 Name test and the chunk's name cache built from its string-table chains.
#include "reader/decoding/names.h"

#include <array>
#include <cstring>
#include <memory>

#include "common/unicode.h"
#include "reader/chunk_context.h"
#include "reader/cursor_error.h"
#include "reader/decoding/value_variant.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::internal {
namespace {

// Decodes `units` UTF-16LE units, handing each code point to put(cp). An unpaired surrogate
// fails: names must round-trip, so nothing is replaced.
template <class Put>
bool decode_strict(const uint8_t* p, uint64_t units, Put&& put) {
  for (uint64_t i = 0; i < units; ++i) {
    uint32_t u = load_le16(p + 2 * i);
    if (is_high_surrogate(u)) {
      if (i + 1 >= units) return false;
      uint32_t low = load_le16(p + 2 * (i + 1));
      if (!is_low_surrogate(low)) return false;
      put(combine_surrogates(u, low));
      ++i;
    } else if (is_low_surrogate(u)) {
      return false;
    } else {
      put(u);
    }
  }
  return true;
}

// UTF-8 text growing inside the arena.
struct ArenaText {
  BumpArena& arena;
  char* data;
  size_t capacity;
  size_t length = 0;

  void put(uint32_t cp) {
    const size_t width = utf8_width(cp);
    if (capacity - length < width) {
      size_t wanted = length + width > 2 * capacity ? length + width : 2 * capacity;
      data = static_cast<char*>(arena.arena_realloc(data, capacity, wanted));
      capacity = wanted;
    }
    length += encode_utf8(cp, data + length);
  }
};

EvtxError not_xml_name(std::string_view name, uint32_t offset) {
  return EvtxError::NotXmlName{std::string(name), offset};
}

// --- XML name test -----------------------------------------------------------------------

constexpr std::array<uint8_t, 128> make_ascii_name_table() {
  // bit 1: NameStartChar, bit 2: NameChar.
  std::array<uint8_t, 128> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = 3;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = 3;
  table[':'] = 3;
  table['_'] = 3;
  for (int c = '0'; c <= '9'; ++c) table[c] = 2;
  table['-'] = 2;
  table['.'] = 2;
  return table;
}
constexpr std::array<uint8_t, 128> kAsciiName = make_ascii_name_table();

inline uint64_t load_u64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool is_all_ascii(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  const char* p = text.data();
  size_t n = text.size();
  size_t i = 0;
  // Long texts are checked a cache line at a time so the test stays cheap for the rare long
  // name; short ones a word at a time.
  if (n >= 64) {
    for (; i + 64 <= n; i += 64) {
      uint64_t acc = 0;
      for (size_t w = 0; w < 64; w += 8) acc |= load_u64(p + i + w);
      if (acc & kHighBits) return false;
    }
  }
  for (; i + 8 <= n; i += 8) {
    if (load_u64(p + i) & kHighBits) return false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  }
  return true;
}

bool is_name_start_char(uint32_t c) {
  if (c < 0x80) return (kAsciiName[c] & 1) != 0;
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(uint32_t c) {
  if (c < 0x80) return (kAsciiName[c] & 2) != 0;
  return is_name_start_char(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

Result<uint32_t> read_name_reference(ByteCursor& cursor, NameForm form) {
  if (form == NameForm::Chunk) {
    uint32_t name_offset = 0;
    if (!cursor.read_u32(name_offset)) return short_read(cursor, 4, "name_offset");
    const uint64_t q = cursor.position;
    if (name_offset != q) return name_offset;
    // The entry sits right here in the token stream; resolve_name reads it, we step over it.
    uint32_t next = 0;
    uint16_t hash = 0, n = 0;
    if (!cursor.read_u32(next)) return short_read(cursor, 4, "u32");
    if (!cursor.read_u16(hash)) return short_read(cursor, 2, "name_hash");
    if (!cursor.read_u16(n)) return short_read(cursor, 2, "string_table_name_len");
    const uint64_t target = q + 10 + 2 * uint64_t{n};
    if (target > cursor.size) return EvtxError::out_of_range(target, cursor.size, "Skip string");
    if (!cursor.skip(target - cursor.position)) return short_read(cursor, target - cursor.position, "Skip string");
    return name_offset;
  }

  const uint64_t name_at = cursor.position;
  uint16_t stored = 0, count = 0, terminator = 0;
  if (!cursor.read_u16(stored)) return short_read(cursor, 2, "wevt_inline_name_hash");
  if (!cursor.read_u16(count)) return short_read(cursor, 2, "wevt_inline_name_character_count");
  uint16_t h = 0;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t unit = 0;
    if (!cursor.read_u16(unit)) return short_read(cursor, 2, "wevt_inline_name_code_unit");
    h = static_cast<uint16_t>(h * 63 + unit);
  }
  if (!cursor.read_u16(terminator)) return short_read(cursor, 2, "wevt_inline_name_nul");
  if (terminator != 0) {
    return DeserializationError{DeserializationError::NameNotTerminated{terminator, name_at}};
  }
  if (h != stored) return DeserializationError{DeserializationError::NameHashMismatch{h, stored, name_at}};
  return static_cast<uint32_t>(name_at);
}

Result<std::string_view> read_counted_name(ByteCursor& cursor, const char* field, BumpArena& arena) {
  const uint64_t p = cursor.position;
  uint16_t n = 0;
  if (!cursor.read_u16(n)) return short_read(cursor, 2, field);
  if (n == 0) {
    if (!cursor.skip(2)) return short_read(cursor, 2, field);
    return std::string_view("");
  }
  const uint8_t* units = nullptr;
  if (!cursor.read_bytes(2 * uint64_t{n}, units)) return short_read(cursor, 2 * uint64_t{n}, field);
  const uint64_t k = count_units_before_nul(units, n);
  if (!cursor.skip(2)) return short_read(cursor, 2, field);
  if (k == 0) return std::string_view("");

  ArenaText text{arena, static_cast<char*>(arena.allocate(k)), static_cast<size_t>(k)};
  if (!decode_strict(units, k, [&text](uint32_t cp) { text.put(cp); })) {
    return DeserializationError{DeserializationError::IoFailure{
        IoError::invalid_data(std::string(field) + " at offset " + std::to_string(p) + ": invalid data")}};
  }
  return std::string_view(text.data, text.length);
}

NameDecodeError decode_utf16_name(const uint8_t* bytes, uint64_t byte_len, uint64_t k, std::string& out) {
  const uint64_t count = k <= byte_len / 2 ? 2 * k : byte_len;
  if (count % 2 != 0) return NameDecodeError::OddLength;
  out.clear();
  out.reserve(static_cast<size_t>(count / 2));
  bool ok = decode_strict(bytes, count / 2, [&](uint32_t cp) { append_utf8(out, cp); });
  return ok ? NameDecodeError::None : NameDecodeError::UnpairedSurrogate;
}

namespace {

constexpr uint64_t kEntryCountAt = 6;  // a string-table entry: u32 next, u16 hash, u16 count, units

// UTF-16 bytes the outside name at offset decodes: its count field's units when they fit the
// data, else none (reading it fails before any unit is decoded).
Result<uint64_t> outside_name_cost(const RecordContext& context, uint32_t offset) {
  const uint64_t count_at = uint64_t{offset} + kEntryCountAt;
  if (count_at + 2 > context.length) return uint64_t{0};
  ByteCursor cursor = context.cursor_at(count_at);
  uint16_t count = 0;
  if (!cursor.read_u16(count)) return short_read(cursor, 2, "name");
  const uint64_t bytes = 2 * uint64_t{count};
  return count_at + 2 + bytes > context.length ? 0 : bytes;
}

// A name of the chunk at an offset its string tables do not hold, decoded straight into `out`:
// the chunk keeps that one copy.
Status read_outside_name(const RecordContext& context, uint32_t offset, std::string& out) {
  const uint64_t length = context.length;
  // Keeps offset + 6 within 32 bits, as the entry's count field is addressed from it.
  if (offset > 0xFFFFFFF9u) return EvtxError::record_model("string table offset overflow");
  const uint64_t count_at = uint64_t{offset} + kEntryCountAt;
  if (length < count_at) return EvtxError::out_of_range(count_at, length, "cursor.position");
  ByteCursor cursor = context.cursor_at(count_at);
  uint16_t n = 0;
  if (!cursor.read_u16(n)) return short_read(cursor, 2, "name");
  const uint8_t* units = nullptr;
  if (n > 0 && !cursor.read_bytes(2 * uint64_t{n}, units)) return short_read(cursor, 2 * uint64_t{n}, "name");
  if (!cursor.skip(2)) return short_read(cursor, 2, "name");
  const uint64_t k = n > 0 ? count_units_before_nul(units, n) : 0;
  if (k > 0 && decode_utf16_name(units, 2 * k, k, out) != NameDecodeError::None) {
    return DeserializationError{DeserializationError::IoFailure{
        IoError::invalid_data("name at offset " + std::to_string(count_at) + ": invalid data")}};
  }
  if (!is_xml_name(out)) return EvtxError{EvtxError::NotXmlName{std::move(out), offset}};
  return Status::success();
}

}  // namespace

Result<std::string_view> resolve_name(const RecordContext& context, uint32_t offset) {
  const uint64_t length = context.length;
  if (context.chunk != nullptr) {
    ChunkContext& chunk = *context.chunk;
    if (const CachedName* cached = chunk.string_cache.find(offset)) {
      if (!cached->is_xml_name) {
        if (cached->refused != nullptr) return EvtxError(EvtxError::NotXmlName{cached->refused, offset});
        return not_xml_name(cached->name, offset);
      }
      return std::string_view(cached->name);
    }
    // Read once per chunk, however many tokens name it: a long name outside the tables
    // would otherwise be decoded again for every use. Every new offset is charged to the
    // chunk's budget, since a run of one repeated unit makes each even offset a long name.
    auto& outside = chunk.outside_names;
    auto it = outside.find(offset);
    if (it == outside.end()) {
      QM_TRY_ASSIGN(const uint64_t cost, outside_name_cost(context, offset));
      if (cost > kChunkOutsideNameBudget - chunk.outside_name_bytes) {
        return EvtxError::record_model(std::string(kMsgOutsideNameBudgetSpent));
      }
      chunk.outside_name_bytes += cost;
      OutsideName entry;
      Status read = read_outside_name(context, offset, entry.name);
      if (!read.ok()) {
        entry.name = std::string();
        entry.error = read.take_error();
      }
      it = outside.emplace(offset, std::move(entry)).first;
    }
    if (it->second.error) return copy_evtx_error(*it->second.error);
    return std::string_view(it->second.name);
  }

  if (offset > length) return EvtxError::out_of_range(offset, length, "cursor.position");
  ByteCursor cursor = context.cursor_at(offset);
  if (!cursor.skip(2)) return short_read(cursor, 2, "wevt_inline_name_hash");
  QM_TRY_ASSIGN(std::string_view name, read_counted_name(cursor, "wevt_inline_name", *context.arena));
  if (!is_xml_name(name)) return not_xml_name(name, offset);
  return name;
}

bool is_xml_name(std::string_view text) {
  if (text.empty()) return false;
  if (is_all_ascii(text)) {
    if ((kAsciiName[static_cast<unsigned char>(text[0])] & 1) == 0) return false;
    for (size_t i = 1; i < text.size(); ++i) {
      if ((kAsciiName[static_cast<unsigned char>(text[i])] & 2) == 0) return false;
    }
    return true;
  }
  size_t i = 0;
  uint32_t cp = 0;
  if (!decode_utf8(text, i, cp) || !is_name_start_char(cp)) return false;
  while (i < text.size()) {
    if (!decode_utf8(text, i, cp) || !is_name_char(cp)) return false;
  }
  return true;
}

namespace {

// Caches the entry at entry_offset and reports the next offset of its chain; false when the
// entry does not fit in the data, its name does not decode or the work is spent, which ends
// the chain.
bool cache_entry(ByteCursor cursor, uint32_t entry_offset, ChunkStringCache& cache, uint32_t& next) {
  const uint64_t at = entry_offset;
  const uint64_t length = cursor.size;
  if (at > length || at + 8 > length) return false;
  cursor.position = at;
  uint16_t count = 0;
  if (!cursor.read_u32(next) || !cursor.skip(2) || !cursor.read_u16(count)) return false;
  const uint64_t n = count;
  if (at + 10 + 2 * n > length) return false;  // units and terminator

  CachedName entry;
  if (n > 0) {
    const uint8_t* units = nullptr;
    if (!cursor.read_bytes(2 * n, units)) return false;
    if (decode_utf16_name(units, 2 * n, count_units_before_nul(units, n), entry.name) != NameDecodeError::None) {
      return false;
    }
  }
  entry.is_xml_name = is_xml_name(entry.name);
  if (!entry.is_xml_name) entry.refused = std::make_shared<const std::string>(entry.name);
  cache.names.insert_or_assign(entry_offset, std::move(entry));
  return true;
}

}  // namespace

void build_string_cache(const LoadedChunk& chunk, ChunkStringCache& cache, WorkMeter* meter) {
  const ByteCursor cursor(chunk.data.data(), chunk.data.size(), 0, meter);
  for (uint32_t head : chunk.string_offsets) {
    // A head met before leads where its first walk went.
    if (head == 0 || cache.names.count(head) != 0) continue;
    uint32_t entry_offset = head;
    // Each step caches a new offset or stops, so merging and looping chains end.
    for (;;) {
      uint32_t next = 0;
      if (!cache_entry(cursor, entry_offset, cache, next)) break;  // a damaged chain is simply cut short
      if (next == 0 || cache.names.count(next) != 0) break;
      entry_offset = next;
    }
  }
}

}  // namespace quillmoor::internal

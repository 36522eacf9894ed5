// Loading compiled templates through three levels: the chunk's store (every key answered once,
// none included), the file-wide name-reference cache (which names a body refers to outside
// itself), and the file-wide compiled-template cache. A chunk knows a definition only by its
// offset, so across chunks a template is known by its GUID, its size, a keyed hash of its body
// and a keyed hash of its outside names, each as far as it is read (up to its first NUL unit). Locks are never held while
// a body is scanned, names are hashed or a template is compiled.
#include "reader/compiled/compiled_loading.h"

#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t on the stack
#include <xxhash.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "reader/compiled/compiled_compiler.h"
#include "reader/decoding/names.h"
#include "reader/decoding/template_instance.h"
#include "reader/decoding/token_codes.h"
#include "reader/decoding/value_variant.h"
#include "reader/limits.h"
#include "reader/utils/byte_cursor.h"
#include "reader/utils/open_meters.h"

namespace quillmoor::internal {
namespace {

// Charges the file-wide byte counter and the open's memory unless that would pass either limit.
bool reserve_cached_bytes(ParserCaches& caches, uint64_t bytes) {
  std::atomic<uint64_t>& cached = caches.cached_bytes;
  uint64_t now = cached.load(std::memory_order_relaxed);
  do {
    if (bytes > kTemplateCacheByteLimit || now > kTemplateCacheByteLimit - bytes) return false;
  } while (!cached.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  OpenMeters& meters = *caches.meters;
  meters.hold_memory(bytes);
  if (meters.memory_spent()) {
    meters.release_memory(bytes);
    cached.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  return true;
}

uint64_t name_refs_bytes(const TemplateNameRefs* refs) {
  return refs == nullptr ? kNoneNameRefsEntryBytes
                         : kNameRefsEntryBytes + 4 * refs->external_name_offsets.capacity();
}

uint64_t compiled_entry_bytes(const CompiledTemplate* t) {
  return kCompiledEntryBytes + (t == nullptr ? 0 : t->size());
}

// Every reference is listed as met; keep_first_of_each makes the list a set once the scan ends.
void add_name_offset(TemplateNameRefs& refs, uint32_t offset) {
  if (refs.body_start <= offset && offset < refs.body_end) refs.has_inline_names = true;
  refs.external_name_offsets.push_back(offset);
}

// Keeps the first reference to each offset, in the order met. Sorted once by offset and place,
// then the survivors by place: a body naming n distinct offsets costs n log n comparisons,
// where looking each reference up in the list so far cost n² / 2.
void keep_first_of_each(std::vector<uint32_t>& offsets, NameScanCounts& counts) {
  counts.references += offsets.size();
  auto less = [&counts](uint64_t a, uint64_t b) {
    ++counts.comparisons;
    return a < b;
  };
  std::vector<uint64_t> keyed(offsets.size());  // offset, then its place
  for (size_t i = 0; i < offsets.size(); ++i) keyed[i] = uint64_t{offsets[i]} << 32 | i;
  std::sort(keyed.begin(), keyed.end(), less);
  std::vector<uint64_t> first;  // place, then offset
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (i == 0 || keyed[i] >> 32 != keyed[i - 1] >> 32) first.push_back(keyed[i] << 32 | keyed[i] >> 32);
  }
  std::sort(first.begin(), first.end(), less);
  std::vector<uint32_t> kept;
  kept.reserve(first.size());
  for (uint64_t f : first) kept.push_back(static_cast<uint32_t>(f));
  offsets = std::move(kept);
}

// The token walk of the name scan; false on anything it cannot step over.
bool scan_tokens(ByteCursor& c, TemplateNameRefs& refs, BumpArena& scratch) {
  auto name = [&]() {
    Result<uint32_t> offset = read_name_reference(c, NameForm::Chunk);
    if (!offset.ok()) return false;
    add_name_offset(refs, offset.value());
    return true;
  };
  using namespace token;
  uint8_t byte = 0;
  while (c.read_u8(byte)) {
    switch (token_of(byte)) {
      case kEndOfFragment: return true;
      case kOpenStartElement: {
        uint16_t dependency = 0;
        uint32_t size = 0;
        if (!c.read_u16(dependency) || !c.read_u32(size) || !name()) return false;
        if (byte == with_more_data(kOpenStartElement) && !c.read_u32(size)) return false;
        break;
      }
      case kAttribute: case kEntityRef: case kPiTarget:
        if (!name()) return false;
        break;
      case kCloseStartElement: case kCloseEmptyElement: case kCloseElement: break;
      case kValue: {
        Result<BinXmlValue> value = read_value_token(c);
        if (!value.ok() || value.value().type == BinXmlValueType::BinXmlType) return false;
        break;
      }
      case kCData: case kPiData: {
        uint16_t count = 0;
        if (!c.read_u16(count) || !c.skip(2 * uint64_t{count})) return false;
        break;
      }
      case kCharRef: {
        uint16_t code = 0;
        if (!c.read_u16(code)) return false;
        break;
      }
      case kTemplateInstance:
        if (!read_template_instance(c, AnsiCodePage::Windows1252, scratch).ok()) return false;
        break;
      case kNormalSubstitution:
      case kOptionalSubstitution: {
        uint16_t index = 0;
        uint8_t code = 0;
        if (!c.read_u16(index) || !c.read_u8(code) || !is_valid_value_type_code(code)) return false;
        break;
      }
      case kFragmentHeader:
        if (!c.skip(kFragmentHeaderSize - 1)) return false;
        break;
      default: return false;  // kNoToken
    }
  }
  return true;  // the body ended without an end token
}

std::optional<uint64_t> remember(CompiledTemplateStore& store, CompiledTemplateKey key,
                                 std::shared_ptr<const CompiledTemplate> compiled) {
  std::optional<uint64_t> answer;
  if (compiled != nullptr) {
    store.templates.push_back(std::move(compiled));
    answer = store.templates.size() - 1;
  }
  store.index.insert_or_assign(key.packed(), answer);
  return answer;
}

std::shared_ptr<const CompiledTemplate> compile(ChunkContext& chunk, CompiledTemplateKey key,
                                                CompiledTemplateStore& store, const GivenDefinition& source) {
  if (source.definition == nullptr) return nullptr;
  // The walk over the definition's elements; the text it makes is charged after.
  if (!chunk.charge_work(kWorkPerNode * source.definition->body.elements.length)) return nullptr;
  std::optional<CompiledTemplate> compiled =
      compile_template_model(*source.definition,
                             TemplateCompileOptions{.has_array_value = source.has_array_value,
                                                    .root_flag = key.root_flag,
                                                    .separate_attributes = chunk.settings->separate_attributes,
                                                    .message_data = chunk.settings->has_message_data()},
                             store.compile_budget);
  if (!compiled) return nullptr;
  if (!chunk.charge_work(compiled->size())) return nullptr;
  return std::make_shared<const CompiledTemplate>(std::move(*compiled));
}

// The body cannot be shared: compiled for this chunk alone.
std::optional<uint64_t> local_compile(ChunkContext& chunk, CompiledTemplateKey key,
                                      CompiledTemplateStore& store, const GivenDefinition& source) {
  if (store.compile_budget < kMinCompileBudget) return remember(store, key, nullptr);
  return remember(store, key, compile(chunk, key, store, source));
}

// The name references of the body, from the file-wide cache or a scan that then joins it.
// nullptr: the body cannot be scanned.
std::shared_ptr<const TemplateNameRefs> name_refs_of(ParserCaches& caches, const NameRefsKey& key,
                                                     const uint8_t* data, uint64_t data_length, uint64_t body_start,
                                                     uint64_t body_end, WorkMeter* meter) {
  SharedTemplateCaches& shared = *caches.templates;
  {
    std::shared_lock lock(shared.name_refs_lock);
    auto it = shared.name_refs.find(key);
    if (it != shared.name_refs.end()) return it->second;
  }
  std::shared_ptr<const TemplateNameRefs> scanned;
  if (std::optional<TemplateNameRefs> refs = scan_template_names(data, data_length, body_start, body_end, nullptr, meter)) {
    scanned = std::make_shared<const TemplateNameRefs>(std::move(*refs));
  }
  std::unique_lock lock(shared.name_refs_lock);
  if (!shared.name_refs.contains(key) && reserve_cached_bytes(caches, name_refs_bytes(scanned.get()))) {
    shared.name_refs.emplace(key, scanned);
  }
  return scanned;
}

}  // namespace

namespace {

std::optional<ByteSpan> entry_span(ByteCursor cursor, uint32_t offset) {
  const uint64_t entry = offset;
  const uint64_t data_length = cursor.size;
  if (entry > data_length || entry + 8 > data_length) return std::nullopt;
  cursor.position = entry + 6;
  uint16_t units = 0;
  if (!cursor.read_u16(units)) return std::nullopt;
  if (entry + 8 + 2 * uint64_t{units} > data_length) return std::nullopt;
  return ByteSpan{entry + 6, entry + 8 + 2 * uint64_t{units}};
}

std::optional<ByteSpan> name_span(ByteCursor cursor, uint32_t offset) {
  const std::optional<ByteSpan> entry = entry_span(cursor, offset);
  // A name is read only with its terminator behind its units.
  if (!entry || entry->end + 2 > cursor.size) return std::nullopt;
  const uint64_t start = entry->start + 2;
  cursor.position = start;
  const uint8_t* units = nullptr;
  if (!cursor.read_bytes(entry->end - start, units)) return std::nullopt;
  return ByteSpan{start, start + 2 * count_units_before_nul(units, (entry->end - start) / 2)};
}

}  // namespace

std::optional<ByteSpan> read_string_entry_span(const uint8_t* data, uint64_t data_length, uint32_t offset) {
  return entry_span(ByteCursor(data, data_length), offset);
}

std::optional<ByteSpan> read_entry_name_span(const uint8_t* data, uint64_t data_length, uint32_t offset) {
  return name_span(ByteCursor(data, data_length), offset);
}

std::optional<uint64_t> hash_outside_names(const uint8_t* data, uint64_t data_length,
                                           const std::vector<uint32_t>& offsets, uint64_t key,
                                           uint64_t* bytes_hashed, WorkMeter* meter) {
  XXH3_state_t state;
  XXH3_64bits_reset_withSeed(&state, key);
  ByteCursor cursor(data, data_length, 0, meter);
  for (uint32_t offset : offsets) {
    const std::optional<ByteSpan> name = name_span(cursor, offset);
    if (!name) return std::nullopt;
    const uint64_t length = name->end - name->start;
    cursor.position = name->start;
    const uint8_t* bytes = nullptr;
    if (!cursor.read_bytes(length, bytes)) return std::nullopt;
    XXH3_64bits_update(&state, &length, sizeof length);
    XXH3_64bits_update(&state, bytes, length);
    if (bytes_hashed != nullptr) *bytes_hashed += length;
  }
  return XXH3_64bits_digest(&state);
}

std::optional<TemplateNameRefs> scan_template_names(const uint8_t* data, uint64_t data_length, uint64_t body_start,
                                                    uint64_t body_end, NameScanCounts* counts, WorkMeter* meter) {
  if (body_start > body_end || body_end > data_length) return std::nullopt;
  TemplateNameRefs refs;
  refs.body_start = body_start;
  refs.body_end = body_end;
  BumpArena scratch(kArenaMinBlock);
  ByteCursor cursor(data, body_end, body_start, meter);
  if (!scan_tokens(cursor, refs, scratch)) return std::nullopt;
  NameScanCounts local;
  keep_first_of_each(refs.external_name_offsets, counts != nullptr ? *counts : local);
  // Entries inside the body are covered by the body hash already.
  const ByteCursor entries(data, data_length, 0, meter);
  std::erase_if(refs.external_name_offsets, [&](uint32_t a) {
    const std::optional<ByteSpan> span = entry_span(entries, a);
    return span && body_start <= a && span->end <= body_end;
  });
  return refs;
}

std::optional<uint64_t> load_compiled_template(ChunkContext& chunk, CompiledTemplateKey key,
                                               CompiledTemplateStore& store, const GivenDefinition& source) {
  if (auto it = store.index.find(key.packed()); it != store.index.end()) return it->second;

  const uint8_t* data = chunk.data();
  const uint64_t length = chunk.data_length();
  const uint64_t definition = key.definition_offset;
  if (definition + kTemplateDefinitionHeaderSize > length) return local_compile(chunk, key, store, source);
  // The header and the body are read (the body hashed) through the chunk's cursor, which pays
  // for them; the scan for names, unless an earlier chunk made it, pays for its own reads.
  ByteCursor cursor = chunk.cursor_at(definition + kTemplateDefinitionGuidOffset);
  const uint8_t* guid = nullptr;
  uint32_t data_size = 0;
  if (!cursor.read_bytes(16, guid) || !cursor.read_u32(data_size)) return remember(store, key, nullptr);
  const uint64_t body_start = definition + kTemplateDefinitionHeaderSize;
  const uint64_t body_end = body_start + data_size;
  if (body_end > length) return local_compile(chunk, key, store, source);
  const uint8_t* body = nullptr;
  if (!cursor.read_bytes(data_size, body)) return remember(store, key, nullptr);

  ParserCaches& caches = *chunk.caches;
  NameRefsKey refs_key;
  std::copy_n(guid, 16, refs_key.guid.begin());
  refs_key.data_size = data_size;
  refs_key.body_hash = XXH3_64bits_withSeed(body, data_size, caches.body_hash_keys[0]);
  const std::shared_ptr<const TemplateNameRefs> refs =
      name_refs_of(caches, refs_key, data, length, body_start, body_end, &chunk.work_meter());
  if (chunk.work.spent()) return remember(store, key, nullptr);
  if (refs == nullptr) return local_compile(chunk, key, store, source);

  // Does the cached scan fit this chunk's copy of the body?
  if (refs->body_start != body_start) {
    if (refs->has_inline_names) return local_compile(chunk, key, store, source);
    for (uint32_t a : refs->external_name_offsets) {
      if (body_start <= a && a < body_end) return local_compile(chunk, key, store, source);
    }
  }
  // The hash pays for each outside name as it finds and reads it, so a body that names many
  // long entries pays as it goes.
  const std::optional<uint64_t> names_hash = hash_outside_names(data, length, refs->external_name_offsets,
                                                                caches.body_hash_keys[1], nullptr, &chunk.work_meter());
  if (chunk.work.spent()) return remember(store, key, nullptr);
  if (!names_hash) return local_compile(chunk, key, store, source);

  SharedTemplateKey shared_key;
  shared_key.guid = refs_key.guid;
  shared_key.data_size = data_size;
  shared_key.body_hash = refs_key.body_hash;
  shared_key.names_hash = *names_hash;
  if (refs->has_inline_names) shared_key.definition_offset = key.definition_offset;
  shared_key.context = key.context;
  shared_key.root_flag = key.root_flag;

  SharedTemplateCaches& shared = *caches.templates;
  {
    std::shared_lock lock(shared.compiled_lock);
    auto it = shared.compiled.find(shared_key);
    if (it != shared.compiled.end()) return remember(store, key, it->second);
  }
  if (store.compile_budget < kMinCompileBudget) return remember(store, key, nullptr);
  std::shared_ptr<const CompiledTemplate> compiled = compile(chunk, key, store, source);
  {
    std::unique_lock lock(shared.compiled_lock);
    if (!shared.compiled.contains(shared_key) &&
        reserve_cached_bytes(caches, compiled_entry_bytes(compiled.get()))) {
      shared.compiled.emplace(shared_key, compiled);
    }
  }
  return remember(store, key, std::move(compiled));
}

}  // namespace quillmoor::internal

/*
 * Tests how a loaded chunk is prepared for reading and released, and how its string cache is built
 * from the table of chain heads. The helpers write raw string-table entries into a ChunkBuilder's
 * heap, patch their next fields, fill the head table and read the cache back as an offset-to-text
 * map. The prepare tests check that buffer and shared state are handed over, that the arena is
 * reset and that the template cache is reserved. The string-cache tests cover chains, loops,
 * merges, truncated chunks and bad units, and check that records still parse around damaged
 * tables.
 */
#include "reader/chunk_context.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/civil_time.h"
#include "reader/decoding/names.h"
#include "reader/limits.h"
#include "reader/record_walk.h"
#include "reader/render_record.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/fragment_parse.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// A raw string-table entry in the chunk heap; returns its offset.
uint32_t entry(ChunkBuilder& builder, const std::vector<uint16_t>& units, uint32_t next = 0,
               std::optional<uint16_t> name_len = std::nullopt) {
  // Entry layout: a 4-byte next offset, 2 filler bytes, a 2-byte unit count, the UTF-16 units and
  // a 2-byte 0xFFFF terminator. The header is 8 bytes, so a one-unit entry takes 12. name_len lets
  // the count disagree with the units actually written.
  Bytes b;
  b.u32(next).u16(0xBEEF).u16(name_len.value_or(static_cast<uint16_t>(units.size()))).units(units).u16(0xFFFF);
  return builder.heap_bytes(b.data());
}
void link(ChunkBuilder& builder, uint32_t from, uint32_t to) {
  // Overwrites the little-endian next field in place, turning the chunk offset into a heap index
  // by subtracting heap_start. This lets an entry point at one written after it, which is how
  // loops are made.
  for (int i = 0; i < 4; ++i) builder.heap()[from - builder.heap_start() + i] = static_cast<uint8_t>(to >> (8 * i));
}
void heads(ChunkBuilder& builder, const std::vector<uint32_t>& offsets) {
  // Value-initialized, so every head not listed stays zero; a table of zero heads yields an empty
  // cache.
  std::array<uint32_t, kCommonStringOffsets> table{};
  for (size_t i = 0; i < offsets.size(); ++i) table[i] = offsets[i];
  builder.string_offsets = table;
}

// The cache as offset → name, with "!" marking names that are not XML names.
std::map<uint32_t, std::string> cache_of(const ChunkStringCache& cache) {
  std::map<uint32_t, std::string> out;
  for (const auto& [offset, name] : cache.names) out[offset] = name.name + (name.is_xml_name ? "" : "!");
  return out;
}

std::map<uint32_t, std::string> build_cache(ChunkBuilder& builder, size_t truncate = 0) {
  std::vector<uint8_t> bytes = builder.build();
  // Zero keeps the full chunk; any other value cuts the bytes so that late entries cross the data
  // end.
  if (truncate != 0) bytes.resize(truncate);
  LoadedChunk chunk = load_chunk(std::move(bytes));
  ChunkStringCache cache;
  build_string_cache(chunk, cache, nullptr);
  return cache_of(cache);
}

// The chunk's buffer and shared state are handed over, not copied, and the prepared walk starts
// at the first record with full budgets: every record of a fresh chunk renders.
TEST(PrepareChunk, HandsTheChunkOverAndWalksFromTheFirstRecord) {
  ChunkBuilder builder = event_chunk();
  for (uint64_t id = 1; id <= 3; ++id) {
    builder.add_record(id, kUnixEpochFileTime, BinXml(builder).open("Event").close_empty().eof().bytes());
  }
  auto settings = std::make_shared<ParserSettings>();
  auto caches = std::make_shared<ParserCaches>();
  BumpArena arena(1024);
  LoadedChunk chunk = load_chunk(builder.build(), 7);
  const uint8_t* data = chunk.data.data();
  std::unique_ptr<PreparedChunk> prepared = prepare_chunk(settings, caches, std::move(chunk), arena);
  ASSERT_NE(prepared, nullptr);
  // Equal pointers show the vector's storage moved into the context rather than being copied.
  EXPECT_EQ(prepared->context.data(), data) << "the chunk's buffer is moved, not copied";
  // Two owners: this test and the prepared chunk.
  EXPECT_EQ(settings.use_count(), 2);
  EXPECT_EQ(caches.use_count(), 2);

  std::vector<std::string> ids;
  for (;;) {
    NextRecord next = next_record(prepared->iterator);
    if (std::holds_alternative<RecordsEnd>(next)) break;
    ASSERT_TRUE(std::holds_alternative<RawRecord>(next));
    RawRecord& raw = std::get<RawRecord>(next);
    if (ids.empty()) {
      // The walk starts at the first record, so its data begins one record header past
      // kFirstRecordOffset.
      EXPECT_EQ(raw.data_offset, kFirstRecordOffset + kRecordHeaderSize);
    }
    ids.push_back(std::to_string(raw.record_id));
    RenderedRecord rendered = render_record(std::move(raw));
    EXPECT_TRUE(rendered.ok());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));

  // A damaged header names the chunk by the index it was loaded with.
  PreparedTestChunk damaged(std::vector<uint8_t>(builder.build()), 7);
  // Overwriting the first byte of the first record damages its header; the error must carry the
  // index 7 given at load.
  damaged.context().chunk.data[kFirstRecordOffset] = 0x2B;
  const std::vector<std::string> walked = damaged.walk();
  ASSERT_FALSE(walked.empty());
  EXPECT_NE(walked[0].find("chunk 7"), std::string::npos) << walked[0];
}

TEST(PrepareChunk, ResetsTheArenaToItsNewestBlock) {
  BumpArena arena(256);
  // Two 200-byte allocations cannot share a 256-byte block, so each one forces a new block.
  for (int i = 0; i < 8; ++i) (void)arena.allocate(200);  // grows several blocks
  ASSERT_GT(arena.block_count(), 1u);
  auto prepared = prepare_chunk(std::make_shared<ParserSettings>(), std::make_shared<ParserCaches>(),
                                load_chunk(bare_chunk()), arena);
  EXPECT_EQ(arena.block_count(), 1u);
  EXPECT_EQ(arena.bytes_in_use(), 0u);
}

TEST(PrepareChunk, ReservesTheTemplateCacheFromNonZeroPointers) {
  ChunkBuilder with;
  std::array<uint32_t, kTemplatePointers> pointers{};
  // Three non-zero pointers, at the first, a middle and the last slot, should reserve at least
  // three buckets while leaving the map empty.
  pointers[0] = 0x9000;
  pointers[5] = 0x9100;
  pointers[kTemplatePointers - 1] = 0x9200;
  with.template_pointers = pointers;
  PreparedTestChunk reserved(with);
  EXPECT_TRUE(reserved.templates().entries.empty());
  EXPECT_GE(reserved.templates().entries.bucket_count(), 3u);

  PreparedTestChunk none(bare_chunk());
  EXPECT_TRUE(none.templates().entries.empty());
  EXPECT_LE(none.templates().entries.bucket_count(), 1u) << "no storage without template pointers";
}

TEST(ReleaseChunk, DropsSharedReferencesAndDefinitions) {
  auto settings = std::make_shared<ParserSettings>();
  auto caches = std::make_shared<ParserCaches>();
  BumpArena arena(1024);
  auto prepared = prepare_chunk(settings, caches, load_chunk(bare_chunk()), arena);
  auto definition = std::make_shared<TemplateDefinition>();
  std::weak_ptr<const TemplateDefinition> watch = definition;
  // The definition is moved in, so the chunk's template cache holds its only strong reference.
  // After reset the weak pointer must expire.
  prepared->context.templates.entries[0x9000] = TemplateCacheEntry{std::move(definition), TemplateStats{}};
  EXPECT_EQ(settings.use_count(), 2);
  EXPECT_EQ(caches.use_count(), 2);
  prepared.reset();
  EXPECT_EQ(settings.use_count(), 1);
  EXPECT_EQ(caches.use_count(), 1);
  EXPECT_TRUE(watch.expired());
  // The arena is borrowed, not owned, so it outlives the prepared chunk.
  EXPECT_NE(arena.allocate(16), nullptr) << "the arena stays usable";
}

TEST(StringCache, AllOffsetsZeroGiveAnEmptyCache) {
  ChunkBuilder builder;
  builder.name("Event");
  heads(builder, {});
  EXPECT_TRUE(build_cache(builder).empty());
}

TEST(StringCache, FollowsTheBuildersChains) {
  ChunkBuilder builder;
  uint32_t event = builder.name("Event");
  uint32_t system = builder.name("System");
  // "1st" begins with a digit: it is not an XML name but is still cached, flagged with "!".
  uint32_t bad = builder.name("1st");
  std::map<uint32_t, std::string> expected = {{event, "Event"}, {system, "System"}, {bad, "1st!"}};
  EXPECT_EQ(build_cache(builder), expected);
}

TEST(StringCache, ChainEdgeCases) {
  struct Case {
    const char* label;
    // Builds the entries and the heads; returns the expected cache.
    std::function<std::map<uint32_t, std::string>(ChunkBuilder&)> build;
    size_t truncate = 0;
  };
  const std::vector<Case> cases = {
      {"control: a chain of two entries",
       [](ChunkBuilder& b) {
         uint32_t second = entry(b, {'B'});
         uint32_t first = entry(b, {'A'}, second);
         heads(b, {first});
         return std::map<uint32_t, std::string>{{first, "A"}, {second, "B"}};
       }},
      {"second entry beyond the data",
       [](ChunkBuilder& b) {
         // A next offset past the chunk ends the chain; the entries read so far stay cached.
         uint32_t first = entry(b, {'A'}, 0x20000);
         heads(b, {first});
         return std::map<uint32_t, std::string>{{first, "A"}};
       }},
      {"entry header beyond the data end",
       [](ChunkBuilder& b) {
         uint32_t first = entry(b, {'A'}, kChunkSize - 6);  // its 8 header bytes pass the end
         heads(b, {first});
         return std::map<uint32_t, std::string>{{first, "A"}};
       }},
      {"empty entry ending exactly at the data end",
       [](ChunkBuilder& b) {
         // Ten zero bytes give next 0, count 0 and a 2-byte terminator, which fits exactly: an
         // empty, flagged entry, and next 0 ends the chain.
         const uint32_t last = kChunkSize - 10;  // zero bytes there: name_len 0, 10 bytes
         uint32_t first = entry(b, {'A'}, last);
         heads(b, {first});
         return std::map<uint32_t, std::string>{{first, "A"}, {last, "!"}};
       }},
      {"self loop",
       [](ChunkBuilder& b) {
         uint32_t e = entry(b, {'L'});
         // The entry links to itself; it is cached once and the walk stops.
         link(b, e, e);
         heads(b, {e});
         return std::map<uint32_t, std::string>{{e, "L"}};
       }},
      {"two-entry loop and a merging chain",
       [](ChunkBuilder& b) {
         uint32_t x = entry(b, {'X'});
         uint32_t y = entry(b, {'Y'}, x);
         link(b, x, y);
         uint32_t z = entry(b, {'Z'}, y);
         // x and y form a loop, z merges into y, and x is listed twice as a head; each entry is
         // still cached exactly once.
         heads(b, {x, z, x});
         return std::map<uint32_t, std::string>{{x, "X"}, {y, "Y"}, {z, "Z"}};
       }},
      {"empty name is cached, flagged",
       [](ChunkBuilder& b) {
         uint32_t e = entry(b, {});
         heads(b, {e});
         return std::map<uint32_t, std::string>{{e, "!"}};
       }},
      {"unpaired surrogate abandons the rest of the chain",
       [](ChunkBuilder& b) {
         uint32_t tail = entry(b, {'T'});
         // 0xD800 is a high surrogate with no low one after it. The walk from good keeps good but
         // drops broken and tail, while the next head is still followed.
         uint32_t broken = entry(b, {'a', 0xD800}, tail);
         uint32_t good = entry(b, {'G'}, broken);
         uint32_t next_head = entry(b, {'N'});
         heads(b, {good, next_head});
         return std::map<uint32_t, std::string>{{good, "G"}, {next_head, "N"}};
       }},
      {"NUL at unit 3",
       [](ChunkBuilder& b) {
         // The count says 5 units, but the name stops at the NUL: "abc".
         uint32_t e = entry(b, {'a', 'b', 'c', 0, 'd'});
         heads(b, {e});
         return std::map<uint32_t, std::string>{{e, "abc"}};
       }},
      {"units fit, terminator beyond a short chunk",
       [](ChunkBuilder& b) {
         // At 0x8000 the header and one unit take 10 bytes. A chunk cut at 0x8000+11 holds only
         // one byte of the terminator, so nothing is cached; at +12 it fits.
         heads(b, {entry(b, {'S'})});  // at 0x8000: 8 + 2 bytes, then the terminator
         return std::map<uint32_t, std::string>{};
       },
       0x8000 + 11},
      {"terminator fits a short chunk exactly",
       [](ChunkBuilder& b) {
         uint32_t e = entry(b, {'S'});
         heads(b, {e});
         return std::map<uint32_t, std::string>{{e, "S"}};
       },
       0x8000 + 12},
  };
  for (const Case& c : cases) {
    ChunkBuilder builder;
    std::map<uint32_t, std::string> expected = c.build(builder);
    EXPECT_EQ(build_cache(builder, c.truncate), expected) << c.label;
  }
}

TEST(StringCache, RecordsStillParseAroundDamagedTables) {
  ChunkBuilder builder;
  // kept's chain runs past the chunk, empty has no units, and broken holds a lone low surrogate,
  // 0xDC00.
  uint32_t kept = entry(builder, {'K', 'e', 'p', 't'}, 0x20000);
  uint32_t empty = entry(builder, {});
  uint32_t broken = entry(builder, {'b', 0xDC00});
  heads(builder, {kept, empty, broken});
  std::vector<std::pair<uint64_t, uint64_t>> fragments;
  for (uint32_t name : {kept, empty, broken}) {
    // Each fragment is built at the offset its record will occupy, so it refers to its name by
    // chunk offset; the pair keeps the fragment's start and size.
    BinXml x(builder, builder.next_record_offset());
    x.open_at(name).close_empty().eof();
    fragments.emplace_back(builder.add_raw_record_bytes(x.bytes()), x.bytes().size());
  }
  PreparedTestChunk chunk(builder);
  // broken never entered the cache, so its record reads the entry from the chunk itself.
  EXPECT_EQ(chunk.context().string_cache.find(broken), nullptr);

  const std::vector<std::string> expected = {
      "Kept/",
      "error: NotXmlName{\"\" at " + std::to_string(empty) + "}",
      "error: IoFailure{invalid data: name at offset " + std::to_string(broken + 6) + ": invalid data}",
  };
  for (size_t i = 0; i < fragments.size(); ++i) {
    EXPECT_EQ(parse_at(chunk, fragments[i].first, fragments[i].second).dump(), expected[i]);
  }
}

}  // namespace
}  // namespace quillmoor::testing

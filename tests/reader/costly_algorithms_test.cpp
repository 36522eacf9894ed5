// Work that used to grow faster than the log asked for: outside names hashed as far as their
// count fields reach, placeholders looked for again at every level of a template compile, and
// the arena space of failed records kept until the next chunk. Each is held to what it must
// cost by a counter, and the results stay what they were.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillmoor/evtx_parser.h"
#include "quillmoor/evtx_record.h"
#include "reader/chunk_records.h"
#include "reader/compiled/compiled_compiler.h"
#include "reader/compiled/compiled_loading.h"
#include "reader/decoding/template_definition.h"
#include "reader/limits.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/compiled_roads.h"
#include "tests/support/error_text.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/hostile_logs.h"
#include "tests/support/template_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

constexpr uint64_t kHashKey = 0x5EED;

GivenDefinition definition_at(PreparedTestChunk& chunk, uint32_t offset) {
  RecordContext context = RecordContext::of_chunk(chunk.context());
  Result<TemplateLookup> lookup = get_template_definition(context, offset, 0);
  if (!lookup.ok()) return GivenDefinition{};
  return GivenDefinition{lookup.value().definition, lookup.value().stats.has_array_value};
}

// The compiled template the chunk's store holds for the definition, or nullptr.
const CompiledTemplate* load(PreparedTestChunk& chunk, uint32_t offset) {
  CompiledTemplateStore& store = chunk.context().compiled_state().store;
  const std::optional<uint64_t> index =
      load_compiled_template(chunk.context(), CompiledTemplateKey{offset, 0, 1}, store, definition_at(chunk, offset));
  return index ? store.templates[*index].get() : nullptr;
}

// ---- outside names hashed as far as they are read ----

TEST(CostlyAlgorithms, OutsideNamesAreHashedAsFarAsTheyAreRead) {
  for (int names : {1, 8, 52, 200}) {
    ChunkBuilder chunk(0x1000);
    const std::vector<uint32_t> offsets = add_long_count_names(chunk, names);
    const std::vector<uint8_t> bytes = chunk.build();
    // Each count reaches the chunk's end: the old extent was the rest of the chunk per name.
    ASSERT_EQ(read_string_entry_span(bytes.data(), bytes.size(), offsets[0])->end, kChunkSize - 2);
    uint64_t hashed = 0;
    ASSERT_TRUE(hash_outside_names(bytes.data(), bytes.size(), offsets, kHashKey, &hashed).has_value()) << names;
    EXPECT_EQ(hashed, 2u * names) << "one UTF-16 unit per name";
  }
}

TEST(CostlyAlgorithms, TheExtentOfAnEntrysName) {
  struct Case {
    const char* name;
    std::vector<uint16_t> units;  // written behind the count field
    uint16_t count;
    bool terminator;
    std::optional<uint64_t> name_bytes;  // none: the entry cannot be read
  };
  const Case cases[] = {
      {"a name without NUL within its count", {'A', 'b', 'c'}, 3, true, 6},
      {"a NUL ends the name before its count does", {'A', 0, 'c', 'd'}, 4, true, 2},
      {"a NUL first: the empty name", {0, 'A'}, 2, true, 0},
      {"count 0", {}, 0, true, 0},
  };
  for (const Case& c : cases) {
    ChunkBuilder chunk(0x1000);
    Bytes entry;
    entry.u32(0).u16(0).u16(c.count).units(c.units);
    if (c.terminator) entry.u16(0);
    const uint32_t offset = chunk.heap_bytes(entry.data());
    const std::vector<uint8_t> bytes = chunk.build();
    const std::optional<ByteSpan> span = read_entry_name_span(bytes.data(), bytes.size(), offset);
    ASSERT_EQ(span.has_value(), c.name_bytes.has_value()) << c.name;
    if (!span) continue;
    EXPECT_EQ(span->start, offset + 8u) << c.name;
    EXPECT_EQ(span->end - span->start, *c.name_bytes) << c.name;
  }
  // Entries the name reading cannot read: units, or only the terminator, past the data's end.
  std::vector<uint8_t> data(64, 0);
  data[6 + 40] = 5;  // an entry at 40: 5 units would end at 58, the terminator at 60
  EXPECT_TRUE(read_entry_name_span(data.data(), 60, 40).has_value());
  EXPECT_FALSE(read_entry_name_span(data.data(), 59, 40).has_value());
  EXPECT_FALSE(read_entry_name_span(data.data(), 57, 40).has_value());
  EXPECT_FALSE(read_entry_name_span(data.data(), 64, 60).has_value());
  uint64_t hashed = 0;
  EXPECT_FALSE(hash_outside_names(data.data(), 59, {40}, kHashKey, &hashed).has_value());
}

// Two chunks of a file with the same template body at the same offset, naming one entry behind
// it; each case writes the entry's units and count in each chunk.
struct EntryPair {
  const char* name;
  std::vector<uint16_t> units_a;
  std::vector<uint16_t> units_b;
  bool shared;  // the second chunk takes the first one's compiled template
};

std::vector<uint8_t> chunk_naming(const std::vector<uint16_t>& units, uint32_t& definition) {
  ChunkBuilder chunk(0x1000);
  const uint32_t event = chunk.name("Event");
  // The definition first, so that the entry's length moves nothing the body refers to.
  const uint32_t entry_at = 0x2000;
  definition = add_template_body(chunk, [&](BinXml& body) {
    body.open_at(event).close_start().open_at(entry_at).close_start().substitution(0, vt::UInt8).end().end();
  });
  chunk.heap_bytes(std::vector<uint8_t>(entry_at - chunk.heap_bytes({}), 0));
  Bytes entry;
  entry.u32(0).u16(0).u16(static_cast<uint16_t>(units.size())).units(units).u16(0);
  EXPECT_EQ(chunk.heap_bytes(entry.data()), entry_at);
  BinXml record(chunk, chunk.next_binxml_offset());
  record.fragment_header().template_instance(definition, {Sub::u8(7)}).eof();
  chunk.add_record(1, filetime_of(2024, 5, 1), record.bytes());
  return chunk.build();
}

TEST(CostlyAlgorithms, TemplatesShareAKeyExactlyWhenTheirNamesReadAlike) {
  std::vector<uint16_t> long_tail = {'N', 0};
  long_tail.resize(20000, 'x');
  const EntryPair cases[] = {
      {"the same name", {'N', 'a'}, {'N', 'a'}, true},
      {"other units behind the NUL, another count", {'N', 0, 'x'}, {'N', 0, 'y', 'z', 'w'}, true},
      {"a count reaching far past the NUL", {'N'}, long_tail, true},
      {"another name text", {'N', 'a'}, {'N', 'b'}, false},
      {"a NUL cuts the name shorter", {'N', 'a'}, {'N', 0}, false},
      {"a longer name", {'N'}, {'N', 'a'}, false},
  };
  for (const EntryPair& c : cases) {
    uint32_t offset_a = 0, offset_b = 0;
    const std::vector<uint8_t> bytes_a = chunk_naming(c.units_a, offset_a);
    const std::vector<uint8_t> bytes_b = chunk_naming(c.units_b, offset_b);
    ASSERT_EQ(offset_a, offset_b) << c.name;
    auto caches = ParserCaches::create();
    PreparedTestChunk a(bytes_a, caches);
    PreparedTestChunk b(bytes_b, caches);
    const CompiledTemplate* first = load(a, offset_a);
    const CompiledTemplate* second = load(b, offset_b);
    ASSERT_NE(first, nullptr) << c.name;
    ASSERT_NE(second, nullptr) << c.name;
    EXPECT_EQ(first == second, c.shared) << c.name;

    // Whatever was shared, each chunk's record renders on the compiled road as on the tree road.
    RoadTally tally;
    BumpArena arena(kArenaFirstBlock);
    auto walked = ParserCaches::create();
    compare_roads_in_chunk(bytes_a, 0, walked, arena, tally);
    compare_roads_in_chunk(bytes_b, 1, walked, arena, tally);
    EXPECT_EQ(tally.records, 2u) << c.name;
    EXPECT_EQ(tally.compiled, 2u) << c.name;
    EXPECT_TRUE(tally.disagreements.empty()) << c.name << "\n" << tally.disagreements.front();
  }
}

TEST(CostlyAlgorithms, LongCountNamesRenderAlikeOnBothRoads) {
  const std::vector<std::vector<uint8_t>> chunks = overlong_name_count_chunks(2, 4, 0x7000);
  RoadTally tally;
  BumpArena arena(kArenaFirstBlock);
  auto caches = ParserCaches::create();
  for (size_t i = 0; i < chunks.size(); ++i) compare_roads_in_chunk(chunks[i], i, caches, arena, tally);
  EXPECT_EQ(tally.records, 8u);
  EXPECT_EQ(tally.compiled, 8u);
  EXPECT_TRUE(tally.disagreements.empty()) << tally.disagreements.front();
}

// ---- placeholders found in one pass ----

TEST(CostlyAlgorithms, FindingPlaceholdersIsLinearInDepth) {
  struct Case {
    int depth;
    int leaves;  // empty static leaves at the bottom, before the substitution
  };
  for (const Case c : {Case{1, 0}, Case{2, 0}, Case{8, 0}, Case{64, 0}, Case{480, 0}, Case{480, 300}}) {
    const int depth = c.depth;
    PreparedTestChunk chunk(deep_template_chunks(1, 1, depth, c.leaves)[0]);
    const uint32_t offset = chunk.context().chunk.template_pointers[0];
    const GivenDefinition given = definition_at(chunk, offset);
    ASSERT_NE(given.definition, nullptr) << depth;
    uint64_t budget = kChunkCompileBudget;
    CompileCounts counts;
    const std::optional<CompiledTemplate> compiled = compile_template_model(*given.definition, {}, budget, &counts);
    // Leaves of one name beside the substitution make the compiler give up, once it knows where
    // values go; a bare chain compiles.
    EXPECT_EQ(compiled.has_value(), c.leaves == 0) << depth;
    // Each element opened once and each child item looked at once: the chain's depth elements
    // and items, and each leaf's.
    EXPECT_EQ(counts.placeholder_steps, 2u * (depth + c.leaves)) << depth << " " << c.leaves;
  }
}

TEST(CostlyAlgorithms, EveryItemIsLookedAtOnceWhateverTheShape) {
  // Event › (Static › X › Y) and (Attr with a placeholder attribute) and (Dyn › sub 1), plus a
  // text: 6 elements, 1 attribute item, 7 child items (4 of Event, 1 each of Static, X and Dyn).
  TemplateChunk t;
  const uint32_t offset = t.add_template([](BinXml& x) {
    x.open("Event").close_start()
        .open("Static").close_start().open("X").close_start().open("Y").close_empty().end().end()
        .open("Attr", /*has_attributes=*/true).attribute("a").substitution(0, vt::UInt8).close_empty()
        .open("Dyn").close_start().substitution(1, vt::UInt8).end()
        .value_string("t")
        .end();
  });
  t.set_record([&](BinXml& x) { x.fragment_header().template_instance(offset, {Sub::u8(1), Sub::u8(2)}).eof(); });
  const GivenDefinition given = definition_at(*t.chunk, offset);
  ASSERT_NE(given.definition, nullptr);
  uint64_t budget = kChunkCompileBudget;
  CompileCounts counts;
  (void)compile_template_model(*given.definition, {}, budget, &counts);
  EXPECT_EQ(counts.placeholder_steps, 6u + 1u + 7u);
}

TEST(CostlyAlgorithms, DeepTemplatesRenderAlikeOnBothRoads) {
  const std::vector<std::vector<uint8_t>> chunks = deep_template_chunks(1, 4, 480);
  RoadTally tally;
  BumpArena arena(kArenaFirstBlock);
  compare_roads_in_chunk(chunks[0], 0, ParserCaches::create(), arena, tally);
  EXPECT_EQ(tally.records, 4u);
  EXPECT_EQ(tally.compiled, 4u);
  EXPECT_TRUE(tally.disagreements.empty()) << tally.disagreements.front();
}

// ---- a failed record's arena space ----

struct ChunkWalk {
  std::vector<std::string> results;
  size_t peak = 0;    // the most the arena's blocks held during the walk
  size_t in_use = 0;  // arena bytes still handed out after it
};

ChunkWalk walk_chunk(const std::vector<uint8_t>& bytes) {
  ChunkRecords records = parse_chunk_records(std::make_shared<ParserSettings>(), ParserCaches::create(),
                                             load_chunk(bytes), BumpArena(kArenaFirstBlock));
  ChunkWalk walk;
  for (const RenderedRecord& r : records.results) walk.results.push_back(r.ok() ? "ok" : error_chain(r.error()));
  walk.peak = records.arena.peak_bytes_held();
  walk.in_use = records.arena.bytes_in_use();
  return walk;
}

TEST(CostlyAlgorithms, FailedRecordsGiveTheirArenaSpaceBack) {
  const ChunkWalk one = walk_chunk(failing_tree_chunk(1));
  const std::string cause = "[InvalidToken{0x7f at ";
  ASSERT_EQ(one.results.size(), 1u);
  EXPECT_NE(one.results[0].find("Failed to parse record number 1"), std::string::npos) << one.results[0];
  for (int records : {2, 8}) {
    const ChunkWalk many = walk_chunk(failing_tree_chunk(records));
    ASSERT_EQ(many.results.size(), static_cast<size_t>(records));
    // The same cause for each: the definition the first record parsed is still there.
    for (const std::string& result : many.results) EXPECT_NE(result.find(cause), std::string::npos) << result;
    // What stays in the arena is the chunk's, not the records': the template definition.
    EXPECT_EQ(many.in_use, one.in_use) << records;
    EXPECT_EQ(many.peak, one.peak) << records;
  }
}

TEST(CostlyAlgorithms, RecordsAfterFailedOnesStillUseWhatTheChunkKept) {
  // The first record parses the definition and fails; the good ones behind it use the definition.
  const ChunkWalk walk = walk_chunk(failing_tree_chunk(3, 2));
  ASSERT_EQ(walk.results.size(), 5u);
  for (int r = 0; r < 3; ++r) EXPECT_NE(walk.results[r], "ok") << r;
  EXPECT_EQ(walk.results[3], "ok");
  EXPECT_EQ(walk.results[4], "ok");
  const ChunkWalk control = walk_chunk(failing_tree_chunk(0, 2));
  EXPECT_EQ(control.results, (std::vector<std::string>{"ok", "ok"}));
}

}  // namespace
}  // namespace quillmoor::testing

// Nested instances that share bytes: each level's two values both lead to the next level, one
// of them through an instance whose own value is the other one. Expanding every path would
// make 2^depth instances from a few hundred bytes; a shared nested instance is expanded once.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quillmoor/evtx_record.h"
#include "quillmoor/record_stream.h"
#include "tests/support/document_text.h"
#include "tests/support/error_text.h"
#include "tests/support/chunk_fixtures.h"
#include "reader/decoding/expansion.h"
#include "reader/utils/byte_cursor.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/hostile_logs.h"
#include "tests/support/template_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// One instance: token, a byte, template id, definition offset, the descriptors, the values.
std::vector<uint8_t> instance_bytes(uint32_t definition, const std::vector<std::pair<uint8_t, uint16_t>>& descriptors,
                                    const std::vector<uint8_t>& values) {
  Bytes b;
  b.u8(0x0C).u8(1).u32(1).u32(definition).u32(static_cast<uint32_t>(descriptors.size()));
  for (const auto& [type, size] : descriptors) b.u16(size).u8(type).u8(0);
  b.raw(values);
  return b.data();
}

// The two templates of the nesting chunks: a pair of BinXML substitutions, and one.
struct NestingTemplates {
  uint32_t pair;
  uint32_t single;
};
NestingTemplates add_nesting_templates(ChunkBuilder& chunk) {
  const uint32_t pair = add_template_body(chunk, [](BinXml& body) {
    body.open("E").close_start();
    body.open("A").close_start().substitution(0, vt::BinXml).end();
    body.open("B").close_start().substitution(1, vt::BinXml).end();
    body.end();
  });
  const uint32_t single = add_template_body(chunk, [](BinXml& body) {
    body.open("J").close_start().substitution(0, vt::BinXml).end();
  });
  return {pair, single};
}

// One chunk whose record is level 0 of `depth` levels. Level k is an instance of a template of
// two BinXML substitutions: its first value is the 14-byte head of an instance of one BinXML
// substitution, whose value (read past the head) is the second value, level k + 1.
std::vector<uint8_t> shared_nesting_chunk(int depth, int records = 1) {
  ChunkBuilder chunk(0x1000);
  const auto [pair, single] = add_nesting_templates(chunk);
  std::vector<uint8_t> level = instance_bytes(pair, {{vt::Null, 0}, {vt::Null, 0}}, {});
  for (int k = 0; k < depth; ++k) {
    const auto size = static_cast<uint16_t>(level.size());
    std::vector<uint8_t> head = instance_bytes(single, {{vt::BinXml, size}}, {});
    std::vector<uint8_t> values = head;
    values.insert(values.end(), level.begin(), level.end());
    level = instance_bytes(pair, {{vt::BinXml, static_cast<uint16_t>(head.size())}, {vt::BinXml, size}}, values);
  }
  uint64_t id = 1;
  for (int r = 0; r < records; ++r) {
    Bytes record;
    record.u8(0x0F).u8(1).u8(1).u8(0).raw(level).u8(0x00);
    chunk.add_record(id++, filetime_of(2024, 5, 1, 12), record.data());
  }
  return chunk.build();
}

// The same levels with every value a copy of its own: 2^depth bytes, for small depths.
std::vector<uint8_t> copied_nesting_chunk(int depth) {
  ChunkBuilder chunk(0x2000);
  const auto [pair, single] = add_nesting_templates(chunk);
  std::vector<uint8_t> level = instance_bytes(pair, {{vt::Null, 0}, {vt::Null, 0}}, {});
  for (int k = 0; k < depth; ++k) {
    const auto size = static_cast<uint16_t>(level.size());
    const std::vector<uint8_t> first = instance_bytes(single, {{vt::BinXml, size}}, level);
    std::vector<uint8_t> values = first;
    values.insert(values.end(), level.begin(), level.end());
    level = instance_bytes(pair, {{vt::BinXml, static_cast<uint16_t>(first.size())}, {vt::BinXml, size}}, values);
  }
  Bytes record;
  record.u8(0x0F).u8(1).u8(1).u8(0).raw(level).u8(0x00);
  chunk.add_record(1, filetime_of(2024, 5, 1, 12), record.data());
  return chunk.build();
}

// The file of these chunks: its size and B = 16 × size + 64 MiB.
struct Budget {
  uint64_t file_size;
  uint64_t b;
};
Budget budget_of(size_t chunks) {
  const uint64_t size = 4096 + chunks * 65536;
  return Budget{size, 16 * size + (uint64_t{64} << 20)};
}

struct Streamed {
  std::vector<std::string> results;  // the document's compact text, or the error chain
  MeterReading meters;
};

Streamed stream_file(const std::string& path, uint64_t workers = 1) {
  Streamed out;
  OpenedEvtx opened = open_or_fail(path, settings_with_workers(workers));
  if (!opened.parser) return out;
  {
    RecordStream stream(opened.cursor);
    while (std::optional<RenderedRecord> record = stream.next_rendered_record()) {
      out.results.push_back(record->ok() ? compact_json(record->record().document) : error_chain(record->error()));
    }
  }
  out.meters = opened.parser->caches()->meter_reading();
  return out;
}

TEST(SharedNesting, SharedValuesRenderAsTheirCopiesWould) {
  for (int depth : {1, 2, 4}) {
    SCOPED_TRACE(depth);
    const Streamed shared = stream_file(write_chunk_file({shared_nesting_chunk(depth)}));
    const Streamed copied = stream_file(write_chunk_file({copied_nesting_chunk(depth)}));
    ASSERT_EQ(shared.results.size(), 1u);
    ASSERT_EQ(copied.results.size(), 1u);
    EXPECT_EQ(shared.results[0], copied.results[0]);
    EXPECT_EQ(shared.results[0].find("Failed"), std::string::npos) << shared.results[0];
  }
  // Written out for one level: B is level 1, A its head J holding level 1 again.
  const Streamed one = stream_file(write_chunk_file({shared_nesting_chunk(1)}));
  EXPECT_EQ(one.results[0], R"({"E":{"A":{"J":{"E":{"A":null,"B":null}}},"B":{"E":{"A":null,"B":null}}}})");
}

TEST(SharedNesting, DeepSharingEndsAtTheRecordsNodeBudgetWithinTheOpensBounds) {
  // One chunk of 64 KiB: the file is 4 KiB + 64 KiB, B = 16 × 69,632 + 67,108,864 = 68,222,976.
  const Budget budget = budget_of(1);
  ASSERT_EQ(budget.b, 68'222'976u);
  for (int depth : {20, 22, 28}) {
    for (uint64_t workers : {1, 3}) {
      SCOPED_TRACE(std::to_string(depth) + " levels, " + std::to_string(workers) + " workers");
      const Streamed s = stream_file(write_chunk_file({shared_nesting_chunk(depth, 3)}), workers);
      ASSERT_EQ(s.results.size(), 3u);
      for (const std::string& result : s.results) {
        EXPECT_NE(result.find("reason: record renders more than 2^18 nodes"), std::string::npos) << result;
      }
      // Work 2 × B = 136,445,952 units, memory B: a record's 2^18 nodes fit in both, and the
      // levels are expanded once each, not once per path.
      EXPECT_LE(s.meters.work_used, 136'445'952u / 4);
      EXPECT_LE(s.meters.memory_peak, 68'222'976u);
      // The other form: both instances of each level's pair read the same two values.
      const Streamed pairs = stream_file(write_chunk_file(nested_shared_instances_chunks(depth)), workers);
      ASSERT_EQ(pairs.results.size(), 1u);
      EXPECT_NE(pairs.results[0].find("reason: record renders more than 2^18 nodes"), std::string::npos)
          << pairs.results[0];
      EXPECT_LE(pairs.meters.work_used, 136'445'952u / 4);
      EXPECT_LE(pairs.meters.memory_peak, 68'222'976u);
    }
  }
}

// Expands the chunk's first record with the open's work and memory as given: the nested table,
// or the error.
struct Expanded {
  uint64_t nested = 0;
  std::string error;
};
Expanded expand_first_record(const std::vector<uint8_t>& bytes, uint64_t work_left, uint64_t memory_held) {
  std::shared_ptr<ParserCaches> caches = ParserCaches::create(budget_of(1).file_size);
  caches->meters->work_left.store(work_left);
  caches->meters->hold_memory(memory_held);
  PreparedTestChunk chunk(bytes, caches);
  RecordContext context = chunk.record_context();
  // The record's fragment stands behind its 24-byte header at 512; the size leaves out 28 bytes.
  const uint64_t length = load_le32(chunk.data() + 516) - 28;
  Result<SingleInstanceResult> single = try_parse_template_instance_record(context, chunk.data() + 536, length);
  Expanded out;
  // Reading the instance is charged too: with little work left it may stop there already.
  if (!single.ok()) {
    out.error = describe(single.error());
    return out;
  }
  if (!std::holds_alternative<TemplateInstance>(single.value())) {
    out.error = "not an instance";
    return out;
  }
  IrTreeBody tree;
  tree.elements = ArenaList<IrElement>(chunk.arena());
  NestedInstanceTable nested(&chunk.context().record_memory());
  Result<ExpandedInstance> expanded =
      expand_template_instance(context, std::get<TemplateInstance>(std::move(single.value())), tree, &nested, 0);
  out.nested = nested.size();
  if (!expanded.ok()) out.error = describe(expanded.error());
  return out;
}

TEST(SharedNesting, ExpansionChargesEachInstanceAsItIsMadeAndStopsAtTheAllowance) {
  const std::vector<uint8_t> chunk = shared_nesting_chunk(28);
  // 2^28 paths, but level k (1 … 28) is met at the k + 1 depths k … 2k, and the head below
  // level k (0 … 27) at k + 1 depths too: 434 + 406 = 840 entries, each expanded once.
  const Expanded whole = expand_first_record(chunk, uint64_t{1} << 30, 0);
  EXPECT_EQ(whole.error, "");
  EXPECT_EQ(whole.nested, 840u);
  // Each instance costs 16 units a node for itself and its two values (48), beside the two
  // definitions' bodies: 1,000 units run out after a few instances.
  const Expanded short_of_work = expand_first_record(chunk, 1000, 0);
  EXPECT_EQ(short_of_work.error, "RecordModel: the file's work allowance is spent");
  EXPECT_LT(short_of_work.nested, 20u);
  // The memory allowance of this file is B = 68,222,976 bytes; held to its last byte, the
  // first instance's slots do not fit.
  const Expanded no_memory = expand_first_record(chunk, uint64_t{1} << 30, 68'222'976);
  EXPECT_EQ(no_memory.error, "RecordModel: the file's memory allowance is spent");
  EXPECT_EQ(no_memory.nested, 0u);
}

TEST(SharedNesting, ASharedEntryIsBuiltOnceIntoTheTree) {
  PreparedTestChunk chunk(shared_nesting_chunk(28));
  const BuiltRecord built = build_record(chunk, 536, load_le32(chunk.data() + 516) - 28);
  ASSERT_EQ(built.error, "");
  // The record's own instance and each of the 840 entries built once: 1 + 434 levels of three
  // elements (E, A, B) and 406 heads of one (J), where every path would build 2^28 levels.
  EXPECT_EQ(built.tree.elements.length, 435u * 3 + 406u);
  EXPECT_TRUE(built.tree.count_nodes) << "the shared elements are counted as they are rendered";
}

}  // namespace
}  // namespace quillmoor::testing

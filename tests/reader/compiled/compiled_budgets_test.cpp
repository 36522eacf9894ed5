// Budgets on the compiled road: it charges no nodes to the chunk, and nested instances are
// bounded by their nesting count, not by the renderer's element depth.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillmoor/evtx_parser.h"
#include "quillmoor/record_stream.h"
#include "reader/compiled/compiled_file_caches.h"
#include "reader/limits.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/compiled_roads.h"
#include "tests/support/document_text.h"
#include "tests/support/error_text.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/hostile_logs.h"
#include "tests/support/template_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

const uint64_t kTime = filetime_of(2021, 6, 7);

struct StreamCount {
  uint64_t decoded = 0;
  uint64_t failed = 0;
  uint64_t compiled = 0;
  std::string first_error;
  std::vector<std::string> texts;  // of the records decoded
};

StreamCount read_all(const std::string& path, bool tree_road_only) {
  StreamCount count;
  ParserSettings settings;
  settings.tree_road_only = tree_road_only;
  auto opened = open_evtx_parser(path, std::move(settings));
  EXPECT_TRUE(opened.ok());
  if (!opened.ok()) return count;
  {
    RecordStream stream(opened->cursor);
    while (auto record = stream.next_rendered_record()) {
      if (record->ok()) {
        ++count.decoded;
        count.texts.push_back(compact_json(record->record().document));
      } else {
        ++count.failed;
        if (count.first_error.empty()) count.first_error = error_chain(record->error());
      }
    }
  }
  count.compiled = opened->parser->caches()->templates->compiled_records.load();
  return count;
}

// 100 records of one template whose static text holds 15,000 character references: the tree
// road spends the chunk's node budget about halfway, the compiled road spends none.
TEST(CompiledBudgets, ManyRecordsOfALargeTemplateAllDecode) {
  ChunkBuilder c(0x2000);
  const uint32_t definition = add_template_body(c, [](BinXml& x) {
    x.open("Event").close_start().open("Text").close_start();
    for (int i = 0; i < 15000; ++i) x.char_ref('a');
    x.end().open("N").close_start().substitution(0, vt::UInt32).end().end();
  });
  for (uint32_t id = 1; id <= 100; ++id) {
    BinXml record(c);
    record.fragment_header().template_instance(definition, {Sub::u32(id)}).eof();
    c.add_record(id, kTime, record.bytes());
  }
  FileBuilder file;
  file.next_record_id = 101;
  file.add_chunk(c.build());
  const std::string path = file.write_temp("char-refs.evtx");

  const StreamCount compiled = read_all(path, false);
  EXPECT_EQ(compiled.decoded, 100u) << compiled.first_error;
  EXPECT_EQ(compiled.compiled, 100u);
  const StreamCount tree = read_all(path, true);
  EXPECT_EQ(tree.compiled, 0u);
  EXPECT_GT(tree.failed, 40u);
  EXPECT_NE(tree.first_error.find("earlier records of the chunk spent its render budget"), std::string::npos)
      << tree.first_error;
}

// Six instances of a 100-element chain, each nested in the innermost element of the one above:
// 600 levels. The tree road refuses to render that deep; the compiled road renders it.
TEST(CompiledBudgets, NestedInstancesTogetherDeeperThanTheRendererAllows) {
  ChunkBuilder c = event_chunk();
  constexpr int kChain = 100;
  const uint32_t chain = add_template_body(c, [](BinXml& x) {
    for (int i = 0; i < kChain; ++i) x.open("D" + std::to_string(i)).close_start();
    x.substitution(0, vt::BinXml);
    for (int i = 0; i < kChain; ++i) x.end();
  });
  const uint32_t leaf = add_template_body(c, [](BinXml& x) {
    x.open("Leaf").close_start().substitution(0, vt::UInt8).end();
  });
  const uint32_t event = add_template_body(c, [](BinXml& x) {
    x.open("Event").close_start().substitution(0, vt::BinXml).end();
  });
  auto nested = [](uint32_t definition, const Sub& value) {
    std::vector<uint8_t> bytes{0x0C};
    const std::vector<uint8_t> body = template_instance_body(definition, {value});
    bytes.insert(bytes.end(), body.begin(), body.end());
    return Sub::binxml(bytes);
  };
  Sub value = nested(leaf, Sub::u8(7));
  for (int i = 0; i < 6; ++i) value = nested(chain, value);
  BinXml record(c);
  record.fragment_header().template_instance(event, {value}).eof();
  c.add_record(1, kTime, record.bytes());

  PreparedTestChunk chunk(c.build());
  NextRecord next = next_record(chunk.iterator());
  ASSERT_TRUE(std::holds_alternative<RawRecord>(next));
  const RoadTexts texts = render_both_roads(std::get<RawRecord>(next));
  EXPECT_TRUE(texts.took_compiled_road);
  std::string one_chain_open, one_chain_close;
  for (int i = 0; i < kChain; ++i) one_chain_open += "{\"D" + std::to_string(i) + "\":";
  one_chain_close.assign(kChain, '}');
  // The innermost element of each chain holds the next instance, written as {"D0":…}.
  std::string direct = R"({"Leaf":7})";
  for (int i = 0; i < 6; ++i) direct = one_chain_open + direct + one_chain_close;
  EXPECT_EQ(texts.compiled, R"({"Event":)" + direct + "}");
  EXPECT_NE(texts.tree.find("rendered elements nested too deeply"), std::string::npos) << texts.tree.substr(0, 200);
  EXPECT_TRUE(roads_agree(texts));
}

// Nested instances whose values overlap are shared: at each of 8 levels 6 instances read the
// same 6 values, the instances of the next level, so one record of a few kilobytes leads to
// 6^8 = 1,679,616 paths to its leaves. Matched and rendered once per path, it cost the compiled
// road about 0.6 s in a release build (12 instances a level: 12^8 = 429,981,696 paths, 14 s)
// before failing at 16 MiB of text, uncharged. The road takes each nested instance once and
// leaves a shared one to the tree, which counts the nodes of what it renders more than once and
// stops at 2^18 of them.
TEST(CompiledBudgets, SharedNestedInstancesAreLeftToTheTree) {
  const StreamCount wide = read_all(write_chunk_file(fanned_shared_instances_chunks(6, 8)), false);
  EXPECT_EQ(wide.decoded, 0u);
  EXPECT_EQ(wide.failed, 1u);
  EXPECT_EQ(wide.compiled, 0u);
  EXPECT_NE(wide.first_error.find("record renders more than 2^18 nodes"), std::string::npos) << wide.first_error;

  // A small one decodes, as the tree renders it: 3 x 3 x 3 leaves.
  const std::string small = write_chunk_file(fanned_shared_instances_chunks(3, 3));
  const StreamCount any = read_all(small, false);
  const StreamCount tree = read_all(small, true);
  ASSERT_EQ(any.decoded, 1u) << any.first_error;
  ASSERT_EQ(tree.decoded, 1u) << tree.first_error;
  EXPECT_EQ(any.compiled, 0u);
  EXPECT_EQ(any.texts, tree.texts);
  const std::string level2 = R"({"E":{"C1":{"L":null},"C2":{"L":null},"C3":{"L":null}}})";
  const std::string level1 = R"({"E":{"C1":)" + level2 + R"(,"C2":)" + level2 + R"(,"C3":)" + level2 + "}}";
  EXPECT_EQ(any.texts[0], R"({"E":{"C1":)" + level1 + R"(,"C2":)" + level1 + R"(,"C3":)" + level1 + "}}");
}

}  // namespace
}  // namespace quillmoor::testing

// Small logs built to make the reader do far more work than their size suggests: the work
// stays within budgets that grow with the file, and every record still gets a result.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "quillmoor/evtx_record.h"
#include "reader/chunk_context.h"
#include "reader/compiled/compiled_loading.h"
#include "reader/limits.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/error_text.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/hostile_logs.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

bool failed_with(const RenderedRecord& record, const std::string& cause) {
  return !record.ok() && error_chain(record.error()).find(cause) != std::string::npos;
}

TEST(HostileLogs, RepeatedLargeValueStopsAtTheFileOutputBudget) {
  // 27 records of 8 MB each: 7 per chunk fit the chunk budgets, 189 MB in all.
  const std::vector<std::vector<uint8_t>> chunks = amplifying_chunks(3);
  const std::string path = write_chunk_file(chunks);
  const uint64_t file_size = kFileHeaderSize + chunks.size() * kChunkSize;
  constexpr uint64_t kRecordText = 8'000'000;  // the value, 4,000 times 2,000 characters
  for (uint64_t workers : {1, 3}) {
    uint64_t rendered = 0;
    uint64_t file_refusals = 0;
    uint64_t total = 0;
    const auto opened = for_each_streamed_record(path, workers, [&](const RenderedRecord& record) {
      ++total;
      if (record.ok()) ++rendered;
      if (failed_with(record, "earlier records of the file spent its render budget")) ++file_refusals;
    });
    ASSERT_FALSE(opened) << *opened;
    EXPECT_EQ(total, 27u) << "every record gets a result";
    EXPECT_GE(rendered, 1u);
    // Each worker may start one record while a whole record's output is left.
    EXPECT_LE(rendered * kRecordText, file_output_budget(file_size) + (workers - 1) * kRecordOutputLimit) << workers;
    EXPECT_GE(file_refusals, 1u) << workers;
  }
}

TEST(HostileLogs, BrokenDefinitionIsParsedOncePerChunk) {
  PreparedTestChunk chunk(broken_definition_chunks(1)[0]);
  const size_t arena_before = chunk.arena().bytes_in_use();
  const std::vector<std::string> results = chunk.walk();
  ASSERT_EQ(results.size(), 540u);
  // "error: Failed to parse record number <id> <- <cause>": the same cause for every record.
  const std::string cause = results[0].substr(results[0].find(" <- "));
  EXPECT_EQ(results[0], "error: Failed to parse record number 1" + cause);
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], "error: Failed to parse record number " + std::to_string(i + 1) + cause);
  }
  EXPECT_EQ(chunk.templates().body_bytes_parsed, kBrokenDefinitionBodyBytes) << "one parse for 540 records";
  EXPECT_EQ(chunk.templates().failures.size(), 1u);
  // One failed parse builds a tree of about 3,000 elements; none of it stays.
  EXPECT_LT(chunk.arena().bytes_in_use() - arena_before, 64u * 1024) << chunk.arena().bytes_in_use();
}

TEST(HostileLogs, DefinitionParsesOfAChunkHaveABudget) {
  // Overlapping definition headers 24 bytes apart, each claiming a body of its own size: each
  // offset is a new definition to parse, failed or not, and each claim is charged whole. A claim
  // that does not fit what is left fails without a parse.
  constexpr uint32_t kEach = 52'429;  // 19 of them leave 52,425 bytes of the budget
  constexpr uint32_t kLeft = kChunkDefinitionParseBudget - 19 * kEach;
  static_assert(kLeft == 52'425);
  struct Case {
    const char* what;
    std::vector<uint32_t> claims;
    std::vector<bool> refused;  // per record: failed with the budget's message
    uint64_t parsed;            // body bytes parsed in all
  };
  auto with = [&](std::vector<uint32_t> tail) {
    std::vector<uint32_t> claims(19, kEach);
    claims.insert(claims.end(), tail.begin(), tail.end());
    return claims;
  };
  auto refused_at = [](std::vector<size_t> at) {
    std::vector<bool> refused(21, false);
    for (size_t i : at) refused[i] = true;
    return refused;
  };
  const Case cases[] = {
      {"the last body fills the budget exactly, one more byte is refused", with({kLeft, 1}), refused_at({20}),
       kChunkDefinitionParseBudget},
      {"a body one byte over is refused, a smaller one after it still fits", with({kLeft + 1, kLeft}),
       refused_at({19}), kChunkDefinitionParseBudget},
      {"a body one byte over, then one byte", with({kLeft + 1, 1}), refused_at({19}),
       kChunkDefinitionParseBudget - kLeft + 1},
  };
  for (const Case& c : cases) {
    ChunkBuilder builder(0x1000);
    Bytes headers;
    for (uint32_t claim : c.claims) headers.u32(0).raw(std::string(16, 'g')).u32(claim);
    const uint32_t first = builder.heap_bytes(headers.data());
    for (size_t i = 0; i < c.claims.size(); ++i) {
      BinXml record(builder, builder.next_binxml_offset());
      record.fragment_header().template_instance(first + 24 * static_cast<uint32_t>(i), {}).eof();
      builder.add_record(i + 1, filetime_of(2024, 1, 1), record.bytes());
    }
    PreparedTestChunk chunk(builder);
    const std::vector<std::string> results = chunk.walk();
    ASSERT_EQ(results.size(), c.claims.size()) << c.what;
    for (size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].find(kMsgDefinitionParseBudgetSpent) != std::string::npos, c.refused[i])
          << c.what << ", record " << i + 1 << ": " << results[i];
    }
    EXPECT_EQ(chunk.templates().body_bytes_parsed, c.parsed) << c.what;
  }
}

TEST(HostileLogs, ANameOutsideTheStringTablesIsReadOncePerChunk) {
  // 2,000 elements naming one 10,000-character name that the string tables do not hold.
  ChunkBuilder builder(0x6000);
  const uint32_t long_name = builder.name(std::string(10'000, 'n'), /*in_table=*/false);
  BinXml x(builder, builder.next_binxml_offset());
  x.fragment_header().open("Event").close_start();
  for (int i = 0; i < 2000; ++i) x.open_at(long_name).close_empty();
  x.end().eof();
  builder.add_record(1, filetime_of(2024, 1, 1), x.bytes());
  PreparedTestChunk chunk(builder);
  EXPECT_EQ(chunk.walk(), std::vector<std::string>{"raw #1"});
  EXPECT_EQ(chunk.context().outside_names.size(), 1u);
  EXPECT_LT(chunk.arena().bytes_in_use(), 1'000'000u) << "not one decoded copy per use";
}

TEST(HostileLogs, NamesOutsideTheStringTablesHaveAChunkBudget) {
  // Each named offset of the run is a different name of 16,225 units, 32,450 bytes: 32 fit the
  // budget. Before it, 4,600 of them decoded about 220 MB, held twice.
  constexpr uint64_t kNameBytes = 2 * uint64_t{kOutsideNameRunUnit};
  constexpr uint64_t kFitting = kChunkOutsideNameBudget / kNameBytes;
  static_assert(kFitting == 32);
  struct Case {
    int attributes;
    bool decodes;
  };
  for (const Case c : {Case{1, true}, Case{kFitting, true}, Case{kFitting + 1, false}, Case{4600, false}}) {
    PreparedTestChunk chunk(outside_name_run_chunks(1, c.attributes)[0]);
    const std::vector<std::string> results = chunk.walk();
    ASSERT_EQ(results.size(), 1u) << c.attributes;
    if (c.decodes) {
      EXPECT_EQ(results[0], "raw #1") << c.attributes;
    } else {
      EXPECT_NE(results[0].find(kMsgOutsideNameBudgetSpent), std::string::npos) << results[0];
    }
    const ChunkContext& context = chunk.context();
    const uint64_t read = std::min<uint64_t>(c.attributes, kFitting);
    EXPECT_EQ(context.outside_name_bytes, read * kNameBytes) << c.attributes;
    EXPECT_LE(context.outside_name_bytes, kChunkOutsideNameBudget);
    ASSERT_EQ(context.outside_names.size(), read) << "each name read once, and none past the budget";
    for (const auto& [offset, name] : context.outside_names) {
      ASSERT_FALSE(name.error.has_value()) << offset;
      EXPECT_EQ(name.name.size(), 3 * uint64_t{kOutsideNameRunUnit}) << "U+3F61 takes 3 bytes";
    }
    EXPECT_LT(chunk.arena().bytes_in_use(), 256u * 1024) << "the kept name is the only decoded copy";
  }
}

TEST(HostileLogs, ManyNameOffsetsOfATemplateBodyAreMadeASetInNLogN) {
  // 8,000 references to 7,000 different offsets: looking each up in the list so far took about
  // 24.5 million comparisons.
  constexpr uint64_t kReferences = 8000;
  constexpr uint64_t kDistinct = 7000;
  PreparedTestChunk chunk(many_name_offsets_chunks(1, kReferences, kDistinct)[0]);
  const std::vector<std::string> results = chunk.walk_rendered();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].find("error"), std::string::npos) << results[0];
  EXPECT_EQ(chunk.context().caches->templates->name_refs.size(), 1u) << "the open scanned the body";
  EXPECT_LE(chunk.context().outside_name_bytes, kChunkOutsideNameBudget);

  const uint32_t definition = chunk.context().chunk.template_pointers[0];
  const uint64_t body_start = definition + kTemplateDefinitionHeaderSize;
  const uint64_t body_end = body_start + load_le32(chunk.data() + definition + 20);
  NameScanCounts counts;
  const std::optional<TemplateNameRefs> refs =
      scan_template_names(chunk.data(), chunk.size(), body_start, body_end, &counts);
  ASSERT_TRUE(refs.has_value());
  EXPECT_EQ(counts.references, kReferences + 1) << "the root's name too";
  ASSERT_EQ(refs->external_name_offsets.size(), kDistinct + 1);
  // The order first met: the root's name, then the run's offsets upwards.
  for (size_t i = 2; i < refs->external_name_offsets.size(); ++i) {
    ASSERT_EQ(refs->external_name_offsets[i], refs->external_name_offsets[i - 1] + 2) << i;
  }
  const uint64_t log2 = std::bit_width(counts.references);
  EXPECT_LE(counts.comparisons, 4 * counts.references * log2) << "n log n, not n² / 2";
}


TEST(HostileLogs, DocumentsOfAChunkHoldABoundedNumberOfNodes) {
  // Control: 14 records of 3 instances of 3,800 attributes (over 22,800 nodes each) all
  // decode. Then 70 instances a record: over 532,000 nodes each, so only one fits the chunk's
  // 2^20 nodes, the next fails as its document passes them, and the rest fail unrendered.
  struct Case {
    int instances;
    size_t decoded;
  };
  for (const Case& c : {Case{3, 14}, Case{70, 1}}) {
    PreparedTestChunk chunk(node_dense_chunks(1, 14, c.instances)[0]);
    const std::vector<std::string> results = chunk.walk_rendered();
    ASSERT_EQ(results.size(), 14u);
    size_t decoded = 0;
    for (size_t i = 0; i < results.size(); ++i) {
      if (results[i].rfind("error", 0) != 0) ++decoded;
    }
    EXPECT_EQ(decoded, c.decoded) << c.instances << ": " << results.back().substr(0, 300);
    const uint64_t kept_nodes = kChunkDocumentNodeBudget - chunk.context().remaining_document_nodes;
    EXPECT_GE(kept_nodes, c.decoded * 2 * 3800 * c.instances) << "every kept document is charged";
    if (c.decoded < 14) {
      EXPECT_NE(results[1].find("documents of the chunk pass 2^20 nodes"), std::string::npos) << results[1];
      EXPECT_NE(results[2].find("earlier records of the chunk spent its render budget"), std::string::npos)
          << results[2];
      EXPECT_EQ(chunk.context().remaining_document_nodes, 0u);
    }
  }
}

}  // namespace
}  // namespace quillmoor::testing

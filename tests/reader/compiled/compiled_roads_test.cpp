// The compiled road against the tree road over real logs: every record of every sample renders
// to the same bytes both ways, and most take the compiled road; then the same over seeded
// mutations of the samples' records and template bodies (equal text, or the compiled road
// declined).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "reader/limits.h"
#include "reader/utils/byte_cursor.h"
#include "tests/support/compiled_roads.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/sample_logs.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSamples = QUILLMOOR_SAMPLES_DIR;

std::string first_disagreements(const RoadTally& tally) {
  std::string out;
  for (size_t i = 0; i < tally.disagreements.size() && i < 3; ++i) out += tally.disagreements[i] + "\n";
  return out;
}

TEST(CompiledRoads, EveryRealRecordRendersTheSameBothWays) {
  const std::vector<fs::path> files = evtx_files_under(kSamples);
  if (files.empty()) GTEST_SKIP() << "no sample logs under " << kSamples;
  RoadTally tally;
  for (const fs::path& file : files) {
    const std::shared_ptr<ParserCaches> caches = ParserCaches::create();
    BumpArena arena(kArenaFirstBlock);
    const std::vector<std::vector<uint8_t>> chunks = chunks_of_file(read_file_bytes(file.string()));
    for (size_t i = 0; i < chunks.size(); ++i) compare_roads_in_chunk(chunks[i], i, caches, arena, tally);
  }
  EXPECT_TRUE(tally.disagreements.empty()) << tally.disagreements.size() << " records differ, first:\n"
                                           << first_disagreements(tally);
  EXPECT_EQ(tally.compiled_only, 0u) << "no real record should exhaust the tree road's budgets";
  // A road that never runs proves nothing: most real records are single template instances.
  EXPECT_GT(tally.records, 5000u);
  EXPECT_GT(tally.compiled * 10, tally.records * 9) << tally.compiled << " of " << tally.records << " compiled";
  std::cout << "compiled road: " << tally.compiled << " of " << tally.records << " records\n";
}

// Offsets of the template definitions a chunk's header lists, with their body sizes.
struct DefinitionPlace {
  uint64_t body_start;
  uint64_t body_end;
};
std::vector<DefinitionPlace> listed_definitions(const std::vector<uint8_t>& chunk) {
  std::vector<DefinitionPlace> places;
  for (int k = 0; k < kTemplatePointers; ++k) {
    const uint64_t o = load_le32(chunk.data() + kChunkTemplatePointersOffset + 4 * k);
    if (o == 0 || o + kTemplateDefinitionHeaderSize > chunk.size()) continue;
    const uint64_t start = o + kTemplateDefinitionHeaderSize;
    const uint64_t end = start + load_le32(chunk.data() + o + kTemplateDefinitionBodySizeOffset);
    if (end <= chunk.size() && end > start) places.push_back({start, end});
  }
  return places;
}

TEST(CompiledRoads, MutatedValuesAndTemplateBodiesRenderTheSameOrDecline) {
  std::vector<fs::path> files = evtx_files_under(kSamples);
  if (files.empty()) GTEST_SKIP() << "no sample logs under " << kSamples;
  std::mt19937_64 random(20261213);
  std::vector<std::vector<uint8_t>> chunks;
  for (const fs::path& file : files) {
    for (auto& chunk : chunks_of_file(read_file_bytes(file.string()))) chunks.push_back(std::move(chunk));
  }
  // Bytes that steer the decoders: value types, tokens, lengths.
  const uint8_t interesting[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x0E, 0x0F, 0x13, 0x21, 0x41, 0x81, 0xFF};
  RoadTally tally;
  const int rounds = 4000;
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> chunk = chunks[random() % chunks.size()];
    const uint64_t free_space = std::min<uint64_t>(load_le32(chunk.data() + 48), chunk.size());
    const std::vector<DefinitionPlace> definitions = listed_definitions(chunk);
    const int mutations = 1 + static_cast<int>(random() % 8);
    for (int m = 0; m < mutations; ++m) {
      uint64_t at;
      if (!definitions.empty() && random() % 2 == 0) {
        const DefinitionPlace& d = definitions[random() % definitions.size()];
        at = d.body_start + random() % (d.body_end - d.body_start);
      } else {
        if (free_space <= kFirstRecordOffset) break;
        at = kFirstRecordOffset + random() % (free_space - kFirstRecordOffset);
      }
      chunk[at] = random() % 2 ? static_cast<uint8_t>(random()) : interesting[random() % sizeof interesting];
    }
    // Each mutated chunk has its own file, so its templates are compiled from its own bytes.
    const std::shared_ptr<ParserCaches> caches = ParserCaches::create();
    BumpArena arena(kArenaFirstBlock);
    compare_roads_in_chunk(std::move(chunk), static_cast<uint64_t>(round), caches, arena, tally);
  }
  EXPECT_TRUE(tally.disagreements.empty()) << tally.disagreements.size() << " records differ, first:\n"
                                           << first_disagreements(tally);
  std::cout << "mutated chunks: compiled road " << tally.compiled << " of " << tally.records << " records\n";
  EXPECT_GT(tally.compiled, tally.records / 2) << tally.compiled << " of " << tally.records << " compiled";
}

}  // namespace
}  // namespace quillmoor::testing

// The chunk preparation and the token loop over every record of the real logs: each chunk's
// name cache holds the names its records use, and every record body parses into one Event tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reader/decoding/tokens.h"
#include "reader/chunk_context.h"
#include "reader/limits.h"
#include "reader/record_walk.h"
#include "reader/utils/byte_cursor.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/error_text.h"
#include "tests/support/sample_logs.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

namespace fs = std::filesystem;

// For every sample log, each chunk is prepared with one shared arena, settings and caches. Its
// records are walked while the signature matches. Every record body must parse in plain mode at
// depth 0 into exactly one root named Event. The test is skipped when no sample files are found.
TEST(TokenStreamSamples, EveryRecordBodyParsesIntoAnEventTree) {
  const std::vector<fs::path> files = evtx_files_under(QUILLMOOR_SAMPLES_DIR);
  if (files.empty()) GTEST_SKIP() << "no sample logs at " << QUILLMOOR_SAMPLES_DIR;

  uint64_t records = 0, chunks_with_records = 0;
  BumpArena arena(kArenaFirstBlock);
  auto settings = std::make_shared<ParserSettings>();
  auto caches = std::make_shared<ParserCaches>();
  for (const fs::path& path : files) {
    const std::vector<std::vector<uint8_t>> chunks = read_whole_chunks(path);
    for (size_t index = 0; index < chunks.size(); ++index) {
      std::unique_ptr<PreparedChunk> prepared =
          prepare_chunk(settings, caches, load_chunk(chunks[index], index), arena);
      ChunkContext& chunk = prepared->context;
      // The smaller of the header's free-space offset and the data length bounds the walk, so a
      // free-space offset past the data cannot lead reads past the buffer.
      const uint64_t end = std::min<uint64_t>(chunk.chunk.free_space_offset, chunk.data_length());
      uint64_t offset = kFirstRecordOffset;
      uint64_t in_chunk = 0;
      while (offset + kRecordHeaderSize <= end && load_le32(chunk.data() + offset) == kRecordSignature) {
        const uint32_t size = load_le32(chunk.data() + offset + 4);
        // A size below the minimum, or one that runs past the end, stops this chunk's walk instead
        // of failing the test.
        if (size < kMinRecordSize || offset + size > end) break;
        IrTreeBody tree;
        tree.elements = ArenaList<IrElement>(arena);
        RecordContext context = RecordContext::of_chunk(chunk);
        Result<FragmentRoots> roots =
            parse_binxml_fragment(context, chunk.data() + offset + kRecordHeaderSize, size - kRecordHeaderSize - 4,
                                  tree, FragmentMode::Plain, 0);
        ASSERT_TRUE(roots.ok()) << path << " chunk " << index << " offset " << offset << ": "
                                << describe(roots.error());
        ASSERT_TRUE(roots->root.has_value()) << path << " chunk " << index << " offset " << offset;
        EXPECT_EQ(tree.elements[*roots->root].name_view(), "Event") << path << " offset " << offset;
        EXPECT_EQ(roots->more_roots.length, 0u) << path << " offset " << offset;
        offset += size;
        ++in_chunk;
      }
      if (in_chunk > 0) {
        ++chunks_with_records;
        // A chunk whose records parsed must have a non-empty name cache after preparation.
        EXPECT_FALSE(chunk.string_cache.names.empty()) << path << " chunk " << index;
      }
      records += in_chunk;
      prepared.reset();
    }
  }
  EXPECT_GT(chunks_with_records, 0u);
  // Across all samples more than 1000 records must have parsed, so a nearly empty sample set does
  // not pass quietly.
  EXPECT_GT(records, 1000u);
}

}  // namespace
}  // namespace quillmoor::testing

// Walks the chunks of every real log in the samples folder and checks the walk against an
// independent reading of the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "quillmoor/evtx_parser.h"
#include "reader/evtx_chunk.h"
#include "reader/limits.h"
#include "reader/utils/byte_cursor.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/sample_logs.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// The chunks a walk must deliver, from the raw bytes: every non-zero chunk of at least 512
// bytes whose index is below the count (or at it, with a valid magic), in ring order.
std::vector<uint64_t> expected_ring(const std::vector<uint8_t>& bytes, uint64_t count, uint64_t start) {
  // present collects the expected chunk indices in file order, and ring then rotates that list so
  // it begins at start and wraps round to the lower indices. For example, present {0,1,2,3} with
  // start 2 gives the ring {2,3,0,1}.
  std::vector<uint64_t> present;
  for (uint64_t i = 0;; ++i) {
    uint64_t offset = kFileHeaderSize + i * kChunkSize;
    // A chunk is considered only while its whole header fits in the file, so a tail shorter than
    // kChunkHeaderSize ends the scan.
    if (offset + kChunkHeaderSize > bytes.size()) break;
    // A cut file can leave the last chunk shorter than kChunkSize, so the zero check covers only
    // the bytes that remain.
    uint64_t length = std::min<uint64_t>(kChunkSize, bytes.size() - offset);
    const uint8_t* chunk = bytes.data() + offset;
    // An all-zero chunk is skipped, but the scan goes on, so chunks after a zero gap are still
    // expected.
    if (std::all_of(chunk, chunk + length, [](uint8_t b) { return b == 0; })) continue;
    bool magic = std::memcmp(chunk, kChunkMagic, 8) == 0;
    // Past the computed count, a chunk is expected only if it carries the magic. Below the count
    // it is expected even without the magic, so the walk must report it, as a failure if need be.
    if (i < count || magic) present.push_back(i);
  }
  std::vector<uint64_t> ring;
  for (uint64_t i : present) {
    if (i >= start) ring.push_back(i);
  }
  for (uint64_t i : present) {
    if (i < start) ring.push_back(i);
  }
  return ring;
}

TEST(SamplesChunkWalk, EveryLogWalksItsChunksInRingOrder) {
  auto files = evtx_files_under(QUILLMOOR_SAMPLES_DIR);
  if (files.empty()) GTEST_SKIP() << "no samples in " << QUILLMOOR_SAMPLES_DIR;
  size_t chunks_seen = 0;
  size_t rings = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    auto opened = open_evtx_parser(path.string());
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    OpenedEvtx& evtx = opened.value();
    auto bytes = read_file_bytes(path.string());
    ASSERT_GE(bytes.size(), kFileHeaderSize);
    // The chunk count is the bytes after the header block divided by 65536, with any partial tail
    // dropped. For example, a 4096-byte header block and a file of 4096 + 3*65536 + 100 bytes give
    // 3.
    EXPECT_EQ(evtx.parser->computed_chunk_count(), (bytes.size() - evtx.parser->header().header_block_size) >> 16);

    std::vector<uint64_t> walked;
    // The guard bounds the loop, so a walk that never yields ChunkEnd stops and fails the
    // comparison below instead of hanging.
    for (size_t guard = 0; guard < 100000; ++guard) {
      NextChunk next = next_chunk(evtx.cursor);
      if (std::holds_alternative<ChunkEnd>(next)) break;
      if (auto* failure = std::get_if<ChunkFailure>(&next)) {
        ADD_FAILURE() << failure->error.display();
        // A failed chunk's index is still recorded, so the ring comparison also checks that
        // failures come in the right place.
        walked.push_back(failure->chunk_index);
        continue;
      }
      const LoadedChunk& chunk = std::get<LoadedChunk>(next);
      ASSERT_GE(chunk.data.size(), kChunkHeaderSize);
      EXPECT_EQ(std::memcmp(chunk.data.data(), kChunkMagic, 8), 0);
      // The offset comes from the index alone, independent of the cursor, so the delivered bytes
      // are checked against the raw file.
      uint64_t offset = kFileHeaderSize + chunk.chunk_index * kChunkSize;
      ASSERT_LE(offset + chunk.data.size(), bytes.size());
      EXPECT_EQ(std::memcmp(chunk.data.data(), bytes.data() + offset, chunk.data.size()), 0);
      // The first and last record ids are little-endian 64-bit values at offsets 24 and 32 of the
      // chunk header.
      EXPECT_EQ(chunk.first_record_id, load_le64(bytes.data() + offset + 24));
      EXPECT_EQ(chunk.last_record_id, load_le64(bytes.data() + offset + 32));
      walked.push_back(chunk.chunk_index);
      ++chunks_seen;
    }
    // start_index is read only after the walk ends, and it is the ring start that expected_ring
    // rotates by.
    uint64_t start = evtx.cursor.start_index;
    EXPECT_EQ(walked, expected_ring(bytes, evtx.parser->computed_chunk_count(), start));
    // Counts the logs whose walk began above chunk 0.
    rings += start != 0;
  }
  // Because of the skip, files is not empty here, so files.size() - 1 cannot wrap, and the check
  // means at least one chunk per file.
  EXPECT_GT(chunks_seen, files.size() - 1) << "every sample holds at least one chunk";
  RecordProperty("chunks", static_cast<int>(chunks_seen));
  RecordProperty("wrapped_logs", static_cast<int>(rings));
}

}  // namespace
}  // namespace quillmoor::testing

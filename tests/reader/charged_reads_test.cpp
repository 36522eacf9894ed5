// Chunk bytes are paid for as they are read, wherever the read lands: a name outside the
// string tables, a block of values that every record jumps to, and string-table heads laid
// over one another each cost what they read, in units of work of one byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/chunk_context.h"
#include "reader/decoding/names.h"
#include "reader/record_walk.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/hostile_logs.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// The work the chunk has charged to its open so far.
uint64_t work_charged(PreparedTestChunk& chunk) {
  chunk.context().work.give_back();
  return chunk.context().meters().work_used.load();
}

TEST(ChargedReads, ANameOutsideTheStringTablesPaysForWhatItReadsOnce) {
  ChunkBuilder builder;
  const uint32_t offset = builder.name(std::string(1000, 'a'), /*in_table=*/false);
  PreparedTestChunk chunk(builder);
  const uint64_t before = work_charged(chunk);

  ASSERT_TRUE(resolve_name(chunk.record_context(), offset).ok());
  // The count field looked at to hold the name to the chunk's budget (2), then the entry's
  // count (2), its 1,000 units (2,000) and its terminator (2).
  EXPECT_EQ(work_charged(chunk) - before, 2006u);

  ASSERT_TRUE(resolve_name(chunk.record_context(), offset).ok());
  EXPECT_EQ(work_charged(chunk) - before, 2006u) << "kept by the chunk: read once";
}

TEST(ChargedReads, RecordsFailingOnOneBadOutsideNameShareItsText) {
  ChunkBuilder builder;
  const uint32_t offset = builder.name(std::string(1000, 'a') + " b", /*in_table=*/false);
  PreparedTestChunk chunk(builder);
  Result<std::string_view> first = resolve_name(chunk.record_context(), offset);
  Result<std::string_view> second = resolve_name(chunk.record_context(), offset);
  ASSERT_FALSE(first.ok());
  ASSERT_FALSE(second.ok());
  const auto& a = first.error().as<EvtxError::NotXmlName>();
  const auto& b = second.error().as<EvtxError::NotXmlName>();
  EXPECT_EQ(a.name().size(), 1002u);
  EXPECT_EQ(a.shared.get(), b.shared.get()) << "one copy of the name, however many records fail on it";
}

// The work each record of the chunk's walk charged, in order.
std::vector<uint64_t> work_per_record(std::vector<uint8_t> bytes) {
  PreparedTestChunk chunk(std::move(bytes));
  std::vector<uint64_t> charged;
  uint64_t before = work_charged(chunk);
  for (;;) {
    NextRecord next = next_record(chunk.iterator());
    if (std::holds_alternative<RecordsEnd>(next)) break;
    const uint64_t now = work_charged(chunk);
    charged.push_back(now - before);
    before = now;
  }
  return charged;
}

TEST(ChargedReads, EveryRecordPaysForTheSharedValueBlockItJumpsTo) {
  // Four records whose inline definition's size takes the cursor to one block of values in the
  // heap; the blocks differ by 1,000 values of 4 descriptor bytes each, read, and of a slot each
  // that the instance makes before its definition fails (16 units a node).
  const std::vector<uint64_t> small = work_per_record(shared_value_block_chunks(1, 4, 1000).at(0));
  const std::vector<uint64_t> large = work_per_record(shared_value_block_chunks(1, 4, 2000).at(0));
  ASSERT_EQ(small.size(), 4u);
  ASSERT_EQ(large.size(), 4u);
  for (size_t r = 0; r < small.size(); ++r) {
    EXPECT_EQ(large[r] - small[r], 1000u * (4 + 16)) << "record " << r + 1 << " read the block's descriptors itself";
  }
}

// A chunk with one entry of 200 units of '@' (U+0040) at `entry`, and the 64 chain heads given.
std::vector<uint8_t> chunk_with_heads(uint32_t& entry, bool overlapping) {
  ChunkBuilder builder;
  entry = builder.name_units(std::vector<uint16_t>(200, 0x0040), /*in_table=*/false);
  std::array<uint32_t, 64> heads{};
  for (uint32_t k = 0; k < 64; ++k) heads[k] = overlapping ? entry + 8 + 2 * k : entry;
  builder.string_offsets = heads;
  return builder.build();
}

TEST(ChargedReads, TheStringCacheOverOverlappingHeadsPaysForEveryHead) {
  uint32_t entry = 0;
  // Each head lies inside the entry's units: its next and count fields are units of '@', so it
  // reads its 8 header bytes and 64 units (128 bytes), and its chain ends at an offset past
  // the chunk.
  PreparedTestChunk overlapping(chunk_with_heads(entry, /*overlapping=*/true));
  ASSERT_EQ(overlapping.context().string_cache.names.size(), 64u);
  EXPECT_EQ(work_charged(overlapping), 64u * 136u);

  // Heads on one entry read it once: 8 header bytes and 200 units.
  PreparedTestChunk shared(chunk_with_heads(entry, /*overlapping=*/false));
  ASSERT_NE(shared.context().string_cache.find(entry), nullptr);
  EXPECT_EQ(work_charged(shared), 408u);
}

}  // namespace
}  // namespace quillmoor::testing

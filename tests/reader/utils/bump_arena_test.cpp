/*
 * Tests BumpArena, which hands out 8-byte-aligned memory downward from the top of its current
 * block. When a request does not fit, it adds a block that doubles the last one or fits the
 * request, whichever is larger. Only the most recent allocation can be given back, grown or shrunk
 * in place; anything buried is copied on growth and left alone otherwise. mark and rewind, reset,
 * moves and AddressSanitizer poisoning of free space are checked against the same byte counts.
 * bytes_in_use always counts rounded request sizes, not block capacities.
 */
#include "reader/utils/bump_arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "reader/limits.h"
#include "reader/utils/arena_poison.h"

using namespace quillmoor::internal;

namespace quillmoor {
namespace {

// Addresses as integers for alignment and distance checks.
uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Fills n bytes with 1, 2, 3, ... so moves and copies can be checked byte for byte.
void fill_pattern(void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i + 1);
}
// The cast makes the expected sequence wrap at 256, as fill_pattern's does.
bool has_pattern(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != static_cast<uint8_t>(i + 1)) return false;
  }
  return true;
}

TEST(BumpArena, AllocatesDownwardAlignedAndDisjoint) {
  BumpArena arena(4096);
  EXPECT_EQ(arena.block_count(), 1u) << "a capacity makes the first block at once";
  EXPECT_EQ(arena.current_block_capacity(), 4096u);
  // Rounded to 8 these cost 8, 8, 8, 16, 16, 8, 24 and 104, 192 bytes in all, well inside the one
  // 4096-byte block.
  const size_t sizes[] = {1, 7, 8, 9, 16, 3, 24, 100};
  std::vector<uint8_t*> blocks;
  size_t expected_in_use = 0;
  for (size_t size : sizes) {
    auto* p = static_cast<uint8_t*>(arena.allocate(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(addr(p) % 8, 0u) << size;
    if (!blocks.empty()) {
      // Each allocation lies right below the previous one, rounded to 8.
      EXPECT_EQ(addr(blocks.back()) - addr(p), (size + 7) / 8 * 8) << size;
    }
    std::memset(p, 0xAB, size);
    blocks.push_back(p);
    expected_in_use += (size + 7) / 8 * 8;
  }
  EXPECT_EQ(arena.bytes_in_use(), expected_in_use);
  EXPECT_EQ(arena.block_count(), 1u);
}

TEST(BumpArena, ZeroCapacityMakesItsFirstBlockLazily) {
  BumpArena arena(0);
  EXPECT_EQ(arena.block_count(), 0u);
  EXPECT_EQ(arena.bytes_in_use(), 0u);
  // With no allocation yet, nothing counts as the most recent, not even a null pointer.
  EXPECT_FALSE(arena.is_most_recent(nullptr));
  // A zero-byte request still creates the first block of kArenaMinBlock and returns a pointer, but
  // charges no bytes.
  void* p = arena.allocate(0);
  EXPECT_NE(p, nullptr) << "size 0 still gives a pointer";
  EXPECT_EQ(arena.block_count(), 1u);
  EXPECT_EQ(arena.current_block_capacity(), kArenaMinBlock);
  EXPECT_EQ(arena.bytes_in_use(), 0u);

  BumpArena big(0);
  big.allocate(5000);
  // The first block's capacity equals the 5000-byte request.
  EXPECT_EQ(big.current_block_capacity(), 5000u) << "the first block fits the request";
}

TEST(BumpArena, NewBlocksDoubleOrFitTheRequest) {
  BumpArena arena(1024);
  void* a = arena.allocate(1000);
  // 1000 bytes leave 24 of the 1024, and 100 rounds to 104. The new block is 2 × 1024 = 2048.
  void* b = arena.allocate(100);  // 24 bytes left: a new block
  EXPECT_EQ(arena.block_count(), 2u);
  EXPECT_EQ(arena.current_block_capacity(), 2048u);
  EXPECT_FALSE(arena.is_most_recent(a));
  EXPECT_TRUE(arena.is_most_recent(b));
  // 10000 exceeds 2 × 2048 = 4096, so the block is sized to the request.
  arena.allocate(10000);
  EXPECT_EQ(arena.block_count(), 3u);
  EXPECT_EQ(arena.current_block_capacity(), 10000u) << "request beats doubling";
  // 15000 does not fit in the full 10000 block and is below 2 × 10000, so the block is 20000.
  arena.allocate(15000);
  EXPECT_EQ(arena.current_block_capacity(), 20000u) << "doubling beats the request";
  EXPECT_EQ(arena.bytes_in_use(), 1000u + 104u + 10000u + 15000u);
}

TEST(BumpArena, GiveBackOnlyReturnsTheMostRecentAllocation) {
  BumpArena arena(1024);
  void* a = arena.allocate(40);
  void* b = arena.allocate(13);
  // 40 plus 13 rounded to 16 makes 56.
  EXPECT_EQ(arena.bytes_in_use(), 56u);

  arena.give_back(a, 40);  // not on top: nothing happens
  EXPECT_EQ(arena.bytes_in_use(), 56u);
  EXPECT_TRUE(arena.is_most_recent(b));

  // The given-back 13 rounds to 16, so 40 bytes remain and the next 16-byte request lands at b
  // again.
  arena.give_back(b, 13);
  EXPECT_EQ(arena.bytes_in_use(), 40u);
  EXPECT_TRUE(arena.is_most_recent(a)) << "the allocation below is on top again";
  EXPECT_EQ(arena.allocate(16), b) << "the returned space is handed out again";

  // A null pointer returns nothing.
  arena.give_back(nullptr, 8);
  EXPECT_EQ(arena.bytes_in_use(), 56u);
}

TEST(BumpArena, GiveBackNeverPassesTheBlockEnd) {
  BumpArena arena(1024);
  void* a = arena.allocate(16);
  arena.give_back(a, 4096);  // a wrong size must not move the position past the block
  // The count stops at 0 instead of going negative, and the position falls back to where a was
  // handed out.
  EXPECT_EQ(arena.bytes_in_use(), 0u);
  void* b = arena.allocate(16);
  EXPECT_EQ(a, b);
}

struct ReallocCase {
  const char* label;
  size_t old_size;
  size_t new_size;
  bool on_top;  // whether the block is the most recent allocation
  // Expected move of the block start (negative = down), or kMoved for a copy elsewhere.
  ptrdiff_t shift;
  size_t in_use_after;  // bytes in use, counting the 8-byte blocker below when !on_top
};
// A shift far beyond any the cases expect, so it cannot be confused with a real move.
constexpr ptrdiff_t kMoved = 1 << 30;

TEST(BumpArena, ReallocGrowsAndShrinksByTheRules) {
  // Growing on top extends downward by the rounded difference: 16 to 40 moves the start by -24,
  // and 16 to 17 by -8. Shrinking on top, the cases bear out that old - new is rounded down to 8
  // and released only when it is at least half the old size. 63 to 31 frees 32 of 63 and moves up
  // 32, while 63 to 32 frees 31, rounded to 24, which is under half, so nothing moves.
  const ReallocCase cases[] = {
      {"grow in place", 16, 40, true, -24, 40},
      {"grow in place, extra rounded up", 16, 17, true, -8, 24},
      {"grow in place, odd sizes", 5, 12, true, -8, 16},
      {"grow, not on top: copy", 16, 40, false, kMoved, 16 + 8 + 40},
      {"shrink by half", 64, 32, true, 32, 32},
      {"shrink by less than half", 64, 40, true, 0, 64},
      {"shrink odd: freed 32 of 63", 63, 31, true, 32, 32},
      {"shrink odd: freed 24 of 63", 63, 32, true, 0, 64},
      {"shrink, freed rounds to 0", 9, 4, true, 0, 16},
      {"shrink to zero", 64, 0, true, 64, 0},
      {"shrink, not on top", 64, 8, false, 0, 64 + 8},
      {"same size", 48, 48, true, 0, 48},
  };
  for (const auto& c : cases) {
    BumpArena arena(1024);
    auto* block = static_cast<uint8_t*>(arena.allocate(c.old_size));
    fill_pattern(block, c.old_size);
    // An 8-byte blocker makes the tested block no longer the most recent allocation.
    if (!c.on_top) arena.allocate(8);
    auto* out = static_cast<uint8_t*>(arena.arena_realloc(block, c.old_size, c.new_size));
    // Only the smaller of the two sizes can keep the pattern.
    size_t kept = c.old_size < c.new_size ? c.old_size : c.new_size;
    EXPECT_TRUE(has_pattern(out, kept)) << c.label;
    EXPECT_EQ(addr(out) % 8, 0u) << c.label;
    if (c.shift == kMoved) {
      EXPECT_NE(out, block) << c.label;
      EXPECT_TRUE(has_pattern(block, c.old_size)) << c.label << ": the old block stays as it was";
      EXPECT_TRUE(arena.is_most_recent(out)) << c.label;
    } else {
      EXPECT_EQ(out - block, c.shift) << c.label;
    }
    EXPECT_EQ(arena.bytes_in_use(), c.in_use_after) << c.label;
  }
}

TEST(BumpArena, ReallocFromNothing) {
  BumpArena arena(0);
  // Reallocating null from 0 to 0 allocates nothing and creates no block.
  EXPECT_EQ(arena.arena_realloc(nullptr, 0, 0), nullptr) << "no allocation for 0 → 0";
  EXPECT_EQ(arena.block_count(), 0u);
  void* p = arena.arena_realloc(nullptr, 0, 24);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(arena.bytes_in_use(), 24u);
  EXPECT_TRUE(arena.is_most_recent(p));
}

TEST(BumpArena, ReallocGrowWithoutRoomMovesToANewBlock) {
  BumpArena arena(1024);
  auto* block = static_cast<uint8_t*>(arena.allocate(1000));
  fill_pattern(block, 1000);
  // With 24 bytes left, the block cannot grow in place. The data is copied into a new 2048-byte
  // block, and the old 1000 bytes stay counted beside the new 1104.
  auto* out = static_cast<uint8_t*>(arena.arena_realloc(block, 1000, 1100));
  EXPECT_NE(out, block);
  EXPECT_EQ(arena.block_count(), 2u);
  EXPECT_EQ(arena.current_block_capacity(), 2048u);
  EXPECT_TRUE(has_pattern(out, 1000));
  EXPECT_EQ(arena.bytes_in_use(), 1000u + 1104u);
}

TEST(BumpArena, ResetKeepsOnlyTheNewestBlock) {
  BumpArena arena(1024);
  arena.allocate(1000);
  arena.allocate(2000);
  arena.allocate(5000);
  ASSERT_EQ(arena.block_count(), 3u);
  // The blocks were 1024, then 2048 for 2000 bytes, then 5000, because 5000 beats doubling to
  // 4096.
  size_t newest = arena.current_block_capacity();
  EXPECT_EQ(newest, 5000u);

  arena.reset();
  EXPECT_EQ(arena.block_count(), 1u);
  EXPECT_EQ(arena.current_block_capacity(), newest);
  EXPECT_EQ(arena.bytes_in_use(), 0u);

  // The kept block serves everything that fits without new memory.
  void* a = arena.allocate(4000);
  void* b = arena.allocate(1000);
  EXPECT_EQ(arena.block_count(), 1u);
  EXPECT_LT(addr(b), addr(a));

  // Resetting an arena with no blocks keeps none.
  BumpArena empty(0);
  empty.reset();
  EXPECT_EQ(empty.block_count(), 0u);
}

TEST(BumpArena, MovesKeepPointersValid) {
  BumpArena a(1024);
  auto* p = static_cast<uint8_t*>(a.allocate(32));
  fill_pattern(p, 32);
  // Moving hands the blocks over without copying, so p stays valid and remains b's most recent
  // allocation.
  BumpArena b(std::move(a));
  EXPECT_TRUE(b.is_most_recent(p));
  EXPECT_TRUE(has_pattern(p, 32));
  EXPECT_EQ(b.bytes_in_use(), 32u);

  // The moved-from arena is empty and still usable.
  EXPECT_EQ(a.block_count(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_NE(a.allocate(8), nullptr);

  BumpArena c(0);
  c.allocate(100);
  // c ends up with b's single block only, so the block from its own 100-byte allocation is not
  // kept.
  c = std::move(b);
  EXPECT_TRUE(c.is_most_recent(p));
  EXPECT_TRUE(has_pattern(p, 32));
  EXPECT_EQ(c.block_count(), 1u);
}

TEST(BumpArena, ManyAllocationsSpanBlocksWithoutOverlap) {
  BumpArena arena(0);
  std::vector<std::pair<uint8_t*, size_t>> blocks;
  for (size_t i = 0; i < 2000; ++i) {
    // Sizes run 0 to 299 in steps of 37 modulo 300, including zero-byte requests. Each allocation
    // is filled with its index byte so any overlap shows up later.
    size_t size = (i * 37) % 300;
    auto* p = static_cast<uint8_t*>(arena.allocate(size));
    std::memset(p, static_cast<int>(i & 0xFF), size);
    blocks.emplace_back(p, size);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    auto [p, size] = blocks[i];
    for (size_t k = 0; k < size; ++k) {
      ASSERT_EQ(p[k], static_cast<uint8_t>(i & 0xFF)) << "allocation " << i << " was overwritten";
    }
  }
  EXPECT_GT(arena.block_count(), 1u);
}

using BumpArenaDeathTest = ::testing::Test;

TEST(BumpArenaDeathTest, ImpossibleSizesAbort) {
  // SIZE_MAX and SIZE_MAX - 64 cannot be rounded up to 8 without wrapping, and SIZE_MAX / 4
  // uint64_t elements overflow the byte count. All three end the process.
  EXPECT_DEATH(
      {
        BumpArena arena(0);
        arena.allocate(SIZE_MAX);
      },
      "");
  EXPECT_DEATH(
      {
        BumpArena arena(0);
        arena.allocate(SIZE_MAX - 64);
      },
      "");
  EXPECT_DEATH(
      {
        BumpArena arena(0);
        arena.allocate_array<uint64_t>(SIZE_MAX / 4);
      },
      "");
}

TEST(BumpArena, RewindGivesBackEverythingSinceTheMark) {
  BumpArena arena(4096);
  void* kept = arena.allocate(24);
  fill_pattern(kept, 24);
  const BumpArena::Mark mark = arena.mark();
  for (int i = 0; i < 10; ++i) arena.allocate(40);
  EXPECT_EQ(arena.bytes_in_use(), 24u + 400u);
  // Rewinding releases everything handed out after the mark, here 10 × 40 = 400 bytes.
  arena.rewind(mark);
  EXPECT_EQ(arena.bytes_in_use(), 24u);
  EXPECT_TRUE(arena.is_most_recent(kept)) << "the next allocation sits right below the kept one again";
  EXPECT_TRUE(has_pattern(kept, 24));
  // Rewinding to the same mark again finds nothing left to release.
  arena.rewind(mark);
  EXPECT_EQ(arena.bytes_in_use(), 24u) << "a second rewind to the same mark changes nothing";
}

TEST(BumpArena, RewindAcrossANewBlockEmptiesTheNewestAndKeepsIt) {
  BumpArena arena(1024);
  void* kept = arena.allocate(1000);
  fill_pattern(kept, 1000);
  const BumpArena::Mark mark = arena.mark();
  // 1000 of 1024 bytes leave 24, so 100 opens a 2048 block. 3000 does not fit its remaining room
  // and opens a 4096 block.
  arena.allocate(100);  // does not fit: a second block
  arena.allocate(3000);
  ASSERT_GE(arena.block_count(), 2u);
  const size_t blocks = arena.block_count();
  ASSERT_EQ(blocks, 3u);
  const size_t newest = arena.current_block_capacity();
  // Rewinding frees the 2048 block in between. The 4096 block stays, emptied, for reuse.
  arena.rewind(mark);
  EXPECT_EQ(arena.block_count(), 2u) << "the block in between is freed";
  EXPECT_EQ(arena.current_block_capacity(), newest) << "the newest block stays for reuse";
  EXPECT_EQ(arena.bytes_in_current_block(), 0u);
  EXPECT_EQ(arena.bytes_in_use(), 1000u) << "only the allocation before the mark is left";
  EXPECT_TRUE(has_pattern(kept, 1000));
  arena.allocate(8);
  EXPECT_EQ(arena.bytes_in_use(), 1008u);
}

// In the sanitizer build the arena's free space is poisoned: reads of it are reported.
TEST(BumpArena, PoisonsWhatItDoesNotHandOut) {
#if !defined(QUILLMOOR_ARENA_POISONING)
  // The __asan_* queries exist only in that build.
  GTEST_SKIP() << "arena poisoning exists only in the AddressSanitizer build";
#else
  BumpArena arena(4096);
  auto* a = static_cast<uint8_t*>(arena.allocate(20));
  EXPECT_EQ(__asan_region_is_poisoned(a, 20), nullptr) << "handed-out bytes are usable";
  // Memory is handed out downward, so the byte below a is still free space.
  EXPECT_NE(__asan_address_is_poisoned(a - 1), 0) << "free space below the allocation";
  // a + 20 to a + 23 are the rounding padding, which is never handed out.
  EXPECT_NE(__asan_address_is_poisoned(a + 20), 0) << "the padding up to 8 bytes";
  const BumpArena::Mark mark = arena.mark();
  auto* b = static_cast<uint8_t*>(arena.allocate(64));
  EXPECT_EQ(__asan_region_is_poisoned(b, 64), nullptr);
  arena.rewind(mark);
  EXPECT_NE(__asan_address_is_poisoned(b), 0) << "rewound space";
  auto* c = static_cast<uint8_t*>(arena.allocate(16));
  arena.give_back(c, 16);
  EXPECT_NE(__asan_address_is_poisoned(c), 0) << "given-back space";
  auto* d = static_cast<uint8_t*>(arena.allocate(256));
  // Shrinking 256 to 16 frees 240 bytes, more than half, so the block moves up and d's old start
  // becomes free space.
  auto* e = static_cast<uint8_t*>(arena.arena_realloc(d, 256, 16));
  EXPECT_EQ(__asan_region_is_poisoned(e, 16), nullptr) << "the shrunk block";
  EXPECT_NE(__asan_address_is_poisoned(d), 0) << "the space a shrink freed";
  // e is the most recent allocation and the 4096 block has room, so it grows downward in place.
  auto* f = static_cast<uint8_t*>(arena.arena_realloc(e, 16, 512));
  EXPECT_EQ(__asan_region_is_poisoned(f, 512), nullptr) << "a block grown in place";
  // A reset poisons everything handed out before it, in the kept block as well.
  arena.reset();
  EXPECT_NE(__asan_address_is_poisoned(a), 0) << "everything after a reset";
  EXPECT_NE(__asan_address_is_poisoned(f), 0);
#endif
}

}  // namespace
}  // namespace quillmoor

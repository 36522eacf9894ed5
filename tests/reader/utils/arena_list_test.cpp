/*
 * Tests ArenaList, a growable array whose storage comes from a BumpArena. A list asks for new room
 * by length plus extra or by doubling, whichever is larger. Only while the list's storage is the
 * arena's most recent allocation can it grow in place or hand its space back. Once another
 * allocation lies above it, growth copies it elsewhere and drop leaves its bytes until the arena
 * is reset. Capacities too large to represent abort the process.
 */
#include "reader/utils/arena_list.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillmoor::internal;

namespace quillmoor {
namespace {

// Two 32-bit fields check that elements other than uint64_t survive copies and moves intact.
struct Pair {
  uint32_t a;
  uint32_t b;
};

// Copies the list into a std::vector so whole contents compare in one assertion.
std::vector<uint64_t> contents(const ArenaList<uint64_t>& list) { return {list.begin(), list.end()}; }

TEST(ArenaList, GrowthFromEmptyIsExactThenDoubles) {
  BumpArena arena(4096);
  ArenaList<uint64_t> list(arena);
  EXPECT_EQ(list.capacity, 0u);
  EXPECT_EQ(list.ptr, nullptr) << "an empty list holds no storage";
  EXPECT_EQ(arena.bytes_in_use(), 0u);
  // The first push allocates exactly one slot, and each later full list doubles: pushes 1 to 9 see
  // 1, 2, 4, 4, 8, 8, 8, 8, 16.
  const uint64_t expected_capacity[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  for (uint64_t i = 0; i < std::size(expected_capacity); ++i) {
    list.push(i * 10);
    EXPECT_EQ(list.capacity, expected_capacity[i]) << "after push " << i;
  }
  EXPECT_EQ(contents(list), (std::vector<uint64_t>{0, 10, 20, 30, 40, 50, 60, 70, 80}));
}

TEST(ArenaList, GrowUsesLengthPlusExtraOrDouble) {
  struct Case {
    uint64_t length, capacity, extra, expected;
  };
  // The new capacity is max(length + extra, 2 × capacity), built on length, not capacity. {3,4,10}
  // gives max(13, 8) = 13, {2,8,20} gives max(22, 16) = 22, not 28, and {0,3,0} gives 6.
  const Case cases[] = {
      {0, 0, 1, 1}, {0, 0, 5, 5}, {1, 1, 1, 2}, {2, 2, 1, 4}, {4, 4, 1, 8},
      {3, 4, 10, 13}, {4, 4, 4, 8}, {2, 8, 20, 22}, {0, 3, 0, 6},
  };
  for (const auto& c : cases) {
    BumpArena arena(0);
    auto list = ArenaList<uint64_t>::with_capacity(arena, c.capacity);
    for (uint64_t i = 0; i < c.length; ++i) list.push(i + 1);
    ASSERT_EQ(list.capacity, c.capacity);
    list.grow_arena_list(c.extra);
    EXPECT_EQ(list.capacity, c.expected) << c.length << "/" << c.capacity << "+" << c.extra;
    EXPECT_EQ(list.length, c.length);
    for (uint64_t i = 0; i < c.length; ++i) EXPECT_EQ(list[i], i + 1);
  }
}

TEST(ArenaList, TopListGrowsInPlaceOthersMove) {
  BumpArena arena(4096);
  ArenaList<uint64_t> top(arena);
  for (uint64_t i = 0; i < 4; ++i) top.push(i);
  uint64_t* before = top.ptr;
  size_t in_use = arena.bytes_in_use();
  top.push(4);  // 4 → 8 elements, still the arena's most recent allocation
  // The arena hands memory out downward, so growing in place extends below the old start. ptr
  // moves down by the 4 added slots, and only those 32 bytes are newly charged.
  EXPECT_EQ(top.ptr, before - 4) << "grew down by the extra room";
  EXPECT_EQ(arena.bytes_in_use(), in_use + 4 * sizeof(uint64_t)) << "no new memory beyond the growth";
  EXPECT_EQ(contents(top), (std::vector<uint64_t>{0, 1, 2, 3, 4}));

  ArenaList<Pair> other(arena);
  other.push({1, 2});
  // `top` is buried now: growing it copies it above `other`'s storage.
  uint64_t* buried = top.ptr;
  // Pushes 5 to 7 fill the 8 slots, and pushing 8 forces one growth to 16. Because `other` now
  // sits on top, that growth must copy.
  for (uint64_t i = 5; i < 9; ++i) top.push(i);
  EXPECT_NE(top.ptr, buried);
  EXPECT_EQ(top.capacity, 16u);
  EXPECT_EQ(contents(top), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(other[0].a, 1u);
  EXPECT_EQ(other[0].b, 2u);
}

TEST(ArenaList, DropHandsBackOnlyTheTopList) {
  BumpArena arena(4096);
  auto below = ArenaList<uint64_t>::with_capacity(arena, 4);
  below.push(1);
  auto above = ArenaList<uint64_t>::with_capacity(arena, 8);
  above.push(2);
  // 4 × 8 + 8 × 8 = 96 bytes.
  EXPECT_EQ(arena.bytes_in_use(), 96u);

  below.drop();  // buried: its space waits for the reset
  EXPECT_EQ(arena.bytes_in_use(), 96u);
  EXPECT_EQ(below.capacity, 0u);
  EXPECT_EQ(below.length, 0u);
  EXPECT_EQ(below.ptr, nullptr);

  above.drop();
  // Dropping the top list returns its 64 bytes. The 32 bytes of the already dropped `below` stay
  // counted.
  EXPECT_EQ(arena.bytes_in_use(), 32u);

  // A list that never allocated has nothing to return, so its drop changes nothing.
  ArenaList<uint64_t> never_used(arena);
  never_used.drop();
  EXPECT_EQ(arena.bytes_in_use(), 32u);
}

TEST(ArenaList, SliceWithFirst) {
  BumpArena arena(0);
  const uint64_t run[] = {5, 6, 7};
  // The first value is placed ahead of the run, and the capacity is exactly the run length plus
  // one.
  auto list = arena_slice_with_first(arena, 4, run, 3);
  EXPECT_EQ(contents(list), (std::vector<uint64_t>{4, 5, 6, 7}));
  EXPECT_EQ(list.capacity, 4u);
  EXPECT_EQ(list.arena, &arena);

  // A null run of length 0 yields the single first value.
  auto alone = arena_slice_with_first(arena, 9, nullptr, 0);
  EXPECT_EQ(contents(alone), (std::vector<uint64_t>{9}));
}

TEST(ArenaList, CopyIsIndependent) {
  BumpArena arena(0);
  ArenaList<Pair> list(arena);
  for (uint32_t i = 0; i < 5; ++i) list.push({i, i * i});
  auto copy = list.copy();
  ASSERT_EQ(copy.length, 5u);
  // The source grew to 8 slots, but the copy is sized to its 5 elements.
  EXPECT_EQ(copy.capacity, 5u);
  EXPECT_NE(copy.ptr, list.ptr);
  list[2].b = 99;
  EXPECT_EQ(copy[2].b, 4u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(copy[i].a, i);

  ArenaList<Pair> empty(arena);
  EXPECT_EQ(empty.copy().length, 0u);
}

TEST(ArenaList, ReserveMoreOnlyGrowsWhenShort) {
  BumpArena arena(0);
  auto list = ArenaList<uint64_t>::with_capacity(arena, 8);
  list.push(1);
  // reserve_more(n) grows only when length + n exceeds capacity. 1 + 7 = 8 fits, while 1 + 8 = 9
  // grows by the usual rule to max(9, 16) = 16.
  list.reserve_more(7);
  EXPECT_EQ(list.capacity, 8u);
  list.reserve_more(8);
  EXPECT_EQ(list.capacity, 16u);
}

TEST(ArenaList, LongListsSurviveBlockChanges) {
  BumpArena arena(0);
  ArenaList<uint64_t> a(arena);
  ArenaList<uint64_t> b(arena);
  // The two lists take turns on top, so nearly every growth of either one copies. 5000 elements
  // each push the arena past its first block.
  for (uint64_t i = 0; i < 5000; ++i) {
    a.push(i);
    b.push(i * 3);
  }
  for (uint64_t i = 0; i < 5000; ++i) {
    ASSERT_EQ(a[i], i);
    ASSERT_EQ(b[i], i * 3);
  }
  EXPECT_GT(arena.block_count(), 1u);
}

using ArenaListDeathTest = ::testing::Test;

TEST(ArenaListDeathTest, OverflowingCapacityAborts) {
  // An extra of UINT64_MAX cannot be added to the length without wrapping.
  EXPECT_DEATH(
      {
        BumpArena arena(0);
        ArenaList<uint64_t> list(arena);
        list.push(1);
        list.grow_arena_list(UINT64_MAX);
      },
      "");
  // SIZE_MAX / 4 elements of 8 bytes is a byte count no size_t can hold.
  EXPECT_DEATH(
      {
        BumpArena arena(0);
        ArenaList<uint64_t> list(arena);
        list.grow_arena_list(SIZE_MAX / 4);
      },
      "");
}

}  // namespace
}  // namespace quillmoor

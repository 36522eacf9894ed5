// A growable list whose storage lives in a BumpArena. Elements must be trivially copyable:
// lists are copied by value and nothing is destroyed one by one. The storage lives until the
// arena is reset; drop() returns it earlier only while it is the arena's most recent allocation.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "reader/utils/bump_arena.h"

namespace quillmoor::internal {

template <class T>
struct ArenaList {
  static_assert(std::is_trivially_copyable_v<T>, "arena lists hold trivially copyable values");
  static_assert(alignof(T) <= 8, "the arena aligns to 8 bytes");

  T* ptr = nullptr;
  BumpArena* arena = nullptr;
  uint64_t capacity = 0;
  uint64_t length = 0;

  ArenaList() = default;
  explicit ArenaList(BumpArena& a) : arena(&a) {}
  static ArenaList with_capacity(BumpArena& a, uint64_t n) {
    ArenaList list(a);
    if (n > 0) list.grow_arena_list(n);
    return list;
  }

  uint64_t size() const { return length; }
  bool empty() const { return length == 0; }
  T* begin() { return ptr; }
  T* end() { return ptr + length; }
  const T* begin() const { return ptr; }
  const T* end() const { return ptr + length; }
  T& operator[](uint64_t i) { return ptr[i]; }
  const T& operator[](uint64_t i) const { return ptr[i]; }
  T& back() { return ptr[length - 1]; }

  // New capacity = max(length + extra, 2 × capacity), no minimum; the storage is allocated,
  // or moved / grown in place by arena_realloc. A size that cannot be represented aborts.
  void grow_arena_list(uint64_t extra) {
    uint64_t needed = length + extra;
    if (needed < length || capacity > UINT64_MAX / 2) std::abort();
    uint64_t new_capacity = needed > 2 * capacity ? needed : 2 * capacity;
    if (new_capacity > SIZE_MAX / sizeof(T)) std::abort();
    if (capacity == 0) {
      ptr = arena->template allocate_array<T>(new_capacity);
    } else {
      ptr = static_cast<T*>(arena->arena_realloc(ptr, capacity * sizeof(T), new_capacity * sizeof(T)));
    }
    capacity = new_capacity;
  }
  void reserve_more(uint64_t extra) {
    if (capacity - length < extra) grow_arena_list(extra);
  }
  void push(const T& value) {
    if (length == capacity) grow_arena_list(1);
    ptr[length++] = value;
  }
  void pop() { --length; }
  // Hands the storage back to the arena (effective only when it is the most recent allocation).
  void drop() {
    if (ptr != nullptr && arena != nullptr) arena->give_back(ptr, capacity * sizeof(T));
    ptr = nullptr;
    capacity = 0;
    length = 0;
  }
  // A new list in the same arena holding the same elements.
  ArenaList copy() const {
    ArenaList out = with_capacity(*arena, length);
    if (length > 0) std::memcpy(out.ptr, ptr, length * sizeof(T));
    out.length = length;
    return out;
  }
};

// The list [first, run...] of length 1 + run_length.
inline ArenaList<uint64_t> arena_slice_with_first(BumpArena& arena, uint64_t first, const uint64_t* run,
                                                  uint64_t run_length) {
  if (run_length == UINT64_MAX) std::abort();
  auto list = ArenaList<uint64_t>::with_capacity(arena, 1 + run_length);
  list.ptr[0] = first;
  if (run_length > 0) std::memcpy(list.ptr + 1, run, run_length * sizeof(uint64_t));
  list.length = 1 + run_length;
  return list;
}

}  // namespace quillmoor::internal

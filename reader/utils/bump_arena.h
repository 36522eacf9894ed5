// A bump allocator of chained blocks, one per chunk being decoded. Each block is handed out
// from its end toward its start (the bump position moves down); allocations are 8-byte
// aligned. Nothing is freed one by one: reset() discards everything at once and keeps the
// newest (largest) block for reuse.
//
// Lifetime: every pointer handed out stays valid until reset(), move-assignment onto the
// arena, or its destruction. Moving an arena moves its blocks; pointers stay valid.
// Not thread-safe: one arena belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "reader/utils/arena_poison.h"

namespace quillmoor::internal {

struct OpenMeters;

class BumpArena {
 public:
  // A non-zero capacity makes the first block now; zero defers it to the first allocation.
  explicit BumpArena(size_t first_block_capacity = 0);
  // Every block the arena holds is charged to the open's memory (`meters` must outlive it).
  BumpArena(size_t first_block_capacity, OpenMeters* meters);
  ~BumpArena();
  BumpArena(BumpArena&& other) noexcept;
  BumpArena& operator=(BumpArena&& other) noexcept;
  BumpArena(const BumpArena&) = delete;
  BumpArena& operator=(const BumpArena&) = delete;

  // size bytes, 8-byte aligned; size 0 gives a non-null pointer. Out of memory aborts.
  void* allocate(size_t size) {
    size_t rounded = (size + 7) & ~size_t{7};
    if (ptr_ != nullptr && rounded >= size && static_cast<size_t>(ptr_ - start_) >= rounded) {
      ptr_ -= rounded;
      arena_unpoison(ptr_, size);
      return ptr_;
    }
    return allocate_slow(size);
  }
  template <class T>
  T* allocate_array(size_t count) {
    static_assert(alignof(T) <= 8, "the arena aligns to 8 bytes");
    if (count > SIZE_MAX / sizeof(T)) std::abort();
    return static_cast<T*>(allocate(count * sizeof(T)));
  }

  // Returns the block's space when it is the most recent allocation; otherwise nothing happens.
  void give_back(void* block, size_t size) {
    if (block == nullptr || block != ptr_) return;
    size_t rounded = (size + 7) & ~size_t{7};
    size_t room = static_cast<size_t>(block_end() - ptr_);
    size_t freed = (rounded < size || rounded > room) ? room : rounded;
    arena_poison(ptr_, freed);
    ptr_ += freed;
  }

  // A point in the arena's allocations, to give back everything allocated after it.
  struct Mark {
    const uint8_t* position = nullptr;
    size_t blocks = 0;
  };
  Mark mark() const { return Mark{ptr_, block_count()}; }
  // Gives back every allocation made since the mark; nothing allocated since may still be
  // used. Blocks added meanwhile are freed, except the newest, which is emptied and kept.
  void rewind(Mark mark);

  // Resizes a block of old_size bytes to new_size bytes and returns its (possibly new) start;
  // the first min(old_size, new_size) bytes are kept.
  // - old_size 0: a fresh allocation (none when new_size is 0 too; block comes back).
  // - grow: in place when block is the most recent allocation and its memory block has room
  //   for the extra bytes (rounded up to 8) below it; otherwise a new allocation and a copy,
  //   the old space staying used until reset.
  // - shrink: in place when block is the most recent allocation and the freed bytes (rounded
  //   down to 8) are at least half of old_size (rounded up); otherwise nothing changes.
  void* arena_realloc(void* block, size_t old_size, size_t new_size);

  // Discards every allocation; keeps only the newest block, frees the others.
  void reset();

  bool is_most_recent(const void* block) const { return block != nullptr && block == ptr_; }
  size_t block_count() const;
  size_t bytes_in_use() const;  // bytes handed out from all blocks since the last reset
  size_t current_block_capacity() const;
  // Memory its blocks held at most at once since the arena was made (footers included).
  size_t peak_bytes_held() const { return peak_held_; }
  // Bytes from the bump position to the end of the newest block.
  size_t bytes_in_current_block() const { return current_ == nullptr ? 0 : static_cast<size_t>(block_end() - ptr_); }

 private:
  struct Block;  // footer at the end of each block's memory
  void* allocate_slow(size_t size);
  void add_block(size_t min_capacity);
  uint8_t* block_end() const { return reinterpret_cast<uint8_t*>(current_); }
  void release_all();
  void free_block(Block* block);

  uint8_t* ptr_ = nullptr;    // bump position in the newest block; allocations lie above it
  uint8_t* start_ = nullptr;  // lowest usable byte of the newest block
  Block* current_ = nullptr;  // newest block; older ones chained through Block::prev
  size_t first_capacity_;
  size_t held_ = 0;       // memory of the blocks now held
  size_t peak_held_ = 0;  // the most held_ has been
  OpenMeters* meters_ = nullptr;
};

}  // namespace quillmoor::internal

// A bump allocator of chained blocks, one per chunk being decoded. Each block is handed out
// from its end toward its start; allocations are 8-byte aligned. Nothing is freed one by one:
// reset() discards everything at once and keeps the newest (largest) block for reuse.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillmoor {

class BumpArena {
 public:
  explicit BumpArena(size_t first_block_capacity = 0);
  ~BumpArena();
  BumpArena(BumpArena&& other) noexcept;
  BumpArena& operator=(BumpArena&& other) noexcept;
  BumpArena(const BumpArena&) = delete;
  BumpArena& operator=(const BumpArena&) = delete;

  // size bytes, 8-byte aligned; size 0 gives a non-null pointer. Out of memory aborts.
  void* allocate(size_t size);
  template <class T>
  T* allocate_array(size_t count) {
    return static_cast<T*>(allocate(count * sizeof(T)));
  }

  // Returns the block's space when it is the most recent allocation; otherwise nothing happens.
  void give_back(void* block, size_t size);

  // Grows in place when block is the most recent allocation and room is left, else moves;
  // shrinks in place only when at least half of it is freed (see docs/architecture.md).
  void* arena_realloc(void* block, size_t old_size, size_t new_size);

  // Discards every allocation; keeps only the newest block, frees the others.
  void reset();

  bool is_most_recent(const void* block) const;
  size_t block_count() const;
  size_t bytes_in_use() const;  // bytes handed out from all blocks since the last reset

 private:
  struct Block;
  Block* current_ = nullptr;  // newest block; older ones chained through Block::prev
  size_t first_capacity_;
  const void* last_ = nullptr;  // the most recent allocation
};

}  // namespace quillmoor

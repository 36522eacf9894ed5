/*
 * Implements the block chain behind BumpArena: each block is one malloc'd region with its Block
 * footer at the top, and allocations are carved downward from the footer toward start_. The newest
 * block is current_; older blocks hang off prev and keep their last bump position in saved_ptr,
 * which rewind and bytes_in_use read. add_block and free_block keep held_, peak_held_ and the
 * optional OpenMeters in step, and they poison or unpoison the usable bytes for AddressSanitizer.
 */
#include "reader/utils/bump_arena.h"

#include <cstring>

#include "reader/limits.h"
#include "reader/utils/open_meters.h"

namespace quillmoor::internal {

// Kept at the end of the block's memory, so the bump position of an empty block points into
// this block's own allocation and can never equal an address handed out by another block.
struct BumpArena::Block {
  Block* prev;
  size_t capacity;     // usable bytes below the footer
  uint8_t* saved_ptr;  // bump position when a newer block took over
};

namespace {

// Rounds up to a multiple of 8, e.g. 13 gives 16; callers check for overflow before calling.
constexpr size_t round_up8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

BumpArena::BumpArena(size_t first_block_capacity) : first_capacity_(first_block_capacity) {
  if (first_block_capacity > 0) add_block(first_block_capacity);
}

BumpArena::BumpArena(size_t first_block_capacity, OpenMeters* meters)
    : first_capacity_(first_block_capacity), meters_(meters) {
  if (first_block_capacity > 0) add_block(first_block_capacity);
}

BumpArena::~BumpArena() { release_all(); }

BumpArena::BumpArena(BumpArena&& other) noexcept
    : ptr_(other.ptr_),
      start_(other.start_),
      current_(other.current_),
      first_capacity_(other.first_capacity_),
      held_(other.held_),
      peak_held_(other.peak_held_),
      meters_(other.meters_) {
  // The source keeps first_capacity_, peak_held_ and meters_, but with current_ null its
  // destructor frees nothing.
  other.ptr_ = nullptr;
  other.start_ = nullptr;
  other.current_ = nullptr;
  other.held_ = 0;
}

BumpArena& BumpArena::operator=(BumpArena&& other) noexcept {
  if (this != &other) {
    // This arena's own blocks are freed first, so pointers it handed out earlier become invalid.
    release_all();
    ptr_ = other.ptr_;
    start_ = other.start_;
    current_ = other.current_;
    first_capacity_ = other.first_capacity_;
    held_ = other.held_;
    peak_held_ = other.peak_held_;
    meters_ = other.meters_;
    other.ptr_ = nullptr;
    other.start_ = nullptr;
    other.current_ = nullptr;
    other.held_ = 0;
  }
  return *this;
}

void BumpArena::release_all() {
  Block* block = current_;
  while (block != nullptr) {
    Block* prev = block->prev;
    free_block(block);
    block = prev;
  }
  current_ = nullptr;
  ptr_ = nullptr;
  start_ = nullptr;
}

void BumpArena::add_block(size_t min_capacity) {
  // The footer sits at an 8-byte multiple from the start of malloc'd memory.
  static_assert(alignof(Block) <= 8);
  size_t capacity;
  if (current_ != nullptr) {
    // A new block is at least twice the newest one, saturating rather than wrapping; e.g. newest
    // 64 KiB and a 100 KiB request give 128 KiB.
    size_t doubled = current_->capacity > SIZE_MAX / 2 ? SIZE_MAX : current_->capacity * 2;
    capacity = doubled > min_capacity ? doubled : min_capacity;
  } else {
    capacity = first_capacity_ > min_capacity ? first_capacity_ : min_capacity;
    // The first block is at least first_capacity_ and never below kArenaMinBlock.
    if (capacity < kArenaMinBlock) capacity = kArenaMinBlock;
  }
  // Leaves room for the footer and for rounding up to 8, so neither addition wraps.
  if (capacity > SIZE_MAX - sizeof(Block) - 7) std::abort();
  capacity = round_up8(capacity);
  auto* memory = static_cast<uint8_t*>(std::malloc(capacity + sizeof(Block)));
  if (memory == nullptr) std::abort();
  // The footer is charged too, matching what free_block releases.
  if (meters_ != nullptr) meters_->hold_memory(capacity + sizeof(Block));
  auto* block = reinterpret_cast<Block*>(memory + capacity);
  block->prev = current_;
  block->capacity = capacity;
  block->saved_ptr = nullptr;
  // The outgoing block remembers where its allocations begin, for rewind and bytes_in_use.
  if (current_ != nullptr) current_->saved_ptr = ptr_;
  current_ = block;
  start_ = memory;
  ptr_ = memory + capacity;
  held_ += capacity + sizeof(Block);
  if (held_ > peak_held_) peak_held_ = held_;
  // The whole usable range starts poisoned; allocate unpoisons only the bytes asked for, so
  // padding stays poisoned.
  arena_poison(start_, capacity);
}

void BumpArena::free_block(Block* block) {
  // Recovers the malloc'd start as footer address minus capacity, the inverse of add_block's
  // layout.
  uint8_t* memory = reinterpret_cast<uint8_t*>(block) - block->capacity;
  held_ -= block->capacity + sizeof(Block);
  arena_unpoison(memory, block->capacity);
  if (meters_ != nullptr) meters_->release_memory(block->capacity + sizeof(Block));
  std::free(memory);
}

void* BumpArena::allocate_slow(size_t size) {
  if (size > SIZE_MAX - 7) std::abort();
  size_t rounded = round_up8(size);
  // Passing the rounded size makes the new block fit requests larger than a doubling.
  add_block(rounded);
  ptr_ -= rounded;
  arena_unpoison(ptr_, size);
  return ptr_;
}

void* BumpArena::arena_realloc(void* block, size_t old_size, size_t new_size) {
  if (old_size == 0) return new_size == 0 ? block : allocate(new_size);
  auto* bytes = static_cast<uint8_t*>(block);
  if (new_size > old_size) {
    size_t extra = new_size - old_size;
    // In-place growth moves the start down by the extra rounded to 8 and moves the contents, which
    // overlap, with memmove; e.g. old 16, new 20: extra 4 rounds to 8 and the block starts 8 bytes
    // lower.
    if (is_most_recent(block) && extra <= SIZE_MAX - 7) {
      size_t rounded = round_up8(extra);
      if (static_cast<size_t>(ptr_ - start_) >= rounded) {
        uint8_t* new_start = ptr_ - rounded;
        arena_unpoison(new_start, new_size);
        std::memmove(new_start, bytes, old_size);
        ptr_ = new_start;
        return new_start;
      }
    }
    // The old space is not given back and stays in use until reset or rewind.
    void* fresh = allocate(new_size);
    std::memcpy(fresh, bytes, old_size);
    return fresh;
  }
  if (is_most_recent(block)) {
    // Freed bytes are rounded down to 8 to keep the start aligned; e.g. old 40, new 10: freed 24
    // is at least half (20), so the block moves up 24; old 40, new 30: freed 8 is below 20, so
    // nothing changes.
    size_t freed = (old_size - new_size) & ~size_t{7};
    size_t half = old_size / 2 + (old_size & 1);
    if (freed >= half) {
      uint8_t* new_start = ptr_ + freed;
      std::memmove(new_start, bytes, new_size);
      arena_poison(ptr_, freed);
      ptr_ = new_start;
      return new_start;
    }
  }
  return block;
}

void BumpArena::reset() {
  if (current_ == nullptr) return;
  // Frees every block below the newest, which is the largest since each new block at least
  // doubles.
  Block* block = current_->prev;
  while (block != nullptr) {
    Block* prev = block->prev;
    free_block(block);
    block = prev;
  }
  current_->prev = nullptr;
  ptr_ = block_end();
  arena_poison(start_, current_->capacity);
}

void BumpArena::rewind(Mark mark) {
  if (current_ == nullptr) return;
  const size_t count = block_count();
  // With no block added since the mark, giving back is just moving the bump position up to the
  // mark.
  if (count == mark.blocks) {
    if (mark.position == nullptr || mark.position <= ptr_) return;  // nothing allocated since
    arena_poison(ptr_, static_cast<size_t>(mark.position - ptr_));
    ptr_ = const_cast<uint8_t*>(mark.position);
    return;
  }
  // Blocks were added since the mark: free those between the mark's block and the newest,
  // empty the newest for reuse, and give back the mark's block's allocations after the mark.
  Block* below = current_->prev;
  // Frees count minus mark.blocks minus one blocks; e.g. a mark at 2 blocks with 5 now frees the
  // 4th and 3rd, chaining the newest onto the 2nd.
  for (size_t newer = count - mark.blocks; newer > 1; --newer) {
    Block* prev = below->prev;
    free_block(below);
    below = prev;
  }
  current_->prev = below;
  // Raising the mark's block's saved_ptr to the mark discards what it handed out after the mark;
  // with a mark of zero blocks below is null and nothing is trimmed.
  if (below != nullptr && mark.position != nullptr && below->saved_ptr < mark.position) {
    arena_poison(below->saved_ptr, static_cast<size_t>(mark.position - below->saved_ptr));
    below->saved_ptr = const_cast<uint8_t*>(mark.position);
  }
  ptr_ = block_end();
  arena_poison(start_, current_->capacity);
}

size_t BumpArena::block_count() const {
  size_t n = 0;
  for (Block* b = current_; b != nullptr; b = b->prev) ++n;
  return n;
}

size_t BumpArena::bytes_in_use() const {
  if (current_ == nullptr) return 0;
  // The newest block counts from ptr_ to its footer; each older one from its saved_ptr to its
  // footer.
  size_t total = static_cast<size_t>(block_end() - ptr_);
  for (Block* b = current_->prev; b != nullptr; b = b->prev) {
    total += static_cast<size_t>(reinterpret_cast<uint8_t*>(b) - b->saved_ptr);
  }
  return total;
}

size_t BumpArena::current_block_capacity() const { return current_ == nullptr ? 0 : current_->capacity; }

}  // namespace quillmoor::internal

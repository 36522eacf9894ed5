// A memory resource over a BumpArena, for standard containers whose storage must come from the
// arena (and so be charged to the open's memory with the arena's blocks). Freeing gives the
// space back only when it is the arena's most recent allocation; the rest goes when the arena
// is rewound or reset, so a container must not outlive that.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory_resource>

#include "reader/utils/bump_arena.h"

namespace quillmoor::internal {

class ArenaResource final : public std::pmr::memory_resource {
 public:
  ArenaResource() = default;
  explicit ArenaResource(BumpArena& arena) : arena_(&arena) {}
  void bind(BumpArena& arena) { arena_ = &arena; }

 private:
  void* do_allocate(size_t bytes, size_t alignment) override {
    if (alignment > 8 || arena_ == nullptr) std::abort();
    return arena_->allocate(bytes);
  }
  void do_deallocate(void* block, size_t bytes, size_t) override { arena_->give_back(block, bytes); }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  BumpArena* arena_ = nullptr;
};

}  // namespace quillmoor::internal

// The record stream's arenas, lent to one chunk at a time and handed back for the next.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "reader/limits.h"
#include "reader/utils/bump_arena.h"

namespace quillmoor::internal {

// A last-in, first-out stack of arenas; a new one has one 64 KiB block. With meters, every
// block of its arenas is charged to the open's memory.
class ArenaPool {
 public:
  explicit ArenaPool(OpenMeters* meters = nullptr) : meters_(meters) {}
  BumpArena take() {
    if (arenas_.empty()) return BumpArena(kArenaFirstBlock, meters_);
    BumpArena arena = std::move(arenas_.back());
    arenas_.pop_back();
    return arena;
  }
  void give(BumpArena arena) { arenas_.push_back(std::move(arena)); }
  size_t size() const { return arenas_.size(); }

 private:
  std::vector<BumpArena> arenas_;
  OpenMeters* meters_;
};

}  // namespace quillmoor::internal

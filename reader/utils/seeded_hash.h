// Hashers with per-process random keys for the reader's maps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillmoor/platform_file.h"

namespace quillmoor::internal {

// A keyed mix of a 32- or 64-bit key (splitmix64 finaliser over key ^ seed).
struct SeededIntHash {
  uint64_t seed = os_random_u64();
  size_t operator()(uint64_t key) const {
    uint64_t z = key ^ seed;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<size_t>(z ^ (z >> 31));
  }
};

}  // namespace quillmoor::internal

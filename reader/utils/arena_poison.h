// Marks arena memory that is not handed out as off limits to AddressSanitizer, so that a read
// past a tree's lists, or into space given back or reset, is reported. No-ops in other builds.
#pragma once

#include <cstddef>

#include "reader/utils/address_sanitizer.h"

#if defined(QUILLMOOR_ADDRESS_SANITIZER)
#define QUILLMOOR_ARENA_POISONING 1
#endif

#if defined(QUILLMOOR_ARENA_POISONING)
#include <sanitizer/asan_interface.h>
#endif

namespace quillmoor::internal {

inline void arena_poison([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) {
#if defined(QUILLMOOR_ARENA_POISONING)
  ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

inline void arena_unpoison([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) {
#if defined(QUILLMOOR_ARENA_POISONING)
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

}  // namespace quillmoor::internal

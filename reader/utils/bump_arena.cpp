// Placeholder until this layer is built.
#include "reader/utils/bump_arena.h"
#include <cstdlib>
namespace quillmoor {
struct BumpArena::Block {};
BumpArena::BumpArena(size_t c) : first_capacity_(c) {}
BumpArena::~BumpArena() {}
BumpArena::BumpArena(BumpArena&& o) noexcept : first_capacity_(o.first_capacity_) {}
BumpArena& BumpArena::operator=(BumpArena&&) noexcept { return *this; }
void* BumpArena::allocate(size_t) { std::abort(); }
void BumpArena::give_back(void*, size_t) {}
void* BumpArena::arena_realloc(void*, size_t, size_t) { std::abort(); }
void BumpArena::reset() {}
bool BumpArena::is_most_recent(const void*) const { return false; }
size_t BumpArena::block_count() const { return 0; }
size_t BumpArena::bytes_in_use() const { return 0; }
}

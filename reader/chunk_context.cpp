// Placeholder until this layer is built.
#include "reader/chunk_context.h"
namespace quillmoor {
std::unique_ptr<PreparedChunk> prepare_chunk(std::shared_ptr<const ParserSettings>, std::shared_ptr<ParserCaches>, LoadedChunk, uint64_t, BumpArena&) { return nullptr; }
void release_chunk(std::unique_ptr<PreparedChunk>) {}
void build_string_cache(const LoadedChunk&, ChunkStringCache&) {}
}

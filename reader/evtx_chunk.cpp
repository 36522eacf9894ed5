// Placeholder until this layer is built.
#include "reader/evtx_chunk.h"
namespace quillmoor {
NextChunk next_chunk(ChunkCursor&) { return ChunkEnd{}; }
void read_chunk_header_fields(const uint8_t*, LoadedChunk&) {}
}

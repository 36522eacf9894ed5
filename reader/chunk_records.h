// The loop over one chunk's records: walked, rendered and collected in walk order.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "quillmoor/evtx_parser.h"
#include "quillmoor/evtx_record.h"
#include "reader/evtx_chunk.h"
#include "reader/utils/bump_arena.h"

namespace quillmoor::internal {

// The results of one chunk in walk order, and the arena it was lent and the memory of its
// data, handed back for reuse (the data's memory is empty for a failed chunk).
struct ChunkRecords {
  std::vector<RenderedRecord> results;
  BumpArena arena;
  std::vector<uint8_t> data_buffer;
  uint64_t document_bytes = 0;  // the results' documents, held by the open's memory
};

// Parses one chunk (or turns a chunk failure into one failed record); never fails as a whole.
// A failed chunk hands the arena back untouched; a good one resets it before use.
ChunkRecords parse_chunk_records(std::shared_ptr<const ParserSettings> settings,
                                 std::shared_ptr<ParserCaches> caches,
                                 std::variant<LoadedChunk, ChunkFailure> chunk, BumpArena arena);

}  // namespace quillmoor::internal

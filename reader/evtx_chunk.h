// Chunk reading in ring order: from the oldest chunk to the end of the file, then from
// chunk 0 up to the chunk before the oldest. Damaged chunks become failures with their index.
#pragma once

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "quillmoor/evtx_error.h"
#include "quillmoor/evtx_parser.h"
#include "reader/limits.h"

namespace quillmoor::internal {

// One chunk as read; owned, moved on to parse_chunk_records. Never copied: its data is the
// 64 KiB buffer every later step reads in place.
struct LoadedChunk {
  LoadedChunk() = default;
  LoadedChunk(LoadedChunk&&) noexcept = default;
  LoadedChunk& operator=(LoadedChunk&&) noexcept = default;
  LoadedChunk(const LoadedChunk&) = delete;
  LoadedChunk& operator=(const LoadedChunk&) = delete;

  uint64_t chunk_index = 0;
  std::vector<uint8_t> data;  // 512 to 65,536 bytes
  std::array<uint32_t, kCommonStringOffsets> string_offsets{};
  std::array<uint32_t, kTemplatePointers> template_pointers{};
  uint64_t first_record_number = 0;
  uint64_t last_record_number = 0;
  uint64_t first_record_id = 0;
  uint64_t last_record_id = 0;
  uint32_t header_size = 0;
  uint32_t last_record_data_offset = 0;
  uint32_t free_space_offset = 0;
  uint32_t records_checksum = 0;
  uint32_t header_checksum = 0;
  uint32_t flags = 0;
};

// What next_chunk returns: the end, a good chunk, or a ChunkFailed error with its index.
struct ChunkEnd {};
struct ChunkFailure {
  uint64_t chunk_index;
  EvtxError error;  // ChunkFailed
};
using NextChunk = std::variant<ChunkEnd, LoadedChunk, ChunkFailure>;

NextChunk next_chunk(ChunkCursor& cursor);
// The same, reading into buffer (for instance the data of an earlier chunk, handed back):
// its memory becomes the chunk's data, and one that held a whole chunk is read into as it is.
NextChunk next_chunk(ChunkCursor& cursor, std::vector<uint8_t> buffer);

// Takes the header fields of a chunk's first 512 bytes (magic not checked here).
void read_chunk_header_fields(const uint8_t* header, LoadedChunk& chunk);

}  // namespace quillmoor::internal

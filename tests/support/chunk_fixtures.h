// Chunks for tests: chunk bytes with chosen identifier ranges, chunks loaded from bytes as the
// chunk walk loads them, and one chunk prepared for its record walk as the reader prepares it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quillmoor/evtx_parser.h"
#include "reader/chunk_context.h"
#include "reader/decoding/tokens.h"
#include "reader/evtx_chunk.h"
#include "reader/record_walk.h"
#include "reader/utils/bump_arena.h"
#include "tests/support/evtx_builder.h"

namespace quillmoor::testing {

using namespace internal;

// A full chunk with no records (free space offset 512) whose header claims record identifiers
// first..last, with both checksums right. A false valid_magic writes "ElfChnX\0" instead.
std::vector<uint8_t> chunk_with_ids(uint64_t first, uint64_t last, bool valid_magic = true);

// 65,536 bytes: the chunk magic and zeros (no names, templates, records or checksums).
std::vector<uint8_t> bare_chunk();

// A chunk builder whose string table already holds "Event", so every chunk built from it has
// a string table, also when its records name nothing from it.
ChunkBuilder event_chunk();

// A LoadedChunk holding the bytes, with the header fields read from them when there are 512.
LoadedChunk load_chunk(std::vector<uint8_t> bytes, uint64_t chunk_index = 0);

// One chunk prepared for its record walk (string cache, template cache, context, iterator),
// owning its own arena, settings and caches; released as the record loop releases a chunk.
class PreparedTestChunk {
 public:
  explicit PreparedTestChunk(std::vector<uint8_t> bytes, uint64_t chunk_index = 0);
  explicit PreparedTestChunk(const ChunkBuilder& builder) : PreparedTestChunk(builder.build()) {}
  // A chunk of a file whose other chunks share `caches` (and `settings`, default ones when null).
  PreparedTestChunk(std::vector<uint8_t> bytes, std::shared_ptr<ParserCaches> caches,
                    std::shared_ptr<const ParserSettings> settings = nullptr, uint64_t chunk_index = 0);
  ~PreparedTestChunk();
  PreparedTestChunk(const PreparedTestChunk&) = delete;
  PreparedTestChunk& operator=(const PreparedTestChunk&) = delete;

  ChunkContext& context() { return prepared_->context; }
  ChunkTemplateCache& templates() { return prepared_->context.templates; }
  RecordIterator& iterator() { return prepared_->iterator; }
  BumpArena& arena() { return arena_; }
  // A fresh record context over the chunk, with a full budget.
  RecordContext record_context() { return RecordContext::of_chunk(prepared_->context); }
  const uint8_t* data() { return prepared_->context.data(); }
  uint64_t size() { return prepared_->context.data_length(); }

  // next_record until the end: "raw #<id>" per record, "error: <error_chain>" per error.
  std::vector<std::string> walk();
  // next_record and render_record until the end: describe() of each result.
  std::vector<std::string> walk_rendered();

 private:
  std::shared_ptr<const ParserSettings> settings_;
  std::shared_ptr<ParserCaches> caches_;
  BumpArena arena_;
  std::unique_ptr<PreparedChunk> prepared_;
};

}  // namespace quillmoor::testing

// The record stream: every record of a file in reader order, chunk by chunk, with a pool of
// arenas lent to the chunks. A parallel road hands chunks to worker threads and still
// delivers records in the same order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "reader/evtx_chunk.h"
#include "reader/evtx_parser.h"
#include "reader/evtx_record.h"
#include "reader/utils/bump_arena.h"

namespace quillmoor {

struct ChunkRecords {
  std::vector<RenderedRecord> results;
  BumpArena arena;
};

// Parses one chunk (or turns a chunk failure into one failed record); never fails as a whole.
ChunkRecords parse_chunk_records(std::shared_ptr<const ParserSettings> settings,
                                 std::shared_ptr<ParserCaches> caches,
                                 std::variant<LoadedChunk, ChunkFailure> chunk, uint64_t chunk_index,
                                 BumpArena arena);

// A last-in, first-out stack of arenas; a new one has one 64 KiB block.
class ArenaPool {
 public:
  BumpArena take();
  void give(BumpArena arena);
  size_t size() const { return arenas_.size(); }

 private:
  std::vector<BumpArena> arenas_;
};

class RecordStream {
 public:
  // Borrows the parser through the cursor; the parser must outlive the stream.
  explicit RecordStream(ChunkCursor cursor);
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // The next record, or nullopt at the end.
  std::optional<RenderedRecord> next_rendered_record();

  const ArenaPool& pool() const { return pool_; }

 private:
  struct Parallel;
  std::optional<RenderedRecord> next_sequential();
  std::optional<RenderedRecord> next_parallel();

  std::vector<RenderedRecord> current_;
  size_t current_pos_ = 0;
  ArenaPool pool_;
  ChunkCursor cursor_;
  std::shared_ptr<const ParserSettings> settings_;
  std::shared_ptr<ParserCaches> caches_;
  uint64_t worker_count_ = 1;
  std::unique_ptr<Parallel> parallel_;
};

}  // namespace quillmoor

// The record stream: every record of a file in reader order, chunk by chunk, with a pool of
// arenas lent to the chunks. A parallel road hands chunks to worker threads and still
// delivers records in the same order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "quillmoor/evtx_parser.h"
#include "quillmoor/evtx_record.h"

namespace quillmoor {

namespace internal {
class ArenaPool;
struct ChunkRecords;
}  // namespace internal

// Not thread-safe: one caller drives a stream. On the parallel road the stream owns its worker
// threads; they are joined when the stream goes.
class RecordStream {
 public:
  // Borrows the parser through the cursor; the parser must outlive the stream. Uses the
  // settings the parser was opened with.
  explicit RecordStream(ChunkCursor cursor);
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // The next record, or nullopt at the end.
  std::optional<RenderedRecord> next_rendered_record();

  // From now on no record starts rendering: each fails at once as one past the file's render
  // budget. For a reader of the records whose own budget is spent, so that the rest of the
  // file costs no rendering. Chunks already rendered keep their results.
  void stop_rendering();

  // The arenas waiting to be lent to the next chunks.
  const internal::ArenaPool& pool() const { return *pool_; }
  // Worker threads in use; 1 means the sequential road.
  uint64_t worker_count() const { return worker_count_; }

 private:
  struct Parallel;
  std::optional<RenderedRecord> next_sequential();
  std::optional<RenderedRecord> next_parallel();
  std::optional<RenderedRecord> take_current();
  void start_parallel();
  void submit_chunks();
  void take_chunk(internal::ChunkRecords records);
  void release_documents();

  // Chunk data buffers handed back by parsed chunks, read into again.
  std::vector<uint8_t> take_data_buffer();
  void give_data_buffer(std::vector<uint8_t> buffer);

  std::vector<RenderedRecord> current_;
  size_t current_pos_ = 0;
  uint64_t current_document_bytes_ = 0;  // held by the open's memory until handed out
  std::unique_ptr<internal::ArenaPool> pool_;
  std::vector<std::vector<uint8_t>> data_buffers_;
  ChunkCursor cursor_;
  std::shared_ptr<const ParserSettings> settings_;
  std::shared_ptr<ParserCaches> caches_;
  uint64_t worker_count_ = 1;
  std::unique_ptr<Parallel> parallel_;
};

}  // namespace quillmoor

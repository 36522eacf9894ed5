// The record stream over a whole file, on one thread or with a pool of chunk workers whose
// results are handed out strictly in chunk order.
#include "quillmoor/record_stream.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "reader/chunk_records.h"
#include "reader/limits.h"
#include "reader/render_record.h"
#include "reader/utils/arena_pool.h"
#include "reader/utils/open_meters.h"

namespace quillmoor {

namespace {

using namespace internal;

// Chunk jobs in flight per worker on the parallel road; bounds the memory held by
// finished chunks that wait for an earlier one to be handed out.
inline constexpr uint64_t kChunksInFlightPerWorker = 2;

// The documents of a chunk in one allocation, so that the thread that drops the records (the
// stream's, not the worker's that made them) frees once for the whole chunk rather than once
// per record. Only worth it across threads: on one thread the small allocations are reused as
// they come back, where whole-chunk blocks would come and go from the system.
void share_chunk_documents(std::vector<RenderedRecord>& results) {
  std::vector<json::Document*> documents;
  documents.reserve(results.size());
  for (RenderedRecord& r : results) {
    if (r.ok()) documents.push_back(&r.record().document);
  }
  json::Document::share_one_allocation(documents.data(), documents.size());
}

}  // namespace

std::vector<uint8_t> RecordStream::take_data_buffer() {
  if (data_buffers_.empty()) return {};
  std::vector<uint8_t> buffer = std::move(data_buffers_.back());
  data_buffers_.pop_back();
  return buffer;
}

void RecordStream::give_data_buffer(std::vector<uint8_t> buffer) {
  if (buffer.capacity() >= kChunkSize) data_buffers_.push_back(std::move(buffer));
}

// The parallel road: chunk jobs on worker threads, finished chunks buffered by sequence.
struct RecordStream::Parallel {
  struct Job {
    uint64_t sequence;
    std::variant<LoadedChunk, ChunkFailure> chunk;
    BumpArena arena;
  };

  std::shared_ptr<const ParserSettings> settings;
  std::shared_ptr<ParserCaches> caches;

  std::mutex mutex;
  std::condition_variable job_ready;
  std::condition_variable result_ready;
  // Both rings have in_flight_limit slots and are guarded by mutex. Jobs wait in order from
  // job_head; a finished chunk sits at its sequence modulo the size (the sequences in flight
  // are fewer than the slots). Fixed slots: handing work over allocates nothing.
  std::vector<std::optional<Job>> jobs;
  size_t job_head = 0;
  size_t job_count = 0;
  std::vector<std::optional<ChunkRecords>> finished;
  uint64_t awaited = UINT64_MAX;               // guarded by mutex: the sequence the stream waits for
  bool stopping = false;                       // guarded by mutex
  std::vector<std::thread> threads;

  // Used by the stream's thread only.
  uint64_t in_flight = 0;
  uint64_t in_flight_limit = 0;
  uint64_t next_sequence = 0;
  uint64_t next_to_hand_out = 0;
  bool no_more_chunks = false;

  ~Parallel() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    job_ready.notify_all();
    for (std::thread& t : threads) t.join();
  }

  void run_chunk_job(Job job) {
    ChunkRecords records =
        parse_chunk_records(settings, caches, std::move(job.chunk), std::move(job.arena));
    share_chunk_documents(records.results);
    bool awaited_now;
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished[job.sequence % finished.size()].emplace(std::move(records));
      awaited_now = job.sequence == awaited;
    }
    // Chunks finished ahead of their turn wait in the buffer without waking the stream.
    if (awaited_now) result_ready.notify_one();
  }

  void worker_loop() {
    pthread_setname_np(pthread_self(), "quillmoor-chunk");
    for (;;) {
      std::optional<Job> job;
      {
        std::unique_lock<std::mutex> lock(mutex);
        job_ready.wait(lock, [this] { return stopping || job_count != 0; });
        if (stopping) return;
        job.emplace(std::move(*jobs[job_head]));
        jobs[job_head].reset();
        job_head = (job_head + 1) % jobs.size();
        --job_count;
      }
      run_chunk_job(std::move(*job));
    }
  }
};

RecordStream::RecordStream(ChunkCursor cursor)
    : pool_(std::make_unique<ArenaPool>(cursor.parser->caches()->meters.get())),
      cursor_(cursor),
      settings_(cursor.parser->settings()),
      caches_(cursor.parser->caches()) {
  worker_count_ = settings_->worker_count > 1 ? settings_->worker_count : 1;
  if (worker_count_ > 1) start_parallel();
}

RecordStream::~RecordStream() {
  // The workers and arenas go while the meters they charge are surely there.
  parallel_.reset();
  pool_.reset();
  release_documents();
}

void RecordStream::release_documents() {
  caches_->meters->release_memory(current_document_bytes_);
  current_document_bytes_ = 0;
}

void RecordStream::take_chunk(internal::ChunkRecords records) {
  pool_->give(std::move(records.arena));
  give_data_buffer(std::move(records.data_buffer));
  current_ = std::move(records.results);
  current_pos_ = 0;
  current_document_bytes_ = records.document_bytes;
}

void RecordStream::start_parallel() {
  parallel_ = std::make_unique<Parallel>();
  parallel_->settings = settings_;
  parallel_->caches = caches_;
  for (uint64_t i = 0; i < worker_count_; ++i) {
    try {
      parallel_->threads.emplace_back([p = parallel_.get()] { p->worker_loop(); });
    } catch (const std::system_error&) {
      break;  // run with the threads the system gave
    }
  }
  worker_count_ = parallel_->threads.size();
  if (worker_count_ <= 1) {
    parallel_.reset();
    worker_count_ = 1;
    return;
  }
  parallel_->in_flight_limit = kChunksInFlightPerWorker * worker_count_;
  std::lock_guard<std::mutex> lock(parallel_->mutex);
  parallel_->jobs.resize(parallel_->in_flight_limit);
  parallel_->finished.resize(parallel_->in_flight_limit);
}

void RecordStream::stop_rendering() { caches_->remaining_output.store(0, std::memory_order_relaxed); }

std::optional<RenderedRecord> RecordStream::next_rendered_record() {
  return parallel_ ? next_parallel() : next_sequential();
}

std::optional<RenderedRecord> RecordStream::take_current() {
  if (current_pos_ < current_.size()) {
    RenderedRecord& record = current_[current_pos_++];
    // Handed out, the document is the caller's to hold: the open's memory gives it back now,
    // so that what the caller keeps of it (a reply row) is not counted twice.
    if (record.ok()) {
      const uint64_t bytes = std::min(held_document_bytes(record.record().document), current_document_bytes_);
      caches_->meters->release_memory(bytes);
      current_document_bytes_ -= bytes;
    }
    return std::move(record);
  }
  current_.clear();
  current_pos_ = 0;
  // The chunk's documents have all been handed out: the caller holds them now.
  release_documents();
  return std::nullopt;
}

std::optional<RenderedRecord> RecordStream::next_sequential() {
  for (;;) {
    if (auto record = take_current()) return record;
    NextChunk next = next_chunk(cursor_, take_data_buffer());
    std::variant<LoadedChunk, ChunkFailure> chunk;
    if (auto* loaded = std::get_if<LoadedChunk>(&next)) {
      chunk = std::move(*loaded);
    } else if (auto* failure = std::get_if<ChunkFailure>(&next)) {
      chunk = std::move(*failure);
    } else {
      return std::nullopt;
    }
    take_chunk(parse_chunk_records(settings_, caches_, std::move(chunk), pool_->take()));
  }
}

// Keeps the workers fed: reads chunks on this thread until the in-flight limit is reached.
void RecordStream::submit_chunks() {
  Parallel& p = *parallel_;
  while (!p.no_more_chunks && p.in_flight < p.in_flight_limit) {
    NextChunk next = next_chunk(cursor_, take_data_buffer());
    Parallel::Job job{p.next_sequence, LoadedChunk{}, BumpArena()};
    if (auto* loaded = std::get_if<LoadedChunk>(&next)) {
      job.chunk = std::move(*loaded);
    } else if (auto* failure = std::get_if<ChunkFailure>(&next)) {
      job.chunk = std::move(*failure);
    } else {
      p.no_more_chunks = true;
      break;
    }
    job.arena = pool_->take();
    {
      std::lock_guard<std::mutex> lock(p.mutex);
      p.jobs[(p.job_head + p.job_count) % p.jobs.size()].emplace(std::move(job));
      ++p.job_count;
    }
    p.job_ready.notify_one();
    ++p.next_sequence;
    ++p.in_flight;
  }
}

std::optional<RenderedRecord> RecordStream::next_parallel() {
  Parallel& p = *parallel_;
  for (;;) {
    if (auto record = take_current()) return record;
    submit_chunks();
    if (p.in_flight == 0) return std::nullopt;
    ChunkRecords records;
    {
      std::unique_lock<std::mutex> lock(p.mutex);
      p.awaited = p.next_to_hand_out;
      std::optional<ChunkRecords>& slot = p.finished[p.next_to_hand_out % p.finished.size()];
      p.result_ready.wait(lock, [&slot] { return slot.has_value(); });
      p.awaited = UINT64_MAX;
      records = std::move(*slot);
      slot.reset();
    }
    --p.in_flight;
    ++p.next_to_hand_out;
    take_chunk(std::move(records));
    submit_chunks();  // refill the freed slot while this chunk's records are handed out
  }
}

}  // namespace quillmoor

// The loop over one chunk's records: each walked, rendered and appended in walk order.
#include "reader/chunk_records.h"

#include <utility>

#include "reader/limits.h"
#include "reader/record_walk.h"
#include "reader/render_record.h"

namespace quillmoor::internal {

namespace {

inline constexpr size_t kFirstResultsRoom = 4;
// Room reserved from the header's record range at most; a larger chunk grows as it goes.
inline constexpr uint64_t kMaxResultsRoom = 1024;

// The first result reserves `room`; a chunk without results allocates nothing.
void append_result(std::vector<RenderedRecord>& results, RenderedRecord record, size_t room = kFirstResultsRoom) {
  if (results.capacity() == 0) results.reserve(room);
  results.push_back(std::move(record));
}

// The records a chunk's header announces, bounded; at least kFirstResultsRoom.
size_t announced_records(const LoadedChunk& chunk) {
  if (chunk.last_record_id < chunk.first_record_id) return kFirstResultsRoom;
  const uint64_t span = chunk.last_record_id - chunk.first_record_id;
  if (span >= kMaxResultsRoom) return kMaxResultsRoom;
  return span + 1 > kFirstResultsRoom ? static_cast<size_t>(span + 1) : kFirstResultsRoom;
}

}  // namespace

ChunkRecords parse_chunk_records(std::shared_ptr<const ParserSettings> settings,
                                 std::shared_ptr<ParserCaches> caches,
                                 std::variant<LoadedChunk, ChunkFailure> chunk, BumpArena arena) {
  ChunkRecords out;
  if (auto* failure = std::get_if<ChunkFailure>(&chunk)) {
    out.results.reserve(1);
    out.results.push_back(RenderedRecord{std::move(failure->error)});
    out.arena = std::move(arena);
    return out;
  }

  const size_t room = announced_records(std::get<LoadedChunk>(chunk));
  std::unique_ptr<PreparedChunk> prepared =
      prepare_chunk(std::move(settings), std::move(caches), std::move(std::get<LoadedChunk>(chunk)), arena);
  ChunkContext& context = prepared->context;
  for (;;) {
    // A failed record's trees go back to the arena before the next record grows it; a kept
    // result holds nothing of the arena (an error, or a document of its own).
    context.keep_arena();
    NextRecord next = next_record(prepared->iterator);
    if (std::holds_alternative<RecordsEnd>(next)) break;
    if (auto* error = std::get_if<EvtxError>(&next)) {
      append_result(out.results, RenderedRecord{std::move(*error)}, room);
      context.give_back_record_arena();
      continue;
    }
    RenderedRecord rendered = render_record(std::move(std::get<RawRecord>(next)));
    if (!rendered.ok()) context.give_back_record_arena();
    append_result(out.results, std::move(rendered), room);
  }
  // The data's memory outlives the release for reuse; nothing points into it afterwards.
  out.data_buffer = std::move(prepared->context.chunk.data);
  out.document_bytes = prepared->context.document_bytes;
  prepared.reset();
  out.arena = std::move(arena);
  return out;
}

}  // namespace quillmoor::internal

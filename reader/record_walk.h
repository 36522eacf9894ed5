// Inside the reader: the record walk of one chunk with its header checks and
// resynchronisation, turning each record's BinXML into a RawRecord. Not for the application,
// which reads records through RecordStream (record_stream.h).
//
// Lifetimes: a RawRecord points into its chunk's data and arena (and holds references to
// template definitions of the chunk's template cache), so it must be rendered before the
// chunk is released and its arena reset.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include "quillmoor/evtx_error.h"
#include "reader/chunk_context.h"
#include "reader/decoding/expansion.h"
#include "reader/decoding/ir.h"
#include "reader/evtx_chunk.h"
#include "reader/limits.h"
#include "reader/utils/bump_arena.h"

namespace quillmoor::internal {

// The record walk's position in its chunk.
struct RecordIterator {
  ChunkContext* chunk = nullptr;
  bool more = true;                           // false once the walk has ended
  uint64_t next_offset = kFirstRecordOffset;  // where the next record header is looked for
};

// A chunk prepared for its record walk. The arena stays the caller's. Not movable: the
// iterator points into it.
struct PreparedChunk {
  ChunkContext context;
  RecordIterator iterator;

  PreparedChunk() = default;
  PreparedChunk(const PreparedChunk&) = delete;
  PreparedChunk& operator=(const PreparedChunk&) = delete;
};

// Resets the arena, builds the string cache, creates the empty template cache and the context.
std::unique_ptr<PreparedChunk> prepare_chunk(std::shared_ptr<const ParserSettings> settings,
                                             std::shared_ptr<ParserCaches> caches, LoadedChunk chunk,
                                             BumpArena& arena);

// One record parsed but not yet rendered. Points into the chunk data and arena.
struct RawRecord {
  struct TemplateBody {
    ExpandedInstance root;
    NestedInstanceTable nested;
    IrTreeBody elements;  // elements of fragments nested in substitution values
  };
  std::variant<IrTree, TemplateBody> body;
  ChunkContext* chunk = nullptr;
  uint64_t record_id = 0;
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  uint64_t nodes_left = 0;
  uint64_t data_offset = 0;
  uint32_t data_length = 0;

  bool is_template_instance() const { return body.index() == 1; }
};

struct RecordsEnd {};
using NextRecord = std::variant<RecordsEnd, RawRecord, EvtxError>;

// Reads the next record of the chunk; advances the iterator before returning. After an error
// the walk can go on: call again until RecordsEnd.
[[nodiscard]] NextRecord next_record(RecordIterator& it);

// What the walk does once the record header at an offset could not be read.
enum class UnreadableHeaderStep : uint8_t {
  ReportAndResume,  // the failure is delivered; the walk goes on at the header found behind it
  ReportAndEnd,     // the failure is delivered and is the chunk's last result
  EndSilently,      // only unused space was there: nothing is delivered and the walk is over
};

// The one place that tells a failed record from the silent end of the walk, for the header at
// `offset` that failed with `error`; `next_header_found` says whether resynchronisation found a
// plausible record behind it, which always wins. Without one, the walk ends silently when all
// it met was unused space: an all-zero signature, a header cut off by the end of a full chunk,
// or a short chunk whose bytes from `offset` on are all zero.
[[nodiscard]] UnreadableHeaderStep step_after_unreadable_header(const ChunkContext& chunk, uint64_t offset,
                                                                const EvtxError& error, bool next_header_found);

}  // namespace quillmoor::internal

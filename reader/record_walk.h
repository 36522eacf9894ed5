// Inside the reader: the record walk of one chunk with its header checks and
// resynchronisation, the rendering entry that turns a parsed record into its document, and the
// loop over one chunk's records. Not for the application, which reads records through
// RecordStream (record_stream.h).
//
// Lifetimes: a RawRecord points into its chunk's data and arena (and holds references to
// template definitions of the chunk's template cache), so it must be rendered before the
// chunk is released and its arena reset.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "reader/binxml/expansion.h"
#include "reader/binxml/ir.h"
#include "reader/chunk_context.h"
#include "reader/evtx_chunk.h"
#include "reader/evtx_error.h"
#include "reader/evtx_record.h"
#include "reader/utils/bump_arena.h"

namespace quillmoor {

// The checked fields of a record header at chunk offset `offset`.
struct RecordHeaderFields {
  uint64_t record_id = 0;
  uint64_t written_time = 0;  // FILETIME
  UnixTime time{0, 0};        // written_time as Unix time
  uint32_t size = 0;
  uint64_t binxml_offset = 0;  // chunk offset of the BinXML
  uint64_t binxml_length = 0;  // size − 28
};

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
  bool carved = false;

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

// Checks a record header at offset, in a fixed order, and gives the first failure. The size
// copy is compared only when check_size_copy is set (resynchronisation candidates).
Result<RecordHeaderFields> read_record_header(const uint8_t* data, uint64_t data_length, uint64_t offset,
                                              bool check_size_copy);
// The smallest offset in [min(from, end), end − 4] holding 2A 2A 00 00, where end is
// min(to, data length).
[[nodiscard]] std::optional<uint64_t> find_record_signature(const ChunkContext& chunk, uint64_t from, uint64_t to);

// RecordUnreadable {chunk index, offset, cause}.
[[nodiscard]] EvtxError boxed_cause_error(const ChunkContext& chunk, uint64_t offset, EvtxError cause);

// Which roads render_record_text may take: the compiled road first (falling back to the tree),
// or the tree road alone (a test and benchmark seam).
enum class RenderRoads : uint8_t { Any, TreeOnly };

// The record's JSON text appended to output, drawing on the context's budget; tells whether the
// compiled road produced it. Charges nothing to the chunk; without message data it leaves the
// record as it was.
Status render_record_text(RawRecord& record, RecordContext& context, std::string& output, RenderRoads roads,
                          bool& took_compiled_road);

// Renders a parsed record into its document; consumes the record on every path. Charges the
// record's output and nodes to its chunk's budgets.
[[nodiscard]] RenderedRecord render_record(RawRecord record);

// The results of one chunk in walk order, and the arena it was lent and the memory of its
// data, handed back for reuse (the data's memory is empty for a failed chunk).
struct ChunkRecords {
  std::vector<RenderedRecord> results;
  BumpArena arena;
  std::vector<uint8_t> data_buffer;
};

// Parses one chunk (or turns a chunk failure into one failed record); never fails as a whole.
// A failed chunk hands the arena back untouched; a good one resets it before use.
ChunkRecords parse_chunk_records(std::shared_ptr<const ParserSettings> settings,
                                 std::shared_ptr<ParserCaches> caches,
                                 std::variant<LoadedChunk, ChunkFailure> chunk, BumpArena arena);

}  // namespace quillmoor

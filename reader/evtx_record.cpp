// Placeholder until this layer is built.
#include "reader/evtx_record.h"
namespace quillmoor {
NextRecord next_record(RecordIterator&) { return RecordsEnd{}; }
Result<RecordHeaderFields> read_record_header(const uint8_t*, uint64_t, uint64_t, bool) { return EvtxError::record_model("not built yet"); }
std::optional<uint64_t> find_record_signature(const ChunkContext&, uint64_t, uint64_t) { return std::nullopt; }
UnixTime filetime_to_unix(uint64_t) { return {0, 0}; }
EvtxError boxed_cause_error(const ChunkContext&, uint64_t offset, EvtxError cause) { return EvtxError::RecordUnreadable{std::nullopt, offset, std::make_unique<EvtxError>(std::move(cause))}; }
RenderedRecord render_record(RawRecord r) { return RenderedRecord{EvtxError::record_model("not built yet")}; (void)r; }
}

// Record headers: the checks of one header, the signature search used to resynchronise and
// the error that names a record by its place in the file.
#pragma once

#include <cstdint>
#include <optional>

#include "quillmoor/evtx_error.h"
#include "quillmoor/evtx_record.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::internal {

struct ChunkContext;

// The checked fields of a record header at chunk offset `offset`.
struct RecordHeaderFields {
  uint64_t record_id = 0;
  uint64_t written_time = 0;  // FILETIME
  UnixTime time{0, 0};        // written_time as Unix time
  uint32_t size = 0;
  uint64_t binxml_offset = 0;  // chunk offset of the BinXML
  uint64_t binxml_length = 0;  // size − 28
};

// Checks the record header at the cursor's position, in a fixed order, and gives the first
// failure. The size copy is compared only when check_size_copy is set (resynchronisation
// candidates). Failures, in that order: ShortRead "EVTX record header" when 24 bytes do not fit,
// BadRecordSignature, FileTimeOutOfRange for a written time past the FILETIME cap,
// RecordTooSmall below 28 bytes, RecordFailed (the record id; RecordModel "record BinXML slice is
// out of bounds") when the record runs past the data, then RecordModel "carved record size copy
// mismatch" (ShortRead "record size copy" when the cursor's work is spent).
Result<RecordHeaderFields> read_record_header(ByteCursor cursor, bool check_size_copy);
// The smallest offset in [position, end − 4] holding 2A 2A 00 00, where end is min(to, data
// length); the cursor moves there, paying for the bytes searched.
[[nodiscard]] std::optional<uint64_t> find_record_signature(ByteCursor& cursor, uint64_t to);

// RecordUnreadable {chunk index, offset, cause}.
[[nodiscard]] EvtxError boxed_cause_error(const ChunkContext& chunk, uint64_t offset, EvtxError cause);

}  // namespace quillmoor::internal

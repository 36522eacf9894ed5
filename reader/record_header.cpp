// Record headers: the checks of one header, the signature search used to resynchronise and
// the error that names a record by its place in the file.
#include "reader/record_header.h"

#include <string.h>

#include <memory>

#include "reader/chunk_context.h"
#include "reader/cursor_error.h"
#include "reader/limits.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::internal {

namespace {

// The record signature as its bytes lie in the file; find_record_signature searches for exactly
// these four.
inline constexpr uint8_t kRecordSignatureBytes[4] = {0x2A, 0x2A, 0x00, 0x00};

}  // namespace

// The cursor is taken by value, so moving it to the size copy never shifts the caller's position;
// offset and data_length are kept before the header read moves it.
Result<RecordHeaderFields> read_record_header(ByteCursor cursor, bool check_size_copy) {
  const uint64_t offset = cursor.position;
  const uint64_t data_length = cursor.size;
  const uint8_t* header = nullptr;
  if (!cursor.read_bytes(kRecordHeaderSize, header)) {
    if (cursor.spent()) return short_read(cursor, kRecordHeaderSize, "EVTX record header");
    // Bytes left from offset, or 0 when offset is at or past the end, so the subtraction cannot
    // wrap.
    const uint64_t available = offset < data_length ? data_length - offset : 0;
    return EvtxError::short_read(offset, kRecordHeaderSize, available, "EVTX record header");
  }
  if (load_le32(header) != kRecordSignature) {
    DeserializationError::BadRecordSignature bad{};
    // The four bytes actually found go into the error.
    memcpy(bad.found.data(), header, 4);
    return DeserializationError{bad};
  }
  RecordHeaderFields fields;
  fields.size = load_le32(header + 4);
  fields.record_id = load_le64(header + 8);
  fields.written_time = load_le64(header + 16);
  if (fields.written_time >= kFileTimeCap) {
    return DeserializationError{DeserializationError::FileTimeOutOfRange{fields.written_time}};
  }
  if (fields.size < kMinRecordSize) return EvtxError(EvtxError::RecordTooSmall{kMinRecordSize, fields.size});

  // Example: size 100 at offset 512 gives BinXML at 536, length 72, ending at 608, so the trailing
  // 4-byte size copy is left out.
  fields.binxml_offset = offset + kRecordHeaderSize;
  fields.binxml_length = fields.size - kMinRecordSize;
  // This check covers only up to the size copy, so the copy itself may still lie beyond the data.
  if (fields.binxml_offset + fields.binxml_length > data_length) {
    return EvtxError(EvtxError::RecordFailed{
        fields.record_id,
        std::make_unique<EvtxError>(EvtxError::record_model("record BinXML slice is out of bounds"))});
  }
  fields.time = filetime_to_unix(fields.written_time);

  if (check_size_copy) {
    // The copy sits 4 bytes before the record's end; both checks share one reason.
    cursor.position = offset + fields.size - 4;
    uint32_t copy = 0;
    if (!cursor.read_u32(copy)) {
      if (cursor.spent()) return short_read(cursor, 4, "record size copy");
      // The copy ran past the data, which is reported the same way as a copy that differs.
      return EvtxError::record_model("carved record size copy mismatch");
    }
    if (copy != fields.size) return EvtxError::record_model("carved record size copy mismatch");
  }
  return fields;
}

std::optional<uint64_t> find_record_signature(ByteCursor& cursor, uint64_t to) {
  if (!cursor.seek(kRecordSignatureBytes, sizeof(kRecordSignatureBytes), to)) return std::nullopt;
  return cursor.position;
}

EvtxError boxed_cause_error(const ChunkContext& chunk, uint64_t offset, EvtxError cause) {
  // The cause is boxed on the heap, and its place is given by the chunk index and the offset.
  return EvtxError::RecordUnreadable{chunk.index(), offset, std::make_unique<EvtxError>(std::move(cause))};
}

}  // namespace quillmoor::internal

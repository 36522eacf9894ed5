/*
 * Reads chunks by index from the parser's file and walks them in ring order. read_chunk seeks to
 * the chunk's slot after the file header, reads up to one chunk into a reusable buffer, and sorts
 * the result into a loaded chunk, an all-zero slot to skip, or an error. The magic is always
 * checked; the CRCs are checked only when the settings ask for it and the chunk's flags allow it.
 * next_chunk drives read_chunk from cursor.next_index, first to the file's end and then from chunk
 * 0 up to start_index. It keeps wrapped and next_index in the cursor, so each call resumes where
 * the last one left off.
 */
#include "reader/evtx_chunk.h"

#include <cstring>

#include "reader/limits.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::internal {
namespace {

// Names the header in every header failure's context.
constexpr const char* kChunkHeaderContext = "EVTX chunk header";

// What reading one chunk gives before the ring-order rules decide what to do with it.
struct EmptyChunk {};
using ChunkRead = std::variant<LoadedChunk, EmptyChunk, ChunkError>;

// Attaches what was being read, its expected size and how many bytes were actually read to the
// cause.
ChunkError header_failure(ChunkError::Variant cause, uint64_t bytes_read) {
  ChunkError error{std::move(cause), std::nullopt};
  error.header_context = ChunkError::HeaderContext{kChunkHeaderContext, kChunkHeaderSize, bytes_read};
  return error;
}

// Header CRC, free-space range, then records CRC; the first mismatch is the failure.
std::optional<ChunkError> validate_checksums(const LoadedChunk& chunk) {
  const uint8_t* data = chunk.data.data();
  uint64_t bytes_read = chunk.data.size();
  // The header CRC covers the first 120 bytes and the header after byte 128, leaving out bytes 120
  // to 127, which hold the flags and the header checksum itself.
  uint32_t header_crc = crc32_update(0, data, 120);
  header_crc = crc32_update(header_crc, data + 128, kChunkHeaderSize - 128);
  if (header_crc != chunk.header_checksum) {
    return header_failure(ChunkError::HeaderChecksumMismatch{chunk.header_checksum, header_crc}, bytes_read);
  }
  // Checked before the records CRC, so the subtraction below cannot wrap and the CRC cannot read
  // past the bytes actually read.
  if (chunk.free_space_offset < kChunkHeaderSize || chunk.free_space_offset > bytes_read) {
    return header_failure(ChunkError::FreeSpaceOutOfRange{chunk.free_space_offset}, bytes_read);
  }
  uint32_t records_crc = crc32_update(0, data + kChunkHeaderSize, chunk.free_space_offset - kChunkHeaderSize);
  if (records_crc != chunk.records_checksum) {
    return header_failure(ChunkError::RecordsChecksumMismatch{chunk.records_checksum, records_crc}, bytes_read);
  }
  return std::nullopt;
}

// Reads into buffer, which becomes the chunk's data when a chunk comes out; otherwise the
// caller keeps it for the next read.
ChunkRead read_chunk(EvtxParser& parser, uint64_t index, std::vector<uint8_t>& buffer) {
  // Indices beyond kMaxChunkIndex are refused before the seek offset is computed;
  // record_file_offset relies on the same bound to keep chunk offsets from overflowing.
  if (index > kMaxChunkIndex) return ChunkError{ChunkError::IncompleteChunk{}, std::nullopt};
  if (auto error = parser.file().seek(kFileHeaderSize + index * kChunkSize)) {
    return ChunkError{ChunkError::ChunkSeekFailed{std::move(*error)}, std::nullopt};
  }

  // A buffer that held a whole chunk before is not filled again before the read.
  if (buffer.size() < kChunkSize) buffer.resize(kChunkSize);
  size_t bytes_read = 0;
  if (auto error = parser.file().read_up_to(buffer.data(), kChunkSize, bytes_read)) {
    return ChunkError{ChunkError::ChunkReadFailed{std::move(*error)}, std::nullopt};
  }
  // Fewer bytes than a header, as past the end of the file, make an incomplete chunk.
  if (bytes_read < kChunkHeaderSize) return ChunkError{ChunkError::IncompleteChunk{}, std::nullopt};
  // An all-zero slot is an unused chunk, which next_chunk skips without reporting a failure.
  if (all_zero(buffer.data(), bytes_read)) return EmptyChunk{};

  LoadedChunk chunk;
  chunk.chunk_index = index;
  chunk.data = std::move(buffer);
  // Shrinking to the bytes read keeps the buffer's capacity, so a handed-back buffer can be read
  // into again without a new allocation.
  chunk.data.resize(bytes_read);  // keeps the 64 KiB capacity
  const uint8_t* data = chunk.data.data();
  if (std::memcmp(data, kChunkMagic, sizeof kChunkMagic) != 0) {
    DeserializationError::BadChunkMagic bad{};
    std::memcpy(bad.found.data(), data, bad.found.size());
    return header_failure(ChunkError::InvalidChunkHeader{DeserializationError{bad}}, bytes_read);
  }
  read_chunk_header_fields(data, chunk);

  // The checksums are verified only when the settings enable it and the chunk does not carry the
  // no-checksums flag.
  if (parser.settings()->validate_checksums && (chunk.flags & kChunkFlagNoChecksums) == 0) {
    if (auto error = validate_checksums(chunk)) return std::move(*error);
  }
  return chunk;
}

// Whether a failure of the chunk at index only means the first pass has run past the file's end.
bool failure_ends_pass(const ChunkError& error, uint64_t index, uint64_t chunk_count) {
  // Example with a computed count of 10: a short or bad-header read at index 10 ends the pass
  // quietly, while the same failure at index 9 is reported. Other failures are still reported at
  // index 10 and only end the pass from index 11.
  if (error.is<ChunkError::IncompleteChunk>() || error.is<ChunkError::InvalidChunkHeader>()) {
    return index >= chunk_count;
  }
  return index > chunk_count;
}

}  // namespace

void read_chunk_header_fields(const uint8_t* header, LoadedChunk& chunk) {
  chunk.first_record_number = load_le64(header + 8);
  chunk.last_record_number = load_le64(header + 16);
  chunk.first_record_id = load_le64(header + 24);
  chunk.last_record_id = load_le64(header + 32);
  chunk.header_size = load_le32(header + 40);
  chunk.last_record_data_offset = load_le32(header + 44);
  chunk.free_space_offset = load_le32(header + 48);
  chunk.records_checksum = load_le32(header + 52);
  chunk.flags = load_le32(header + 120);
  chunk.header_checksum = load_le32(header + 124);
  for (int i = 0; i < kCommonStringOffsets; ++i) chunk.string_offsets[i] = load_le32(header + kChunkCommonStringsOffset + 4 * i);
  for (int i = 0; i < kTemplatePointers; ++i) chunk.template_pointers[i] = load_le32(header + kChunkTemplatePointersOffset + 4 * i);
}

NextChunk next_chunk(ChunkCursor& cursor) { return next_chunk(cursor, std::vector<uint8_t>()); }

NextChunk next_chunk(ChunkCursor& cursor, std::vector<uint8_t> buffer) {
  EvtxParser& parser = *cursor.parser;
  // The first pass has no upper bound and ends only through failure_ends_pass; the second pass
  // stops before start_index, where the first pass began.
  uint64_t bound = cursor.wrapped ? cursor.start_index : UINT64_MAX;
  // Starting at chunk 0 covers the whole ring in one pass, so no wrap follows.
  bool last_pass = cursor.wrapped || cursor.start_index == 0;
  uint64_t index = cursor.next_index;
  for (;;) {
    while (index < bound) {
      ChunkRead read = read_chunk(parser, index, buffer);
      if (std::holds_alternative<EmptyChunk>(read)) {
        // Skipped chunks only advance the local index; cursor.next_index is set only when
        // something is returned.
        ++index;
        continue;
      }
      if (auto* chunk = std::get_if<LoadedChunk>(&read)) {
        cursor.next_index = index + 1;
        return std::move(*chunk);
      }
      auto& error = std::get<ChunkError>(read);
      if (failure_ends_pass(error, index, parser.computed_chunk_count())) break;
      // Advancing past the damaged chunk lets the next call continue with the chunk after it.
      cursor.next_index = index + 1;
      return ChunkFailure{index, EvtxError::ChunkFailed{index, std::make_unique<ChunkError>(std::move(error))}};
    }
    // Reached when a pass ends; after the second pass, or a first pass that began at chunk 0, the
    // walk is over.
    if (last_pass) return ChunkEnd{};
    cursor.wrapped = true;
    cursor.next_index = 0;
    index = 0;
    bound = cursor.start_index;
    last_pass = true;
  }
}

}  // namespace quillmoor::internal

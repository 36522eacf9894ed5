/*
 * Opens an EVTX file for reading. It resolves the canonical path, opens the file read-only, reads
 * the 4096-byte header block, checks its magic and decodes its fields. It then measures the stream
 * to derive a chunk count and scans chunk headers for the oldest chunk. The file, the header, the
 * shared settings and a ParserCaches sized from the file's length go into an EvtxParser, returned
 * with a cursor that starts at that oldest chunk.
 */
#include "quillmoor/evtx_parser.h"

#include <cstring>

#include "reader/compiled/compiled_file_caches.h"
#include "reader/limits.h"
#include "reader/utils/byte_cursor.h"
#include "reader/utils/open_meters.h"

namespace quillmoor {
namespace {

using namespace internal;

// Reads fixed little-endian offsets up to byte 128, so h must hold at least that much; the
// 4096-byte header block does.
FileHeader read_file_header_fields(const uint8_t* h) {
  FileHeader header;
  header.first_chunk_number = load_le64(h + 8);
  header.last_chunk_number = load_le64(h + 16);
  header.next_record_id = load_le64(h + 24);
  header.header_size = load_le32(h + 32);
  header.minor_version = load_le16(h + 36);
  header.major_version = load_le16(h + 38);
  header.header_block_size = load_le16(h + 40);
  header.chunk_count = load_le16(h + 42);
  header.file_flags = load_le32(h + 120);
  header.header_checksum = load_le32(h + 124);
  return header;
}

// The stream size, leaving the file position where it was.
std::optional<IoError> stream_size(PlatformFile& file, uint64_t& size) {
  uint64_t position = 0;
  if (auto error = file.position(position)) return error;
  if (auto error = file.seek_end(size)) return error;
  // Seeks back only when the start was not already the end; for example, a file of exactly 4096
  // bytes read past its header needs no seek.
  if (size != position) {
    if (auto error = file.seek(position)) return error;
  }
  return std::nullopt;
}

}  // namespace

// Sized for a one-chunk file: (4096 + 65536) × 16 + 64 MiB of output.
ParserCaches::ParserCaches()
    : templates(std::make_unique<SharedTemplateCaches>()),
      meters(std::make_unique<OpenMeters>(file_output_budget(kFileHeaderSize + kChunkSize))) {}

ParserCaches::~ParserCaches() = default;

// Replaces the default meters and budget with ones for file_size; a 1 MiB file gets 16 MiB + 64
// MiB.
std::shared_ptr<ParserCaches> ParserCaches::create(uint64_t file_size) {
  auto caches = std::make_shared<ParserCaches>();
  caches->remaining_output.store(file_output_budget(file_size), std::memory_order_relaxed);
  caches->meters = std::make_unique<OpenMeters>(file_output_budget(file_size));
  for (uint64_t& key : caches->body_hash_keys) key = os_random_u64();
  return caches;
}

bool ParserCaches::hold_reply_memory(uint64_t bytes) {
  // Checks before holding, so a refusal leaves nothing held.
  if (!meters->can_hold(bytes)) return false;
  meters->hold_memory(bytes);
  return true;
}

void ParserCaches::release_reply_memory(uint64_t bytes) { meters->release_memory(bytes); }

MeterReading ParserCaches::meter_reading() const {
  return MeterReading{meters->work_used.load(std::memory_order_relaxed), meters->work_allowance,
                      meters->memory_peak.load(std::memory_order_relaxed), meters->memory_allowance};
}

uint64_t find_oldest_chunk(PlatformFile& file, uint64_t computed_chunk_count) {
  uint64_t best = UINT64_MAX;
  uint64_t start = 0;
  uint64_t last = computed_chunk_count < kMaxChunkIndex ? computed_chunk_count : kMaxChunkIndex;
  uint8_t header[kChunkHeaderSize];
  // Probes indices 0 through last inclusive at 4096 + j × 65536. The walk stops at the first seek
  // or read failure and skips chunks without the magic.
  for (uint64_t j = 0; j <= last; ++j) {
    if (file.seek(kFileHeaderSize + j * kChunkSize)) break;
    if (file.read_exact(header, sizeof header)) break;
    if (std::memcmp(header, kChunkMagic, sizeof kChunkMagic) != 0) continue;
    // First and last record ids sit at chunk-header offsets 24 and 32.
    uint64_t first_id = load_le64(header + 24);
    uint64_t last_id = load_le64(header + 32);
    // The test is strict, so on equal first ids the earlier index wins; chunks whose first id
    // exceeds their last id never count. With no qualifying chunk, start stays 0.
    if (first_id <= last_id && first_id < best) {
      best = first_id;
      start = j;
    }
  }
  return start;
}

Result<OpenedEvtx> open_evtx_parser(const std::string& path, ParserSettings settings) {
  auto canonical = PlatformFile::canonical_path(path);
  if (auto* error = std::get_if<IoError>(&canonical)) return EvtxError(EvtxError::ReadInput{path, std::move(*error)});
  std::string& canonical_path = std::get<std::string>(canonical);

  auto opened = PlatformFile::open_read_only(canonical_path);
  if (auto* error = std::get_if<IoError>(&opened)) {
    return EvtxError(EvtxError::ReadInput{std::move(canonical_path), std::move(*error)});
  }
  // From here on the file closes with `file` (or the parser that takes it) on every early return.
  PlatformFile file = std::move(std::get<PlatformFile>(opened));

  uint8_t header_bytes[kFileHeaderSize];
  if (auto error = file.read_exact(header_bytes, sizeof header_bytes)) {
    IoError wrapped;
    wrapped.kind = error->kind;
    wrapped.message = "failed to read EVTX file header block: " + error->describe();
    return DeserializationError{DeserializationError::IoFailure{std::move(wrapped)}};
  }
  if (std::memcmp(header_bytes, kFileMagic, sizeof kFileMagic) != 0) {
    DeserializationError::BadFileMagic bad{};
    // Keeps the first eight bytes actually found, for the error to show.
    std::memcpy(bad.found.data(), header_bytes, bad.found.size());
    return DeserializationError{bad};
  }
  const FileHeader header = read_file_header_fields(header_bytes);

  uint64_t size = 0;
  if (auto error = stream_size(file, size)) return EvtxError(EvtxError::Io{std::move(*error)});
  uint64_t header_block_size = header.header_block_size;
  // Compares against the header's own block-size field, not kFileHeaderSize.
  if (size < header_block_size) {
    return EvtxError(EvtxError::Calculation{
        "Could not calculate valid chunk count because stream size is less than evtx header block size. "
        "(stream_size: " + std::to_string(size) + ", header_block_size: " + std::to_string(header_block_size) +
        ")"});
  }
  // The shift by 16 divides by 65536 and drops a partial trailing chunk: 4096 + 3 × 65536 + 100
  // bytes with a 4096-byte block gives 3.
  const uint64_t chunk_count = (size - header_block_size) >> 16;
  const uint64_t start = find_oldest_chunk(file, chunk_count);

  OpenedEvtx out;
  out.parser = std::make_unique<EvtxParser>(std::move(file), header, chunk_count,
                                            std::make_shared<const ParserSettings>(std::move(settings)),
                                            ParserCaches::create(size));
  // The cursor borrows the heap-held parser, so the pointer stays valid when out is moved.
  out.cursor.parser = out.parser.get();
  out.cursor.next_index = start;
  out.cursor.start_index = start;
  out.cursor.wrapped = false;
  return out;
}

}  // namespace quillmoor

/*
 * Test fixtures for chunks: builds chunk bytes, loads them into a LoadedChunk the way the reader
 * would, and prepares that chunk for record iteration. PreparedTestChunk owns the settings, caches
 * and arena it prepared the chunk with. Its walks reduce each record or error to a string a test
 * can compare.
 */
#include "tests/support/chunk_fixtures.h"

#include <cstring>
#include <functional>
#include <variant>

#include "reader/record_walk.h"
#include "reader/render_record.h"
#include "tests/support/document_text.h"
#include "tests/support/error_text.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {

// A chunk whose record numbers equal its identifiers, first to last. valid_magic is passed
// straight to the builder.
std::vector<uint8_t> chunk_with_ids(uint64_t first, uint64_t last, bool valid_magic) {
  ChunkBuilder chunk;
  chunk.valid_magic = valid_magic;
  chunk.first_record_number = first;  // record numbers follow the identifiers
  chunk.last_record_number = last;
  chunk.first_record_id = first;
  chunk.last_record_id = last;
  return chunk.build();
}

// A chunk-sized buffer of zeros with only the magic written, so every other header field reads as
// zero.
std::vector<uint8_t> bare_chunk() {
  std::vector<uint8_t> bytes(kChunkSize, 0);
  std::memcpy(bytes.data(), kChunkMagic, sizeof kChunkMagic);
  return bytes;
}

ChunkBuilder event_chunk() {
  ChunkBuilder chunk;
  chunk.name("Event");
  return chunk;
}

LoadedChunk load_chunk(std::vector<uint8_t> bytes, uint64_t chunk_index) {
  LoadedChunk chunk;
  chunk.chunk_index = chunk_index;
  // Header fields are read only when a full header is present; a shorter buffer is still moved in,
  // with default fields. The read happens before the move empties bytes.
  if (bytes.size() >= kChunkHeaderSize) read_chunk_header_fields(bytes.data(), chunk);
  chunk.data = std::move(bytes);
  return chunk;
}

PreparedTestChunk::PreparedTestChunk(std::vector<uint8_t> bytes, uint64_t chunk_index)
    : PreparedTestChunk(std::move(bytes), ParserCaches::create(), nullptr, chunk_index) {}

PreparedTestChunk::PreparedTestChunk(std::vector<uint8_t> bytes, std::shared_ptr<ParserCaches> caches,
                                     std::shared_ptr<const ParserSettings> settings, uint64_t chunk_index)
    : settings_(settings != nullptr ? std::move(settings) : std::make_shared<ParserSettings>()),
      caches_(std::move(caches)),
      arena_(64 * 1024) {
  // Runs in the constructor body, after every member it is given has been built.
  prepared_ = prepare_chunk(settings_, caches_, load_chunk(std::move(bytes), chunk_index), arena_);
}

PreparedTestChunk::~PreparedTestChunk() = default;

namespace {

// next_record until the end, each record given to `record`, each error as "error: <chain>".
std::vector<std::string> walk_records(RecordIterator& iterator, const std::function<std::string(RawRecord)>& record) {
  std::vector<std::string> out;
  // After 100,000 steps the walk stops and appends "walk did not end", so an iterator that never
  // ends shows up as a failed comparison instead of a hang. Errors are recorded and the walk goes
  // on.
  for (int guard = 0; guard < 100000; ++guard) {
    NextRecord next = next_record(iterator);
    if (std::holds_alternative<RecordsEnd>(next)) return out;
    if (auto* error = std::get_if<EvtxError>(&next)) {
      out.push_back("error: " + error_chain(*error));
    } else {
      out.push_back(record(std::move(std::get<RawRecord>(next))));
    }
  }
  out.push_back("walk did not end");
  return out;
}

}  // namespace

std::vector<std::string> PreparedTestChunk::walk() {
  return walk_records(iterator(), [](RawRecord raw) { return "raw #" + std::to_string(raw.record_id); });
}

std::vector<std::string> PreparedTestChunk::walk_rendered() {
  return walk_records(iterator(), [](RawRecord raw) { return describe(render_record(std::move(raw))); });
}

}  // namespace quillmoor::testing

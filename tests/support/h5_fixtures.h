// Test helpers for the record walk, record rendering and the record stream: a chunk prepared
// from built bytes, readable descriptions of errors and documents, and a whole-file walk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reader/chunk_context.h"
#include "reader/evtx_error.h"
#include "reader/evtx_parser.h"
#include "reader/evtx_record.h"
#include "reader/json/document.h"
#include "reader/utils/bump_arena.h"
#include "tests/support/evtx_builder.h"

namespace quillmoor::testing {

// The display texts of an error and of every cause below it, joined by " <- ", with the inner
// DeserializationError or ChunkError spelled out in brackets, e.g.
// "Failed to read the record at … <- An error occurred … [ShortRead 600 24 0 EVTX record header]".
std::string error_chain(const EvtxError& error);
std::string describe_deserialization(const DeserializationError& error);
std::string describe_chunk_error(const ChunkError& error);

// The document written back as compact JSON (strings escaped minimally: \" \\ and \u00xx).
std::string compact_json(const json::Document& document);

// "#<id> <compact json>" for a record, "error: <error_chain>" for a failure.
std::string describe(const RenderedRecord& record);

// A chunk builder whose string table already holds "Event", so every chunk built from it has
// a string table, also when its records name nothing from it.
ChunkBuilder event_chunk();

// The fields of a chunk header taken from built chunk bytes.
LoadedChunk loaded_chunk_from(const std::vector<uint8_t>& bytes, uint64_t chunk_index);

// One chunk prepared for its record walk, with its own arena, settings and caches.
class PreparedTestChunk {
 public:
  explicit PreparedTestChunk(const std::vector<uint8_t>& bytes, uint64_t chunk_index = 0);
  ~PreparedTestChunk();
  PreparedTestChunk(const PreparedTestChunk&) = delete;
  PreparedTestChunk& operator=(const PreparedTestChunk&) = delete;

  ChunkContext& context() { return prepared_->context; }
  RecordIterator& iterator() { return prepared_->iterator; }
  BumpArena& arena() { return arena_; }

  // next_record until the end: "raw #<id>" per record, "error: <chain>" per error.
  std::vector<std::string> walk();
  // next_record + render_record until the end: describe() of each result.
  std::vector<std::string> walk_rendered();

 private:
  std::shared_ptr<const ParserSettings> settings_;
  std::shared_ptr<ParserCaches> caches_;
  BumpArena arena_;
  std::unique_ptr<PreparedChunk> prepared_;
};

// Every record of a file through a RecordStream with the given worker count: describe() of
// each. An open failure gives one entry "open: <chain>".
std::vector<std::string> stream_file(const std::string& path, uint64_t worker_count);

}  // namespace quillmoor::testing

// Helpers for the file, header and chunk-walk tests: chunks with chosen identifier ranges,
// files of such chunks, and a compact trace of a chunk walk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader/evtx_chunk.h"
#include "reader/evtx_parser.h"

namespace quillmoor::testing {

// A full chunk with no records (free space offset 512) whose header claims record identifiers
// first..last, with both checksums right. A false valid_magic writes "ElfChnX\0" instead.
std::vector<uint8_t> chunk_with_ids(uint64_t first, uint64_t last, bool valid_magic = true);

// A file of the given chunk bytes behind a standard 4096-byte header, in a fresh temp dir.
std::string write_chunk_file(const std::vector<std::vector<uint8_t>>& chunks, std::string_view name = "log.evtx");

// Opens path and fails the current test (returning an empty parser) when that fails.
OpenedEvtx open_or_fail(const std::string& path);

// Walks the cursor to its end: "3" for a good chunk 3, "fail 3" for a failure of chunk 3.
// Stops after max_steps so a walk that never ends fails the test instead of hanging it.
std::vector<std::string> walk_trace(ChunkCursor& cursor, size_t max_steps = 1000);

// Number of descriptors this process has open.
size_t open_descriptor_count();

}  // namespace quillmoor::testing

// EVTX files in tests: header-only and chunk files written to temporary folders, files opened
// and walked chunk by chunk or record by record, and whole files read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillmoor/evtx_parser.h"
#include "quillmoor/evtx_record.h"
#include "reader/evtx_chunk.h"

namespace quillmoor::testing {

using namespace internal;

// The bytes of a file that is only its 4096-byte header, as FileBuilder writes it.
std::vector<uint8_t> header_only_file(uint16_t header_block_size = kFileHeaderSize);

// A file of the given chunks, then the tail bytes, behind a standard header with the given
// header block size, written to a fresh temporary folder; returns its path.
std::string write_chunk_file(const std::vector<std::vector<uint8_t>>& chunks, const std::vector<uint8_t>& tail = {},
                             uint16_t header_block_size = kFileHeaderSize);

// Opens path and fails the current test (returning an empty parser) when that fails.
OpenedEvtx open_or_fail(const std::string& path, ParserSettings settings = ParserSettings{});

// Default settings but for the one named.
ParserSettings settings_with_workers(uint64_t worker_count);
ParserSettings settings_validating_checksums(bool validate);

// Walks the cursor to its end: "3" for a good chunk 3, "fail 3" for a failure of chunk 3.
// Stops after max_steps so a walk that never ends fails the test instead of hanging it.
std::vector<std::string> walk_trace(ChunkCursor& cursor, size_t max_steps = 1000);

// Opens path and gives every record of a RecordStream with the given worker count to `each`,
// until `each` fails the test fatally. Returns the error_chain of an open failure.
std::optional<std::string> for_each_streamed_record(const std::string& path, uint64_t worker_count,
                                                    const std::function<void(const RenderedRecord&)>& each);
// Every record that decodes, of every file that opens, in order; stops at a fatal failure.
void for_each_decoded_record(const std::vector<std::filesystem::path>& files,
                             const std::function<void(const std::filesystem::path&, const DecodedRecord&)>& each);
// describe() of every record of a file through a RecordStream with the given worker count; an
// open failure gives one entry "open: <error_chain>".
std::vector<std::string> stream_file(const std::string& path, uint64_t worker_count);

// Every byte of a file; none when it cannot be read.
std::vector<uint8_t> read_file_bytes(const std::string& path);

// Number of descriptors this process has open.
size_t open_descriptor_count();

}  // namespace quillmoor::testing

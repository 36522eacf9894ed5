/*
 * Builds inputs and observations for the file and chunk-walk tests. It makes raw 64 KiB chunks
 * with chosen identifier ranges and correct checksums, and writes temp files of them through
 * FileBuilder. It opens a parser and turns an open failure into a test failure. It also records a
 * one-string-per-step trace of a ChunkCursor walk and counts this process's open descriptors.
 */
#include "tests/support/h1_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "reader/utils/platform_file.h"
#include "tests/support/evtx_builder.h"

namespace quillmoor::testing {

std::vector<uint8_t> chunk_with_ids(uint64_t first, uint64_t last, bool valid_magic) {
  Bytes header;
  header.raw(valid_magic ? std::string_view("ElfChnk\0", 8) : std::string_view("ElfChnX\0", 8));
  header.u64(first).u64(last).u64(first).u64(last);  // record numbers follow the identifiers
  header.u32(128).u32(0).u32(512).u32(0);  // the CRC-32 of an empty record area is 0
  std::vector<uint8_t> chunk = header.data();
  chunk.resize(65536, 0);
  // The header checksum covers bytes 0..119 and 128..511 and skips 120..127, so the value stored
  // at 124 is not part of its own input.
  uint32_t crc = crc32_update(crc32_of(chunk.data(), 120), chunk.data() + 128, 384);
  // Stored little-endian: the low byte of crc goes to offset 124.
  for (int i = 0; i < 4; ++i) chunk[124 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return chunk;
}

std::string write_chunk_file(const std::vector<std::vector<uint8_t>>& chunks, std::string_view name) {
  FileBuilder file;
  for (const auto& c : chunks) file.add_chunk(c);
  return file.write_temp(name);
}

OpenedEvtx open_or_fail(const std::string& path) {
  auto opened = open_evtx_parser(path);
  if (!opened.ok()) {
    ADD_FAILURE() << "cannot open " << path << ": " << opened.error().display();
    return OpenedEvtx{};
  }
  return std::move(opened).value();
}

std::vector<std::string> walk_trace(ChunkCursor& cursor, size_t max_steps) {
  std::vector<std::string> trace;
  for (size_t step = 0; step < max_steps; ++step) {
    NextChunk next = next_chunk(cursor);
    if (std::holds_alternative<ChunkEnd>(next)) return trace;
    if (auto* chunk = std::get_if<LoadedChunk>(&next)) {
      trace.push_back(std::to_string(chunk->chunk_index));
    } else {
      trace.push_back("fail " + std::to_string(std::get<ChunkFailure>(next).chunk_index));
    }
  }
  // Reached only when max_steps steps pass with no ChunkEnd; the partial trace is still returned.
  ADD_FAILURE() << "the chunk walk did not end within " << max_steps << " steps";
  return trace;
}

size_t open_descriptor_count() {
  size_t n = 0;
  // Lists /proc/self/fd, so it needs a Linux-style /proc; directory_iterator throws if that path
  // cannot be opened.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace quillmoor::testing

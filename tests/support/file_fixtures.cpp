/*
 * Helpers that write EVTX files with FileBuilder, open them through open_evtx_parser, and walk
 * them chunk by chunk or record by record. Open failures are either reported with a non-fatal
 * ADD_FAILURE or returned as error text, so a test can keep going and compare outputs.
 * for_each_streamed_record is the shared loop: stream_file and for_each_decoded_record pass it
 * callbacks, and it stops once a fatal failure has been recorded.
 */
#include "tests/support/file_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <variant>

#include "quillmoor/record_stream.h"
#include "tests/support/document_text.h"
#include "tests/support/error_text.h"
#include "tests/support/evtx_builder.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {

std::vector<uint8_t> header_only_file(uint16_t header_block_size) {
  FileBuilder file;
  file.header_block_size = header_block_size;
  return file.build();
}

std::string write_chunk_file(const std::vector<std::vector<uint8_t>>& chunks, const std::vector<uint8_t>& tail,
                             uint16_t header_block_size) {
  FileBuilder file;
  file.header_block_size = header_block_size;
  for (const auto& c : chunks) file.add_chunk(c);
  // The tail goes after every chunk, so it can stand for trailing bytes or a partial chunk.
  file.add_raw(tail);
  return file.write_temp("log.evtx");
}

ParserSettings settings_with_workers(uint64_t worker_count) {
  ParserSettings settings;
  settings.worker_count = worker_count;
  return settings;
}

ParserSettings settings_validating_checksums(bool validate) {
  ParserSettings settings;
  settings.validate_checksums = validate;
  return settings;
}

OpenedEvtx open_or_fail(const std::string& path, ParserSettings settings) {
  auto opened = open_evtx_parser(path, std::move(settings));
  if (!opened.ok()) {
    ADD_FAILURE() << "cannot open " << path << ": " << opened.error().display();
    // Returning an empty OpenedEvtx lets the test continue past the non-fatal failure.
    return OpenedEvtx{};
  }
  return std::move(opened).value();
}

std::vector<std::string> walk_trace(ChunkCursor& cursor, size_t max_steps) {
  std::vector<std::string> trace;
  // Each step takes one next_chunk result, and ChunkEnd returns early; for example, good chunks 0
  // and 1 followed by the end give {"0", "1"} after three steps.
  for (size_t step = 0; step < max_steps; ++step) {
    NextChunk next = next_chunk(cursor);
    if (std::holds_alternative<ChunkEnd>(next)) return trace;
    if (auto* chunk = std::get_if<LoadedChunk>(&next)) {
      trace.push_back(std::to_string(chunk->chunk_index));
    } else {
      trace.push_back("fail " + std::to_string(std::get<ChunkFailure>(next).chunk_index));
    }
  }
  ADD_FAILURE() << "the chunk walk did not end within " << max_steps << " steps";
  return trace;
}

std::optional<std::string> for_each_streamed_record(const std::string& path, uint64_t worker_count,
                                                    const std::function<void(const RenderedRecord&)>& each) {
  auto opened = open_evtx_parser(path, settings_with_workers(worker_count));
  // The open error comes back as text instead of failing the test, so the caller can assert on it.
  if (!opened.ok()) return error_chain(opened.error());
  RecordStream stream(opened->cursor);
  while (auto record = stream.next_rendered_record()) {
    each(*record);
    // An ASSERT inside the callback only returns from the callback, so this check is what ends the
    // walk.
    if (::testing::Test::HasFatalFailure()) break;
  }
  // nullopt means only that the file opened, whatever its records held.
  return std::nullopt;
}

void for_each_decoded_record(const std::vector<std::filesystem::path>& files,
                             const std::function<void(const std::filesystem::path&, const DecodedRecord&)>& each) {
  for (const std::filesystem::path& file : files) {
    // A log that does not open has no records to give.
    (void)for_each_streamed_record(file.string(), 1, [&](const RenderedRecord& record) {
      // Records that failed to render are skipped without notice.
      if (record.ok()) each(file, record.record());
    });
    if (::testing::Test::HasFatalFailure()) return;
  }
}

std::vector<std::string> stream_file(const std::string& path, uint64_t worker_count) {
  std::vector<std::string> out;
  std::optional<std::string> open_error = for_each_streamed_record(
      path, worker_count, [&](const RenderedRecord& record) { out.push_back(describe(record)); });
  // This single entry replaces any records, so a list comparison shows an open failure as a
  // mismatch.
  if (open_error) return {"open: " + *open_error};
  return out;
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A path that cannot be opened leaves the stream failed, which gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t open_descriptor_count() {
  size_t n = 0;
  // This reads /proc/self/fd, a Linux interface, and the iterator's own descriptor may be counted,
  // so only counts taken the same way should be compared.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace quillmoor::testing

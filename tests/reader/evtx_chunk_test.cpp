/*
 * Exercises next_chunk, which walks an EVTX file's chunks through a ChunkCursor. The walk starts
 * at start_index, the chunk with the lowest first record id, runs to the end, wraps to index 0,
 * and stops on reaching start_index again. Index n, the count of whole chunks, is where a partial
 * or junk tail may sit. Bad data there ends the pass quietly, as does any index past n, while
 * failures below n become ChunkFailure and the walk goes on. Once ChunkEnd is returned, it keeps
 * coming back. Fixtures write chunk vectors to a file, and walk_trace turns the results into
 * strings such as "2" or "fail 1".
 */
#include "reader/evtx_chunk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "reader/limits.h"
#include "reader/utils/byte_cursor.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/file_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

using Trace = std::vector<std::string>;

// Builds a chunk_with_ids chunk with invalid magic, so next_chunk rejects its header.
std::vector<uint8_t> bad_magic_chunk(uint64_t first = 1, uint64_t last = 1) {
  return chunk_with_ids(first, last, /*valid_magic=*/false);
}

// Takes the vector by value and cuts it to n bytes, which builds a partial chunk for the tail
// slot.
std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

// Unwraps ChunkFailure, then EvtxError::ChunkFailed, down to the ChunkError cause. std::get throws
// if next is not a failure, so callers check the alternative first.
const ChunkError& chunk_error_of(const NextChunk& next) {
  const auto& failure = std::get<ChunkFailure>(next);
  return *failure.error.as<EvtxError::ChunkFailed>().cause;
}

// file is a factory run inside the loop, so each case writes its own file only when it is tested.
struct WalkCase {
  const char* label;
  std::function<std::string()> file;
  Trace trace;
};

// Traces list chunk indices in walk order, with "fail i" for reported failures. All-zero chunks
// are skipped without a trace at any index, and bad magic below n is reported and stepped over.
// Bad magic, junk, or fewer than kChunkHeaderSize bytes at n end the pass. A partial chunk with a
// valid header is returned and can even be where the walk starts.
TEST(NextChunk, WalksInRingOrder) {
  const std::vector<WalkCase> cases = {
      {"oldest is chunk 2 of 4",
       [] {
         return write_chunk_file(
             {chunk_with_ids(30, 39), chunk_with_ids(40, 49), chunk_with_ids(10, 19), chunk_with_ids(20, 29)});
       },
       {"2", "3", "0", "1"}},
      {"oldest first: one pass ending at n without a failure",
       [] { return write_chunk_file({chunk_with_ids(1, 9), chunk_with_ids(10, 19), chunk_with_ids(20, 29)}); },
       {"0", "1", "2"}},
      {"no chunks", [] { return write_chunk_file({}); }, {}},
      {"oldest is the last chunk",
       [] { return write_chunk_file({chunk_with_ids(20, 29), chunk_with_ids(30, 39), chunk_with_ids(5, 9)}); },
       {"2", "0", "1"}},
      {"oldest is a partial chunk at n",
       [] {
         return write_chunk_file({chunk_with_ids(20, 29), chunk_with_ids(30, 39)},
                                 truncated(chunk_with_ids(5, 9), 700));
       },
       {"2", "0", "1"}},
      {"zero chunks are skipped",
       [] {
         return write_chunk_file({chunk_with_ids(1, 2), std::vector<uint8_t>(kChunkSize, 0), chunk_with_ids(3, 4)});
       },
       {"0", "2"}},
      {"only zero chunks",
       [] { return write_chunk_file({std::vector<uint8_t>(kChunkSize, 0), std::vector<uint8_t>(kChunkSize, 0)}); }, {}},
      {"zero partial chunk at n",
       [] { return write_chunk_file({chunk_with_ids(1, 2)}, std::vector<uint8_t>(1000, 0)); }, {"0"}},
      {"zero chunk below n, then a good chunk at n",
       [] {
         return write_chunk_file({chunk_with_ids(1, 2), std::vector<uint8_t>(kChunkSize, 0), chunk_with_ids(3, 4)}, {},
                                 kFileHeaderSize + 1);
       },
       {"0", "2"}},
      {"zero chunk at n in the first pass of a ring",
       [] {
         return write_chunk_file({chunk_with_ids(5, 6), chunk_with_ids(1, 2), std::vector<uint8_t>(kChunkSize, 0)}, {},
                                 kFileHeaderSize + 1);
       },
       {"1", "0"}},
      {"bad magic in chunk 1 of 3",
       [] { return write_chunk_file({chunk_with_ids(1, 2), bad_magic_chunk(), chunk_with_ids(3, 4)}); },
       {"0", "fail 1", "2"}},
      {"bad magic in a partial chunk at n ends quietly",
       [] { return write_chunk_file({chunk_with_ids(1, 2), chunk_with_ids(3, 4)}, truncated(bad_magic_chunk(), 900)); },
       {"0", "1"}},
      {"bad magic in a whole chunk at n ends quietly",
       [] { return write_chunk_file({chunk_with_ids(1, 2), bad_magic_chunk()}, {}, kFileHeaderSize + 1); }, {"0"}},
      {"garbage tail at n ends quietly",
       [] { return write_chunk_file({chunk_with_ids(1, 2)}, std::vector<uint8_t>(3000, 0xAB)); }, {"0"}},
      {"partial tail below 512 bytes is never reported",
       [] { return write_chunk_file({chunk_with_ids(1, 2)}, std::vector<uint8_t>(kChunkHeaderSize - 1, 0xAB)); },
       {"0"}},
      {"partial header below 512 bytes is never reported",
       [] { return write_chunk_file({chunk_with_ids(1, 2)}, truncated(chunk_with_ids(3, 4), 300)); }, {"0"}},
      {"partial chunk with a valid header is returned",
       [] { return write_chunk_file({chunk_with_ids(1, 2)}, truncated(chunk_with_ids(3, 4), kChunkHeaderSize)); },
       {"0", "1"}},
      {"second-pass failures are reported",
       [] { return write_chunk_file({bad_magic_chunk(), chunk_with_ids(20, 29), chunk_with_ids(10, 19)}); },
       {"2", "fail 0", "1"}},
      {"a damaged chunk whose header would have been the oldest",
       [] { return write_chunk_file({chunk_with_ids(20, 29), bad_magic_chunk(1, 1), chunk_with_ids(30, 39)}); },
       {"0", "fail 1", "2"}},
  };
  for (const auto& c : cases) {
    auto opened = open_or_fail(c.file());
    ASSERT_NE(opened.parser, nullptr) << c.label;
    EXPECT_EQ(walk_trace(opened.cursor), c.trace) << c.label;
    // Once ended, the walk stays ended.
    EXPECT_TRUE(std::holds_alternative<ChunkEnd>(next_chunk(opened.cursor))) << c.label;
  }
}

// With ids 30, a bad chunk and 10, the walk starts at 2. next_index then becomes 3 = n with no
// tail, so the walk wraps to 0 and sets wrapped. Index 1 fails, and next_index then reaches
// start_index 2 after wrapping, so the walk ends.
TEST(NextChunk, CursorMovesPastEachResult) {
  auto opened = open_or_fail(write_chunk_file({chunk_with_ids(30, 39), bad_magic_chunk(), chunk_with_ids(10, 19)}));
  ChunkCursor& cursor = opened.cursor;
  ASSERT_EQ(cursor.start_index, 2u);

  NextChunk first = next_chunk(cursor);
  ASSERT_TRUE(std::holds_alternative<LoadedChunk>(first));
  EXPECT_EQ(std::get<LoadedChunk>(first).chunk_index, 2u);
  EXPECT_EQ(cursor.next_index, 3u);
  EXPECT_FALSE(cursor.wrapped);

  NextChunk second = next_chunk(cursor);  // index 3 is past the end: wrap to 0
  ASSERT_TRUE(std::holds_alternative<LoadedChunk>(second));
  EXPECT_EQ(std::get<LoadedChunk>(second).chunk_index, 0u);
  EXPECT_TRUE(cursor.wrapped);
  EXPECT_EQ(cursor.next_index, 1u);

  NextChunk third = next_chunk(cursor);
  ASSERT_TRUE(std::holds_alternative<ChunkFailure>(third));
  EXPECT_EQ(std::get<ChunkFailure>(third).chunk_index, 1u);
  EXPECT_EQ(cursor.next_index, 2u);

  EXPECT_TRUE(std::holds_alternative<ChunkEnd>(next_chunk(cursor)));
}

// The failure repeats its index on ChunkFailure and on EvtxError::ChunkFailed. The cause is
// InvalidChunkHeader holding BadChunkMagic with the eight magic bytes as found. header_context
// names the chunk header, with header_length kChunkHeaderSize and bytes_read a whole kChunkSize.
TEST(NextChunk, BadMagicFailureCarriesItsIndexBytesAndHeaderContext) {
  auto opened = open_or_fail(write_chunk_file({chunk_with_ids(1, 2), bad_magic_chunk(), chunk_with_ids(3, 4)}));
  ASSERT_TRUE(std::holds_alternative<LoadedChunk>(next_chunk(opened.cursor)));
  NextChunk next = next_chunk(opened.cursor);
  ASSERT_TRUE(std::holds_alternative<ChunkFailure>(next));
  const auto& failure = std::get<ChunkFailure>(next);
  EXPECT_EQ(failure.chunk_index, 1u);
  ASSERT_TRUE(failure.error.is<EvtxError::ChunkFailed>());
  EXPECT_EQ(failure.error.as<EvtxError::ChunkFailed>().chunk_index, 1u);
  EXPECT_EQ(failure.error.display(), "Failed to parse chunk number 1");

  const ChunkError& cause = chunk_error_of(next);
  ASSERT_TRUE(cause.is<ChunkError::InvalidChunkHeader>());
  const auto& de = cause.as<ChunkError::InvalidChunkHeader>().error;
  ASSERT_TRUE(de.is<DeserializationError::BadChunkMagic>());
  std::array<uint8_t, 8> expected{'E', 'l', 'f', 'C', 'h', 'n', 'X', 0};
  EXPECT_EQ(de.as<DeserializationError::BadChunkMagic>().found, expected);
  ASSERT_TRUE(cause.header_context.has_value());
  EXPECT_STREQ(cause.header_context->what, "EVTX chunk header");
  EXPECT_EQ(cause.header_context->header_length, kChunkHeaderSize);
  EXPECT_EQ(cause.header_context->bytes_read, kChunkSize);

  NextChunk after = next_chunk(opened.cursor);
  ASSERT_TRUE(std::holds_alternative<LoadedChunk>(after));
  EXPECT_EQ(std::get<LoadedChunk>(after).chunk_index, 2u) << "the walk goes on behind the damaged chunk";
}

// A tail chunk at n keeps only the bytes on disk as its data size, while its capacity is at least
// kChunkSize. The lengths tested cover exactly one header, a middle size, and one byte short of a
// whole chunk.
TEST(NextChunk, PartialChunkKeepsItsShorterData) {
  for (size_t length : {size_t{kChunkHeaderSize}, size_t{1000}, size_t{kChunkSize - 1}}) {
    auto opened = open_or_fail(write_chunk_file({chunk_with_ids(1, 2)}, truncated(chunk_with_ids(3, 4), length)));
    ASSERT_TRUE(std::holds_alternative<LoadedChunk>(next_chunk(opened.cursor)));
    NextChunk tail = next_chunk(opened.cursor);
    ASSERT_TRUE(std::holds_alternative<LoadedChunk>(tail)) << length;
    const LoadedChunk& chunk = std::get<LoadedChunk>(tail);
    EXPECT_EQ(chunk.chunk_index, 1u);
    EXPECT_EQ(chunk.data.size(), length);
    EXPECT_GE(chunk.data.capacity(), kChunkSize);
    EXPECT_EQ(chunk.first_record_id, 3u);
    EXPECT_TRUE(std::holds_alternative<ChunkEnd>(next_chunk(opened.cursor)));
  }
}

// Every header field is set to a distinct pattern and must come back in LoadedChunk, along with
// the raw bytes. Free space sits at byte 48, the records checksum at 52 and the header checksum at
// 124. read_chunk_header_fields fills the same fields from a buffer without a file.
TEST(NextChunk, TakesEveryHeaderField) {
  ChunkBuilder builder;
  builder.name("Event");
  builder.add_raw_record_bytes(std::vector<uint8_t>(40, 0x5A));
  builder.first_record_number = 0x1112131415161718ULL;
  builder.last_record_number = 0x2122232425262728ULL;
  builder.first_record_id = 7;
  builder.last_record_id = 9;
  builder.last_record_data_offset = 0x3344;
  builder.free_space_offset = 0x1000;
  builder.flags = 0x80000001u;
  std::array<uint32_t, kCommonStringOffsets> strings{};
  for (uint32_t i = 0; i < strings.size(); ++i) strings[i] = 0x10000 + i;
  std::array<uint32_t, kTemplatePointers> templates{};
  for (uint32_t i = 0; i < templates.size(); ++i) templates[i] = 0x20000 + i;
  builder.string_offsets = strings;
  builder.template_pointers = templates;
  auto bytes = builder.build();

  auto opened = open_or_fail(write_chunk_file({bytes}));
  NextChunk next = next_chunk(opened.cursor);
  ASSERT_TRUE(std::holds_alternative<LoadedChunk>(next));
  const LoadedChunk& c = std::get<LoadedChunk>(next);
  EXPECT_EQ(c.chunk_index, 0u);
  EXPECT_EQ(c.data, bytes) << "the chunk bytes as read";
  EXPECT_EQ(c.first_record_number, 0x1112131415161718ULL);
  EXPECT_EQ(c.last_record_number, 0x2122232425262728ULL);
  EXPECT_EQ(c.first_record_id, 7u);
  EXPECT_EQ(c.last_record_id, 9u);
  EXPECT_EQ(c.header_size, 128u);
  EXPECT_EQ(c.last_record_data_offset, 0x3344u);
  EXPECT_EQ(c.free_space_offset, 0x1000u);
  EXPECT_EQ(c.records_checksum, load_le32(bytes.data() + 52));
  EXPECT_EQ(c.header_checksum, load_le32(bytes.data() + 124));
  EXPECT_EQ(c.flags, 0x80000001u);
  EXPECT_EQ(c.string_offsets, strings);
  EXPECT_EQ(c.template_pointers, templates);

  LoadedChunk direct;
  read_chunk_header_fields(bytes.data(), direct);
  EXPECT_EQ(direct.string_offsets, strings);
  EXPECT_EQ(direct.template_pointers, templates);
  EXPECT_EQ(direct.last_record_number, 0x2122232425262728ULL);
}

// ---- checksum validation ----

uint32_t true_header_crc(const std::vector<uint8_t>& c) {
  // The expected header CRC covers bytes 0–119, then 128 up to kChunkHeaderSize. It leaves out
  // bytes 120–127, which hold the stored header checksum at 124.
  uint32_t crc = crc32_update(0, c.data(), 120);
  return crc32_update(crc, c.data() + 128, kChunkHeaderSize - 128);
}

struct ChecksumCase {
  const char* label;
  std::function<void(ChunkBuilder&)> damage;
  size_t length;  // bytes of the chunk on disk (a partial chunk sits at index n)
  // Expected result with validation on: empty = good, else the variant's name.
  std::string failure;
};

// Anything other than the three validation errors renders as "other", so an unexpected cause fails
// the comparison.
std::string variant_name(const ChunkError& e) {
  if (e.is<ChunkError::HeaderChecksumMismatch>()) return "HeaderChecksumMismatch";
  if (e.is<ChunkError::RecordsChecksumMismatch>()) return "RecordsChecksumMismatch";
  if (e.is<ChunkError::FreeSpaceOutOfRange>()) return "FreeSpaceOutOfRange";
  return "other";
}

// With validation on, the checks run in order: header checksum, then free_space_offset within
// kFirstRecordOffset and the chunk length as read (both ends allowed), then the records checksum
// from kFirstRecordOffset to free_space_offset. A value of 2000 fails only because the partial
// chunk holds 1000 bytes. Any flags value with the kChunkFlagNoChecksums bit set skips all three
// checks.
TEST(NextChunk, ValidatesChecksumsOnlyWhenAsked) {
  const std::vector<ChecksumCase> cases = {
      {"intact", [](ChunkBuilder&) {}, kChunkSize, ""},
      {"no records", [](ChunkBuilder& b) { b.free_space_offset = kFirstRecordOffset; }, kChunkSize, ""},
      {"records up to the end", [](ChunkBuilder& b) { b.free_space_offset = kChunkSize; }, kChunkSize, ""},
      {"header checksum", [](ChunkBuilder& b) { b.header_checksum = 0x12345678; }, kChunkSize,
       "HeaderChecksumMismatch"},
      {"records checksum", [](ChunkBuilder& b) { b.records_checksum = 0x0BADF00D; }, kChunkSize,
       "RecordsChecksumMismatch"},
      {"free space below 512", [](ChunkBuilder& b) { b.free_space_offset = kFirstRecordOffset - 1; }, kChunkSize,
       "FreeSpaceOutOfRange"},
      {"free space beyond the chunk", [](ChunkBuilder& b) { b.free_space_offset = kChunkSize + 1; }, kChunkSize,
       "FreeSpaceOutOfRange"},
      {"free space beyond a partial chunk", [](ChunkBuilder& b) { b.free_space_offset = 2000; }, 1000,
       "FreeSpaceOutOfRange"},
      {"header checked before free space",
       [](ChunkBuilder& b) {
         b.header_checksum = 1;
         b.free_space_offset = 100;
       },
       kChunkSize, "HeaderChecksumMismatch"},
      {"free space checked before records",
       [](ChunkBuilder& b) {
         b.records_checksum = 1;
         b.free_space_offset = 70000;
       },
       kChunkSize, "FreeSpaceOutOfRange"},
      {"flag 4 skips every test",
       [](ChunkBuilder& b) {
         b.flags = kChunkFlagNoChecksums;
         b.header_checksum = 1;
         b.records_checksum = 2;
         b.free_space_offset = 3;
       },
       kChunkSize, ""},
      {"flag 4 among others",
       [](ChunkBuilder& b) {
         b.flags = 0xFFFFFFFF;
         b.header_checksum = 1;
       },
       kChunkSize, ""},
      {"other flags do not skip",
       [](ChunkBuilder& b) {
         b.flags = ~kChunkFlagNoChecksums;
         b.header_checksum = 1;
       },
       kChunkSize, "HeaderChecksumMismatch"},
  };
  for (const auto& c : cases) {
    ChunkBuilder builder;
    builder.name("Event");  // a string table, so the header's string offsets are covered too
    builder.add_raw_record_bytes(std::vector<uint8_t>(300, 0x3C));
    builder.first_record_id = 1;
    builder.last_record_id = 1;
    c.damage(builder);
    auto bytes = truncated(builder.build(), c.length);
    // The chunk under test is chunk 1: chunk 0 is intact, so a partial chunk sits at index n.
    std::string path = write_chunk_file({chunk_with_ids(1, 1)}, bytes);

    // The same file is opened once without and once with validation; only the validating open can
    // turn the chunk into a failure.
    for (bool validate : {false, true}) {
      auto opened = open_or_fail(path, settings_validating_checksums(validate));
      ASSERT_NE(opened.parser, nullptr);
      ASSERT_TRUE(std::holds_alternative<LoadedChunk>(next_chunk(opened.cursor))) << c.label;
      NextChunk next = next_chunk(opened.cursor);
      if (!validate || c.failure.empty()) {
        ASSERT_TRUE(std::holds_alternative<LoadedChunk>(next)) << c.label << " validate=" << validate;
        EXPECT_EQ(std::get<LoadedChunk>(next).chunk_index, 1u);
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<ChunkFailure>(next)) << c.label;
      EXPECT_EQ(std::get<ChunkFailure>(next).chunk_index, 1u) << c.label;
      const ChunkError& e = chunk_error_of(next);
      EXPECT_EQ(variant_name(e), c.failure) << c.label;
      ASSERT_TRUE(e.header_context.has_value()) << c.label;
      EXPECT_STREQ(e.header_context->what, "EVTX chunk header");
      EXPECT_EQ(e.header_context->header_length, kChunkHeaderSize);
      // bytes_read is what was on disk for this chunk, so a partial chunk reports its shorter
      // length.
      EXPECT_EQ(e.header_context->bytes_read, c.length) << c.label;

      // The records CRC is expected over the bytes from kFirstRecordOffset up to the free space
      // offset stored at byte 48.
      uint32_t free_space = load_le32(bytes.data() + 48);
      if (e.is<ChunkError::HeaderChecksumMismatch>()) {
        EXPECT_EQ(e.as<ChunkError::HeaderChecksumMismatch>().stored, load_le32(bytes.data() + 124));
        EXPECT_EQ(e.as<ChunkError::HeaderChecksumMismatch>().computed, true_header_crc(bytes));
      } else if (e.is<ChunkError::RecordsChecksumMismatch>()) {
        EXPECT_EQ(e.as<ChunkError::RecordsChecksumMismatch>().stored, 0x0BADF00Du);
        EXPECT_EQ(e.as<ChunkError::RecordsChecksumMismatch>().computed,
                  crc32_of(bytes.data() + kFirstRecordOffset, free_space - kFirstRecordOffset));
      } else if (e.is<ChunkError::FreeSpaceOutOfRange>()) {
        EXPECT_EQ(e.as<ChunkError::FreeSpaceOutOfRange>().free_space_offset, free_space);
      }
      EXPECT_TRUE(std::holds_alternative<ChunkEnd>(next_chunk(opened.cursor))) << c.label;
    }
  }
}

// ---- read and seek failures, index limit ----

// A parser over `file` (by default one that is not open) claiming `chunk_count` chunks.
EvtxParser synthetic_parser(uint64_t chunk_count, PlatformFile file = PlatformFile()) {
  // The header is default-constructed and the chunk count is taken as given rather than read from
  // the file, so tests can set n freely.
  return EvtxParser(std::move(file), FileHeader{}, chunk_count, std::make_shared<const ParserSettings>(), nullptr);
}

// With an unopened file every seek fails with EBADF. Indices 0 through n each report
// ChunkSeekFailed, n + 1 failures in all, and index n + 1 ends the pass. These failures carry no
// header_context because no header was read.
TEST(NextChunk, SeekFailuresEndThePassOnlyBeyondN) {
  for (uint64_t n : {0u, 2u}) {
    EvtxParser parser = synthetic_parser(n);  // its file is not open: every seek fails
    ChunkCursor cursor{&parser, 0, 0, false};
    Trace expected;
    for (uint64_t b = 0; b <= n; ++b) expected.push_back("fail " + std::to_string(b));
    EXPECT_EQ(walk_trace(cursor), expected) << "n=" << n;

    ChunkCursor again{&parser, 0, 0, false};
    NextChunk next = next_chunk(again);
    ASSERT_TRUE(std::holds_alternative<ChunkFailure>(next));
    const ChunkError& e = chunk_error_of(next);
    ASSERT_TRUE(e.is<ChunkError::ChunkSeekFailed>());
    EXPECT_EQ(e.as<ChunkError::ChunkSeekFailed>().error.os_code, EBADF);
    EXPECT_FALSE(e.header_context.has_value()) << "not a header failure";
  }
}

TEST(NextChunk, ReadFailuresEndThePassOnlyBeyondN) {
  // Reading this process's memory at the low, never-mapped addresses that chunk offsets
  // name fails with EIO, which stands in for a device that fails mid-file.
  auto opened = PlatformFile::open_read_only("/proc/self/mem");
  if (!std::holds_alternative<PlatformFile>(opened)) GTEST_SKIP() << "/proc/self/mem is not readable here";
  EvtxParser parser = synthetic_parser(0, std::move(std::get<PlatformFile>(opened)));
  ChunkCursor cursor{&parser, 0, 0, false};
  // Index 0 equals n here, and a read failure at n is still reported, unlike bad data at n.
  NextChunk next = next_chunk(cursor);
  ASSERT_TRUE(std::holds_alternative<ChunkFailure>(next));
  const ChunkError& e = chunk_error_of(next);
  ASSERT_TRUE(e.is<ChunkError::ChunkReadFailed>());
  EXPECT_EQ(e.as<ChunkError::ChunkReadFailed>().error.os_code, EIO);
  EXPECT_FALSE(e.header_context.has_value());
  EXPECT_TRUE(std::holds_alternative<ChunkEnd>(next_chunk(cursor))) << "index 1 > n = 0 ends quietly";
}

// Per the assertion text, kMaxChunkIndex is 2^48 − 1. Above it next_chunk reports IncompleteChunk,
// while at it the small real file yields a different failure. With the true count of 1, both
// indices are past n and end quietly.
TEST(NextChunk, IndicesFromTwoToThe48AreIncomplete) {
  const std::string path = write_chunk_file({chunk_with_ids(1, 2)});
  auto file = [&path] { return std::get<PlatformFile>(PlatformFile::open_read_only(path)); };
  // Pretend the file is huge so failures are reported instead of ending the pass.
  EvtxParser huge = synthetic_parser(UINT64_MAX, file());

  ChunkCursor at_limit{&huge, kMaxChunkIndex + 1, 0, false};
  NextChunk beyond = next_chunk(at_limit);
  ASSERT_TRUE(std::holds_alternative<ChunkFailure>(beyond));
  EXPECT_EQ(std::get<ChunkFailure>(beyond).chunk_index, kMaxChunkIndex + 1);
  EXPECT_TRUE(chunk_error_of(beyond).is<ChunkError::IncompleteChunk>());

  ChunkCursor below{&huge, kMaxChunkIndex, 0, false};
  NextChunk last = next_chunk(below);
  ASSERT_TRUE(std::holds_alternative<ChunkFailure>(last));
  EXPECT_FALSE(chunk_error_of(last).is<ChunkError::IncompleteChunk>()) << "2^48 - 1 is still a chunk index";

  // With the real count both end the pass quietly.
  EvtxParser real = synthetic_parser(1, file());
  ChunkCursor quiet{&real, kMaxChunkIndex + 1, 0, false};
  EXPECT_TRUE(std::holds_alternative<ChunkEnd>(next_chunk(quiet)));
}

}  // namespace
}  // namespace quillmoor::testing

/*
 * Exercises open_evtx_parser against real files on disk. Each failure must carry the right
 * EvtxError variant and payload: a missing path, a directory, a short or wrongly signed header, or
 * a header block larger than the stream. No descriptor may outlive a failed open. A successful
 * open is checked through its parser (header fields, computed chunk count, settings and caches)
 * and its cursor, whose start index is the oldest chunk found by find_oldest_chunk, which is also
 * tested directly. Test files come from the support builders and are written to temporary files.
 */
#include "quillmoor/evtx_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "reader/utils/byte_cursor.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/file_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// Appends b to a copy of a; used to pad a built file with trailing zero bytes.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Unwraps the std::string alternative of canonical_path's result; std::get throws
// std::bad_variant_access, failing the test, if the call returned its other alternative.
std::string canonical(const std::string& path) { return std::get<std::string>(PlatformFile::canonical_path(path)); }

// Reaches the DeserializationError inside a Deserialize variant; callers assert that variant with
// is<>() first.
const DeserializationError& inner(const EvtxError& e) { return e.as<EvtxError::Deserialize>().error; }

// A path that does not exist comes back in the error exactly as it was passed, with relative and
// '..' forms left unresolved. The NotFound kind is kept, and the OS message stays out of
// display().
TEST(OpenEvtxParser, MissingPathsKeepTheCallersPath) {
  std::string dir = make_temp_dir();
  const std::string present = write_temp_file("present.evtx", header_only_file());
  const std::string paths[] = {present, dir + "/missing.evtx", dir + "/no/such/../dir.evtx", "relative/not-here.evtx"};
  for (const auto& path : paths) {
    auto opened = open_evtx_parser(path);
    if (path == present) {  // control
      EXPECT_TRUE(opened.ok()) << path;
      continue;
    }
    ASSERT_FALSE(opened.ok()) << path;
    const EvtxError& e = opened.error();
    ASSERT_TRUE(e.is<EvtxError::ReadInput>()) << path;
    EXPECT_EQ(e.as<EvtxError::ReadInput>().path, path);
    EXPECT_EQ(e.as<EvtxError::ReadInput>().error.kind, IoErrorKind::NotFound);
    EXPECT_EQ(e.display(), "An error occurred while trying to read input.") << "no OS text in the display";
  }
}

// A path that exists but is not a readable file is reported in canonical form, so the trailing
// '/./' is gone, and the kind is IsADirectory.
TEST(OpenEvtxParser, AnUnopenablePathReportsItsCanonicalForm) {
  std::string dir = make_temp_dir();
  auto opened = open_evtx_parser(dir + "/./");
  ASSERT_FALSE(opened.ok());
  ASSERT_TRUE(opened.error().is<EvtxError::ReadInput>());
  const auto& read_input = opened.error().as<EvtxError::ReadInput>();
  EXPECT_EQ(read_input.path, canonical(dir));
  EXPECT_EQ(read_input.error.kind, IoErrorKind::IsADirectory);
  EXPECT_EQ(opened.error().display(), "An error occurred while trying to read input.");
}

// Files of 0, 3 and 4095 bytes all fail while the fixed header block is read. Even the three bytes
// that begin the right magic report an UnexpectedEof IoFailure, not a magic mismatch.
TEST(OpenEvtxParser, ShortHeadersFailToDeserialize) {
  auto header = header_only_file();
  const std::vector<uint8_t> files[] = {
      header,  // control: the whole header
      {},
      {'E', 'l', 'f'},
      std::vector<uint8_t>(header.begin(), header.begin() + kFileHeaderSize - 1),
  };
  for (const auto& bytes : files) {
    auto opened = open_evtx_parser(write_temp_file("short.evtx", bytes));
    // Only the file of full header size is the control, and it must open.
    if (bytes.size() == kFileHeaderSize) {
      EXPECT_TRUE(opened.ok());
      continue;
    }
    ASSERT_FALSE(opened.ok()) << bytes.size();
    ASSERT_TRUE(opened.error().is<EvtxError::Deserialize>()) << bytes.size();
    const auto& de = inner(opened.error());
    ASSERT_TRUE(de.is<DeserializationError::IoFailure>());
    const IoError& io = de.as<DeserializationError::IoFailure>().error;
    EXPECT_EQ(io.kind, IoErrorKind::UnexpectedEof) << "the underlying kind is kept";
    EXPECT_EQ(io.message, "failed to read EVTX file header block: failed to fill whole buffer");
    EXPECT_EQ(opened.error().display(), "An error occurred while trying to deserialize evtx stream.");
  }
}

// Only the eighth magic byte is changed, and found holds all eight bytes as read, so the differing
// byte is visible.
TEST(OpenEvtxParser, WrongMagicIsRefusedWithTheBytesFound) {
  for (uint8_t eighth : {uint8_t{'X'}, uint8_t{' '}, uint8_t{1}}) {
    auto bytes = header_only_file();
    bytes[7] = eighth;
    auto opened = open_evtx_parser(write_temp_file("magic.evtx", bytes));
    ASSERT_FALSE(opened.ok());
    ASSERT_TRUE(opened.error().is<EvtxError::Deserialize>());
    const auto& de = inner(opened.error());
    ASSERT_TRUE(de.is<DeserializationError::BadFileMagic>());
    std::array<uint8_t, 8> expected{'E', 'l', 'f', 'F', 'i', 'l', 'e', eighth};
    EXPECT_EQ(de.as<DeserializationError::BadFileMagic>().found, expected);
    EXPECT_EQ(opened.error().display(), "An error occurred while trying to deserialize evtx stream.");
  }
  // The builder's own wrong magic gives the same variant, whichever byte it changes.
  FileBuilder wrong_letter;
  wrong_letter.valid_magic = false;
  auto opened = open_evtx_parser(wrong_letter.write_temp("letter.evtx"));
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(inner(opened.error()).is<DeserializationError::BadFileMagic>());
}

// When the header block size field exceeds the stream length, the chunk count cannot be computed,
// and the open fails with a Calculation error whose reason names both numbers.
TEST(OpenEvtxParser, HeaderBlockBeyondTheFileIsACalculationError) {
  struct Case {
    uint16_t header_block_size;
    size_t extra_bytes;
    std::string reason;  // empty: the file opens
  };
  // An empty reason marks the control. The last row misses by one byte: the builder's 4096 bytes
  // plus 61438 zeros make 65534 bytes against a block size of 65535.
  const Case cases[] = {
      {kFileHeaderSize, 0, ""},  // control: the header block is the file header
      {2 * kFileHeaderSize, 0,
       "Could not calculate valid chunk count because stream size is less than evtx header block size. "
       "(stream_size: 4096, header_block_size: 8192)"},
      {65535, 65534 - kFileHeaderSize,
       "Could not calculate valid chunk count because stream size is less than evtx header block size. "
       "(stream_size: 65534, header_block_size: 65535)"},
  };
  for (const auto& c : cases) {
    FileBuilder file;
    file.header_block_size = c.header_block_size;
    auto bytes = concat(file.build(), std::vector<uint8_t>(c.extra_bytes, 0));
    auto opened = open_evtx_parser(write_temp_file("calc.evtx", bytes));
    if (c.reason.empty()) {
      EXPECT_TRUE(opened.ok()) << c.header_block_size;
      continue;
    }
    ASSERT_FALSE(opened.ok());
    ASSERT_TRUE(opened.error().is<EvtxError::Calculation>());
    EXPECT_EQ(opened.error().as<EvtxError::Calculation>().reason, c.reason);
    EXPECT_EQ(opened.error().display(), "Calculation Error, reason: " + c.reason);
  }
}

// open_descriptor_count is sampled around the opens. Every failed open must release what it
// opened, and the control's parser closes its file when it is destroyed at the end of its loop
// iteration.
TEST(OpenEvtxParser, FailuresLeaveNothingOpen) {
  std::string dir = make_temp_dir();
  auto bad_magic = header_only_file();
  bad_magic[0] = 'e';
  FileBuilder calc;
  // 9000 is more than the 4096-byte file, so this open fails with a Calculation error only after
  // the file has been opened.
  calc.header_block_size = 9000;
  const std::string paths[] = {
      write_chunk_file({chunk_with_ids(1, 2)}),  // control: opens, and closes with its parser
      dir + "/missing.evtx",
      dir,
      write_temp_file("empty.evtx", {}),
      write_temp_file("magic.evtx", bad_magic),
      calc.write_temp("calc.evtx"),
  };
  size_t before = open_descriptor_count();
  for (const auto& path : paths) {
    auto opened = open_evtx_parser(path);
    EXPECT_EQ(opened.ok(), path == paths[0]) << path;
  }
  EXPECT_EQ(open_descriptor_count(), before);

  {
    // While this scope lasts, the parser is alive and holds exactly one descriptor.
    auto opened = open_or_fail(write_chunk_file({chunk_with_ids(1, 2)}));
    EXPECT_EQ(open_descriptor_count(), before + 1) << "an open parser holds its file";
  }
  EXPECT_EQ(open_descriptor_count(), before) << "the file closes with the parser";
}

// Header fields are copied as stored. A chunk count of 40 that disagrees with the file, odd
// versions and a corrupted header checksum all still open, and the parser's own count comes from
// the file size.
TEST(OpenEvtxParser, ReadsTheHeaderFieldsWithoutValidatingThem) {
  FileBuilder file;
  file.first_chunk_number = 5;
  file.last_chunk_number = 9;
  file.next_record_id = 1234;
  file.header_size = 127;
  file.minor_version = 7;
  file.major_version = 99;
  file.chunk_count = 40;  // disagrees with the file size
  file.flags = 0x11;
  file.add_chunk(chunk_with_ids(1, 2));
  auto bytes = file.build();
  // The checksum is a little-endian 32-bit value at byte 124, so flipping its first byte with 0xFF
  // flips its low eight bits, and the parser must report stored_crc ^ 0xFF.
  uint32_t stored_crc = load_le32(bytes.data() + 124);
  bytes[124] ^= 0xFF;  // a wrong header checksum does not matter
  auto opened = open_or_fail(write_temp_file("fields.evtx", bytes));
  ASSERT_NE(opened.parser, nullptr);
  const FileHeader& h = opened.parser->header();
  EXPECT_EQ(h.first_chunk_number, 5u);
  EXPECT_EQ(h.last_chunk_number, 9u);
  EXPECT_EQ(h.next_record_id, 1234u);
  EXPECT_EQ(h.header_size, 127u);
  EXPECT_EQ(h.minor_version, 7u);
  EXPECT_EQ(h.major_version, 99u);
  EXPECT_EQ(h.header_block_size, 4096u);
  EXPECT_EQ(h.chunk_count, 40u);
  EXPECT_EQ(h.file_flags, 0x11u);
  EXPECT_EQ(h.header_checksum, stored_crc ^ 0xFFu);
  EXPECT_EQ(opened.parser->computed_chunk_count(), 1u);
}

// Each open of the same file gets default settings (no workers, no message archive or provider
// catalog, Windows-1252, no checksum validation, attributes not separated), empty caches, and a
// cursor at index 0 that is not wrapped.
TEST(OpenEvtxParser, BuildsSettingsCachesAndCursor) {
  auto path = write_chunk_file({chunk_with_ids(1, 2)});
  auto a = open_or_fail(path);
  auto b = open_or_fail(path);
  ASSERT_NE(a.parser, nullptr);
  ASSERT_NE(b.parser, nullptr);

  const ParserSettings& s = *a.parser->settings();
  EXPECT_EQ(s.worker_count, 0u);
  EXPECT_EQ(s.message_archive, nullptr);
  EXPECT_EQ(s.provider_catalog, nullptr);
  EXPECT_EQ(s.ansi_codepage, AnsiCodePage::Windows1252);
  EXPECT_FALSE(s.validate_checksums);
  EXPECT_FALSE(s.separate_attributes);

  ASSERT_NE(a.parser->caches(), nullptr);
  EXPECT_EQ(a.parser->caches()->cached_bytes.load(), 0u);
  std::set<uint64_t> keys;
  for (uint64_t k : a.parser->caches()->body_hash_keys) keys.insert(k);
  for (uint64_t k : b.parser->caches()->body_hash_keys) keys.insert(k);
  // A key shared between the two opens would leave fewer than eight in the set.
  EXPECT_EQ(keys.size(), 8u) << "four keys per open, new ones for every open";
  EXPECT_NE(a.parser->settings(), b.parser->settings()) << "nothing is shared between opens";

  EXPECT_EQ(a.cursor.parser, a.parser.get());
  EXPECT_EQ(a.cursor.next_index, 0u);
  EXPECT_EQ(a.cursor.start_index, 0u);
  EXPECT_FALSE(a.cursor.wrapped);
}

// A file layout, built by a factory when the row runs, and the computed chunk count and
// oldest-chunk index it must produce.
struct LayoutCase {
  const char* label;
  std::function<std::vector<uint8_t>()> file;
  uint64_t chunk_count;
  uint64_t start;
};

// The count is (file size − header block size) / 65536, rounded down, while chunks stay at 4096 +
// i × 65536. The start is the lowest index, among indices 0 through the count inclusive, whose
// chunk header reads with valid magic, has first id ≤ last id and holds the smallest first id. It
// is 0 when no chunk qualifies.
TEST(OpenEvtxParser, ComputesChunkCountAndFindsTheOldestChunk) {
  auto bad_magic = [](uint64_t first, uint64_t last) { return chunk_with_ids(first, last, /*valid_magic=*/false); };
  // Three chunks, then the oldest chunk of all cut to `length` bytes.
  auto three_chunks_and_oldest_cut_to = [](size_t length) {
    FileBuilder f;
    for (uint64_t first : {40, 50, 60}) f.add_chunk(chunk_with_ids(first, first + 1));
    auto tail = chunk_with_ids(1, 2);
    // Three whole chunks plus a cut fourth: the count drops the partial chunk, but the scan still
    // reads index 3.
    tail.resize(length);
    return f.add_raw(tail).build();
  };
  auto with_block_size = [](uint16_t size, std::vector<std::vector<uint8_t>> chunks) {
    FileBuilder f;
    f.header_block_size = size;
    for (auto& c : chunks) f.add_chunk(c);
    return f.build();
  };
  // Block size 4097 with two chunks gives (135168 − 4097) / 65536 = 1, yet the scan reaches index
  // 1. Block size 0 gives 135168 / 65536 = 2. Block size 65535 with one chunk gives 4097 / 65536 =
  // 0.
  const std::vector<LayoutCase> cases = {
      {"header only", [] { return header_only_file(); }, 0, 0},
      // Chunks are 64 KiB after a 4 KiB header block, whatever the constants say.
      {"one byte short of two chunks",
       [] { return FileBuilder().add_raw(std::vector<uint8_t>(2 * 65536 - 1, 0)).build(); }, 1, 0},
      {"two chunks exactly", [] { return FileBuilder().add_raw(std::vector<uint8_t>(2 * 65536, 0)).build(); }, 2, 0},
      {"the second chunk is read 64 KiB after the first",
       [] { return FileBuilder().add_raw(std::vector<uint8_t>(65536, 0)).add_chunk(chunk_with_ids(3, 4)).build(); }, 2,
       1},
      {"ties keep the lower index",
       [] {
         FileBuilder f;
         for (uint64_t first : {50, 10, 10, 30}) f.add_chunk(chunk_with_ids(first, first + 5));
         return f.build();
       },
       4, 1},
      {"first above last never wins",
       [] { return FileBuilder().add_chunk(chunk_with_ids(20, 30)).add_chunk(chunk_with_ids(5, 4)).build(); }, 2,
       0},
      {"first equal to last qualifies",
       [] { return FileBuilder().add_chunk(chunk_with_ids(20, 30)).add_chunk(chunk_with_ids(7, 7)).build(); }, 2,
       1},
      {"no valid header",
       [=] { return FileBuilder().add_chunk(bad_magic(9, 9)).add_chunk(bad_magic(1, 1)).build(); }, 2, 0},
      {"damaged headers are skipped",
       [=] { return FileBuilder().add_chunk(chunk_with_ids(9, 9)).add_chunk(bad_magic(1, 1)).build(); }, 2, 0},
      {"zero chunks",
       [] { return FileBuilder().add_zero_chunk().add_zero_chunk().add_chunk(chunk_with_ids(3, 4)).build(); }, 3,
       2},
      {"trailing 1000 bytes hold the oldest header", [=] { return three_chunks_and_oldest_cut_to(1000); }, 3, 3},
      {"a trailing header cut below 512 bytes is not read", [=] { return three_chunks_and_oldest_cut_to(511); }, 3,
       0},
      {"header block size shrinks the count, the scan still reads one more",
       [=] { return with_block_size(4097, {chunk_with_ids(9, 9), chunk_with_ids(2, 3)}); }, 1, 1},
      {"header block size zero",
       [=] { return with_block_size(0, {chunk_with_ids(9, 9), chunk_with_ids(8, 9)}); }, 2, 1},
      {"largest header block size",
       [=] { return with_block_size(65535, {chunk_with_ids(9, 9)}); }, 0, 0},
      {"any version and chunk count field",
       [] {
         FileBuilder f;
         f.major_version = 0;
         f.minor_version = 0xFFFF;
         f.chunk_count = 0;
         return f.add_chunk(chunk_with_ids(4, 4)).add_chunk(chunk_with_ids(2, 9)).build();
       },
       2, 1},
  };
  for (const auto& c : cases) {
    auto opened = open_or_fail(write_temp_file("layout.evtx", c.file()));
    ASSERT_NE(opened.parser, nullptr) << c.label;
    EXPECT_EQ(opened.parser->computed_chunk_count(), c.chunk_count) << c.label;
    EXPECT_EQ(opened.cursor.start_index, c.start) << c.label;
    // The cursor's next index starts at the oldest chunk, so iteration begins there.
    EXPECT_EQ(opened.cursor.next_index, c.start) << c.label;
    EXPECT_FALSE(opened.cursor.wrapped) << c.label;
  }
}

TEST(FindOldestChunk, ScansOnlyUpToOneBeyondTheCount) {
  // Four chunks on disk; with a count of 1 the scan reads indices 0 and 1 only.
  FileBuilder f;
  // First ids fall as the index rises, so the result is the last index the scan reached, which
  // shows how far it read.
  for (uint64_t first : {40, 30, 20, 10}) f.add_chunk(chunk_with_ids(first, first));
  auto opened = PlatformFile::open_read_only(f.write_temp("scan.evtx"));
  ASSERT_TRUE(std::holds_alternative<PlatformFile>(opened));
  auto& file = std::get<PlatformFile>(opened);
  // A count of 0 still reads index 0.
  EXPECT_EQ(find_oldest_chunk(file, 0), 0u);
  EXPECT_EQ(find_oldest_chunk(file, 1), 1u);
  EXPECT_EQ(find_oldest_chunk(file, 2), 2u);
  EXPECT_EQ(find_oldest_chunk(file, 3), 3u);
  EXPECT_EQ(find_oldest_chunk(file, 1000), 3u) << "reads past the end just end the scan";

  // A default-constructed PlatformFile fails its first seek, so the default index 0 comes back.
  PlatformFile closed;
  EXPECT_EQ(find_oldest_chunk(closed, 5), 0u) << "a failed seek ends the scan";
}

}  // namespace
}  // namespace quillmoor::testing

// The record layer below the walk: the FILETIME conversion, the record header's checks, the
// signature search and the error that places a failed record in its chunk and file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quillmoor/evtx_record.h"
#include "reader/chunk_context.h"
#include "reader/limits.h"
#include "reader/record_header.h"
#include "tests/support/error_text.h"
#include "tests/support/record_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// ---- filetime_to_unix ----

TEST(FileTimeToUnix, ConvertsTowardZero) {
  // filetime_to_unix counts 100 ns ticks from 116444736000000000, the FILETIME of the Unix epoch,
  // and truncates toward zero, so both parts share the sign of the difference. One tick early is 0
  // s and −100 ns, not −1 s and 999999900 ns.
  struct Case {
    uint64_t filetime;
    int64_t seconds;
    int32_t nanoseconds;
  };
  // 15,000,000 ticks before the epoch is −1.5 s, split as −1 s and −500000000 ns; FILETIME 0 is
  // −11644473600 s.
  const Case cases[] = {
      {116'444'736'000'000'000ULL, 0, 0},
      {116'444'735'999'999'999ULL, 0, -100},
      {116'444'736'000'000'001ULL, 0, 100},
      {1, -11'644'473'599, -999'999'900},
      {0, -11'644'473'600, 0},
      {116'444'735'990'000'000ULL, -1, 0},
      {116'444'735'985'000'000ULL, -1, -500'000'000},
      {kTime, 1'556'380'647, 87'613'200},
      {kFileTimeCap - 1, 253'402'207'200, 999'999'900},
  };
  for (const Case& c : cases) {
    UnixTime t = filetime_to_unix(c.filetime);
    EXPECT_EQ(t.seconds, c.seconds) << c.filetime;
    EXPECT_EQ(t.nanoseconds, c.nanoseconds) << c.filetime;
  }
}

// ---- read_record_header ----

TEST(ReadRecordHeader, AcceptsAGoodHeader) {
  // The record sits at offset 10 of a zero-filled buffer, and the cursor starts there.
  // binxml_offset 34 is 10 plus the 24-byte header, so it counts from the buffer's start. A valid
  // size copy passes whether or not it is checked.
  std::vector<uint8_t> data(100, 0);
  std::vector<uint8_t> record = hand_record(40, 7, kTime, 12, 40);
  std::copy(record.begin(), record.end(), data.begin() + 10);
  for (bool check_copy : {false, true}) {
    auto fields = read_record_header(ByteCursor(data.data(), data.size(), 10), check_copy);
    ASSERT_TRUE(fields.ok()) << error_chain(fields.error());
    EXPECT_EQ(fields->record_id, 7u);
    EXPECT_EQ(fields->written_time, kTime);
    EXPECT_EQ(fields->time.seconds, 1'556'380'647);
    EXPECT_EQ(fields->time.nanoseconds, 87'613'200);
    EXPECT_EQ(fields->size, 40u);
    EXPECT_EQ(fields->binxml_offset, 34u);
    EXPECT_EQ(fields->binxml_length, 12u);
  }
}

// The checks run in a fixed order and the first failure wins: header bounds, signature, time below
// kFileTimeCap, size of at least 28, BinXML slice inside the data, then the trailing size copy,
// only when check_copy is set. Rows with two faults pin that order.
TEST(ReadRecordHeader, ChecksInOrderAndReportsTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint64_t offset;
    bool check_copy;
    std::string expected;  // error chain, or "ok <binxml length>"
  };
  auto with_tail = [](std::vector<uint8_t> v, size_t extra) {
    v.resize(v.size() + extra, 0);
    return v;
  };
  const std::vector<uint8_t> good = hand_record(40, 7, kTime, 12, 40);
  std::vector<uint8_t> cut_after_body = good;
  cut_after_body.resize(36);  // BinXML ends at the data's end, the size copy is missing

  // A short header reports the cursor offset and the bytes left, 0 once the offset is at or past
  // the end, even when adding the header length would wrap. A BinXML slice outside the data is
  // wrapped in a failure naming record 9.
  const Case cases[] = {
      {"control: a whole record", good, 0, true, "ok 12"},
      {"header cut off", std::vector<uint8_t>(good.begin(), good.begin() + 20), 0, false, header_short(0, 20)},
      {"offset at the end", good, 40, false, header_short(40, 0)},
      {"offset beyond the end", good, 100, false, header_short(100, 0)},
      {"offset overflows", good, UINT64_MAX - 3, false, header_short(UINT64_MAX - 3, 0)},
      {"bad signature", hand_record(40, 7, kTime, 12, 40, 0x01002A2A), 0, false,
       deserialize("BadRecordSignature{found=2a2a0001}")},
      {"signature before size", hand_record(27, 7, kFileTimeCap, 0, 27, 0x2B2A), 0, false,
       deserialize("BadRecordSignature{found=2a2b0000}")},
      {"time at the cap", hand_record(40, 7, kFileTimeCap, 12, 40), 0, false, kTimeAtCap},
      {"time before size", hand_record(20, 7, kFileTimeCap, 0, 20), 0, false, kTimeAtCap},
      {"time just below the cap", hand_record(40, 7, kFileTimeCap - 1, 12, 40), 0, false, "ok 12"},
      {"size 27", with_tail(hand_record(27, 7, kTime, 0, 27), 8), 0, false,
       "Invalid EVTX record data size, should be equals or greater than 28, found `27`"},
      {"size 0", hand_record(0, 7, kTime, 0, 0), 0, false,
       "Invalid EVTX record data size, should be equals or greater than 28, found `0`"},
      {"size 28", hand_record(28, 7, kTime, 0, 28), 0, false, "ok 0"},
      {"BinXML past the data", hand_record(400, 9, kTime, 12, 400), 0, false,
       failed(9) + " <- " + model("record BinXML slice is out of bounds")},
      {"size near u32 max", hand_record(0xFFFFFFFF, 9, kTime, 12, 40), 0, false,
       failed(9) + " <- " + model("record BinXML slice is out of bounds")},
      {"size copy beyond the data, unchecked", cut_after_body, 0, false, "ok 12"},
      {"size copy beyond the data, checked", cut_after_body, 0, true,
       model("carved record size copy mismatch")},
      {"size copy differs, unchecked", hand_record(40, 7, kTime, 12, 41), 0, false, "ok 12"},
      {"size copy differs, checked", hand_record(40, 7, kTime, 12, 41), 0, true,
       model("carved record size copy mismatch")},
  };
  for (const Case& c : cases) {
    auto fields = read_record_header(ByteCursor(c.data.data(), c.data.size(), c.offset), c.check_copy);
    // A successful read is reduced to its BinXML length, so each row expects either outcome as one
    // string.
    std::string got = fields.ok() ? "ok " + std::to_string(fields->binxml_length) : error_chain(fields.error());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// ---- find_record_signature ----

TEST(FindRecordSignature, SearchesTheClampedWindow) {
  // Signatures sit at 10 and at 60, and the second ends exactly at the 64-byte end; the bytes at
  // 30 and 40–42 are near misses.
  ChunkContext chunk;
  chunk.chunk.data.assign(64, 0x11);
  const uint8_t sig[4] = {0x2A, 0x2A, 0x00, 0x00};
  std::copy(sig, sig + 4, chunk.chunk.data.begin() + 10);
  std::copy(sig, sig + 4, chunk.chunk.data.begin() + 60);  // ends exactly at the data's end
  chunk.chunk.data[30] = 0x2A;                             // a lone 2A does not match
  chunk.chunk.data[40] = 0x2A;
  chunk.chunk.data[41] = 0x2A;
  chunk.chunk.data[42] = 0x00;  // 2A 2A 00 11 does not match

  struct Case {
    uint64_t from, to;
    std::optional<uint64_t> expected;
  };
  // The window runs from the cursor position to `to`, capped at the data's end, and a match must
  // fit inside it. So {0, 14} finds 10, but {0, 13} and {11, 63} find nothing, and so does a start
  // past the end or past `to`.
  const Case cases[] = {
      {0, 64, 10},    {10, 64, 10},     {11, 64, 60},   {0, 14, 10},   {0, 13, std::nullopt},
      {61, 64, std::nullopt}, {60, 1000, 60}, {11, 63, std::nullopt}, {100, 50, std::nullopt},
      {70, 1000, std::nullopt}, {0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    ByteCursor cursor(chunk.chunk.data.data(), chunk.chunk.data.size(), c.from);
    EXPECT_EQ(find_record_signature(cursor, c.to), c.expected) << c.from << ".." << c.to;
  }
}

// The chunk index comes from the context, and the offset is the record's place within the chunk.
// Offset 512 in chunk 3 is file offset 4096 + 3 × 65536 + 512 = 0x31200, and the given error
// becomes the boxed cause.
TEST(BoxedCauseError, NamesChunkOffsetAndFileOffset) {
  ChunkContext chunk;
  chunk.chunk.chunk_index = 3;
  EvtxError error = boxed_cause_error(chunk, kFirstRecordOffset, EvtxError::record_model("x"));
  EXPECT_EQ(error.display(), "Failed to read the record at offset 0x200 of chunk 3 (file offset 0x31200)");
  ASSERT_TRUE(error.is<EvtxError::RecordUnreadable>());
  EXPECT_EQ(error_chain(*error.as<EvtxError::RecordUnreadable>().cause), model("x"));
}

}  // namespace
}  // namespace quillmoor::testing

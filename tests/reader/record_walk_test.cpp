// The record walk of a chunk: header checks, the end of the used area, resynchronisation
// after damage, the chunk-budget gate, and the FILETIME conversion.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "reader/decoding/token_codes.h"
#include "reader/limits.h"
#include "reader/record_header.h"
#include "reader/record_walk.h"
#include "reader/render_record.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/document_text.h"
#include "tests/support/error_text.h"
#include "tests/support/evtx_builder.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

const uint64_t kTime = filetime_of(2019, 4, 27, 15, 57, 27, 876132);

std::string hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
  return buf;
}
std::string unreadable(uint64_t offset, uint64_t chunk = 0) {
  return "Failed to read the record at offset " + hex(offset) + " of chunk " + std::to_string(chunk) +
         " (file offset " + hex(kFileHeaderSize + chunk * kChunkSize + offset) + ")";
}
std::string deserialize(const std::string& inner) {
  return "An error occurred while trying to deserialize evtx stream. [" + inner + "]";
}
std::string failed(uint64_t id) { return "Failed to parse record number " + std::to_string(id); }
std::string model(const std::string& reason) { return "Failed to create record model, reason: " + reason; }
std::string header_short(uint64_t at, uint64_t available) {
  return deserialize("ShortRead{pos=" + std::to_string(at) + " need=24 have=" + std::to_string(available) +
                     " \"EVTX record header\"}");
}
// The record walk's error for 0x47 bytes where a record header should start.
const std::string kGarbageSignature = deserialize("BadRecordSignature{found=47474747}");
// The error for a written time at the FILETIME cap.
const std::string kTimeAtCap = deserialize("FileTimeOutOfRange{filetime=" + std::to_string(kFileTimeCap) + "}");
const std::string kBudgetSpent = "earlier records of the chunk spent its render budget";

// A record body of one empty Event element, names from the chunk's string table.
std::vector<uint8_t> event_body(ChunkBuilder& chunk) {
  BinXml x(chunk);
  x.fragment_header().open("Event").close_empty().eof();
  return x.bytes();
}

// The same with the name inline, for chunks cut off before their string table.
std::vector<uint8_t> inline_body(ChunkBuilder& chunk) {
  BinXml x(chunk, chunk.next_binxml_offset());
  x.fragment_header().open_inline_name("Event").close_empty().eof();
  return x.bytes();
}

// inline_body padded behind the end token to `length` bytes.
std::vector<uint8_t> padded_body(ChunkBuilder& chunk, size_t length) {
  std::vector<uint8_t> body = inline_body(chunk);
  body.resize(length, 0x41);
  return body;
}

// A hand-made record: header fields as given, `body_length` bytes of 0x41, then the size copy.
std::vector<uint8_t> hand_record(uint32_t size, uint64_t id, uint64_t time, size_t body_length,
                                 uint32_t size_copy, uint32_t signature = kRecordSignature) {
  Bytes b;
  b.u32(signature).u32(size).u64(id).u64(time);
  b.raw(std::vector<uint8_t>(body_length, 0x41));
  b.u32(size_copy);
  return b.data();
}

// ---- filetime_to_unix ----

TEST(FileTimeToUnix, ConvertsTowardZero) {
  struct Case {
    uint64_t filetime;
    int64_t seconds;
    int32_t nanoseconds;
  };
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
  std::vector<uint8_t> data(100, 0);
  std::vector<uint8_t> record = hand_record(40, 7, kTime, 12, 40);
  std::copy(record.begin(), record.end(), data.begin() + 10);
  for (bool check_copy : {false, true}) {
    auto fields = read_record_header(data.data(), data.size(), 10, check_copy);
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
    auto fields = read_record_header(c.data.data(), c.data.size(), c.offset, c.check_copy);
    std::string got = fields.ok() ? "ok " + std::to_string(fields->binxml_length) : error_chain(fields.error());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// ---- find_record_signature ----

TEST(FindRecordSignature, SearchesTheClampedWindow) {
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
  const Case cases[] = {
      {0, 64, 10},    {10, 64, 10},     {11, 64, 60},   {0, 14, 10},   {0, 13, std::nullopt},
      {61, 64, std::nullopt}, {60, 1000, 60}, {11, 63, std::nullopt}, {100, 50, std::nullopt},
      {70, 1000, std::nullopt}, {0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_record_signature(chunk, c.from, c.to), c.expected) << c.from << ".." << c.to;
  }
}

TEST(BoxedCauseError, NamesChunkOffsetAndFileOffset) {
  ChunkContext chunk;
  chunk.chunk.chunk_index = 3;
  EvtxError error = boxed_cause_error(chunk, kFirstRecordOffset, EvtxError::record_model("x"));
  EXPECT_EQ(error.display(), "Failed to read the record at offset 0x200 of chunk 3 (file offset 0x31200)");
  ASSERT_TRUE(error.is<EvtxError::RecordUnreadable>());
  EXPECT_EQ(error_chain(*error.as<EvtxError::RecordUnreadable>().cause), model("x"));
}

// ---- step_after_unreadable_header: a failed record or the silent end of the walk ----

const char* step_name(UnreadableHeaderStep step) {
  switch (step) {
    case UnreadableHeaderStep::ReportAndResume: return "report and resume";
    case UnreadableHeaderStep::ReportAndEnd: return "report and end";
    case UnreadableHeaderStep::EndSilently: return "end silently";
  }
  return "?";
}

TEST(StepAfterUnreadableHeader, TellsAFailedRecordFromTheSilentEndOfTheWalk) {
  using Step = UnreadableHeaderStep;
  // A chunk with one record, then `bytes` where the next header is read; the data ends right
  // behind them when `cut` (a chunk cut off by the end of the file), the used area goes on.
  auto after_one_record = [](std::vector<uint8_t> bytes, bool cut) {
    return [bytes, cut](uint64_t& offset) {
      ChunkBuilder c = event_chunk();
      c.add_record(1, kTime, inline_body(c));
      offset = c.add_raw_record_bytes(bytes);
      c.last_record_id = 99;
      c.free_space_offset = 65536;
      if (cut) c.truncate_to = c.next_record_offset();
      return c.build();
    };
  };
  // A full chunk whose last 10 bytes are a header cut off by the chunk's end; 8 of them are heap.
  auto cut_by_a_full_chunk = [](uint64_t& offset) {
    ChunkBuilder c(65536 - 8);
    c.heap_bytes(std::vector<uint8_t>(8, 0x47));
    c.add_record(1, kTime, padded_body(c, 64));
    c.add_record(2, kTime, padded_body(c, 65536 - 10 - c.next_record_offset() - 28));
    offset = c.add_raw_record_bytes(std::vector<uint8_t>(2, 0x47));
    c.last_record_id = 99;
    c.free_space_offset = 65536;
    return c.build();
  };
  const std::vector<uint8_t> garbage(40, 0x47), zeros(40, 0);
  const std::vector<uint8_t> half_zero_signature = {0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>(uint64_t& offset)> build;  // chunk bytes; sets the header's offset
    std::string error;                                            // part of the header's error chain
    bool next_header_found;
    Step expected;
  };
  const Case cases[] = {
      {"control: garbage with a record found behind it", after_one_record(garbage, false), "found=47474747", true,
       Step::ReportAndResume},
      {"garbage and nothing behind it", after_one_record(garbage, false), "found=47474747", false, Step::ReportAndEnd},
      {"an all-zero signature: an empty slot", after_one_record(zeros, false), "found=00000000", false,
       Step::EndSilently},
      {"an all-zero signature with a record found behind it", after_one_record(zeros, false), "found=00000000", true,
       Step::ReportAndResume},
      {"a signature only partly zero", after_one_record(half_zero_signature, false), "found=2a000000", false,
       Step::ReportAndEnd},
      {"size below 28", after_one_record(hand_record(27, 2, kTime, 0, 27), false), "found `27`", false,
       Step::ReportAndEnd},
      {"written time at the cap", after_one_record(hand_record(40, 2, kFileTimeCap, 12, 40), false),
       "FileTimeOutOfRange", false, Step::ReportAndEnd},
      {"BinXML running past a cut-off chunk's data", after_one_record(hand_record(400, 2, kTime, 12, 400), true),
       "record BinXML slice is out of bounds", false, Step::ReportAndEnd},
      {"a header cut off by the end of a full chunk", cut_by_a_full_chunk, "need=24 have=10", false,
       Step::EndSilently},
      {"a header cut off in a cut-off chunk", after_one_record(std::vector<uint8_t>(10, 0x47), true),
       "need=24 have=10", false, Step::ReportAndEnd},
      {"a cut-off chunk's tail of zero bytes", after_one_record(std::vector<uint8_t>(10, 0), true), "need=24 have=10",
       false, Step::EndSilently},
      {"a cut-off chunk's tail of zero bytes with a record found behind it",
       after_one_record(std::vector<uint8_t>(10, 0), true), "need=24 have=10", true, Step::ReportAndResume},
      {"a cut-off chunk's data ending where the header starts", after_one_record({}, true), "need=24 have=0", false,
       Step::ReportAndEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t offset = 0;
    PreparedTestChunk chunk(c.build(offset));
    auto header = read_record_header(chunk.data(), chunk.size(), offset, /*check_size_copy=*/false);
    ASSERT_FALSE(header.ok());
    const EvtxError& error = header.error();
    EXPECT_NE(error_chain(error).find(c.error), std::string::npos) << error_chain(error);
    EXPECT_STREQ(step_name(step_after_unreadable_header(chunk.context(), offset, error, c.next_header_found)),
                 step_name(c.expected));
  }
}

// ---- next_record: the walk table ----

struct WalkCase {
  const char* name;
  std::function<std::vector<uint8_t>()> build;
  std::function<std::vector<std::string>()> expected;
};

// Offsets of records are only known while building, so cases fill them in as they go.
TEST(NextRecord, WalksChunksAsTabled) {
  uint64_t o1 = 0, o2 = 0, o3 = 0;
  const WalkCase cases[] = {
      {"three records",
       [&] {
         ChunkBuilder c = event_chunk();
         for (uint64_t id = 1; id <= 3; ++id) c.add_record(id, kTime, event_body(c));
         return c.build();
       },
       [] { return std::vector<std::string>{"raw #1", "raw #2", "raw #3"}; }},
      {"free space offset 512: no record, no error",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, event_body(c));
         c.free_space_offset = kFirstRecordOffset;
         return c.build();
       },
       [] { return std::vector<std::string>{}; }},
      {"ends at the header's last identifier although records follow",
       [&] {
         ChunkBuilder c = event_chunk();
         for (uint64_t id = 1; id <= 3; ++id) c.add_record(id, kTime, event_body(c));
         c.last_record_id = 2;
         return c.build();
       },
       [] { return std::vector<std::string>{"raw #1", "raw #2"}; }},
      {"zero bytes after the last record end the walk silently",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, event_body(c));
         c.add_record(2, kTime, event_body(c));
         c.last_record_id = 99;
         c.free_space_offset = static_cast<uint32_t>(c.next_record_offset() + 200);
         return c.build();
       },
       [] { return std::vector<std::string>{"raw #1", "raw #2"}; }},
      {"garbage signature, then a valid record",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, event_body(c));
         o1 = c.add_raw_record_bytes(std::vector<uint8_t>(40, 0x47));
         c.add_record(2, kTime, event_body(c));
         return c.build();
       },
       [&] {
         return std::vector<std::string>{"raw #1", "error: " + unreadable(o1) + " <- " + kGarbageSignature, "raw #2"};
       }},
      {"candidates outside the identifier range or with a wrong size copy are skipped",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, event_body(c));
         o1 = c.add_raw_record_bytes(std::vector<uint8_t>(8, 0x47));
         c.add_raw_record_bytes(hand_record(40, 50, kTime, 12, 40));  // id above the range
         c.add_raw_record_bytes(hand_record(40, 2, kTime, 12, 44));   // size copy differs
         c.add_raw_record_bytes(hand_record(40, 0, kTime, 12, 40));   // id below the range
         c.add_record(2, kTime, event_body(c));
         c.add_record(3, kTime, event_body(c));
         c.first_record_id = 1;
         c.last_record_id = 3;
         return c.build();
       },
       [&] {
         return std::vector<std::string>{"raw #1", "error: " + unreadable(o1) + " <- " + kGarbageSignature, "raw #2",
                                         "raw #3"};
       }},
      {"a candidate behind the last record's data offset is not looked for",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, event_body(c));
         o1 = c.add_raw_record_bytes(std::vector<uint8_t>(40, 0x47));
         o2 = c.add_record(2, kTime, event_body(c));
         c.last_record_data_offset = static_cast<uint32_t>(o2 - 1);  // window ends at o2 + 3
         c.last_record_id = 99;
         return c.build();
       },
       [&] {
         return std::vector<std::string>{"raw #1", "error: " + unreadable(o1) + " <- " + kGarbageSignature};
       }},
      {"a candidate running past the free space offset is skipped",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, event_body(c));
         o1 = c.add_raw_record_bytes(std::vector<uint8_t>(40, 0x47));
         o2 = c.add_record(2, kTime, event_body(c));
         c.free_space_offset = static_cast<uint32_t>(c.next_record_offset() - 1);
         return c.build();
       },
       [&] {
         return std::vector<std::string>{"raw #1", "error: " + unreadable(o1) + " <- " + kGarbageSignature};
       }},
      {"size 27 is too small; the walk resynchronises",
       [&] {
         ChunkBuilder c = event_chunk();
         o1 = c.add_raw_record_bytes(hand_record(27, 1, kTime, 0, 27));
         c.add_record(2, kTime, event_body(c));
         c.first_record_id = 1;
         return c.build();
       },
       [&] {
         return std::vector<std::string>{
             "error: " + unreadable(o1) + " <- Invalid EVTX record data size, should be equals or greater than 28, found `27`",
             "raw #2"};
       }},
      {"written time at the cap",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kFileTimeCap - 1, event_body(c));
         o1 = c.add_record(2, kFileTimeCap, event_body(c));
         c.add_record(3, kTime, event_body(c));
         return c.build();
       },
       [&] {
         return std::vector<std::string>{"raw #1", "error: " + unreadable(o1) + " <- " + kTimeAtCap, "raw #3"};
       }},
      {"a record of size 28 has an empty BinXML slice",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, {});
         c.add_record(2, kTime, event_body(c));
         return c.build();
       },
       [] {
         return std::vector<std::string>{"error: " + failed(1) + " <- " + model("empty BinXML slice"), "raw #2"};
       }},
      {"a BinXML parse failure fails the record, and the walk goes on behind it",
       [&] {
         ChunkBuilder c = event_chunk();
         o1 = c.next_binxml_offset();
         c.add_record(1, kTime, {token::kFragmentHeader, 1, 1, 0, 0x42});
         c.add_record(2, kTime, event_body(c));
         return c.build();
       },
       [&] {
         return std::vector<std::string>{
             "error: " + failed(1) + " <- " + deserialize("InvalidToken{0x42 at " + std::to_string(o1 + 4) + "}"), "raw #2"};
       }},
      {"a full chunk whose last header is cut off by its end ends silently",
       [&] {
         // The last 10 bytes: 2 after the records, then 8 of the chunk's heap.
         ChunkBuilder c(kChunkSize - 8);
         c.heap_bytes(std::vector<uint8_t>(8, 0x47));
         c.add_record(1, kTime, padded_body(c, 64));
         c.add_record(2, kTime, padded_body(c, kChunkSize - 10 - c.next_record_offset() - kMinRecordSize));
         c.add_raw_record_bytes(std::vector<uint8_t>(2, 0x47));
         c.last_record_id = 99;
         c.free_space_offset = kChunkSize;
         return c.build();
       },
       [] { return std::vector<std::string>{"raw #1", "raw #2"}; }},
      {"a short chunk whose last header is cut off reports it",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, inline_body(c));
         o1 = c.add_raw_record_bytes(std::vector<uint8_t>(10, 0x47));
         c.last_record_id = 99;
         c.free_space_offset = kChunkSize;
         c.truncate_to = c.next_record_offset();
         return c.build();
       },
       [&] { return std::vector<std::string>{"raw #1", "error: " + unreadable(o1) + " <- " + header_short(o1, 10)}; }},
      {"a short chunk whose cut-off tail is all zero ends silently",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, inline_body(c));
         c.add_raw_record_bytes(std::vector<uint8_t>(10, 0));
         c.last_record_id = 99;
         c.free_space_offset = kChunkSize;
         c.truncate_to = c.next_record_offset();
         return c.build();
       },
       [] { return std::vector<std::string>{"raw #1"}; }},
      {"free space offset beyond a short chunk's data",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, inline_body(c));
         o1 = c.next_record_offset();
         c.last_record_id = 99;
         c.free_space_offset = kChunkSize;
         c.truncate_to = o1;
         return c.build();
       },
       [&] { return std::vector<std::string>{"raw #1", "error: " + unreadable(o1) + " <- " + header_short(o1, 0)}; }},
      {"a record whose BinXML ends at the data's end is read without its size copy",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, inline_body(c));
         c.add_record(2, kTime, inline_body(c));
         c.truncate_to = c.next_record_offset() - 4;
         return c.build();
       },
       [] { return std::vector<std::string>{"raw #1", "raw #2"}; }},
      {"BinXML running past a short chunk's data",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, inline_body(c));
         o1 = c.add_record(2, kTime, inline_body(c));
         c.truncate_to = c.next_record_offset() - 5;
         return c.build();
       },
       [&] {
         return std::vector<std::string>{
             "raw #1", "error: " + unreadable(o1) + " <- " + failed(2) + " <- " + model("record BinXML slice is out of bounds")};
       }},
      {"a damaged record between good ones",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, event_body(c));
         o3 = c.add_raw_record_bytes(hand_record(27, 2, kTime, 0, 27));
         c.add_record(3, kTime, event_body(c));
         return c.build();
       },
       [&] {
         return std::vector<std::string>{
             "raw #1",
             "error: " + unreadable(o3) + " <- Invalid EVTX record data size, should be equals or greater than 28, found `27`",
             "raw #3"};
       }},
  };
  for (const WalkCase& c : cases) {
    PreparedTestChunk chunk(c.build());
    EXPECT_EQ(chunk.walk(), c.expected()) << c.name;
  }
}

TEST(NextRecord, ReportsTheChunkIndexOfItsContext) {
  ChunkBuilder c = event_chunk();
  c.add_record(1, kTime, event_body(c));
  uint64_t bad = c.add_raw_record_bytes(std::vector<uint8_t>(40, 0x47));
  c.add_record(2, kTime, event_body(c));
  PreparedTestChunk chunk(c.build(), 5);
  const std::vector<std::string> expected = {"raw #1", "error: " + unreadable(bad, 5) + " <- " + kGarbageSignature,
                                             "raw #2"};
  EXPECT_EQ(chunk.walk(), expected);
}

TEST(NextRecord, AfterTheEndEveryCallIsTheEnd) {
  ChunkBuilder c = event_chunk();
  c.add_record(1, kTime, event_body(c));
  PreparedTestChunk chunk(c.build());
  EXPECT_EQ(chunk.walk(), std::vector<std::string>{"raw #1"});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::holds_alternative<RecordsEnd>(next_record(chunk.iterator())));
}

TEST(NextRecord, KeepsTheRecordsTimeAndPlace) {
  ChunkBuilder c = event_chunk();
  c.add_record(1, kTime, event_body(c));
  uint64_t second = c.add_record(2, 116'444'735'999'999'999ULL, event_body(c));
  PreparedTestChunk chunk(c.build());
  ASSERT_TRUE(std::holds_alternative<RawRecord>(next_record(chunk.iterator())));
  NextRecord next = next_record(chunk.iterator());
  ASSERT_TRUE(std::holds_alternative<RawRecord>(next));
  const RawRecord& raw = std::get<RawRecord>(next);
  EXPECT_EQ(raw.record_id, 2u);
  EXPECT_EQ(raw.seconds, 0);
  EXPECT_EQ(raw.nanoseconds, -100);
  EXPECT_EQ(raw.data_offset, second + 24);
  EXPECT_EQ(raw.data_length, event_body(c).size());
  EXPECT_EQ(raw.chunk, &chunk.context());
  EXPECT_FALSE(raw.is_template_instance());
}

TEST(NextRecord, AFragmentWithoutElementsGetsAnEmptyEventRoot) {
  ChunkBuilder c = event_chunk();
  BinXml x(c);
  x.fragment_header().eof();
  c.add_record(1, kTime, x.bytes());
  PreparedTestChunk chunk(c.build());
  NextRecord next = next_record(chunk.iterator());
  ASSERT_TRUE(std::holds_alternative<RawRecord>(next)) << error_chain(std::get<EvtxError>(next));
  const IrTree& tree = std::get<IrTree>(std::get<RawRecord>(next).body);
  ASSERT_EQ(tree.element_count(), 1u);
  const IrElement& root = tree.element(tree.root);
  EXPECT_EQ(root.name_view(), "Event");
  EXPECT_EQ(root.attributes.length, 0u);
  EXPECT_EQ(root.children.length, 0u);
  EXPECT_FALSE(root.has_dependency);
  EXPECT_FALSE(root.has_element_child);
  EXPECT_FALSE(root.closed_empty);
}

// ---- budgets ----

TEST(NextRecord, GatesOnTheChunksRemainingBudgets) {
  struct Case {
    const char* name;
    uint64_t remaining_output;
    uint64_t remaining_nodes;
    bool parsed;
  };
  const Case cases[] = {
      {"fresh budgets", kChunkOutputBudget, kChunkNodeBudget, true},
      {"exactly 16 MiB of output left", kRecordOutputLimit, kChunkNodeBudget, true},
      {"one byte less", kRecordOutputLimit - 1, kChunkNodeBudget, false},
      {"exactly 2^18 nodes left", kChunkOutputBudget, kRecordNodeBudget, true},
      {"one node less", kChunkOutputBudget, kRecordNodeBudget - 1, false},
      {"both spent", 0, 0, false},
  };
  for (const Case& k : cases) {
    ChunkBuilder c = event_chunk();
    c.add_record(1, kTime, event_body(c));
    c.add_record(2, kTime, event_body(c));
    PreparedTestChunk chunk(c.build());
    chunk.context().remaining_output = k.remaining_output;
    chunk.context().remaining_nodes = k.remaining_nodes;
    std::vector<std::string> expected;
    if (k.parsed) {
      expected = {"raw #1", "raw #2"};
    } else {
      // The gate does not stop the walk: every further record meets it too.
      expected = {"error: " + failed(1) + " <- " + model(kBudgetSpent),
                  "error: " + failed(2) + " <- " + model(kBudgetSpent)};
    }
    EXPECT_EQ(chunk.walk(), expected) << k.name;
  }
}

TEST(ChunkBudgets, AtExactly48MiBProducedTheNextRecordStillStarts) {
  // Three records of one template-free body; the first two are rendered and charged.
  ChunkBuilder c = event_chunk();
  for (uint64_t id = 1; id <= 3; ++id) c.add_record(id, kTime, event_body(c));
  PreparedTestChunk chunk(c.build());
  const uint64_t text_length = std::string(R"({"Event":null})").size();
  // As if 48 MiB minus this record's text had been produced already.
  chunk.context().remaining_output = kRecordOutputLimit + text_length;

  EXPECT_EQ(describe(render_record(std::get<RawRecord>(next_record(chunk.iterator())))),
            R"(#1 {"Event":null})");
  EXPECT_EQ(chunk.context().remaining_output, kRecordOutputLimit);  // exactly 48 MiB produced
  EXPECT_EQ(describe(render_record(std::get<RawRecord>(next_record(chunk.iterator())))),
            R"(#2 {"Event":null})");
  EXPECT_EQ(chunk.context().remaining_output, kRecordOutputLimit - text_length);
  NextRecord third = next_record(chunk.iterator());
  ASSERT_TRUE(std::holds_alternative<EvtxError>(third));
  EXPECT_EQ(error_chain(std::get<EvtxError>(third)), failed(3) + " <- " + model(kBudgetSpent));
}

}  // namespace
}  // namespace quillmoor::testing

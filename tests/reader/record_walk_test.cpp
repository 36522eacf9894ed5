// The record walk of a chunk: the end of the used area, resynchronisation after damage, and
// the chunk-budget gate.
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
#include "tests/support/record_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// Lowercase hex with a 0x prefix, the way the walk's error messages print offsets.
std::string hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
  return buf;
}
// Expected text for a record that cannot be read: its offset inside the chunk plus the absolute
// file offset, kFileHeaderSize + chunk * kChunkSize + offset; for chunk 5 and offset o that is
// kFileHeaderSize + 5 * kChunkSize + o.
std::string unreadable(uint64_t offset, uint64_t chunk = 0) {
  return "Failed to read the record at offset " + hex(offset) + " of chunk " + std::to_string(chunk) +
         " (file offset " + hex(kFileHeaderSize + chunk * kChunkSize + offset) + ")";
}
// The record walk's error for 0x47 bytes where a record header should start.
const std::string kGarbageSignature = deserialize("BadRecordSignature{found=47474747}");
// Reason used both by the walk's gate and by render_record when the chunk's remaining budgets are
// below one record's limits.
const std::string kBudgetSpent = "earlier records of the chunk spent its render budget";

// A record body of one empty Event element, names from the chunk's string table.
std::vector<uint8_t> event_body(ChunkBuilder& chunk) {
  // Element names go through the chunk's string table, so this body depends on chunk data outside
  // the record.
  BinXml x(chunk);
  x.fragment_header().open("Event").close_empty().eof();
  return x.bytes();
}

// The same with the name inline, for chunks cut off before their string table.
std::vector<uint8_t> inline_body(ChunkBuilder& chunk) {
  // Built for the offset where the next record's BinXML will start, the value next_binxml_offset
  // gives.
  BinXml x(chunk, chunk.next_binxml_offset());
  x.fragment_header().open_inline_name("Event").close_empty().eof();
  return x.bytes();
}

// inline_body padded behind the end token to `length` bytes.
std::vector<uint8_t> padded_body(ChunkBuilder& chunk, size_t length) {
  std::vector<uint8_t> body = inline_body(chunk);
  // The 0x41 fill lands after the end-of-fragment token, so the record grows to `length` without
  // changing what it renders.
  body.resize(length, 0x41);
  return body;
}


// ---- step_after_unreadable_header: a failed record or the silent end of the walk ----

const char* step_name(UnreadableHeaderStep step) {
  // Text names let a mismatch in EXPECT_STREQ print readable steps.
  switch (step) {
    case UnreadableHeaderStep::ReportAndResume: return "report and resume";
    case UnreadableHeaderStep::ReportAndEnd: return "report and end";
    case UnreadableHeaderStep::EndSilently: return "end silently";
  }
  // Not reached for the three enumerators; it keeps every path returning.
  return "?";
}

TEST(StepAfterUnreadableHeader, TellsAFailedRecordFromTheSilentEndOfTheWalk) {
  using Step = UnreadableHeaderStep;
  // A chunk with one record, then `bytes` where the next header is read; the data ends right
  // behind them when `cut` (a chunk cut off by the end of the file), the used area goes on.
  auto after_one_record = [](std::vector<uint8_t> bytes, bool cut) {
    // Each case builds its own chunk and hands back, through the reference, the offset where the
    // unreadable header starts.
    return [bytes, cut](uint64_t& offset) {
      ChunkBuilder c = event_chunk();
      c.add_record(1, kTime, inline_body(c));
      offset = c.add_raw_record_bytes(bytes);
      // Last id 99 and free space at the chunk's end keep the walk going past record 1, so only
      // the bytes at `offset` decide the step.
      c.last_record_id = 99;
      c.free_space_offset = 65536;
      // Cutting the data right behind the bytes acts like a chunk cut off by the end of the file.
      if (cut) c.truncate_to = c.next_record_offset();
      return c.build();
    };
  };
  // A full chunk whose last 10 bytes are a header cut off by the chunk's end; 8 of them are heap.
  auto cut_by_a_full_chunk = [](uint64_t& offset) {
    // Built 8 bytes short, so the 8 heap bytes fill it out to a full 65536.
    ChunkBuilder c(65536 - 8);
    c.heap_bytes(std::vector<uint8_t>(8, 0x47));
    c.add_record(1, kTime, padded_body(c, 64));
    // Record 2's 28 bytes of overhead plus this body end 10 bytes before the chunk's end; 2 raw
    // bytes and 8 heap bytes remain, fewer than the 24 a header needs, hence need=24 have=10.
    c.add_record(2, kTime, padded_body(c, 65536 - 10 - c.next_record_offset() - 28));
    offset = c.add_raw_record_bytes(std::vector<uint8_t>(2, 0x47));
    c.last_record_id = 99;
    c.free_space_offset = 65536;
    return c.build();
  };
  const std::vector<uint8_t> garbage(40, 0x47), zeros(40, 0);
  // 28 bytes whose signature reads 2a000000: not all zero, so they are not taken as an empty slot.
  const std::vector<uint8_t> half_zero_signature = {0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>(uint64_t& offset)> build;  // chunk bytes; sets the header's offset
    std::string error;                                            // part of the header's error chain
    // Whether resynchronisation found a later valid header; in every case here where it did, the
    // step is to report and resume.
    bool next_header_found;
    Step expected;
  };
  // The pairs show the rule: zero bytes with nothing behind them end silently, as does a header
  // cut by a full chunk's end or a cut-off chunk's all-zero tail; garbage, bad sizes, capped
  // times, bounds failures and a cut chunk's data ending exactly at the header are reported.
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
    // Only the header is read; each case must make this read fail.
    auto header = read_record_header(ByteCursor(chunk.data(), chunk.size(), offset), /*check_size_copy=*/false);
    ASSERT_FALSE(header.ok());
    const EvtxError& error = header.error();
    // The chain must contain the case's fragment, so each header is shown to fail for the intended
    // reason before its step is judged.
    EXPECT_NE(error_chain(error).find(c.error), std::string::npos) << error_chain(error);
    EXPECT_STREQ(step_name(step_after_unreadable_header(chunk.context(), offset, error, c.next_header_found)),
                 step_name(c.expected));
  }
}

// ---- next_record: the walk table ----

struct WalkCase {
  // The build lambda makes the chunk; expected runs afterwards, so it can read offsets that build
  // recorded.
  const char* name;
  std::function<std::vector<uint8_t>()> build;
  std::function<std::vector<std::string>()> expected;
};

// Offsets of records are only known while building, so cases fill them in as they go.
TEST(NextRecord, WalksChunksAsTabled) {
  // Set by each case's build lambda and read by its expected lambda; the loop builds the chunk
  // before calling expected, so they always hold the current case's values.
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
         // Free space at the first record offset leaves the used area empty: no records and no
         // error.
         c.free_space_offset = kFirstRecordOffset;
         return c.build();
       },
       [] { return std::vector<std::string>{}; }},
      {"ends at the header's last identifier although records follow",
       [&] {
         ChunkBuilder c = event_chunk();
         for (uint64_t id = 1; id <= 3; ++id) c.add_record(id, kTime, event_body(c));
         // The walk stops after id 2 because the header's last id is 2, though record 3 is in the
         // data.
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
         // 200 zero bytes behind the last record stay inside the used area; last id 99 keeps the
         // id check from ending the walk, so the zeros end it.
         c.free_space_offset = static_cast<uint32_t>(c.next_record_offset() + 200);
         return c.build();
       },
       [] { return std::vector<std::string>{"raw #1", "raw #2"}; }},
      {"garbage signature, then a valid record",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, event_body(c));
         // 40 bytes of 0x47 give one error at o1, then resynchronisation finds record 2.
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
         // Only 8 garbage bytes; the scan then passes three headers that fail the id range or the
         // size copy and resumes at record 2.
         o1 = c.add_raw_record_bytes(std::vector<uint8_t>(8, 0x47));
         c.add_raw_record_bytes(hand_record(40, 50, kTime, 12, 40));  // id above the range
         c.add_raw_record_bytes(hand_record(40, 2, kTime, 12, 44));   // size copy differs
         c.add_raw_record_bytes(hand_record(40, 0, kTime, 12, 40));   // id below the range
         c.add_record(2, kTime, event_body(c));
         c.add_record(3, kTime, event_body(c));
         // An explicit range of 1..3 puts ids 0 and 50 outside it.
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
         // Free space one byte short of record 2's end, so record 2 as a candidate overruns the
         // used area and is rejected.
         c.free_space_offset = static_cast<uint32_t>(c.next_record_offset() - 1);
         return c.build();
       },
       [&] {
         return std::vector<std::string>{"raw #1", "error: " + unreadable(o1) + " <- " + kGarbageSignature};
       }},
      {"size 27 is too small; the walk resynchronises",
       [&] {
         ChunkBuilder c = event_chunk();
         // The first record itself is damaged: size 27 is one below the 28-byte minimum; first id
         // 1 keeps record 2 in range for resynchronisation.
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
         // One below the cap still parses; the record at the cap fails and the walk continues to
         // record 3.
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
         // An empty body makes a 28-byte record: the header reads, so the failure carries the
         // record's number instead of an unreadable offset.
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
         // A fragment header and then 0x42, not a valid token; its offset is the body start o1
         // plus the 4 fragment header bytes.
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
         // Same layout as cut_by_a_full_chunk: kMinRecordSize of overhead leaves exactly 10 bytes,
         // 2 raw and 8 heap, too few for a header at the chunk's real end.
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
         // Cut right behind 10 nonzero bytes, so the short header is reported with have=10.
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
         // The same cut over 10 zero bytes counts as unwritten space, and the walk ends without an
         // error.
         c.truncate_to = c.next_record_offset();
         return c.build();
       },
       [] { return std::vector<std::string>{"raw #1"}; }},
      {"free space offset beyond a short chunk's data",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, inline_body(c));
         // The data ends exactly where a header would start while free space claims the whole
         // chunk, so the walk reports have=0.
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
         // Drops exactly record 2's 4-byte size copy; its BinXML is intact, so the record is still
         // read.
         c.truncate_to = c.next_record_offset() - 4;
         return c.build();
       },
       [] { return std::vector<std::string>{"raw #1", "raw #2"}; }},
      {"BinXML running past a short chunk's data",
       [&] {
         ChunkBuilder c = event_chunk();
         c.add_record(1, kTime, inline_body(c));
         o1 = c.add_record(2, kTime, inline_body(c));
         // One byte more is cut, reaching into record 2's BinXML, so the record fails with an
         // out-of-bounds slice.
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
         // A size-27 header with id 2 between good records 1 and 3; it is reported at its offset
         // and the walk continues.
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
  // Chunk index 5 goes into the context, and the error must carry it in both the chunk number and
  // the file offset.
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
  // The end is sticky: three more calls all return RecordsEnd.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::holds_alternative<RecordsEnd>(next_record(chunk.iterator())));
}

TEST(NextRecord, KeepsTheRecordsTimeAndPlace) {
  ChunkBuilder c = event_chunk();
  c.add_record(1, kTime, event_body(c));
  // In FILETIME units this is one 100 ns tick before the Unix epoch; the expected split is 0
  // seconds and -100 nanoseconds, so a negative part below one second stays in the nanoseconds.
  uint64_t second = c.add_record(2, 116'444'735'999'999'999ULL, event_body(c));
  PreparedTestChunk chunk(c.build());
  // Record 1 is consumed first; only record 2's fields are checked.
  ASSERT_TRUE(std::holds_alternative<RawRecord>(next_record(chunk.iterator())));
  NextRecord next = next_record(chunk.iterator());
  ASSERT_TRUE(std::holds_alternative<RawRecord>(next));
  const RawRecord& raw = std::get<RawRecord>(next);
  EXPECT_EQ(raw.record_id, 2u);
  EXPECT_EQ(raw.seconds, 0);
  EXPECT_EQ(raw.nanoseconds, -100);
  // The BinXML starts behind the 24-byte record header.
  EXPECT_EQ(raw.data_offset, second + 24);
  EXPECT_EQ(raw.data_length, event_body(c).size());
  // The raw record points back at the chunk context it came from.
  EXPECT_EQ(raw.chunk, &chunk.context());
  EXPECT_FALSE(raw.is_template_instance());
}

TEST(NextRecord, AFragmentWithoutElementsGetsAnEmptyEventRoot) {
  ChunkBuilder c = event_chunk();
  BinXml x(c);
  // Fragment header and end of fragment with no element between them.
  x.fragment_header().eof();
  c.add_record(1, kTime, x.bytes());
  PreparedTestChunk chunk(c.build());
  NextRecord next = next_record(chunk.iterator());
  ASSERT_TRUE(std::holds_alternative<RawRecord>(next)) << error_chain(std::get<EvtxError>(next));
  const IrTree& tree = std::get<IrTree>(std::get<RawRecord>(next).body);
  // The walk supplies a single Event root without attributes, children or flags, so rendering
  // still has a root to write.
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
  // The gate needs at least one record's output limit and node budget left in the chunk; one unit
  // below either fails every record.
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
    // Budgets are set before the walk, so both records meet the same gate.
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
  // 14 bytes, the length of {"Event":null}.
  const uint64_t text_length = std::string(R"({"Event":null})").size();
  // As if 48 MiB minus this record's text had been produced already.
  chunk.context().remaining_output = kRecordOutputLimit + text_length;

  // Rendering record 1 charges its 14 bytes to the chunk.
  EXPECT_EQ(describe(render_record(std::get<RawRecord>(next_record(chunk.iterator())))),
            R"(#1 {"Event":null})");
  // Exactly kRecordOutputLimit is left, which still passes the gate.
  EXPECT_EQ(chunk.context().remaining_output, kRecordOutputLimit);  // exactly 48 MiB produced
  EXPECT_EQ(describe(render_record(std::get<RawRecord>(next_record(chunk.iterator())))),
            R"(#2 {"Event":null})");
  EXPECT_EQ(chunk.context().remaining_output, kRecordOutputLimit - text_length);
  // Record 2 pushed the remainder below kRecordOutputLimit, so the walk fails record 3 before it
  // is rendered.
  NextRecord third = next_record(chunk.iterator());
  ASSERT_TRUE(std::holds_alternative<EvtxError>(third));
  EXPECT_EQ(error_chain(std::get<EvtxError>(third)), failed(3) + " <- " + model(kBudgetSpent));
}

}  // namespace
}  // namespace quillmoor::testing

// The chunk record loop and the record stream: chunk failures in their place, the arena pool,
// and the parallel road giving exactly the records of the sequential road.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillmoor/evtx_parser.h"
#include "quillmoor/record_stream.h"
#include "reader/chunk_records.h"
#include "reader/limits.h"
#include "reader/utils/arena_pool.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/document_text.h"
#include "tests/support/error_text.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/file_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// Written time shared by every record chunk_of builds; the rendered text compared here shows only
// the id and the event, never the time.
const uint64_t kTime = filetime_of(2020, 2, 29, 23, 59, 59, 1234567);
// Error for a chunk without valid magic; both tests that use it put the broken chunk at file index
// 1, hence "chunk number 1".
const std::string kBadMagicChunk =
    "error: Failed to parse chunk number 1 [InvalidChunkHeader{BadChunkMagic{found=456c6643686e5800}}]";

// Expected JSON for the one-element event chunk_of writes, e.g. {"Event":{"EventRecordID":7}} for
// id 7.
std::string event_json(uint64_t id) { return R"({"Event":{"EventRecordID":)" + std::to_string(id) + "}}"; }

// A chunk of `count` records from `first_id`: plain token streams and template instances in
// turn; `damaged` puts garbage between the first two records.
std::vector<uint8_t> chunk_of(uint64_t first_id, int count, bool damaged = false) {
  ChunkBuilder c = event_chunk();
  // Template body with one UInt64 substitution in slot 0, so instances differ only by their record
  // id.
  BinXml body(c, 0, /*template_body=*/true);
  body.fragment_header().open("Event").close_start().open("EventRecordID").close_start()
      .substitution(0, vt::UInt64).end().end().eof();
  const uint32_t definition = c.add_template({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, body.bytes());
  for (int i = 0; i < count; ++i) {
    const uint64_t id = first_id + static_cast<uint64_t>(i);
    BinXml x(c);
    // Even positions use the template and odd ones plain tokens, so any chunk of two or more
    // records goes through both render roads while expected_records needs only one text per id.
    if (i % 2 == 0) {
      x.fragment_header().template_instance(definition, {Sub::u64(id)}).eof();
    } else {
      x.fragment_header().open("Event").close_start().open("EventRecordID").close_start().value_u64(id).end().end().eof();
    }
    c.add_record(id, kTime, x.bytes());
    // 32 bytes of 0x47 right behind record first_id; the walk reports them as one failed record
    // between the first and second records.
    if (damaged && i == 0) c.add_raw_record_bytes(std::vector<uint8_t>(32, 0x47));
  }
  return c.build();
}

std::vector<std::string> expected_records(uint64_t first_id, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const uint64_t id = first_id + static_cast<uint64_t>(i);
    // Same "#id json" shape that describe gives a good record.
    out.push_back("#" + std::to_string(id) + " " + event_json(id));
  }
  return out;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

TEST(RecordStream, DeliversADamagedChunkInItsPlace) {
  FileBuilder file;
  file.add_chunk(chunk_of(1, 2));
  ChunkBuilder broken = event_chunk();
  broken.valid_magic = false;
  file.add_chunk(broken.build());
  file.add_chunk(chunk_of(3, 2));
  const std::string path = file.write_temp("damaged.evtx");

  // Expected order: chunk 0's records, the broken chunk's single error in its place, then chunk
  // 2's records.
  std::vector<std::string> expected = expected_records(1, 2);
  expected.push_back(kBadMagicChunk);
  append(expected, expected_records(3, 2));
  // Every worker count must give the identical sequence, so parallel runs may neither move the
  // failure nor reorder chunks.
  for (uint64_t workers : {1, 2, 4}) EXPECT_EQ(stream_file(path, workers), expected) << workers << " workers";
}

TEST(RecordStream, EndsAtOnceWithoutChunks) {
  struct Case {
    const char* name;
    FileBuilder file;
    std::vector<std::string> expected;
  };
  FileBuilder one_chunk;
  one_chunk.add_chunk(chunk_of(1, 2));
  FileBuilder header_only;
  FileBuilder zero_chunks;
  // Two chunks of zero bytes; like a header-only file they give no records and no error.
  zero_chunks.add_zero_chunk().add_zero_chunk();
  const Case cases[] = {
      {"control: one chunk", one_chunk, expected_records(1, 2)},
      {"header only", header_only, {}},
      {"all chunks zero", zero_chunks, {}},
  };
  for (const Case& c : cases) {
    const std::string path = c.file.write_temp("empty.evtx");
    // One worker and three workers must both end at once.
    for (uint64_t workers : {1, 3}) EXPECT_EQ(stream_file(path, workers), c.expected) << c.name;
  }
}

// Ring order, a damaged chunk, a zero chunk and a damaged record, walked on both roads.
TEST(RecordStream, ParallelRoadGivesTheSequentialRecords) {
  FileBuilder file;
  file.add_chunk(chunk_of(1000, 5));          // 0: newer than the oldest chunk
  ChunkBuilder broken = event_chunk();
  broken.valid_magic = false;
  file.add_chunk(broken.build());             // 1: damaged
  file.add_zero_chunk();                      // 2: never written
  for (uint64_t k = 0; k < 9; ++k) {          // 3..11: the oldest records first
    file.add_chunk(chunk_of(10 + 10 * k, 7, /*damaged=*/k == 4));
  }
  const std::string path = file.write_temp("ring.evtx");

  // The one-worker stream is the reference that the parallel runs are compared with.
  const std::vector<std::string> sequential = stream_file(path, 1);
  // Expected order starts at chunk 3, whose ids 10..16 are the lowest, runs through chunk 11 (ids
  // 90..96), wraps to chunk 0 (ids 1000..1004), then reports broken chunk 1; zero chunk 2 adds
  // nothing.
  std::vector<std::string> expected;
  for (uint64_t k = 0; k < 9; ++k) {
    std::vector<std::string> records = expected_records(10 + 10 * k, 7);
    // k == 4 is file chunk 3 + 4 = 7; its garbage follows its first record, so the error sits at
    // index 1 of that chunk's list.
    if (k == 4) records.insert(records.begin() + 1, "damaged");
    append(expected, records);
  }
  append(expected, expected_records(1000, 5));
  expected.push_back(kBadMagicChunk);
  ASSERT_EQ(sequential.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Only the message prefix and the chunk index are checked, since the garbage's offset is not
    // computed here.
    if (expected[i] == "damaged") {
      EXPECT_EQ(sequential[i].rfind("error: Failed to read the record at offset ", 0), 0u) << sequential[i];
      EXPECT_NE(sequential[i].find(" of chunk 7 "), std::string::npos) << sequential[i];
    } else {
      EXPECT_EQ(sequential[i], expected[i]) << i;
    }
  }
  for (uint64_t workers : {2, 3, 4, 8}) EXPECT_EQ(stream_file(path, workers), sequential) << workers << " workers";
}

TEST(RecordStream, ReusesOneArenaOnTheSequentialRoad) {
  FileBuilder file;
  for (uint64_t k = 0; k < 3; ++k) file.add_chunk(chunk_of(1 + 10 * k, 4));
  const std::string path = file.write_temp("three.evtx");
  auto opened = open_evtx_parser(path);
  ASSERT_TRUE(opened.ok()) << error_chain(opened.error());
  // No workers setting is passed, so the stream must run on one worker.
  RecordStream stream(opened->cursor);
  EXPECT_EQ(stream.worker_count(), 1u);
  uint64_t records = 0;
  while (auto record = stream.next_rendered_record()) {
    EXPECT_TRUE(record->ok()) << describe(*record);
    ++records;
    // While records flow, the pool holds a single arena that is reused for all three chunks
    // instead of growing per chunk.
    EXPECT_EQ(stream.pool().size(), 1u);
  }
  EXPECT_EQ(records, 12u);
  EXPECT_EQ(stream.pool().size(), 1u);
  // Once exhausted, further calls keep returning nothing.
  EXPECT_FALSE(stream.next_rendered_record().has_value());
}

TEST(RecordStream, ParallelRoadReturnsItsArenasToThePool) {
  FileBuilder file;
  for (uint64_t k = 0; k < 12; ++k) file.add_chunk(chunk_of(1 + 10 * k, 3));
  const std::string path = file.write_temp("twelve.evtx");
  // 12 chunks of 3 records give 36 records, enough for two workers to overlap.
  auto opened = open_evtx_parser(path, settings_with_workers(2));
  ASSERT_TRUE(opened.ok());
  RecordStream stream(opened->cursor);
  EXPECT_EQ(stream.worker_count(), 2u);
  uint64_t records = 0;
  while (stream.next_rendered_record()) ++records;
  EXPECT_EQ(records, 36u);
  // At most twice the workers' chunks were ever in flight, each with its own arena.
  EXPECT_GE(stream.pool().size(), 1u);
  EXPECT_LE(stream.pool().size(), 4u);
}

TEST(RecordStream, StopsItsWorkersWhenDroppedEarly) {
  FileBuilder file;
  for (uint64_t k = 0; k < 20; ++k) file.add_chunk(chunk_of(1 + 10 * k, 5));
  const std::string path = file.write_temp("early.evtx");
  for (uint64_t workers : {2, 4}) {
    auto opened = open_evtx_parser(path, settings_with_workers(workers));
    ASSERT_TRUE(opened.ok());
    // The stream is dropped after three records with chunks still pending; this passes only if
    // destruction stops the workers without hanging or crashing.
    RecordStream stream(opened->cursor);
    for (int i = 0; i < 3; ++i) {
      auto record = stream.next_rendered_record();
      ASSERT_TRUE(record.has_value());
      // Even with several workers, the first records arrive in file order: ids 1, 2 and 3 of chunk
      // 0.
      EXPECT_EQ(describe(*record), "#" + std::to_string(i + 1) + " " + event_json(i + 1));
    }
  }  // the stream goes with chunks still in flight
}

TEST(RecordStream, CountsWorkersAsTheSettingsSay) {
  FileBuilder file;
  file.add_chunk(chunk_of(1, 1));
  const std::string path = file.write_temp("one.evtx");
  struct Case {
    uint64_t setting, used;
  };
  // A setting of 0 falls back to one worker; other settings are used as given.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{3, 3}}) {
    auto opened = open_evtx_parser(path, settings_with_workers(c.setting));
    ASSERT_TRUE(opened.ok());
    RecordStream stream(opened->cursor);
    EXPECT_EQ(stream.worker_count(), c.used) << c.setting;
  }
}

// ---- parse_chunk_records ----

TEST(ParseChunkRecords, AFailedChunkIsOneFailedRecordAndLeavesTheArena) {
  BumpArena arena(64 * 1024);
  // 100 bytes already in use, so any reset by parse_chunk_records would show as a change.
  arena.allocate(100);
  const size_t in_use = arena.bytes_in_use();
  const size_t blocks = arena.block_count();
  ChunkError cause{ChunkError::IncompleteChunk{}, std::nullopt};
  // The failure is for chunk 7, which the message below repeats.
  ChunkFailure failure{7, EvtxError::ChunkFailed{7, std::make_unique<ChunkError>(std::move(cause))}};
  ChunkRecords records = parse_chunk_records(std::make_shared<ParserSettings>(), ParserCaches::create(),
                                             std::move(failure), std::move(arena));
  ASSERT_EQ(records.results.size(), 1u);
  EXPECT_EQ(describe(records.results[0]), "error: Failed to parse chunk number 7 [IncompleteChunk]");
  // On the failure path the arena comes back as given, neither reset nor grown.
  EXPECT_EQ(records.arena.bytes_in_use(), in_use);
  EXPECT_EQ(records.arena.block_count(), blocks);
}

TEST(ParseChunkRecords, WalksAndRendersEveryRecordOfAChunk) {
  struct Case {
    const char* name;
    std::vector<uint8_t> chunk;
    std::vector<std::string> expected;
  };
  ChunkBuilder no_records = event_chunk();
  no_records.add_record(1, kTime, BinXml(no_records).open("Event").close_empty().eof().bytes());
  // A free space offset at the first record's offset marks the used area empty, so the built
  // record is never read.
  no_records.free_space_offset = kFirstRecordOffset;
  const Case cases[] = {
      {"control: five records", chunk_of(1, 5), expected_records(1, 5)},
      {"free space offset 512", no_records.build(), {}},
  };
  for (const Case& c : cases) {
    BumpArena arena(64 * 1024);
    arena.allocate(100);  // left from an earlier chunk: the walk resets the arena first
    ChunkRecords records = parse_chunk_records(std::make_shared<ParserSettings>(), ParserCaches::create(),
                                               load_chunk(c.chunk, 2), std::move(arena));
    std::vector<std::string> got;
    for (const RenderedRecord& r : records.results) got.push_back(describe(r));
    EXPECT_EQ(got, c.expected) << c.name;
    if (c.expected.empty()) {
      // With no records the results vector never allocated, and the reset arena holds nothing.
      EXPECT_EQ(records.results.capacity(), 0u) << c.name;
      EXPECT_EQ(records.arena.bytes_in_use(), 0u) << c.name;
    }
    // Rendered or not, the arena stays at its single initial block.
    EXPECT_EQ(records.arena.block_count(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace quillmoor::testing

// The work and memory meters of one open: the meter's edge, the records that find an
// allowance spent, and the small forms of the logs that once cost far more than their budget,
// each counted against its bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quillmoor/evtx_record.h"
#include "quillmoor/record_stream.h"
#include "reader/limits.h"
#include "reader/utils/open_meters.h"
#include "tests/support/error_text.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/hostile_logs.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

TEST(WorkMeter, TakesTheAllowanceExactlyAndRefusesOneUnitMore) {
  OpenMeters open(1000);  // 2,000 units
  ASSERT_EQ(open.work_allowance, 1000 * kWorkPerBudgetByte);
  WorkMeter meter(&open);
  EXPECT_TRUE(meter.charge(open.work_allowance - 1));
  EXPECT_TRUE(meter.charge(1));
  EXPECT_FALSE(meter.spent());
  EXPECT_FALSE(meter.charge(1));
  EXPECT_TRUE(meter.spent());
  EXPECT_TRUE(open.work_spent.load());
  EXPECT_FALSE(meter.charge(0)) << "a spent meter stays spent";
  meter.give_back();
  EXPECT_EQ(open.work_used.load(), open.work_allowance + 1);
}

TEST(WorkMeter, ChunksShareTheAllowanceAndGiveBackWhatTheyDidNotUse) {
  OpenMeters open(kWorkLease);  // two leases
  {
    WorkMeter first(&open);
    EXPECT_TRUE(first.charge(10));
    // A lease is drawn: the open keeps the rest for the other chunks.
    EXPECT_EQ(open.work_left.load(), open.work_allowance - 10 - kWorkLease);
  }
  EXPECT_EQ(open.work_left.load(), open.work_allowance - 10) << "the unused lease came back";
  WorkMeter a(&open);
  WorkMeter b(&open);
  EXPECT_TRUE(a.charge(open.work_allowance - 20));
  // The first meter drew all that was left: the second finds nothing.
  EXPECT_EQ(open.work_left.load(), 0u);
  EXPECT_FALSE(b.charge(1));
  EXPECT_TRUE(a.charge(10)) << "a meter whose lease still covers it goes on";
  EXPECT_FALSE(a.charge(1));
  a.give_back();
  b.give_back();
  EXPECT_EQ(open.work_used.load(), open.work_allowance + 2);
}

TEST(OpenMeters, MemoryIsSpentOnlyPastTheAllowance) {
  OpenMeters open(1000);
  open.hold_memory(open.memory_allowance);
  EXPECT_FALSE(open.memory_spent());
  open.hold_memory(1);
  EXPECT_TRUE(open.memory_spent());
  open.release_memory(1);
  EXPECT_FALSE(open.memory_spent());
  EXPECT_EQ(open.memory_peak.load(), open.memory_allowance + 1);
}

struct StreamResult {
  std::vector<std::string> errors;  // error_chain of each failed record, "" for a good one
  MeterReading meters;
  uint64_t cached_bytes = 0;
};

// Streams the file; `work` replaces the open's work allowance when given.
StreamResult stream_with(const std::string& path, uint64_t workers, std::optional<uint64_t> work = std::nullopt) {
  StreamResult out;
  OpenedEvtx opened = open_or_fail(path, settings_with_workers(workers));
  if (!opened.parser) return out;
  ParserCaches& caches = *opened.parser->caches();
  if (work) caches.meters->work_left.store(*work);
  {
    RecordStream stream(opened.cursor);
    while (std::optional<RenderedRecord> record = stream.next_rendered_record()) {
      out.errors.push_back(record->ok() ? std::string() : error_chain(record->error()));
    }
  }
  out.meters = caches.meter_reading();
  out.cached_bytes = caches.cached_bytes.load();
  return out;
}

TEST(OpenMeters, RecordPastTheWorkAllowanceFailsWithItsText) {
  // Two good records: measured with the whole allowance, then given exactly that or one less.
  const std::string good = write_chunk_file(arena_beside_documents_chunks(2, 4, 0));
  const StreamResult whole = stream_with(good, 1);
  ASSERT_EQ(whole.errors.size(), 4u);
  const uint64_t used = whole.meters.work_used;
  ASSERT_GT(used, 0u);
  // Every other record (the failing trees of no leaves) fails for its token; the good ones pass.
  for (size_t i = 0; i < whole.errors.size(); i += 2) EXPECT_EQ(whole.errors[i], "") << i;

  const StreamResult at_limit = stream_with(good, 1, used);
  EXPECT_EQ(at_limit.errors, whole.errors) << "the allowance covers exactly the work";
  EXPECT_EQ(at_limit.meters.work_used, used);

  const StreamResult one_over = stream_with(good, 1, used - 1);
  ASSERT_EQ(one_over.errors.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(one_over.errors[i], whole.errors[i]) << i;
  EXPECT_EQ(one_over.errors[3],
            "Failed to parse record number 4 <- Failed to create record model, reason: the file's work allowance is "
            "spent");
}

TEST(OpenMeters, RecordsAfterTheAllowanceIsSpentFailAtTheGate) {
  const std::string path = write_chunk_file(failing_tree_chunks(3, 4, 100));
  for (uint64_t workers : {1, 3}) {
    const StreamResult result = stream_with(path, workers, 1);
    ASSERT_EQ(result.errors.size(), 12u) << workers;
    for (const std::string& error : result.errors) {
      EXPECT_NE(error.find("the file's work allowance is spent"), std::string::npos) << error;
    }
  }
}

// What a hostile log's open may count: the allowance plus what records already started may
// charge after it runs out (one record per worker).
uint64_t work_bound(uint64_t file_size) { return (kWorkPerBudgetByte + 1) * file_output_budget(file_size); }
uint64_t memory_bound(uint64_t file_size) {
  return file_output_budget(file_size) + file_output_budget(file_size) / 5 + (64ULL << 20);
}

struct Pattern {
  const char* name;
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t least_work;    // the work the pattern does that must be charged
  uint64_t least_memory;  // the memory it holds at once that must be counted
};

TEST(OpenMeters, HostilePatternsAreChargedAndStayWithinTheirBound) {
  constexpr int kTemplates = 4;
  constexpr uint16_t kClaimed = 0x0800;
  // Each definition's body: fragment header (4), root with its attribute list (15), an
  // attribute of 5 bytes for each laid-over entry, close and end of fragment (2).
  constexpr uint64_t kOverlongBody = 4 + 15 + 5 * (kCommonStringOffsets - 1) + 2;
  const std::vector<Pattern> patterns = {
      // Each definition's body read, then hashed and scanned, once per chunk; and each of its
      // names ("E" and the laid-over entries, one unit each however far their counts claim)
      // found, then hashed with its length: 8 + 2 × 2 bytes.
      {"overlong name counts", overlong_name_count_chunks(2, kTemplates, kClaimed),
       2ULL * kTemplates * (3 * kOverlongBody + kCommonStringOffsets * (sizeof(uint64_t) + 2 * 2)), 0},
      // Each template's elements walked by the compile, once per chunk.
      {"deep placeholder", deep_template_chunks(2, 4, 200, 400), 2ULL * 4 * (200 + 400) * kWorkPerNode, 0},
      // The bytes of each failing record's tree.
      {"failing trees", failing_tree_chunks(3, 4, 1000), 3ULL * 4 * 1000 * 10, 0},
      // Instances that build the chunk's nodes for records that then fail.
      {"failing instances", node_dense_chunks(2), 2ULL * kRecordNodeBudget * kWorkPerNode, 0},
      // Two documents of 800 KB held while the chunk's records are made.
      {"arena beside documents", arena_beside_documents_chunks(2, 400, 1500), 2ULL * 1500 * kWorkPerNode,
       2ULL * 400 * 2000},
      // Templates compiled and cached, one per record.
      {"template caches", cache_filling_chunks(2, 6, 100), 0, 12ULL * kCompiledEntryBytes},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    const std::string path = write_chunk_file(p.chunks);
    const uint64_t file_size = kFileHeaderSize + p.chunks.size() * kChunkSize;
    for (uint64_t workers : {1, 3}) {
      const StreamResult result = stream_with(path, workers);
      ASSERT_FALSE(result.errors.empty());
      EXPECT_GE(result.meters.work_used, p.least_work) << workers;
      EXPECT_GE(result.meters.memory_peak, p.least_memory) << workers;
      EXPECT_LE(result.meters.work_used, work_bound(file_size)) << workers;
      EXPECT_LE(result.meters.memory_peak, memory_bound(file_size)) << workers;
    }
  }
}

TEST(OpenMeters, TemplateCachesAreHeldAndRecordsFailPastTheMemoryAllowance) {
  const std::string path = write_chunk_file(cache_filling_chunks(2, 6, 100));
  const StreamResult result = stream_with(path, 1);
  ASSERT_EQ(result.errors.size(), 12u);
  EXPECT_GT(result.cached_bytes, 0u);
  EXPECT_GE(result.meters.memory_peak, result.cached_bytes);

  // With the whole memory allowance held, the stream's first arena passes it: every record
  // fails, and none leaves an entry in the caches.
  OpenedEvtx opened = open_or_fail(path);
  ASSERT_TRUE(opened.parser);
  ParserCaches& caches = *opened.parser->caches();
  caches.meters->hold_memory(caches.meters->memory_allowance);
  uint64_t records = 0;
  {
    RecordStream stream(opened.cursor);
    while (std::optional<RenderedRecord> record = stream.next_rendered_record()) {
      ++records;
      ASSERT_FALSE(record->ok());
      EXPECT_EQ(error_chain(record->error()), "Failed to parse record number " + std::to_string(records) +
                                                  " <- Failed to create record model, reason: the file's memory "
                                                  "allowance is spent");
    }
  }
  EXPECT_EQ(records, 12u);
  EXPECT_EQ(caches.cached_bytes.load(), 0u);
}

TEST(OpenMeters, AllowancesAreTwiceAndOnceTheFileBudget) {
  struct Case {
    uint64_t file_size;
    uint64_t work;    // 2 × B, B = 16 × S + 64 MiB
    uint64_t memory;  // B
  };
  const Case cases[] = {
      {1ULL << 20, 167'772'160, 83'886'080},          // S = 1 MiB: B = 80 MiB
      {4096 + 65536, 136'445'952, 68'222'976},        // one chunk: B = 68,222,976
      {100ULL << 20, 3'489'660'928, 1'744'830'464},  // S = 100 MiB: B = 1,664 MiB
  };
  for (const Case& c : cases) {
    const MeterReading reading = ParserCaches::create(c.file_size)->meter_reading();
    EXPECT_EQ(reading.work_allowance, c.work) << c.file_size;
    EXPECT_EQ(reading.memory_allowance, c.memory) << c.file_size;
  }
}

TEST(OpenMeters, ReplyMemoryIsRefusedPastTheAllowance) {
  // S = 1 MiB: the memory allowance is B = 83,886,080 bytes.
  std::shared_ptr<ParserCaches> caches = ParserCaches::create(1ULL << 20);
  caches->meters->hold_memory(83'886'000);
  EXPECT_TRUE(caches->hold_reply_memory(80)) << "up to the allowance's last byte";
  EXPECT_FALSE(caches->hold_reply_memory(1));
  EXPECT_EQ(caches->meters->memory_held.load(), 83'886'080u) << "a refused row holds nothing";
  caches->release_reply_memory(30);
  EXPECT_FALSE(caches->hold_reply_memory(31));
  EXPECT_TRUE(caches->hold_reply_memory(30));
  EXPECT_EQ(caches->meters->memory_held.load(), 83'886'080u);
}

TEST(OpenMeters, AKeptDocumentIsGivenBackWhenItIsHandedOut) {
  // Four records of one template, each {"Event":"<2,000 × x>"}: three nodes of 16 bytes (the
  // object, the key, the string) and 2,005 string bytes ("Event" and the text), 2,053 bytes
  // held while the document waits in its chunk.
  const std::string path = write_chunk_file(long_string_chunks(4, 1));
  OpenedEvtx opened = open_or_fail(path);
  ASSERT_TRUE(opened.parser);
  ParserCaches& caches = *opened.parser->caches();
  std::vector<uint64_t> held;
  {
    RecordStream stream(opened.cursor);
    while (std::optional<RenderedRecord> record = stream.next_rendered_record()) {
      ASSERT_TRUE(record->ok()) << error_chain(record->error());
      held.push_back(caches.meters->memory_held.load());
    }
  }
  ASSERT_EQ(held.size(), 4u);
  for (size_t i = 1; i < held.size(); ++i) EXPECT_EQ(held[i - 1] - held[i], 2'053u) << i;
  EXPECT_EQ(caches.meters->memory_held.load(), caches.cached_bytes.load())
      << "the stream gave back its arenas; the file-wide template caches stay with the open";
}

}  // namespace
}  // namespace quillmoor::testing

// An open whose log spends its work allowance: the records past it are counted as failed, in
// the summary and in the failed-records line, while the rows already made stay.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "quillmoor/limits.h"
#include "reader/limits.h"
#include "src/app/open_log.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/hostile_logs.h"

namespace quillmoor::app {
namespace {

class CountingSink final : public RowSink {
 public:
  CountingSink() : RowSink(/*writes_reply=*/false) {}
  void begin(const std::string&, uint64_t) override {}
  uint64_t take(EventRow& row, json::ValueRef) override {
    ids.push_back(row.recordId);
    return 1;
  }
  std::vector<uint64_t> ids;
};

TEST(OpenMetersLine, RecordsPastTheWorkAllowanceAreCountedAsFailed) {
  // A good record and a failing one; then 100 templates that each name the same 30 names of
  // 16,225 units outside the string tables (30 × 32 KB found and hashed per template, about
  // 2 M units, against an allowance of 2 × (64 MiB + 16 × 196 KiB)); then the first chunk
  // again, whose good record now fails too.
  const std::vector<uint8_t> good = testing::arena_beside_documents_chunks(1, 4, 0)[0];
  const std::vector<uint8_t> long_names =
      testing::many_name_offsets_chunks(1, 30, 30, testing::kOutsideNameRunUnit, 100)[0];
  std::vector<std::vector<uint8_t>> chunks = {good, long_names, good};
  const std::string path = testing::write_chunk_file(chunks);
  CountingSink sink;
  ::testing::internal::CaptureStderr();
  std::variant<OpenSummary, OpenError> read = read_event_rows(path, sink);
  const std::string line = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<OpenSummary>(read));
  const OpenSummary& summary = std::get<OpenSummary>(read);
  // The rows made before the allowance ran out stay: the first chunk's good record (1), then
  // the records 1 … k of the second chunk; none of the last chunk.
  ASSERT_GE(sink.ids.size(), 3u);
  ASSERT_LT(sink.ids.size(), 101u) << "the allowance ran out within the second chunk";
  const uint64_t k = sink.ids.size() - 1;
  for (uint64_t i = 0; i <= k; ++i) EXPECT_EQ(sink.ids[i], i == 0 ? 1 : i) << i;
  EXPECT_EQ(summary.totalCount, sink.ids.size());
  // The first chunk's tree record, the rest of the second chunk and both records of the last.
  EXPECT_EQ(summary.failedCount, 1 + (100 - k) + 2);
  EXPECT_EQ(summary.refusedCount, 0u);
  EXPECT_EQ(line, "Quillmoor: " + std::to_string(summary.failedCount) + " of 104 records in '" + path +
                      "' failed to parse and were skipped\n");
  // The allowance ran out: it was charged to its end, and not much past it.
  const MeterReading& meters = summary.meters;
  EXPECT_GE(meters.work_used, meters.work_allowance);
  EXPECT_LE(meters.work_used, meters.work_allowance + file_output_budget(summary.fileSize));
  EXPECT_EQ(meters.work_allowance, internal::kWorkPerBudgetByte * file_output_budget(summary.fileSize));
}

}  // namespace
}  // namespace quillmoor::app

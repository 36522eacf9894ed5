// An open whose reply and what it holds beside it pass the open's memory allowance: the rows
// past it are not made and their records are counted as failed, while the rows made stay.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "src/app/indented_json.h"
#include "src/app/open_log.h"
#include "src/app/reply_budget.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/hostile_logs.h"

namespace quillmoor::app {
namespace {

// Keeps every row's indented text, as the kept-rows reply does, and its size.
class KeepingSink final : public RowSink {
 public:
  KeepingSink() : RowSink(/*writes_reply=*/false) {}
  void begin(const std::string&, uint64_t) override {}
  uint64_t take(EventRow& row, json::ValueRef document) override {
    ids.push_back(row.recordId);
    row.xml = indented_json_text(document);
    const uint64_t bytes = reply_row_size(row, ids.size() == 1);
    reply_bytes += bytes;
    return bytes;
  }
  std::vector<uint64_t> ids;
  uint64_t reply_bytes = 0;
};

TEST(ReplyMemory, RowsPastTheMemoryAllowanceAreNotMadeAndTheirRecordsFail) {
  // 160 records whose small documents indent to rows of about 3.5 MB: one chunk, so the reply
  // and the open's memory each have B = 16 × 69,632 + 67,108,864 = 68,222,976 bytes. The
  // rows and what the open holds beside them (its arena, the chunk's waiting documents) reach
  // the memory allowance before the reply's own room is spent.
  const std::string path = testing::write_chunk_file(testing::deeply_indented_chunks(1));
  KeepingSink sink;
  ::testing::internal::CaptureStderr();
  std::variant<OpenSummary, OpenError> read = read_event_rows(path, sink);
  const std::string line = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<OpenSummary>(read));
  const OpenSummary& summary = std::get<OpenSummary>(read);
  // The rows made stay, from the first record on.
  ASSERT_GE(sink.ids.size(), 10u);
  for (size_t i = 0; i < sink.ids.size(); ++i) EXPECT_EQ(sink.ids[i], i + 1) << i;
  EXPECT_EQ(summary.totalCount, sink.ids.size());
  EXPECT_EQ(summary.totalCount + summary.failedCount, 160u);
  // Some records failed for the memory, not only for the reply's room.
  EXPECT_GT(summary.failedCount, summary.refusedCount);
  EXPECT_LE(sink.reply_bytes, 68'222'976u);
  EXPECT_LE(summary.meters.memory_peak, 68'222'976u) << "the memory allowance was checked, not only counted";
  EXPECT_EQ(line, "Quillmoor: " + std::to_string(summary.failedCount) + " of 160 records in '" + path +
                      "' failed to parse and were skipped\n");
}

}  // namespace
}  // namespace quillmoor::app

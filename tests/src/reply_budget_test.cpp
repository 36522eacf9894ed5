// The reply's budget: a small log whose records amplify, or whose indented text costs nodes ×
// depth, gets a reply within a small multiple of the file, still valid JSON, with the rows it
// cannot hold counted as failed; ordinary logs come nowhere near it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "json/document.h"
#include "reader/limits.h"
#include "src/app/event_row.h"
#include "src/app/indented_json.h"
#include "src/app/open_log.h"
#include "src/app/reply_budget.h"
#include "src/app/reply_writer.h"
#include "tests/support/document_text.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/hostile_logs.h"
#include "tests/support/sample_logs.h"

using namespace quillmoor::internal;

namespace quillmoor::app {
namespace {

std::string without_parse_ms(const std::string& reply) {
  return std::regex_replace(reply, std::regex("\"parseMs\":[0-9]+"), "\"parseMs\":0",
                            std::regex_constants::format_first_only);
}

struct BudgetedReply {
  std::string text;
  std::string standard_error;
  uint64_t file_size = 0;
  uint64_t total_count = 0;
  std::vector<uint64_t> record_ids;
};

// open_evtx_reply of the chunks, checked to be valid JSON and to equal the kept rows' reply.
BudgetedReply open_chunks(const std::vector<std::vector<uint8_t>>& chunks) {
  BudgetedReply out;
  const std::string path = testing::write_chunk_file(chunks);
  out.file_size = kFileHeaderSize + chunks.size() * kChunkSize;
  ::testing::internal::CaptureStderr();
  std::variant<std::string, OpenError> reply = open_evtx_reply(path);
  out.standard_error = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::holds_alternative<std::string>(reply));
  if (!std::holds_alternative<std::string>(reply)) return out;
  out.text = std::move(std::get<std::string>(reply));

  const json::Document doc = testing::parse_json(out.text);
  out.total_count = doc.root().find("totalCount")->as_u64();
  const json::ValueRef records = *doc.root().find("records");
  EXPECT_EQ(records.size(), out.total_count);
  for (std::optional<json::ValueRef> r = records.first_child(); r && r->index() < records.next_sibling().index();
       r = r->next_sibling()) {
    out.record_ids.push_back(r->find("recordId")->as_u64());
  }

  ::testing::internal::CaptureStderr();
  const OpenOutcome kept = parse_evtx_file(path);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(without_parse_ms(write_open_reply(std::get<OpenResult>(kept))), without_parse_ms(out.text))
      << "the kept rows meet the same budget";
  return out;
}

std::string failed_line(uint64_t failed, uint64_t total, const std::string& reply) {
  const json::Document doc = testing::parse_json(reply);
  const std::string path(doc.root().find("path")->as_string());
  return "Quillmoor: " + std::to_string(failed) + " of " + std::to_string(total) + " records in '" + path +
         "' failed to parse and were skipped\n";
}

// A row against a budget charged so that what is left is the row's size, one byte more or one
// byte less: the size counts the comma before the row, the escapes of its fields and the
// indentation and escapes of its xml, each written once more escaped inside the reply.
TEST(ReplyBudget, AdmitsARowThatFitsExactlyAndNotOneByteMore) {
  struct Case {
    const char* name;
    const char* document;
    const char* message;
    bool reference;
  };
  const std::vector<Case> cases = {
      {"control: plain", R"({"Event":{"System":{"EventID":1}}})", "plain", false},
      {"escapes in the fields", R"({"Event":{"System":{"EventID":1}}})", "say \"hi\"\n\t\\ \x01", false},
      {"escapes in the xml", R"({"Event":{"Data":"q\"b\\n\nt\tc\u0001/"}})", "", true},
      {"deep indentation", R"({"a":{"b":{"c":{"d":[1,-2,{"e":[[],{}]},"x"]}}}})", "", false},
      {"empty document", R"({})", "", true},
  };
  const uint64_t kFileSize = kFileHeaderSize + kChunkSize;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Document doc = testing::parse_json(c.document);
    EventRow row;
    row.recordId = 123456789;
    row.timestamp = "2024-02-03T04:05:06.5Z";
    row.level = "Information";
    row.eventId = 4624;
    row.provider = "Prov\"ider";
    row.channel = "Security";
    row.computer = "host\r";
    row.message = c.message;
    if (c.reference) row.reference = EventReference{"Meaning \"m\"", "why\n"};
    row.xml = indented_json_text(doc.root());
    const uint64_t size = reply_row_size(row, /*first=*/false);
    OpenResult one;
    one.records = {row};
    OpenResult two = one;
    two.records.push_back(row);
    EXPECT_EQ(write_open_reply(two).size() - write_open_reply(one).size(), size) << "what a second row takes";
    // All but `left` is charged, as if by rows before it, so the row under test follows a comma.
    for (const uint64_t left : {size + 1, size, size - 1}) {
      SCOPED_TRACE("a row of " + std::to_string(size) + " bytes, " + std::to_string(left) + " left");
      ReplyBudget budget(kFileSize);
      budget.charge(budget.limit() - left);
      EXPECT_EQ(budget.admit(row, doc.root()), left >= size);
      EXPECT_EQ(budget.spent(), left < size);
      if (budget.spent()) {
        EXPECT_FALSE(budget.admit(row, testing::parse_json("{}").root())) << "a refusal spends it";
      }
    }
  }
}

TEST(ReplyBudget, DeepIndentationStopsAtTheBudget) {
  // 160 records of a few KB of compact text, each about 3.4 MB once indented: 540 MB.
  const BudgetedReply reply = open_chunks(testing::deeply_indented_chunks(1));
  const uint64_t budget = file_output_budget(reply.file_size);
  EXPECT_LE(reply.text.size(), budget + 1024) << "rows within the budget, plus the members before them";
  // The rows stop where they and what the open holds beside them (the chunk's documents not
  // yet handed out, about 17 MB here, and its arena) reach the memory allowance, also B:
  // filled up to one row and 20 MB short of it.
  EXPECT_GE(reply.text.size(), budget - 4'000'000 - 20'000'000) << "filled up to what the open holds beside it";
  ASSERT_GE(reply.total_count, 1u);
  EXPECT_LT(reply.total_count, 160u);
  for (size_t i = 0; i < reply.record_ids.size(); ++i) EXPECT_EQ(reply.record_ids[i], i + 1) << "the rows up to the budget";
  EXPECT_EQ(reply.standard_error, failed_line(160 - reply.total_count, 160, reply.text))
      << "the rows past it fail and are counted";
}

TEST(ReplyBudget, AmplifyingRecordsStopAtTheBudget) {
  // 27 records of 8 MB each: 189 MB within the chunk budgets.
  const BudgetedReply reply = open_chunks(testing::amplifying_chunks(3));
  EXPECT_LE(reply.text.size(), file_output_budget(reply.file_size) + 1024);
  ASSERT_GE(reply.total_count, 1u);
  EXPECT_EQ(reply.standard_error, failed_line(27 - reply.total_count, 27, reply.text));
}

TEST(ReplyBudget, NodeDenseAndLongStringLogsStayWithinIt) {
  // Node-dense records (over 500,000 document nodes each): one per chunk keeps its document.
  // Long strings: four records of one 16 MB string each.
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> chunks;
    uint64_t rows;
    uint64_t records;
  };
  const std::vector<Case> cases = {
      {"node dense", testing::node_dense_chunks(2), 2, 28},
      {"long strings", testing::long_string_chunks(), 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BudgetedReply reply = open_chunks(c.chunks);
    EXPECT_LE(reply.text.size(), file_output_budget(reply.file_size) + 1024);
    EXPECT_EQ(reply.total_count, c.rows);
    if (c.rows < c.records) {
      EXPECT_EQ(reply.standard_error, failed_line(c.records - c.rows, c.records, reply.text));
    }
  }
}

TEST(ReplyBudget, OrdinaryLogIsUnchanged) {
  testing::ChunkBuilder chunk;
  for (uint64_t id = 1; id <= 50; ++id) {
    testing::BinXml x(chunk, chunk.next_binxml_offset());
    x.fragment_header().open("Event").close_start().open("System").close_start();
    x.open("EventID").close_start().value_u16(static_cast<uint16_t>(4600 + id)).end();
    x.open("Channel").close_start().value_string("Security").end().end();
    x.open("EventData").close_start().open("Data").close_start().value_string("line\n\"quoted\"\x01").end();
    x.end().end().eof();
    chunk.add_record(id, testing::filetime_of(2024, 2, 3, 4, 5, 6), x.bytes());
  }
  const std::string path = testing::write_chunk_file({chunk.build()});
  // The rows of every record the reader decodes, written without any budget.
  OpenResult unbudgeted;
  unbudgeted.path = path;
  unbudgeted.fileSize = kFileHeaderSize + kChunkSize;
  const auto opened = testing::for_each_streamed_record(path, 1, [&](const RenderedRecord& record) {
    ASSERT_TRUE(record.ok());
    unbudgeted.records.push_back(build_event_row(record.record()));
  });
  ASSERT_FALSE(opened);
  unbudgeted.totalCount = unbudgeted.recordCount = unbudgeted.records.size();
  ASSERT_EQ(unbudgeted.totalCount, 50u);
  const std::variant<std::string, OpenError> reply = open_evtx_reply(path);
  ASSERT_TRUE(std::holds_alternative<std::string>(reply));
  EXPECT_EQ(without_parse_ms(std::get<std::string>(reply)), without_parse_ms(write_open_reply(unbudgeted)));
}

TEST(ReplyBudget, RealLogsComeNowhereNearIt) {
  const std::vector<std::filesystem::path> files = testing::evtx_files_under(QUILLMOOR_SAMPLES_DIR);
  if (files.empty()) GTEST_SKIP() << "no sample logs";
  for (const std::filesystem::path& file : files) {
    ::testing::internal::CaptureStderr();
    const std::variant<std::string, OpenError> reply = open_evtx_reply(file.string());
    ::testing::internal::GetCapturedStderr();
    if (!std::holds_alternative<std::string>(reply)) continue;
    EXPECT_LT(std::get<std::string>(reply).size() * 4, file_output_budget(std::filesystem::file_size(file))) << file;
  }
}

}  // namespace
}  // namespace quillmoor::app

// End to end: the quillmoor-open program on real Windows logs, checked against the listing
// of every record that ships with the samples.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json/document.h"
#include "src/app/command.h"
#include "src/app/event_row.h"
#include "src/app/knowledge_base.h"
#include "tests/support/command_calls.h"
#include "tests/support/document_text.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/program_run.h"
#include "tests/support/sample_logs.h"

using namespace quillmoor::internal;

namespace quillmoor::app {
namespace {

#if defined(QUILLMOOR_OPEN_EXE)
// Path of the built program, defined at build time; when it is not defined it stays empty and the
// program tests skip.
const std::string kProgram = QUILLMOOR_OPEN_EXE;
#else
const std::string kProgram;
#endif

#if defined(QUILLMOOR_SAMPLES_DIR)
// Folder of the sample logs and their listings; when it is empty or not a directory, the sample
// tests skip.
const std::filesystem::path kSamples = QUILLMOOR_SAMPLES_DIR;
#else
const std::filesystem::path kSamples;
#endif

// One listing line in the form the reply should show it; level is kept as a number and compared
// through level_name.
struct ExpectedRecord {
  std::string timestamp;
  uint16_t event_id = 0;
  uint64_t level = 0;
  std::string provider, channel, computer;
};

// The listing always writes seven fraction digits; the event list drops trailing zeros.
std::string without_trailing_zeros(std::string time) {
  const size_t point = time.find('.');
  // A time without a fraction, or one not ending in Z, is returned unchanged.
  if (point == std::string::npos || time.back() != 'Z') return time;
  size_t end = time.size() - 1;
  while (end > point + 1 && time[end - 1] == '0') --end;
  // An all-zero fraction drops the point too: "…08.0000000Z" becomes "…08Z", while "…08.7860000Z"
  // becomes "…08.786Z".
  if (end == point + 1) end = point;
  return time.substr(0, end) + "Z";
}

std::string sample_path(const std::string& listed) {
  // Joins the samples folder with the relative path that sample_relative_path derives from the
  // listed name.
  return (kSamples / testing::sample_relative_path(listed)).string();
}

// File → record id → its expected fields.
std::map<std::string, std::map<uint64_t, ExpectedRecord>> load_listing() {
  std::map<std::string, std::map<uint64_t, ExpectedRecord>> listing;
  // Columns: 0 file, 1 record id, 2 time, 4 event id, 5 level, 6 provider, 7 channel, 8 computer.
  // Column 3 is not read, and lines with fewer than nine fields are skipped.
  for (const std::vector<std::string>& f : testing::read_tsv(kSamples / "expected.tsv")) {
    if (f.size() < 9) continue;
    ExpectedRecord r;
    r.timestamp = without_trailing_zeros(f[2]);
    // The event id is narrowed to 16 bits; a non-numeric field makes stoul throw, which fails the
    // test.
    r.event_id = static_cast<uint16_t>(std::stoul(f[4]));
    r.level = std::stoull(f[5]);
    r.provider = f[6];
    r.channel = f[7];
    r.computer = f[8];
    // When a file and id pair repeats, the last line's fields win.
    listing[f[0]][std::stoull(f[1])] = r;
  }
  return listing;
}

std::vector<std::pair<std::string, uint64_t>> load_counts() {
  std::vector<std::pair<std::string, uint64_t>> counts;
  for (const std::vector<std::string>& f : testing::read_tsv(kSamples / "expected-counts.tsv")) {
    // Lines with fewer than two fields are skipped. File order is kept, and the spread test relies
    // on that when it steps by 23.
    if (f.size() >= 2) counts.emplace_back(f[0], std::stoull(f[1]));
  }
  return counts;
}

// Walks an object's children as key, value pairs, stepping twice to reach the next key; size() is
// taken as the number of members, not children.
std::vector<std::string> member_names(json::ValueRef object) {
  std::vector<std::string> names;
  std::optional<json::ValueRef> key = object.first_child();
  for (uint32_t m = 0; m < object.size(); ++m) {
    names.emplace_back(key->as_string());
    key = key->next_sibling().next_sibling();
  }
  return names;
}

// Skips when either the built program or the samples folder is missing, since the sample tests
// need both.
void skip_without_samples() {
  if (kProgram.empty()) GTEST_SKIP() << "quillmoor-open is not built";
  if (kSamples.empty() || !std::filesystem::is_directory(kSamples)) GTEST_SKIP() << "no sample logs";
}

// Member names are compared as ordered lists, so the key order of the reply and of each row is
// part of what is tested.
const std::vector<std::string> kReplyMembers = {"path", "fileSize", "totalCount", "recordCount", "parseMs", "records"};
const std::vector<std::string> kRowMembers = {"recordId", "timestamp", "level",   "eventId",   "provider",
                                              "channel",  "computer",  "message", "reference", "xml"};

// Checks one reply text against the listing of its file; returns the rows checked.
uint64_t check_reply(std::string_view reply_text, const std::string& path,
                     const std::map<uint64_t, ExpectedRecord>& expected_rows, uint64_t count) {
  const json::Document reply = testing::parse_json(reply_text);
  const json::ValueRef root = reply.root();
  EXPECT_EQ(member_names(root), kReplyMembers);
  // A root that is not an object has no members to look up, so checking stops with zero rows.
  if (!root.is_object()) return 0;
  EXPECT_EQ(root.find("path")->as_string(), path);
  EXPECT_EQ(root.find("fileSize")->as_u64(), std::filesystem::file_size(path));
  // parseMs changes from run to run, so only its kind is checked.
  EXPECT_EQ(root.find("parseMs")->kind(), json::Kind::UInt);
  EXPECT_EQ(root.find("totalCount")->as_u64(), count);
  EXPECT_EQ(root.find("recordCount")->as_u64(), count);
  const json::ValueRef records = *root.find("records");
  EXPECT_EQ(records.size(), count);
  // With the wrong number of rows they cannot be walked count times, so none is counted as
  // checked.
  if (records.size() != count) return 0;

  uint64_t checked = 0;
  std::optional<json::ValueRef> row = records.first_child();
  // Rows are not assumed to come in id order; each one is matched to the listing by its recordId.
  for (uint64_t k = 0; k < count; ++k, row = row->next_sibling()) {
    EXPECT_EQ(member_names(*row), kRowMembers);
    const uint64_t id = row->find("recordId")->as_u64();
    SCOPED_TRACE(id);
    const auto expected = expected_rows.find(id);
    // An unlisted row fails and is not counted, so rows_checked falls short of rows_listed.
    if (expected == expected_rows.end()) {
      ADD_FAILURE() << "record " << id << " is not listed";
      continue;
    }
    const ExpectedRecord& e = expected->second;
    EXPECT_EQ(row->find("timestamp")->as_string(), e.timestamp);
    EXPECT_EQ(row->find("eventId")->as_u64(), e.event_id);
    EXPECT_EQ(row->find("level")->as_string(), level_name(e.level));
    EXPECT_EQ(row->find("provider")->as_string(), e.provider);
    EXPECT_EQ(row->find("channel")->as_string(), e.channel);
    EXPECT_EQ(row->find("computer")->as_string(), e.computer);

    const std::string_view message = row->find("message")->as_string();
    // A reference is looked up only when the row has no message; with a message present, the
    // reference must be null.
    const KnowledgeEntry* entry = message.empty() ? find_reference(e.event_id, e.channel) : nullptr;
    const json::ValueRef reference = *row->find("reference");
    if (entry == nullptr) {
      EXPECT_TRUE(reference.is_null());
    } else {
      EXPECT_EQ(member_names(reference), (std::vector<std::string>{"meaning", "why"}));
      EXPECT_EQ(reference.find("meaning")->as_string(), entry->title);
      EXPECT_EQ(reference.find("why")->as_string(), entry->explanation);
    }

    // The xml member is itself JSON text; it must parse and hold an Event member.
    const json::Document document = testing::parse_json(row->find("xml")->as_string());
    EXPECT_TRUE(document.root().find("Event").has_value());
    ++checked;
  }
  return checked;
}

TEST(QuillmoorOpen, EverySampleMatchesItsListing) {
  skip_without_samples();
  if (::testing::Test::IsSkipped()) return;  // a skip in a helper ends only the helper
  const auto listing = load_listing();
  const auto counts = load_counts();
  ASSERT_FALSE(counts.empty());
  uint64_t rows_checked = 0;
  uint64_t rows_listed = 0;
  for (const auto& [listed, count] : counts) {
    SCOPED_TRACE(listed);
    rows_listed += count;
    const std::string path = sample_path(listed);
    testing::Answers answers;
    ::testing::internal::CaptureStderr();
    // The open goes through the command dispatcher as an open_evtx call whose argument is the path
    // quoted as JSON.
    EXPECT_TRUE(
        dispatch_command(testing::json_call("open_evtx", "{\"path\":" + testing::json_quoted(path) + "}", answers)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Exactly one answer must resolve and none reject; the reply text is then checked against the
    // listing.
    ASSERT_EQ(answers.rejected, 0) << answers.rejection;
    ASSERT_EQ(answers.resolved, 1);
    const auto expected_rows = listing.find(listed);
    ASSERT_NE(expected_rows, listing.end());
    rows_checked += check_reply(answers.reply, path, expected_rows->second, count);
  }
  EXPECT_GT(rows_listed, 0u);
  // Every listed row must have been checked, so a missing or unlisted row anywhere fails here.
  EXPECT_EQ(rows_checked, rows_listed);
}

TEST(QuillmoorOpen, ProgramRepliesOnStandardOutput) {
  skip_without_samples();
  if (::testing::Test::IsSkipped()) return;  // a skip in a helper ends only the helper
  const auto listing = load_listing();
  const auto counts = load_counts();
  ASSERT_FALSE(counts.empty());
  // A spread of the samples, folders with spaces in their names among them.
  for (size_t k = 0; k < counts.size(); k += 23) {
    const auto& [listed, count] = counts[k];
    SCOPED_TRACE(listed);
    const std::string path = sample_path(listed);
    // Runs the built program with the sample path as its only argument.
    const testing::ProgramRun run = testing::run_program(kProgram, {path});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_FALSE(run.out.empty());
    ASSERT_EQ(run.out.back(), '\n');
    const auto expected_rows = listing.find(listed);
    ASSERT_NE(expected_rows, listing.end());
    // The reply is one line; its final newline is cut before parsing.
    EXPECT_EQ(check_reply(std::string_view(run.out).substr(0, run.out.size() - 1), path, expected_rows->second, count),
              count);
  }
}

TEST(QuillmoorOpen, RejectionGoesToStandardError) {
  if (kProgram.empty()) GTEST_SKIP() << "quillmoor-open is not built";
  const std::string missing = testing::make_temp_dir() + "/gone.evtx";
  const testing::ProgramRun run = testing::run_program(kProgram, {missing});
  // A failed open exits with 1 and writes nothing to stdout.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  // The message matches the in-process error text, followed by a newline.
  EXPECT_EQ(run.err, "Cannot open file '" + missing + "': No such file or directory (os error 2)\n");

  const std::string not_evtx = testing::write_temp_file("readme.txt", {'h', 'i'});
  const testing::ProgramRun parse_run = testing::run_program(kProgram, {not_evtx});
  EXPECT_EQ(parse_run.exit_code, 1);
  EXPECT_EQ(parse_run.out, "");
  EXPECT_EQ(parse_run.err,
            "Cannot parse '" + not_evtx + "': An error occurred while trying to deserialize evtx stream.\n");
}

TEST(QuillmoorOpen, EmptyLogReply) {
  if (kProgram.empty()) GTEST_SKIP() << "quillmoor-open is not built";
  const std::string path = testing::write_temp_file("empty log.evtx", testing::header_only_file());
  const testing::ProgramRun run = testing::run_program(kProgram, {path});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  // Only the start and the end are compared because parseMs in between varies; keys come in fixed
  // order with no spaces.
  const std::string prefix = "{\"path\":" + testing::json_quoted(path) + ",\"fileSize\":4096,\"totalCount\":0,";
  EXPECT_EQ(run.out.substr(0, prefix.size()), prefix);
  // The last 15 characters are the empty records array, the closing brace and the newline.
  EXPECT_EQ(run.out.substr(run.out.size() - 15), ",\"records\":[]}\n");
}

// Two good records and a chunk that fails.
std::string log_with_a_failed_chunk() {
  // Two chunks, each holding records 1 and 2 with event 7045; the second chunk is built with a bad
  // signature.
  testing::FileBuilder file;
  for (const bool valid : {true, false}) {
    testing::ChunkBuilder chunk;
    chunk.valid_magic = valid;
    for (uint64_t id = 1; id <= 2; ++id) {
      testing::BinXml x(chunk);
      x.fragment_header().open("Event").close_start().open("System").close_start()
          .open("EventID").close_start().value_u16(7045).end().end().end().eof();
      chunk.add_record(id, testing::filetime_of(2024, 1, 2, 3, 4, 5), x.bytes());
    }
    file.add_chunk(chunk.build());
  }
  return file.write_temp("one failed chunk.evtx");
}

TEST(QuillmoorOpen, FailedRecordsLineOnStandardError) {
  if (kProgram.empty()) GTEST_SKIP() << "quillmoor-open is not built";
  const std::string path = log_with_a_failed_chunk();
  const testing::ProgramRun run = testing::run_program(kProgram, {path});
  EXPECT_EQ(run.exit_code, 0);
  // The failed chunk counts once: 2 rows plus 1 failure gives "1 of 3".
  EXPECT_EQ(run.err, "Quillmoor: 1 of 3 records in '" + path + "' failed to parse and were skipped\n");
  const json::Document reply = testing::parse_json(run.out);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.root().find("totalCount")->as_u64(), 2u);
  EXPECT_EQ(reply.root().find("records")->size(), 2u);

  // Without a standard error the line is dropped and the reply is the same apart from parseMs.
  const testing::ProgramRun silent = testing::run_program(kProgram, {path}, /*no_stderr=*/true);
  EXPECT_EQ(silent.exit_code, 0);
  // With stderr unavailable, the program still exits 0, and the same two rows come back.
  EXPECT_EQ(silent.err, "");
  const json::Document silent_reply = testing::parse_json(silent.out);
  ASSERT_FALSE(silent_reply.empty());
  EXPECT_EQ(silent_reply.root().find("totalCount")->as_u64(), 2u);
  EXPECT_EQ(silent_reply.root().find("records")->size(), 2u);
}

TEST(QuillmoorOpen, UsageErrors) {
  if (kProgram.empty()) GTEST_SKIP() << "quillmoor-open is not built";
  // Both no argument and two arguments exit with 2 and print the usage line.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
    const testing::ProgramRun run = testing::run_program(kProgram, args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "usage: quillmoor-open PATH\n");
  }
  // A path holding a byte that is not valid UTF-8 is refused with exit code 2 before any open;
  // only the start of the message is fixed.
  const testing::ProgramRun latin1 = testing::run_program(kProgram, {"/tmp/caf\xE9.evtx"});
  EXPECT_EQ(latin1.exit_code, 2);
  EXPECT_EQ(latin1.out, "");
  EXPECT_EQ(latin1.err.rfind("quillmoor-open: the path is not valid UTF-8", 0), 0u) << latin1.err;
}

}  // namespace
}  // namespace quillmoor::app

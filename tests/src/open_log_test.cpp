/*
 * Tests the two ways of opening an evtx file. parse_evtx_file returns either an OpenResult that
 * holds every row or an OpenError with a message. read_event_rows streams rows into a RowSink and
 * returns an OpenSummary. Each test builds a log in memory with the evtx builders, writes it to a
 * temporary file and opens it, capturing stderr around the open because skipped records are
 * reported there in one line. The cases cover refused paths, reader construction errors, the ring
 * order of chunks, how failed records are counted, and the output budget that stops a sink from
 * taking further rows.
 */
#include "src/app/open_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reader/limits.h"
#include "src/app/indented_json.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/special_files.h"

using namespace quillmoor::internal;

namespace quillmoor::app {
namespace {

// Runs parse_evtx_file and returns its error text, checking that nothing went to stderr.
std::string open_error(const std::string& path) {
  ::testing::internal::CaptureStderr();
  // Stderr is captured only around the open, so any failed-records line written during an open
  // that should fail makes the empty-stderr check below fail.
  OpenOutcome outcome = parse_evtx_file(path);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // A successful open is a failure here; returning an empty string makes the caller's message
  // comparison fail too, instead of reading the wrong alternative of the variant.
  if (!std::holds_alternative<OpenError>(outcome)) {
    ADD_FAILURE() << "opened " << path;
    return {};
  }
  return std::get<OpenError>(outcome).message;
}

// Opens a path that must succeed. When stderr_text is given, whatever the open wrote is handed
// back for the caller to compare instead of being required empty, which the tests with skipped
// records need.
OpenResult open_ok(const std::string& path, std::string* stderr_text = nullptr) {
  ::testing::internal::CaptureStderr();
  OpenOutcome outcome = parse_evtx_file(path);
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (stderr_text != nullptr) {
    *stderr_text = err;
  } else {
    EXPECT_EQ(err, "");
  }
  // On an error its message becomes the failure text, and a default OpenResult is returned so the
  // test goes on with empty fields rather than stopping.
  if (!std::holds_alternative<OpenResult>(outcome)) {
    ADD_FAILURE() << std::get<OpenError>(outcome).message;
    return {};
  }
  // Moving out of the local variant hands over the rows vector without copying it.
  return std::move(std::get<OpenResult>(outcome));
}

TEST(ParseEvtxFile, MetadataFailures) {
  const std::string missing = testing::make_temp_dir() + "/missing.evtx";
  // The message holds the path exactly as given, then the OS error text with its number in
  // parentheses.
  EXPECT_EQ(open_error(missing), "Cannot open file '" + missing + "': No such file or directory (os error 2)");
  // An empty path is not refused up front; it fails at the lookup like any missing file.
  EXPECT_EQ(open_error(""), "Cannot open file '': No such file or directory (os error 2)");
  // Using a regular file as a parent folder fails the lookup with a different OS error than a
  // missing file does.
  const std::string through_file = testing::write_temp_file("plain", {1}) + "/child.evtx";
  EXPECT_EQ(open_error(through_file), "Cannot open file '" + through_file + "': Not a directory (os error 20)");
  // A path that names another file once cut at its NUL is refused, not looked up.
  const std::string real = testing::write_temp_file("real.evtx", testing::header_only_file());
  // The message repeats the whole path, the NUL and the tail included.
  const std::string with_nul = real + std::string(1, '\0') + "tail";
  EXPECT_EQ(open_error(with_nul), "Cannot open file '" + with_nul + "': file name contained an unexpected NUL byte");
}

// What is not a regular file is refused before it is opened: a FIFO or a terminal would block
// the open or its first read for good.
TEST(ParseEvtxFile, OnlyRegularFilesAreOpened) {
  const std::string fifo = testing::make_fifo();
  // An empty name means the FIFO could not be made, so the test stops rather than open an empty
  // path.
  ASSERT_FALSE(fifo.empty());
  const testing::BoundSocket socket;
  ASSERT_FALSE(socket.path().empty());
  const std::string device = testing::kCharacterDevice;
  // Each message names the kind of file, so the refusal depends on the file type read from
  // metadata and not on a failed open or read.
  EXPECT_EQ(open_error(fifo), "Cannot open file '" + fifo + "': not a regular file but a FIFO");
  EXPECT_EQ(open_error(socket.path()), "Cannot open file '" + socket.path() + "': not a regular file but a socket");
  EXPECT_EQ(open_error(device), "Cannot open file '" + device + "': not a regular file but a character device");
}

TEST(ParseEvtxFile, ReaderConstructionFailures) {
  // This is the reader's message for a stream that is not evtx at all; it is prefixed with "Cannot
  // parse", unlike the "Cannot open file" of metadata failures.
  const std::string deserialize = "An error occurred while trying to deserialize evtx stream.";
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string reason;  // empty: the file opens
  };
  std::vector<uint8_t> bad_magic = testing::header_only_file();
  // Overwriting byte 7 keeps the full header size but makes the signature no longer match.
  bad_magic[7] = 'x';
  std::vector<uint8_t> short_header = testing::header_only_file();
  // One byte short of kFileHeaderSize, so the header cannot be read whole.
  short_header.resize(kFileHeaderSize - 1);
  // In the big-header case the file is still 4096 bytes, but its header declares a header block of
  // 8192 bytes, so the chunk count cannot be computed.
  const std::vector<Case> cases = {
      {"header-only.evtx", testing::header_only_file(), ""},  // control
      {"empty.evtx", {}, deserialize},
      {"text.evtx", {'n', 'o', 't', ' ', 'e', 'v', 't', 'x'}, deserialize},
      {"short.evtx", short_header, deserialize},
      {"magic.evtx", bad_magic, deserialize},
      {"big-header.evtx", testing::header_only_file(2 * kFileHeaderSize),
       "Calculation Error, reason: Could not calculate valid chunk count because stream size is less than evtx "
       "header block size. (stream_size: 4096, header_block_size: 8192)"},
  };
  for (const Case& c : cases) {
    const std::string path = testing::write_temp_file(c.name, c.bytes);
    if (c.reason.empty()) {
      // The control case opens, and its reported size equals the number of bytes written.
      EXPECT_EQ(open_ok(path).fileSize, c.bytes.size());
      continue;
    }
    EXPECT_EQ(open_error(path), "Cannot parse '" + path + "': " + c.reason);
  }
}

TEST(ParseEvtxFile, DirectoryCannotBeRead) {
  const std::string dir = testing::make_temp_dir();
  // Unlike a FIFO, socket or device, a directory passes the file-type check; it fails only when
  // the reader reads it, so the error is a parse error.
  EXPECT_EQ(open_error(dir), "Cannot parse '" + dir + "': An error occurred while trying to read input.");
}

TEST(ParseEvtxFile, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  const std::string path = testing::write_temp_file("unreadable.evtx", testing::header_only_file());
  // Mode 0 removes every permission. The metadata step still succeeds, so the failure appears as a
  // read error while parsing.
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  EXPECT_EQ(open_error(path), "Cannot parse '" + path + "': An error occurred while trying to read input.");
}

TEST(ParseEvtxFile, HeaderOnlyFileHasNoRecords) {
  const std::string path = testing::write_temp_file("header-only.evtx", testing::header_only_file());
  const OpenResult result = open_ok(path);
  EXPECT_EQ(result.path, path);
  EXPECT_EQ(result.fileSize, kFileHeaderSize);
  EXPECT_EQ(result.totalCount, 0u);
  EXPECT_EQ(result.recordCount, 0u);
  EXPECT_TRUE(result.records.empty());
  // parseMs is wall time, so it is only bounded loosely: a header-only file should take well under
  // a second.
  EXPECT_LT(result.parseMs, json::Uint128{1000});
}

TEST(ParseEvtxFile, PathComesBackAsPassed) {
  const std::string path = testing::write_temp_file("as-passed.evtx", testing::header_only_file());
  const std::string folder = std::filesystem::path(path).parent_path().string();
  // Relative to the working folder, and through a link: neither is resolved in the result.
  const std::string relative = std::filesystem::relative(path).string();
  ASSERT_FALSE(relative.empty());
  // Checking that the path does not start with '/' proves it really is relative, so the check
  // below does not pass trivially.
  ASSERT_NE(relative.front(), '/');
  EXPECT_EQ(open_ok(relative).path, relative);
  const std::string link = folder + "/link.evtx";
  std::filesystem::create_symlink(path, link);
  const OpenResult via_link = open_ok(link);
  EXPECT_EQ(via_link.path, link);
  EXPECT_EQ(via_link.fileSize, 4096u);  // the target's size, not the link's
  // A '.' segment survives too, showing the path is never normalised.
  const std::string dotted = folder + "/./as-passed.evtx";
  EXPECT_EQ(open_ok(dotted).path, dotted);
}

TEST(ParseEvtxFile, FileSizeIsTheMetadataSize) {
  // A trailing partial chunk of fewer than 512 bytes is never reported, yet counts in the size.
  std::vector<uint8_t> bytes = testing::header_only_file();
  bytes.resize(kFileHeaderSize + 300, 0xAB);
  const std::string path = testing::write_temp_file("partial.evtx", bytes);
  const OpenResult result = open_ok(path);
  EXPECT_EQ(result.fileSize, kFileHeaderSize + 300);
  EXPECT_EQ(result.totalCount, 0u);
}

using testing::BinXml;
using testing::ChunkBuilder;
using testing::FileBuilder;
using testing::Sub;
namespace vt = testing::vt;

// The written time shared by every built record; rows render it as 2019-03-19T23:35:08.7860165Z,
// with all seven fraction digits.
const uint64_t kWritten = testing::filetime_of(2019, 3, 19, 23, 35, 8, 7860165);

// One Security 4624 event: a plain token stream for even ids, a template instance for odd ones.
void add_event(ChunkBuilder& chunk, uint32_t definition, uint64_t id) {
  BinXml x(chunk);
  if (id % 2 == 1) {
    // The two substitutions fill the template's slots: slot 0 takes the event id and slot 1 the
    // computer name, matching the body built in chunk_of.
    x.fragment_header().template_instance(definition, {Sub::u16(4624), Sub::string("WIN-" + std::to_string(id))}).eof();
  } else {
    // The same event spelled out as tokens, so both forms must produce the same row and the same
    // JSON text.
    x.fragment_header().open("Event").close_start().open("System").close_start()
        .open("EventID").close_start().value_u16(4624).end()
        .open("Channel").close_start().value_string("Security").end()
        .open("Computer").close_start().value_string("WIN-" + std::to_string(id)).end()
        .end().end().eof();
  }
  // Only the id and the computer differ between records; the time is the same for all.
  chunk.add_record(id, kWritten, x.bytes());
}

// `count` events from `first_id`; `damaged` puts garbage after the first record.
std::vector<uint8_t> chunk_of(uint64_t first_id, int count, bool damaged = false, bool valid_magic = true) {
  ChunkBuilder chunk;
  // A chunk built with valid_magic false fails in the reader as a whole, whatever records it
  // holds.
  chunk.valid_magic = valid_magic;
  BinXml body(chunk, 0, /*template_body=*/true);
  body.fragment_header().open("Event").close_start().open("System").close_start()
      .open("EventID").close_start().substitution(0, vt::UInt16).end()
      .open("Channel").close_start().value_string("Security").end()
      .open("Computer").close_start().substitution(1, vt::String).end()
      .end().end().eof();
  // Every odd-numbered record of the chunk refers to this one definition through the value
  // returned here.
  const uint32_t definition = chunk.add_template({4, 6, 2, 4, 4, 6, 2, 4, 4, 6, 2, 4, 4, 6, 2, 4}, body.bytes());
  for (int k = 0; k < count; ++k) {
    add_event(chunk, definition, first_id + static_cast<uint64_t>(k));
    // Garbage follows only the first record, so each damaged chunk has exactly one bad entry
    // whatever its count.
    if (damaged && k == 0) chunk.add_raw_record_bytes(std::vector<uint8_t>(32, 0x47));
  }
  return chunk.build();
}

std::vector<uint64_t> record_ids(const OpenResult& result) {
  std::vector<uint64_t> ids;
  for (const EventRow& row : result.records) ids.push_back(row.recordId);
  return ids;
}

TEST(ParseEvtxFile, RowsOfEveryDecodedRecord) {
  FileBuilder file;
  file.add_chunk(chunk_of(1, 3));
  const std::string path = file.write_temp("three.evtx");
  const OpenResult result = open_ok(path);
  EXPECT_EQ(result.totalCount, 3u);
  EXPECT_EQ(result.recordCount, 3u);
  // One 4096-byte file header plus one 65536-byte chunk.
  EXPECT_EQ(result.fileSize, 4096u + 65536u);
  ASSERT_EQ(result.records.size(), 3u);
  for (uint64_t k = 0; k < 3; ++k) {
    const EventRow& row = result.records[k];
    SCOPED_TRACE(row.recordId);
    EXPECT_EQ(row.recordId, k + 1);
    EXPECT_EQ(row.timestamp, "2019-03-19T23:35:08.7860165Z");
    EXPECT_EQ(row.level, "Information");
    EXPECT_EQ(row.eventId, 4624);
    // Provider and message are empty because the built events carry neither.
    EXPECT_EQ(row.provider, "");
    EXPECT_EQ(row.channel, "Security");
    EXPECT_EQ(row.computer, "WIN-" + std::to_string(k + 1));
    EXPECT_EQ(row.message, "");
    // A row with an empty message gets a reference; for event 4624 on Security, its meaning is the
    // logon text.
    ASSERT_TRUE(row.reference.has_value());
    EXPECT_EQ(row.reference->meaning, "An account successfully logged on.");
    // xml holds the event as JSON indented by two spaces, not XML text, and the template form and
    // the token form give the same text.
    EXPECT_EQ(row.xml, "{\n  \"Event\": {\n    \"System\": {\n      \"EventID\": 4624,\n      \"Channel\": "
                       "\"Security\",\n      \"Computer\": \"WIN-" + std::to_string(k + 1) + "\"\n    }\n  }\n}");
  }
}

TEST(ParseEvtxFile, FailedRecordsAreCountedAndReportedOnce) {
  // 8 decoded records; one damaged record and one chunk with a bad magic (holding 5 records)
  // fail, each counting once.
  FileBuilder file;
  file.add_chunk(chunk_of(1, 4, /*damaged=*/true));
  file.add_chunk(chunk_of(5, 5, false, /*valid_magic=*/false));
  file.add_chunk(chunk_of(10, 4));
  const std::string path = file.write_temp("eight and two.evtx");
  std::string err;
  const OpenResult result = open_ok(path, &err);
  // The second figure is decoded plus failed, 8 + 2 = 10, not the 13 records built.
  EXPECT_EQ(err, "Quillmoor: 2 of 10 records in '" + path + "' failed to parse and were skipped\n");
  EXPECT_EQ(result.totalCount, 8u);
  EXPECT_EQ(result.recordCount, 8u);
  // Ids 5 to 9 sit in the failed chunk and are missing; the damaged garbage adds no id of its own.
  EXPECT_EQ(record_ids(result), (std::vector<uint64_t>{1, 2, 3, 4, 10, 11, 12, 13}));
}

TEST(ParseEvtxFile, AllRecordsFailing) {
  FileBuilder file;
  file.add_chunk(chunk_of(1, 3, false, /*valid_magic=*/false));
  file.add_chunk(chunk_of(4, 3, false, /*valid_magic=*/false));
  const std::string path = file.write_temp("all failing.evtx");
  std::string err;
  const OpenResult result = open_ok(path, &err);
  // Each failed chunk counts as one, so two chunks of three records give "2 of 2".
  EXPECT_EQ(err, "Quillmoor: 2 of 2 records in '" + path + "' failed to parse and were skipped\n");
  EXPECT_EQ(result.totalCount, 0u);
  EXPECT_EQ(result.recordCount, 0u);
  // Even with every record failing, the open still succeeds, just without rows.
  EXPECT_TRUE(result.records.empty());
}

TEST(ParseEvtxFile, RowsFollowTheRingOrderFromTheOldestChunk) {
  FileBuilder file;
  file.add_chunk(chunk_of(100, 2));  // written last, after the log wrapped
  file.add_zero_chunk();             // never written: skipped silently
  file.add_chunk(chunk_of(10, 3));   // the oldest records
  file.add_chunk(chunk_of(20, 2));
  const std::string path = file.write_temp("ring.evtx");
  const OpenResult result = open_ok(path);
  // Rows start at the chunk holding id 10 and follow file order around to the first chunk, giving
  // 10–12, 20–21, then 100–101; the zero chunk adds nothing.
  EXPECT_EQ(record_ids(result), (std::vector<uint64_t>{10, 11, 12, 20, 21, 100, 101}));
  EXPECT_EQ(result.totalCount, 7u);
}

// Opening the same file twice must give equal results, so no state carries over from one open to
// the next.
TEST(ParseEvtxFile, TwoOpensAreIndependentAndEqual) {
  FileBuilder file;
  file.add_chunk(chunk_of(1, 4, /*damaged=*/true));
  const std::string path = file.write_temp("twice.evtx");
  std::string first_err, second_err;
  const OpenResult first = open_ok(path, &first_err);
  const OpenResult second = open_ok(path, &second_err);
  // Even the failed-records line must be identical for both opens.
  EXPECT_EQ(first_err, second_err);
  EXPECT_EQ(first.path, second.path);
  EXPECT_EQ(first.fileSize, second.fileSize);
  EXPECT_EQ(first.totalCount, second.totalCount);
  ASSERT_EQ(first.records.size(), second.records.size());
  for (size_t k = 0; k < first.records.size(); ++k) {
    EXPECT_EQ(first.records[k].recordId, second.records[k].recordId);
    EXPECT_EQ(first.records[k].timestamp, second.records[k].timestamp);
    EXPECT_EQ(first.records[k].xml, second.records[k].xml);
  }
}

// A sink that notes what the open hands it and charges each row a fixed number of bytes.
class RecordingSink final : public RowSink {
 public:
  // writes_reply goes to the RowSink base; the tests run both values to show it does not change
  // which rows arrive.
  RecordingSink(bool writes_reply, uint64_t bytes_per_row) : RowSink(writes_reply), bytes_per_row_(bytes_per_row) {}
  void begin(const std::string& path, uint64_t file_size) override {
    calls.push_back("begin " + path + " " + std::to_string(file_size));
  }
  // Records the row's id and computer and the document's indented text, then returns
  // bytes_per_row_ as the cost of this row, which read_event_rows charges against the file's
  // output budget.
  uint64_t take(EventRow& row, json::ValueRef document) override {
    // " with xml" is added only when the row's xml is filled. The expected calls never have it, so
    // rows reach a sink with empty xml and their text comes from the document instead.
    calls.push_back("row " + std::to_string(row.recordId) + " " + row.computer + (row.xml.empty() ? "" : " with xml"));
    texts.push_back(indented_json_text(document));
    return bytes_per_row_;
  }
  std::vector<std::string> calls;
  std::vector<std::string> texts;

 private:
  uint64_t bytes_per_row_;
};

TEST(ReadEventRows, BothKindsOfSinkGetTheSameRowsAfterTheirBeginning) {
  FileBuilder file;
  file.add_chunk(chunk_of(1, 2, /*damaged=*/true));
  file.add_chunk(chunk_of(7, 1));
  const std::string path = file.write_temp("sinks.evtx");
  // begin comes once, with the path and the size 4096 + 2 × 65536, before any row.
  const std::vector<std::string> calls = {"begin " + path + " " + std::to_string(4096 + 2 * 65536), "row 1 WIN-1",
                                          "row 2 WIN-2", "row 7 WIN-7"};
  std::string kept_err;
  const OpenResult kept = open_ok(path, &kept_err);
  for (const bool writes_reply : {false, true}) {
    SCOPED_TRACE(writes_reply);
    RecordingSink sink(writes_reply, 1);
    ::testing::internal::CaptureStderr();
    // The garbage after record 1 is the one failure: 3 rows plus 1 failed makes "1 of 4".
    std::variant<OpenSummary, OpenError> read = read_event_rows(path, sink);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Quillmoor: 1 of 4 records in '" + path + "' failed to parse and were skipped\n");
    ASSERT_TRUE(std::holds_alternative<OpenSummary>(read));
    const OpenSummary& summary = std::get<OpenSummary>(read);
    EXPECT_EQ(summary.fileSize, 4096u + 2 * 65536u);
    EXPECT_EQ(summary.totalCount, 3u);
    EXPECT_EQ(summary.failedCount, 1u);
    // refusedCount stays zero because each row costs one byte, far within the budget.
    EXPECT_EQ(summary.refusedCount, 0u);
    EXPECT_EQ(sink.calls, calls);
    ASSERT_EQ(sink.texts.size(), kept.records.size());
    // Each sink text equals the xml of the matching row from parse_evtx_file, so both entry points
    // render the same JSON.
    for (size_t k = 0; k < kept.records.size(); ++k) EXPECT_EQ(sink.texts[k], kept.records[k].xml);
  }
}

TEST(ReadEventRows, WhatTheSinkTakesIsChargedToTheBudget) {
  FileBuilder file;
  file.add_chunk(chunk_of(1, 5));
  const std::string path = file.write_temp("charged.evtx");
  // The budget is derived from the file size, here one header plus one chunk.
  const uint64_t budget = file_output_budget(4096 + 65536);
  struct Case {
    uint64_t bytes_per_row;
    uint64_t rows;
  };
  const std::vector<Case> cases = {
      {1, 5},                 // control: far within the budget
      {budget / 3, 3},        // the fourth row no longer fits
      {budget, 1},            // the first row spends it all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes_per_row);
    RecordingSink sink(/*writes_reply=*/true, c.bytes_per_row);
    ::testing::internal::CaptureStderr();
    std::variant<OpenSummary, OpenError> read = read_event_rows(path, sink);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(std::holds_alternative<OpenSummary>(read));
    const OpenSummary& summary = std::get<OpenSummary>(read);
    EXPECT_EQ(summary.totalCount, c.rows);
    EXPECT_EQ(sink.texts.size(), c.rows);
    // Rows the budget refuses count as both refused and failed, so they also reach the stderr
    // line. With budget/3, three rows fit and 5 − 3 = 2.
    EXPECT_EQ(summary.refusedCount, 5 - c.rows);
    EXPECT_EQ(summary.failedCount, 5 - c.rows);
    EXPECT_EQ(err, c.rows == 5 ? "" : "Quillmoor: " + std::to_string(5 - c.rows) + " of 5 records in '" + path +
                                           "' failed to parse and were skipped\n");
  }
}

TEST(ReadEventRows, NoRecordIsRenderedOnceTheBudgetIsSpent) {
  // Three chunks of five records. The chunk whose rows spend the budget has been rendered
  // whole before its rows are taken; the chunks after it are not rendered at all.
  FileBuilder file;
  file.add_chunk(chunk_of(1, 5));
  file.add_chunk(chunk_of(6, 5));
  file.add_chunk(chunk_of(11, 5));
  const std::string path = file.write_temp("spent.evtx");
  const uint64_t budget = file_output_budget(4096 + 3 * 65536);
  struct Case {
    uint64_t bytes_per_row;
    uint64_t rows;
    uint64_t rendered;
  };
  const std::vector<Case> cases = {
      {1, 15, 15},          // control: every record rendered and taken
      {budget / 7, 7, 10},  // spent in the second chunk
      {budget, 1, 5},       // spent by the first row
  };
  // Set by the control case, which runs first, so that the later cases can compare their rendered
  // output with a full render.
  uint64_t control_output = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes_per_row);
    RecordingSink sink(/*writes_reply=*/true, c.bytes_per_row);
    ::testing::internal::CaptureStderr();
    std::variant<OpenSummary, OpenError> read = read_event_rows(path, sink);
    ::testing::internal::GetCapturedStderr();
    // The failed-records line is read only to end the capture; the counts are checked from the
    // summary.
    ASSERT_TRUE(std::holds_alternative<OpenSummary>(read));
    const OpenSummary& summary = std::get<OpenSummary>(read);
    EXPECT_EQ(summary.totalCount, c.rows);
    EXPECT_EQ(summary.refusedCount, 15 - c.rows) << "the records not rendered count as refused";
    EXPECT_EQ(summary.failedCount, 15 - c.rows);
    // Rendering works a whole chunk at a time, so renderedRecords can exceed the rows taken. With
    // budget/7, 7 rows are taken from the first two chunks, which makes 10 rendered.
    EXPECT_EQ(summary.renderedRecords, c.rendered);
    if (c.bytes_per_row == 1) control_output = summary.renderedOutput;
    // Skipping the later chunks must leave less rendered output than the full run.
    if (c.rendered < 15) {
      EXPECT_LT(summary.renderedOutput, control_output);
    }
  }
}

TEST(ReadEventRows, SinkOfAFailedOpenGetsNoRow) {
  const std::string header_only = testing::write_temp_file("only.evtx", testing::header_only_file());
  const std::string missing = testing::make_temp_dir() + "/missing.evtx";
  const std::string not_evtx = testing::write_temp_file("not.evtx", {'n', 'o'});
  struct Case {
    std::string path;
    std::vector<std::string> calls;
    bool fails;
  };
  const std::vector<Case> cases = {
      {header_only, {"begin " + header_only + " 4096"}, false},  // control: opens, without rows
      {missing, {}, true},                                      // no size: nothing begins
      {not_evtx, {"begin " + not_evtx + " 2"}, true},           // the reader refuses it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RecordingSink sink(/*writes_reply=*/true, 1);
    std::variant<OpenSummary, OpenError> read = read_event_rows(c.path, sink);
    EXPECT_EQ(sink.calls, c.calls);
    // Only the missing file and the non-evtx file fail; the header-only control opens with no
    // rows.
    ASSERT_EQ(std::holds_alternative<OpenError>(read), c.fails);
    if (c.fails) {
      // The message must equal the one parse_evtx_file gives for the same path, so both entry
      // points report failures alike.
      EXPECT_EQ(std::get<OpenError>(read).message, open_error(c.path));
    }
  }
}

}  // namespace
}  // namespace quillmoor::app

// The reply written while records are read: the same text as the rows kept and then written,
// for every real log and for failures; the escaped indented writer against escaping the
// indented text; rows filled again and again against fresh ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "json/text.h"
#include "quillmoor/evtx_parser.h"
#include "quillmoor/record_stream.h"
#include "src/app/event_row.h"
#include "src/app/indented_json.h"
#include "src/app/open_log.h"
#include "src/app/reply_writer.h"
#include "tests/support/document_text.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/hostile_logs.h"
#include "tests/support/sample_logs.h"

using namespace quillmoor::internal;

namespace quillmoor::app {
namespace {

namespace fs = std::filesystem;

// Every .evtx file under the samples directory. Each test that uses this list skips when it is
// empty.
std::vector<fs::path> sample_logs() { return testing::evtx_files_under(QUILLMOOR_SAMPLES_DIR); }

// parseMs is measured, so two replies are compared without it.
std::string without_parse_ms(const std::string& reply) {
  // Only the first match is rewritten, and always to 0, so replies that took 37 ms and 4 ms both
  // read "parseMs":0 and compare equal on everything else.
  return std::regex_replace(reply, std::regex("\"parseMs\":[0-9]+"), "\"parseMs\":0", std::regex_constants::format_first_only);
}

// Writes the escaped indented text straight into a string that already holds a "<" marker. This
// checks that the writer appends rather than replaces; the marker is dropped before comparing.
std::string escaped_in_one_pass(const json::Document& doc) {
  std::string out = "<";  // what was there before stays
  json::StringWriter writer{out};
  put_indented_json_escaped(writer, doc.root());
  writer.finish();
  EXPECT_EQ(out.front(), '<');
  return out.substr(1);
}

// Reference result: indents the document to text first, quotes that whole text as a JSON string,
// then strips the two surrounding quotes so only the escaped body is compared.
std::string escaped_in_two_passes(const json::Document& doc) {
  std::string quoted = json::json_string_text(indented_json_text(doc.root()));
  return quoted.substr(1, quoted.size() - 2);
}

// References match when both are absent, or when both are present with equal meaning and why.
bool same_row(const EventRow& a, const EventRow& b) {
  const bool same_reference = a.reference.has_value() == b.reference.has_value() &&
                              (!a.reference || (a.reference->meaning == b.reference->meaning &&
                                                a.reference->why == b.reference->why));
  return a.recordId == b.recordId && a.timestamp == b.timestamp && a.level == b.level && a.eventId == b.eventId &&
         a.provider == b.provider && a.channel == b.channel && a.computer == b.computer && a.message == b.message &&
         same_reference && a.xml == b.xml;
}

// The cases cover scalars, empty containers, nesting, the short escapes, control characters, raw
// and escaped non-ASCII, and escapes placed between 16-character runs.
TEST(EscapedIndentedJson, MatchesEscapingTheIndentedText) {
  const std::vector<std::string> texts = {
      "{}",
      "[]",
      "null",
      "\"\"",
      "-12",
      "1.5",
      "{\"a\":[1,{\"b\":\"x\\\"y\\\\z\"},[],{}],\"c\":null,\"d\":true}",
      "{\"k\\n\\t\":\"\\u0001\\u001f\\b\\f\\r \\/ caf\xC3\xA9 \\u00e9\"}",
      "[\"0123456789abcdef\\\"0123456789abcdef\\\\0123456789abcdef\\n0123456789abcdef\"]",
  };
  for (const std::string& text : texts) {
    const json::Document doc = testing::parse_json(text);
    EXPECT_EQ(escaped_in_one_pass(doc), escaped_in_two_passes(doc)) << text;
  }
  // A default-constructed document escapes to null.
  const json::Document empty;
  EXPECT_EQ(escaped_in_one_pass(empty), "null");
}

TEST(EscapedIndentedJson, MatchesOnEveryRealRecordAndRowsRefillLikeFreshOnes) {
  const std::vector<fs::path> files = sample_logs();
  if (files.empty()) GTEST_SKIP() << "no sample logs";
  uint64_t records = 0;
  // One row is refilled for every record, so any field fill_event_row leaves over from the
  // previous record shows up as a difference from a freshly built row.
  EventRow reused;
  testing::for_each_decoded_record(files, [&](const fs::path& file, const DecodedRecord& decoded) {
    ++records;
    ASSERT_EQ(escaped_in_one_pass(decoded.document), escaped_in_two_passes(decoded.document)) << file;
    const EventRow fresh = build_event_row(decoded);
    fill_event_row(decoded, reused, /*with_xml=*/true);
    ASSERT_TRUE(same_row(fresh, reused)) << file << " record " << decoded.record_id;
    // Refilling without xml must clear the text the previous call put there.
    fill_event_row(decoded, reused, /*with_xml=*/false);
    EXPECT_TRUE(reused.xml.empty());
  });
  EXPECT_GT(records, 1000u);
}

// The kept path parses every row and then writes the reply; the streamed path writes while it
// reads. Equal variant indexes mean both failed or both succeeded, and failures must carry the
// same message.
TEST(StreamedReply, SameTextAsTheKeptRowsForEveryRealLog) {
  const std::vector<fs::path> files = sample_logs();
  if (files.empty()) GTEST_SKIP() << "no sample logs";
  for (const fs::path& file : files) {
    const OpenOutcome kept = parse_evtx_file(file.string());
    const std::variant<std::string, OpenError> streamed = open_evtx_reply(file.string());
    ASSERT_EQ(kept.index(), streamed.index()) << file;
    if (std::holds_alternative<OpenError>(kept)) {
      EXPECT_EQ(std::get<OpenError>(kept).message, std::get<OpenError>(streamed).message);
      continue;
    }
    EXPECT_EQ(without_parse_ms(write_open_reply(std::get<OpenResult>(kept))),
              without_parse_ms(std::get<std::string>(streamed)))
        << file;
  }
}

// Inputs meant to fail at open: a missing file, plain text, 8,192 zero bytes, a directory, and a
// path with an embedded NUL. Any input that does parse must still give the same reply both ways.
TEST(StreamedReply, FailuresAreThoseOfTheKeptRows) {
  const fs::path dir = fs::temp_directory_path() / "quillmoor-streamed-reply-test";
  fs::create_directories(dir);
  const fs::path not_evtx = dir / "not-a-log.evtx";
  {
    std::FILE* f = std::fopen(not_evtx.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("this is not an event log", f);
    std::fclose(f);
  }
  const fs::path empty_header = dir / "zeros.evtx";
  {
    std::FILE* f = std::fopen(empty_header.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string zeros(8192, '\0');
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
  }
  for (const std::string& path : {(dir / "missing.evtx").string(), not_evtx.string(), empty_header.string(),
                                 dir.string(), std::string("with\0nul.evtx", 13)}) {
    const OpenOutcome kept = parse_evtx_file(path);
    const std::variant<std::string, OpenError> streamed = open_evtx_reply(path);
    ASSERT_EQ(kept.index(), streamed.index()) << path;
    if (std::holds_alternative<OpenError>(kept)) {
      EXPECT_EQ(std::get<OpenError>(kept).message, std::get<OpenError>(streamed).message) << path;
    } else {
      EXPECT_EQ(without_parse_ms(write_open_reply(std::get<OpenResult>(kept))),
                without_parse_ms(std::get<std::string>(streamed)));
    }
  }
  // Reached only if every ASSERT above passed, because a failed ASSERT returns from the test
  // first.
  fs::remove_all(dir);
}

// Keeps every piece of rows handed on ahead of the reply.
class KeptPieces final : public EarlyRows {
 public:
  // Copies each piece into a string, so the text is still held after rows returns.
  void rows(std::string_view rows_text) override { pieces.emplace_back(rows_text); }
  std::vector<std::string> pieces;
};

// When rows are handed on ahead, the full reply must be unchanged. The pieces, joined with commas,
// must be exactly the records array that ends the reply, and each piece must hold whole rows.
TEST(StreamedReply, RowsGoAheadInPiecesThatMakeTheRecordsArray) {
  struct Case {
    const char* name;
    int records;     // each one string of repeats × 2,000 characters
    int repeats;
    int short_records;  // then each one string of repeats characters
    size_t pieces;
  };
  // A row's string is repeats × 2,000 characters: 1,000 repeats give 2,000,000 and 2,200 give
  // 4,400,000. So with 2,000,000-byte rows the first piece goes once the third row is in, while
  // each 4,400,000-byte row is a piece on its own.
  const Case cases[] = {
      {"rows below one piece (control)", 2, 1000, 0, 0},  // 4,000,000 bytes of strings
      {"one piece, then the rest", 4, 1000, 0, 2},        // a piece once 3 rows passed it
      {"each row a piece", 3, 2200, 0, 3},                 // 4,400,000 bytes a row
      // A piece is measured from the one before it, not from the start of the rows.
      {"small rows after a first full piece", 3, 1000, 40, 2},
  };
  for (const Case& c : cases) {
    const std::string path =
        testing::write_chunk_file(testing::long_string_chunks(c.records, c.repeats, c.short_records));
    const std::variant<std::string, OpenError> whole = open_evtx_reply(path);
    KeptPieces kept;
    const std::variant<std::string, OpenError> ahead = open_evtx_reply(path, &kept);
    ASSERT_TRUE(std::holds_alternative<std::string>(whole)) << c.name;
    ASSERT_TRUE(std::holds_alternative<std::string>(ahead)) << c.name;
    const std::string& text = std::get<std::string>(ahead);
    EXPECT_EQ(without_parse_ms(text), without_parse_ms(std::get<std::string>(whole))) << c.name;
    ASSERT_EQ(kept.pieces.size(), c.pieces) << c.name;
    if (kept.pieces.empty()) continue;
    std::string joined;
    for (const std::string& piece : kept.pieces) {
      if (!joined.empty()) joined.push_back(',');
      joined += piece;
      EXPECT_EQ(piece.front(), '{') << c.name;
      EXPECT_EQ(piece.back(), '}') << c.name;
    }
    // The last piece is exempt: it carries whatever rows remain when reading ends, however few.
    for (size_t i = 0; i + 1 < kept.pieces.size(); ++i) EXPECT_GE(kept.pieces[i].size(), kEarlyRowsPieceBytes) << c.name;
    // The records member must close the reply, so the reply's tail is compared with the pieces
    // rebuilt into that member.
    const std::string records = ",\"records\":[" + joined + "]}";
    ASSERT_GE(text.size(), records.size()) << c.name;
    EXPECT_EQ(text.substr(text.size() - records.size()), records) << c.name;
    std::remove(path.c_str());
  }
}

// Says the reply is no longer wanted once it has been asked `until` times; counts the rows.
class CancelledAfter final : public EarlyRows {
 public:
  explicit CancelledAfter(int until) : until_(until) {}
  void rows(std::string_view) override { ++pieces; }
  // Each call counts one ask, which is why asked is mutable in a const method. With until 0, the
  // very first ask answers cancelled.
  bool cancelled() const override { return ++asked > until_; }
  mutable int asked = 0;
  int pieces = 0;

 private:
  int until_;
};

// With until 3, the first three asks answer no and the fourth answers yes. By then the first piece
// has gone ahead with the third row, so one piece is counted and the reply is the cancellation
// error.
TEST(StreamedReply, AnOpenNoLongerWantedStopsAtItsNextRecord) {
  // 4 rows of 2,000,000 bytes: a piece goes ahead after the 3rd row, the last with the 4th.
  const std::string path = testing::write_chunk_file(testing::long_string_chunks(4, 1000, 0));
  struct Case {
    const char* name;
    int until;
    bool answered;
    int asked;   // the records the open looked at
    int pieces;  // the pieces of rows that went ahead
  };
  const Case cases[] = {
      {"never cancelled (control)", 1'000, true, 4, 2},
      {"cancelled before the first record", 0, false, 1, 0},
      {"cancelled after the first piece", 3, false, 4, 1},
  };
  for (const Case& c : cases) {
    CancelledAfter rows(c.until);
    const std::variant<std::string, OpenError> reply = open_evtx_reply(path, &rows);
    EXPECT_EQ(std::holds_alternative<std::string>(reply), c.answered) << c.name;
    if (!c.answered) {
      EXPECT_EQ(std::get<OpenError>(reply).message, "Cannot parse '" + path + "': the open was cancelled") << c.name;
    }
    // One ask per record looked at: 4 when never cancelled, 1 when the first ask cancels.
    EXPECT_EQ(rows.asked, c.asked) << c.name;
    EXPECT_EQ(rows.pieces, c.pieces) << c.name;
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace quillmoor::app

/*
 * Tests dispatch_command, which routes a named call to the open_evtx handler and answers through
 * the call's resolver. Each test builds a call, dispatches it, and then checks how many times the
 * recorded answers were resolved or rejected, along with the exact JSON text of the reply or
 * rejection. A false return means the name was declined and nothing was answered. A true return
 * means the call was taken and exactly one answer was given. The tests cover name matching,
 * payload kind, a missing or mistyped path, open and parse failures, and the shape of a successful
 * reply.
 */
#include "src/app/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/command_calls.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/file_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::app {
namespace {

using testing::Answers;
using testing::json_call;
using testing::json_quoted;

// Names must match exactly, so a case change, one letter more or less, surrounding spaces, the
// empty name, or another handler's name are all declined.
TEST(DispatchCommand, DeclinesEveryOtherName) {
  for (const std::string name : {"open_evtX", "Open_evtx", "OPEN_EVTX", "open_evt", "open_evtx ", " open_evtx",
                                 "open_evtxx", "", "plugin:dialog|open"}) {
    // Declined whatever the arguments, even ones open_evtx would reject.
    for (const std::string args : {R"({"path":"/nonexistent"})", "{}"}) {
      SCOPED_TRACE(name + " " + args);
      Answers answers;
      // Declining returns false and leaves the resolver untouched, so answering the call stays
      // with whoever tries next.
      EXPECT_FALSE(dispatch_command(json_call(name, args, answers)));
      EXPECT_EQ(answers.resolved, 0);
      EXPECT_EQ(answers.rejected, 0);
    }
    // The name is embedded verbatim, so the empty name gives "Command  not found" with two spaces.
    EXPECT_EQ(command_not_found_message(name), "Command " + name + " not found");
  }
}

// A bytes payload has no keyed members, so the handler claims the call but rejects it.
TEST(DispatchCommand, RejectsABytesPayload) {
  Answers answers;
  CommandCall call;
  call.command = "open_evtx";
  call.arguments = RawPayload{{'{', '}'}};
  call.resolver = std::make_unique<testing::RecordingResolver>(answers);
  EXPECT_TRUE(dispatch_command(std::move(call)));
  EXPECT_EQ(answers.resolved, 0);
  EXPECT_EQ(answers.rejected, 1);
  // The rejection is itself a JSON string literal, hence the quotes around the message.
  EXPECT_EQ(answers.rejection,
            R"("invalid args `path` for command `open_evtx`: command open_evtx expected a value for key path )"
            R"(but the IPC call used a bytes payload")");
}

// Key lookup is case sensitive, so "Path" does not supply path.
TEST(DispatchCommand, RejectsAMissingPath) {
  // Payloads that are not objects have no members either.
  for (const std::string args : {"{}", R"({"Path":"/x"})", R"({"other":"/x"})", R"(["path"])", R"("path")", "null"}) {
    SCOPED_TRACE(args);
    Answers answers;
    EXPECT_TRUE(dispatch_command(json_call("open_evtx", args, answers)));
    EXPECT_EQ(answers.resolved, 0);
    EXPECT_EQ(answers.rejected, 1);
    EXPECT_EQ(answers.rejection,
              R"("invalid args `path` for command `open_evtx`: command open_evtx missing required key path")");
  }
}

TEST(DispatchCommand, RejectsAPathOfAnotherType) {
  // Each path value is paired with the wording the rejection uses for its type. Empty and
  // non-empty arrays both read as "sequence".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"1.5", "floating point `1.5`"},
      {"[]", "sequence"},
      {R"(["/x"])", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [value, found] : cases) {
    SCOPED_TRACE(value);
    Answers answers;
    EXPECT_TRUE(dispatch_command(json_call("open_evtx", R"({"path":)" + value + "}", answers)));
    EXPECT_EQ(answers.resolved, 0);
    EXPECT_EQ(answers.rejected, 1);
    EXPECT_EQ(answers.rejection,
              "\"invalid args `path` for command `open_evtx`: invalid type: " + found + ", expected a string\"");
  }
}

TEST(DispatchCommand, OpenErrorsComeBackAsJsonStrings) {
  // The name holds a quote and a backslash, so the expected rejection shows that the OS error text
  // is escaped as a JSON string.
  const std::string missing = testing::make_temp_dir() + "/no such \"dir\"\\x.evtx";
  Answers answers;
  EXPECT_TRUE(dispatch_command(json_call("open_evtx", R"({"path":)" + json_quoted(missing) + "}", answers)));
  EXPECT_EQ(answers.resolved, 0);
  EXPECT_EQ(answers.rejected, 1);
  EXPECT_EQ(answers.rejection,
            json_quoted("Cannot open file '" + missing + "': No such file or directory (os error 2)"));

  // The empty path passes the handler and fails to open.
  Answers empty;
  EXPECT_TRUE(dispatch_command(json_call("open_evtx", R"({"path":""})", empty)));
  EXPECT_EQ(empty.rejection, R"j("Cannot open file '': No such file or directory (os error 2)")j");
}

TEST(DispatchCommand, OtherMembersAreIgnoredAndCallsAreIndependent) {
  // The file opens but is not an event log, so the call gets past opening and fails in parsing.
  const std::string file = testing::write_temp_file("not-evtx.txt", {'h', 'e', 'l', 'l', 'o'});
  const std::string args = R"({"extra":1,"path":)" + json_quoted(file) + R"(,"more":[null]})";
  const std::string expected =
      json_quoted("Cannot parse '" + file + "': An error occurred while trying to deserialize evtx stream.");
  // Two rounds with fresh answers show that one call leaves nothing behind that changes the next.
  for (int round = 0; round < 2; ++round) {
    Answers answers;
    EXPECT_TRUE(dispatch_command(json_call("open_evtx", args, answers)));
    EXPECT_EQ(answers.rejected, 1);
    EXPECT_EQ(answers.rejection, expected);
  }
}

TEST(DispatchCommand, ResolvesAnEmptyLog) {
  const std::string file = testing::write_temp_file("header only \\ \"quoted\".evtx", testing::header_only_file());
  Answers answers;
  EXPECT_TRUE(dispatch_command(json_call("open_evtx", R"({"path":)" + json_quoted(file) + "}", answers)));
  ASSERT_EQ(answers.rejected, 0) << answers.rejection;
  ASSERT_EQ(answers.resolved, 1);
  // Members come in a fixed order. fileSize is the 4096-byte header, and both counts are 0. Only
  // parseMs varies, so the reply is checked as a prefix, a number and a suffix.
  const std::string prefix = R"({"path":)" + json_quoted(file) + R"(,"fileSize":4096,"totalCount":0,"recordCount":0,"parseMs":)";
  ASSERT_EQ(answers.reply.substr(0, prefix.size()), prefix);
  const std::string rest = answers.reply.substr(prefix.size());
  // A parse this small takes well under a second.
  const size_t digits = rest.find_first_not_of("0123456789");
  // One to three digits bounds parseMs to 0 through 999.
  ASSERT_GE(digits, 1u);
  ASSERT_LE(digits, 3u);
  EXPECT_EQ(rest.substr(digits), R"(,"records":[]})");
}

}  // namespace
}  // namespace quillmoor::app

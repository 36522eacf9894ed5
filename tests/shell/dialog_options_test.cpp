// The file dialogs' options as the page gives them, read without GTK.
#include "shell/families/dialog_options.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/command_calls.h"

namespace quillmoor::shell {
namespace {

using testing::Answers;
using testing::RecordingResolver;

struct Read {
  std::optional<DialogOptions> options;
  Answers answers;
};

Read read(std::string_view args) {
  Read r;
  Reply reply(std::make_unique<RecordingResolver>(r.answers));
  const app::CommandArguments arguments = testing::parse_json(args);
  FamilyCall call{"open", arguments, reply, nullptr, nullptr, "main"};
  r.options = read_dialog_options(call, "Open File");
  if (r.options) reply.release();  // read: the dialog would answer later
  return r;
}

TEST(DialogOptions, MembersAreOptionalAndFiltersWithoutExtensionsLeaveTheDefaults) {
  const Read none = read("{}");
  ASSERT_TRUE(none.options);
  EXPECT_EQ(none.options->title, "Open File");
  EXPECT_FALSE(none.options->default_path);
  EXPECT_FALSE(none.options->multiple);
  EXPECT_FALSE(none.options->directory);
  ASSERT_EQ(none.options->filters.size(), 2u);
  EXPECT_EQ(none.options->filters[0].name, "Event logs (*.evtx)");
  EXPECT_EQ(none.options->filters[1].extensions, std::vector<std::string>{"*"});
  EXPECT_EQ(none.answers.rejected, 0);

  const Read given = read(R"({"options":{"title":"Pick","defaultPath":"/tmp/a","multiple":true,"directory":null,)"
                          R"("filters":[{"name":"Logs","extensions":["evtx","","xml"]},{"name":"None","extensions":[""]}]}})");
  ASSERT_TRUE(given.options);
  EXPECT_EQ(given.options->title, "Pick");
  EXPECT_EQ(given.options->default_path, "/tmp/a");
  EXPECT_TRUE(given.options->multiple);
  EXPECT_FALSE(given.options->directory);
  ASSERT_EQ(given.options->filters.size(), 1u) << "a filter left without extensions is dropped";
  EXPECT_EQ(given.options->filters[0].extensions, (std::vector<std::string>{"evtx", "xml"}));

  const Read empty = read(R"({"options":{"filters":[{"name":"None","extensions":[]}]}})");
  ASSERT_TRUE(empty.options);
  EXPECT_EQ(empty.options->filters.size(), 2u) << "no filter left: the defaults";
}

TEST(DialogOptions, MembersOfAnotherTypeAreRejectedNamingTheirPath) {
  struct Row {
    const char* args;
    const char* rejection;
  };
  const Row rows[] = {
      {R"({"options":null})", ""},  // control
      {R"({"options":3})", "\"invalid args `options` for command `open`: invalid type: integer `3`, expected an object or null\""},
      {R"({"options":{"title":1}})",
       "\"invalid args `options.title` for command `open`: invalid type: integer `1`, expected a string or null\""},
      {R"({"options":{"multiple":"yes"}})",
       "\"invalid args `options.multiple` for command `open`: invalid type: string, expected a boolean\""},
      {R"({"options":{"filters":[{"name":"A","extensions":["x"]},{"name":"B","extensions":[1]}]}})",
       "\"invalid args `options.filters[1].extensions` for command `open`: invalid type: integer `1`, expected an array of strings\""},
      {R"({"options":{"filters":[7]}})",
       "\"invalid args `options.filters[0]` for command `open`: invalid type: integer `7`, expected an object {name, extensions}\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const Read r = read(row.args);
    EXPECT_EQ(r.options.has_value(), *row.rejection == '\0');
    EXPECT_EQ(r.answers.rejection, row.rejection);
  }
}

TEST(DialogOptions, FilterPatternsCoverUpperCaseNames) {
  EXPECT_EQ(filter_patterns(FileFilter{"Logs", {"evtx"}}), (std::vector<std::string>{"*.evtx", "*.EVTX"}));
  EXPECT_EQ(filter_patterns(FileFilter{"All", {"*"}}), std::vector<std::string>{"*"});
  EXPECT_EQ(filter_patterns(FileFilter{"Digits", {"7z", "LOG"}}), (std::vector<std::string>{"*.7z", "*.7Z", "*.LOG"}));
  EXPECT_EQ(filter_patterns(FileFilter{"Digits", {"01"}}), std::vector<std::string>{"*.01"});
}

TEST(DialogOptions, LongFilterNamesAreShownCut) {
  EXPECT_EQ(shown_filter_name("Event logs (*.evtx)"), "Event logs (*.evtx)");
  EXPECT_EQ(shown_filter_name(std::string(80, 'n')), std::string(80, 'n'));
  EXPECT_EQ(shown_filter_name(std::string(81, 'n')), std::string(80, 'n') + "\u2026");
  EXPECT_EQ(shown_filter_name(std::string(4096, 'n')), std::string(80, 'n') + "\u2026");
  // Characters, not bytes: 100 two-byte letters are cut after the 80th whole.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(shown_filter_name(accents), accents.substr(0, 160) + "\u2026");
}

// A filter passes the names its "*.ext" and "*.EXT" patterns did: whole names, case as written,
// dots and leading dots taken by '*', '?' one character, a backslash quoting the next one.
TEST(DialogOptions, AFilterPassesTheNamesItsPatternsDescribe) {
  const struct {
    std::vector<std::string> extensions;
    std::string name;
    bool passes;
  } rows[] = {
      {{"evtx"}, "Security.evtx", true},
      {{"evtx"}, "SECURITY.EVTX", true},
      {{"evtx"}, "Security.Evtx", false},
      {{"evtx"}, ".evtx", true},
      {{"evtx"}, "Security.evtx.bak", false},
      {{"evtx"}, "Securityevtx", false},
      {{"txt", "evtx"}, "a.evtx", true},
      {{"*"}, ".hidden", true},
      {{"*"}, "", true},
      {{"e?tx"}, "a.e\xC3\xA9tx", true},
      {{"a\\*"}, "x.a*", true},
      {{"a\\*"}, "x.ab", false},
      {{"a\\"}, "x.a\\", false},
      {{"tar.*"}, "x.tar.gz", true},
      {{"log"}, "x.LOG", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.extensions[0] + " on " + row.name);
    EXPECT_EQ(FilterMatch(FileFilter{"F", row.extensions}).matches(row.name), row.passes);
  }
}

// Extensions a page chose to make a backtracking matcher stall over an ordinary name cost a few
// steps per byte of name and pattern.
TEST(DialogOptions, AFilterMatchCostsStepsLinearInNameAndPatterns) {
  const std::string name = "DC01.corp.example.com-Security-2024-05-17T08-30-00.000-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.evtx";
  std::string short_stars, long_stars;  // "*a…*a!": 41 and 239 bytes
  for (int i = 0; i < 20; ++i) short_stars += "*a";
  for (int i = 0; i < 119; ++i) long_stars += "*a";
  short_stars += "!";
  long_stars += "!";
  ASSERT_EQ(short_stars.size(), 41u);
  ASSERT_EQ(long_stars.size(), 239u);
  ASSERT_EQ(name.size(), 90u);
  for (const std::string& extension : {short_stars, long_stars}) {
    SCOPED_TRACE(extension.size());
    size_t steps = 0;
    EXPECT_FALSE(FilterMatch(FileFilter{"F", {extension}}).matches(name, &steps));
    // Two patterns ("*." + the extension, and its upper-case twin), each at most twice the
    // name and pattern bytes: 2 × 2 × (90 + 241).
    EXPECT_LE(steps, 1'324u);
  }
  // A hundred extensions of 4,096 bytes: each pattern has more characters than the name has
  // bytes, and is refused before a step.
  std::vector<std::string> long_extensions(100, std::string(2048, '*') + std::string(2048, 'a'));
  size_t steps = 0;
  EXPECT_FALSE(FilterMatch(FileFilter{"F", long_extensions}).matches(name, &steps));
  EXPECT_EQ(steps, 0u);
}

}  // namespace
}  // namespace quillmoor::shell

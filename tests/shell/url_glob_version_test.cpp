// The small parsers of the shell: URLs and origins, window-label globs, semantic versions.
#include <gtest/gtest.h>

#include "shell/app_context.h"
#include "shell/glob_pattern.h"
#include "shell/url.h"

namespace quillmoor::shell {
namespace {

TEST(Url, OriginsOfAddresses) {
  struct Case {
    const char* text;
    const char* origin;  // nullptr: no origin
  };
  const Case cases[] = {
      {"http://localhost:1420/", "http://localhost:1420"},
      {"http://LOCALHOST:1420/index.html?x=1#top", "http://localhost:1420"},
      {"HTTP://localhost:1420", "http://localhost:1420"},
      {"http://localhost/", "http://localhost:80"},
      {"https://example.org/a", "https://example.org:443"},
      {"http://localhost:1420@evil.example/", "http://evil.example:80"},
      {"http://user:pw@localhost:1420/", "http://localhost:1420"},
      {"http://[::1]:1420/", "http://[::1]:1420"},
      {"http://127.0.0.1:1420/", "http://127.0.0.1:1420"},
      {"http://localhost:1421/", "http://localhost:1421"},
      {"file:///etc/passwd", nullptr},
      {"about:blank", nullptr},
      {"data:text/html,hi", nullptr},
      {"", nullptr},
      {"http://", nullptr},
      {"http://localhost:0/", nullptr},
      {"http://localhost:65536/", nullptr},
      {"http://localhost:14x0/", nullptr},
      {"http://local host/", nullptr},
      {"http://[::1/", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> origin = url_origin(c.text);
    if (c.origin == nullptr) {
      EXPECT_FALSE(origin) << c.text << " gave " << origin.value_or("");
    } else {
      EXPECT_EQ(origin.value_or("<none>"), c.origin) << c.text;
    }
  }
}

TEST(Url, PageAddressOfTheWindow) {
  const Url base = *parse_url("http://localhost:1420/");
  EXPECT_EQ(base.text(), "http://localhost:1420/");
  EXPECT_EQ(page_address(base, "index.html"), "http://localhost:1420/");
  EXPECT_EQ(page_address(base, "other.html"), "http://localhost:1420/other.html");
  const Url nested = *parse_url("http://localhost:1420/app/start?x=1");
  EXPECT_EQ(page_address(nested, "index.html"), "http://localhost:1420/app/start?x=1");
  EXPECT_EQ(page_address(nested, "other.html"), "http://localhost:1420/app/other.html");
}

TEST(GlobPattern, MatchesLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},      {"main", "Main", false},     {"main", "main2", false},
      {"main", "mai", false},      {"main", "", false},         {"m*", "main", true},
      {"*n", "main", true},        {"*", "", true},             {"m?in", "main", true},
      {"m?in", "min", false},      {"a*b*c", "aXbYc", true},    {"a*b*c", "aXbY", false},
      {"\\*", "*", true},          {"\\*", "x", false},         {"**", "anything", true},
      // '?' takes a whole character, and a '*' gives up whole characters.
      {"m?n", "m\xC3\xA9n", true}, {"m??n", "m\xC3\xA9n", false}, {"*?", "\xC3\xA9", true},
      {"*??", "\xC3\xA9", false},  {"*\xC3\xA9", "x\xC3\xA9", true}, {"a*b", "ab", true},
  };
  for (const Case& c : cases) {
    const std::optional<GlobPattern> p = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->matches(c.label), c.match) << c.pattern << " vs " << c.label;
  }
  EXPECT_FALSE(GlobPattern::compile(""));
  EXPECT_FALSE(GlobPattern::compile("main\\"));
}

// A backtracking matcher takes time exponential in the stars of "*a*a*a…*a!" on a long run of
// a's; this one takes steps linear in the label and pattern, and name × the longest run between
// stars at worst.
TEST(GlobPattern, StepsStayLinearWhateverTheStars) {
  std::string stars;  // "*a" 2,000 times, then "!": 4,001 bytes
  for (int i = 0; i < 2000; ++i) stars += "*a";
  stars += "!";
  const struct {
    std::string pattern;
    std::string label;
    bool match;
    size_t most_steps;
  } rows[] = {
      // label 4,096 + pattern 4,001 bytes, twice over at most
      {stars, std::string(4096, 'a'), false, 16'194},
      {stars, std::string(4095, 'a') + "!", true, 16'194},
      // One run of 101 bytes after the star: 4,096 × (1 + 101) + 102 at most.
      {"*" + std::string(100, 'a') + "b", std::string(4096, 'a'), false, 417'894},
      // Shorter labels than the pattern's characters are refused before any step.
      {stars, std::string(2000, 'a'), false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pattern.substr(0, 20) + " on " + std::to_string(row.label.size()) + " bytes");
    const std::optional<GlobPattern> p = GlobPattern::compile(row.pattern);
    ASSERT_TRUE(p);
    size_t steps = 0;
    EXPECT_EQ(p->matches(row.label, &steps), row.match);
    EXPECT_LE(steps, row.most_steps);
  }
}

TEST(SemanticVersion, ParsesOnlyWellFormedVersions) {
  const std::optional<SemanticVersion> v = parse_semantic_version("0.1.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_TRUE(v->pre_release.empty());
  EXPECT_TRUE(v->build.empty());

  const std::optional<SemanticVersion> full = parse_semantic_version("10.20.30-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->major, 10u);
  EXPECT_EQ(full->pre_release, "rc.1");
  EXPECT_EQ(full->build, "build.5");

  for (const char* bad : {"", "0.1", "0.1.0.0", "01.1.0", "0.1.x", "0.1.0-", "0.1.0+", "0..1", "v0.1.0", "0.1.0-a..b",
                          "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillmoor::shell

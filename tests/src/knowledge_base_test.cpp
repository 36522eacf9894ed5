/*
 * Tests the built-in event knowledge table and its lookup. Entries are compared one for one with a
 * golden JSON file, channel grouping and counts are checked, and every title and explanation must
 * follow fixed style rules. find_reference is checked on exact, differently cased, empty and
 * unknown channels, and every entry must resolve to itself under any of four channel names.
 */
#include "src/app/knowledge_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/document.h"
#include "tests/support/document_text.h"

namespace quillmoor::app {
namespace {

// The whole table (channels, ids, titles and explanations, in table order) against one golden
// file, so that a changed text shows in review as a changed line there.
TEST(KnowledgeBase, MatchesTheGoldenFileEntryForEntry) {
  // The golden file is read in binary mode, so its bytes reach the parser unchanged.
  std::ifstream file(std::string(QUILLMOOR_GOLDEN_DIR) + "/knowledge_base.json", std::ios::binary);
  ASSERT_TRUE(file) << "the golden file is missing";
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const json::Document golden = testing::parse_json(text);
  // Equal sizes are checked first, so walking the table and the siblings in step cannot run past
  // either end.
  ASSERT_EQ(golden.root().size(), kKnowledgeBase.size());
  std::optional<json::ValueRef> entry = golden.root().first_child();
  for (const KnowledgeEntry& e : kKnowledgeBase) {
    SCOPED_TRACE(e.event_id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size(), 4u);
    EXPECT_EQ(entry->find("channel")->as_string(), e.channel);
    EXPECT_EQ(entry->find("eventId")->as_u64(), e.event_id);
    EXPECT_EQ(entry->find("title")->as_string(), e.title);
    EXPECT_EQ(entry->find("explanation")->as_string(), e.explanation);
    entry = entry->next_sibling();
  }
}

TEST(KnowledgeBase, ChannelsComeInBlocksAndIdsAreUnique) {
  std::vector<std::string_view> channels;
  std::set<uint16_t> ids;
  for (const KnowledgeEntry& e : kKnowledgeBase) {
    // A channel is recorded only when it differs from the previous entry's, so a channel
    // reappearing after another would be listed twice and fail the comparison.
    if (channels.empty() || channels.back() != e.channel) channels.push_back(e.channel);
    ids.insert(e.event_id);
  }
  EXPECT_EQ(channels, (std::vector<std::string_view>{"Security", "System", "Application"}));
  const auto count = [](std::string_view channel) {
    return std::count_if(kKnowledgeBase.begin(), kKnowledgeBase.end(),
                         [&](const KnowledgeEntry& e) { return e.channel == channel; });
  };
  EXPECT_EQ(count("Security"), 37);
  EXPECT_EQ(count("System"), 23);
  EXPECT_EQ(count("Application"), 6);
  // 37 + 23 + 6 = 66 distinct ids means no id repeats, even across channels, which lets a lookup
  // by id find a single entry whatever channel is asked for.
  EXPECT_EQ(ids.size(), 66u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 11708);
}

// Sentences end in ". " or at the end of the text; abbreviations are not used.
size_t sentence_count(std::string_view text) {
  size_t n = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    // Counts a terminator followed by a space or the end of the text, so "A. B." gives 2, and a
    // period inside a word is not counted.
    if ((text[k] == '.' || text[k] == '?' || text[k] == '!') && (k + 1 == text.size() || text[k + 1] == ' ')) ++n;
  }
  return n;
}

TEST(KnowledgeBase, TextsAreWellFormed) {
  for (const KnowledgeEntry& e : kKnowledgeBase) {
    SCOPED_TRACE(e.event_id);
    EXPECT_FALSE(e.title.empty());
    EXPECT_TRUE(std::all_of(e.title.begin(), e.title.end(), [](char c) { return c >= 0x20 && c < 0x7F; }));
    EXPECT_EQ(e.title.back(), '.');
    ASSERT_FALSE(e.explanation.empty());
    EXPECT_EQ(e.explanation.back(), '.');
    EXPECT_EQ(e.explanation.find('\n'), std::string_view::npos);
    EXPECT_EQ(e.explanation.find("  "), std::string_view::npos);
    const size_t sentences = sentence_count(e.explanation);
    EXPECT_GE(sentences, 1u);
    EXPECT_LE(sentences, 3u);
    // The em dash always stands between two spaces.
    for (size_t at = e.explanation.find("\u2014"); at != std::string_view::npos;
         at = e.explanation.find("\u2014", at + 1)) {
      ASSERT_GT(at, 0u);
      EXPECT_EQ(e.explanation[at - 1], ' ');
      // The dash takes three bytes in UTF-8, so the following byte is at at + 3; substr returns an
      // empty string at the end instead of reading past it.
      EXPECT_EQ(e.explanation.substr(at + 3, 1), " ");
    }
  }
}

struct LookupCase {
  uint16_t event_id;
  std::string_view channel;
  std::optional<std::string_view> title;  // nullopt: no entry
};

TEST(KnowledgeBase, FindReference) {
  // Several ids are asked for under a channel other than their table entry's, or with different
  // letter case or none, and must still be found; ids absent from the table give nullptr.
  const std::vector<LookupCase> cases = {
      {4624, "Security", "An account successfully logged on."},
      {4624, "security", "An account successfully logged on."},  // letter case differs: any channel
      {4624, "", "An account successfully logged on."},
      {1000, "System", "An application crashed (Application Error)."},
      {1000, "Application", "An application crashed (Application Error)."},
      {1, "System", "The system time has changed."},
      {4616, "System", "The system time was changed."},
      {11708, "Application", "A Windows Installer installation failed."},
      {1102, "Security", "The audit log was cleared."},
      {1014, "System", "Name resolution for a DNS name timed out."},
      {0, "System", std::nullopt},
      {4626, "Security", std::nullopt},
      {65535, "", std::nullopt},
      {2, "System", std::nullopt},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.event_id) + " " + std::string(c.channel));
    // Returns a pointer into kKnowledgeBase, or nullptr when the id has no entry.
    const KnowledgeEntry* e = find_reference(c.event_id, c.channel);
    if (!c.title) {
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->event_id, c.event_id);
    EXPECT_EQ(e->title, *c.title);
  }
}

TEST(KnowledgeBase, EveryEntryIsFoundUnderEveryChannel) {
  for (const KnowledgeEntry& e : kKnowledgeBase) {
    for (std::string_view channel : {std::string_view("Security"), std::string_view("System"),
                                     std::string_view("Application"), std::string_view("Setup")}) {
      // Compares addresses, so the lookup must return that very table entry, not an equal copy,
      // even for a channel absent from the table.
      EXPECT_EQ(find_reference(e.event_id, channel), &e) << e.event_id << " " << channel;
    }
  }
}

}  // namespace
}  // namespace quillmoor::app

// What the page's process keeps of the large replies handed to it, and to whom it gives them:
// the whole token, the realm the reply was parsed in, once; at most 16 of them, 128 MiB of text
// and 8 Mi JSON values together, the oldest dropped past any.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/handover.h"
#include "shell/limits.h"
#include "shell/web_extension/held_replies.h"

namespace quillmoor::shell {
namespace {

using namespace std::string_literals;

const std::string kToken = "0123456789abcdef0123456789abcdef";
static_assert(kHandoverTokenChars == 32);

// A token of the right length that differs from kToken in one place.
std::string changed_at(size_t at) {
  std::string token = kToken;
  token[at] = token[at] == 'f' ? 'e' : 'f';
  return token;
}

TEST(HeldReplyToken, OnlyTheWholeTokenIsTheToken) {
  struct Case {
    const char* name;
    std::string given;
    bool same;
  };
  const Case cases[] = {
      {"the token (control)", kToken, true},
      {"first character wrong", changed_at(0), false},
      {"last character wrong", changed_at(31), false},
      {"a middle character wrong", changed_at(17), false},
      {"one character short", kToken.substr(0, 31), false},
      {"one character more", kToken + "0", false},
      {"a NUL after it", kToken + "\0"s, false},
      {"a NUL and more after it", kToken + "\0tail"s, false},
      {"a NUL in its place", kToken.substr(0, 31) + "\0"s, false},
      {"empty", "", false},
      {"its upper case", "0123456789ABCDEF0123456789ABCDEF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_token(kToken, c.given), c.same) << c.name;
}

TEST(HeldReplyPage, OnlyTheAppsOriginIsItsPage) {
  const std::string app = "http://localhost:1420";
  struct Case {
    const char* uri;
    bool app_page;
  };
  const Case cases[] = {
      {"http://localhost:1420/", true},
      {"http://localhost:1420/index.html?x=1#y", true},
      {"http://LOCALHOST:1420/other.html", true},
      {"http://localhost:1421/", false},  // same site, another origin
      {"http://localhost:14200/", false},  // a port that begins with the app's
      {"http://localhost:142/", false},    // a port the app's begins with
      {"ws://localhost:1420/", false},
      {"https://localhost:1420/", false},
      {"http://127.0.0.1:1420/", false},
      {"http://localhost/", false},
      {"http://localhost:1420.evil/", false},
      {"http://localhost:1420@evil:1420/", false},
      {"about:blank", false},
      {"data:text/html,x", false},
      {"file:///tmp/x.html", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_app_page(c.uri, app), c.app_page) << c.uri;
  // Without the origin from the program no page is the app's.
  EXPECT_FALSE(is_app_page("http://localhost:1420/", ""));
}

// Two realms, as the page's engine would have for two documents.
const int kAppRealm = 1;
const int kOtherRealm = 2;

using Parts = std::optional<std::vector<std::string>>;

TEST(HeldReplies, AReplyIsTakenOnceWithItsWholeTokenInItsRealm) {
  HeldReplies<std::string> replies;
  auto* held = &replies.add(kToken, &kAppRealm);
  held->rows.push_back("rows 1");
  held->rows.push_back("rows 2");
  // Before its reply has come there is nothing to take.
  EXPECT_EQ(replies.take(kToken, &kAppRealm), std::nullopt);
  held->reply = "reply";

  // Whatever is tried first, the reply stays held for the token.
  EXPECT_EQ(replies.take(changed_at(5), &kAppRealm), std::nullopt) << "a wrong token of the right length";
  EXPECT_EQ(replies.take(kToken + "\0"s, &kAppRealm), std::nullopt) << "the token and a NUL";
  EXPECT_EQ(replies.take(kToken + "\0junk"s, &kAppRealm), std::nullopt) << "the token, a NUL and more";
  EXPECT_EQ(replies.take(kToken.substr(0, 16), &kAppRealm), std::nullopt) << "half the token";
  EXPECT_EQ(replies.take(kToken, &kOtherRealm), std::nullopt) << "another document's realm";
  EXPECT_EQ(replies.size(), 1u);

  EXPECT_EQ(replies.take(kToken, &kAppRealm), Parts(std::vector<std::string>{"reply", "rows 1", "rows 2"}));
  EXPECT_EQ(replies.size(), 0u);
  EXPECT_EQ(replies.take(kToken, &kAppRealm), std::nullopt) << "a second take";
}

// Past 16 held, the oldest goes to make room for the next: its take fails from then on.
TEST(HeldReplies, PastSixteenTheOldestIsDroppedForTheNext) {
  HeldReplies<std::string> replies;
  std::vector<std::string> tokens;
  for (size_t i = 0; i < 16; ++i) {
    tokens.push_back(changed_at(i));
    replies.add(tokens.back(), &kAppRealm).reply = "reply " + std::to_string(i);
  }
  EXPECT_EQ(replies.size(), 16u);
  replies.add(kToken, &kAppRealm).reply = "the 17th";
  EXPECT_EQ(replies.size(), 16u);
  EXPECT_EQ(replies.take(tokens.front(), &kAppRealm), std::nullopt) << "the oldest is gone";
  // A take makes room: the next one drops nothing.
  EXPECT_EQ(replies.take(tokens[1], &kAppRealm), Parts(std::vector<std::string>{"reply 1"}));
  replies.add(changed_at(30), &kAppRealm).reply = "the 18th";
  EXPECT_EQ(replies.size(), 16u);
  for (size_t i = 2; i < 16; ++i) {
    EXPECT_EQ(replies.take(tokens[i], &kAppRealm), Parts(std::vector<std::string>{"reply " + std::to_string(i)})) << i;
  }
  EXPECT_EQ(replies.take(kToken, &kAppRealm), Parts(std::vector<std::string>{"the 17th"}));
  EXPECT_EQ(replies.take(changed_at(30), &kAppRealm), Parts(std::vector<std::string>{"the 18th"}));
}

// Past 128 MiB (134,217,728 bytes) of text held together, the oldest go until the rest fit; the
// newest is held whatever its size.
TEST(HeldReplies, PastTheBytesTheOldestAreDroppedButNeverTheNewest) {
  constexpr size_t kMiB = 1'048'576;
  struct Case {
    const char* name;
    std::vector<size_t> sizes;  // of the replies held one after the other, oldest first
    size_t kept_from;           // the first of them still held
    size_t bytes;               // held at the end
  };
  const Case cases[] = {
      {"exactly 128 MiB: none dropped", {64 * kMiB, 64 * kMiB}, 0, 134'217'728},
      {"one byte past: the oldest goes", {64 * kMiB, 64 * kMiB, 1}, 1, 67'108'865},
      {"a large one drops all older ones", {10 * kMiB, 20 * kMiB, 120 * kMiB}, 2, 125'829'120},
      {"one larger than the bound alone is held", {1, 2, 600 * kMiB}, 2, 629'145'600},
      {"small ones are not dropped for each other", {1 * kMiB, 2 * kMiB, 3 * kMiB}, 0, 6'291'456},
  };
  for (const Case& c : cases) {
    HeldReplies<std::string> replies;
    std::vector<std::string> tokens;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      tokens.push_back(changed_at(i));
      auto& held = replies.add(tokens.back(), &kAppRealm);
      held.reply = "reply " + std::to_string(i);
      replies.charge(held, c.sizes[i]);
    }
    EXPECT_EQ(replies.bytes(), c.bytes) << c.name;
    EXPECT_EQ(replies.size(), c.sizes.size() - c.kept_from) << c.name;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(replies.take(tokens[i], &kAppRealm).has_value(), i >= c.kept_from) << c.name << " reply " << i;
    }
    EXPECT_EQ(replies.bytes(), 0u) << c.name << ": a take gives back its bytes";
  }
}

// Past 8 Mi (8,388,608) JSON values held together, the oldest go until the rest fit, whatever few
// bytes their text takes; the newest is held whatever its values. A reply is charged before it is
// parsed: the room is made while it has no parsed value yet.
TEST(HeldReplies, PastTheValuesTheOldestAreDroppedButNeverTheNewest) {
  struct Case {
    const char* name;
    std::vector<size_t> values;  // of the replies charged one after the other, oldest first
    size_t kept_from;            // the first of them still held
    size_t held_values;          // held at the end
  };
  const Case cases[] = {
      {"exactly 8,388,608 values: none dropped", {4'194'304, 4'194'304}, 0, 8'388'608},
      {"one value past: the oldest goes", {4'194'304, 4'194'304, 1}, 1, 4'194'305},
      {"four images of 2,093,056 values fit, the fifth drops the first",
       {2'093'056, 2'093'056, 2'093'056, 2'093'056, 2'093'056}, 1, 8'372'224},
      {"one past the bound alone is held", {1, 2, 30'000'000}, 2, 30'000'000},
      {"few values are not dropped for each other", {100, 200, 300}, 0, 600},
  };
  for (const Case& c : cases) {
    HeldReplies<std::string> replies;
    std::vector<std::string> tokens;
    for (size_t i = 0; i < c.values.size(); ++i) {
      tokens.push_back(changed_at(i));
      auto& held = replies.add(tokens.back(), &kAppRealm);
      replies.charge(held, 1'000, c.values[i]);  // before its parse: no reply yet
      held.reply = "reply " + std::to_string(i);
    }
    EXPECT_EQ(replies.values(), c.held_values) << c.name;
    EXPECT_EQ(replies.bytes(), 1'000 * (c.values.size() - c.kept_from)) << c.name;
    EXPECT_EQ(replies.size(), c.values.size() - c.kept_from) << c.name;
    for (size_t i = 0; i < c.values.size(); ++i) {
      EXPECT_EQ(replies.take(tokens[i], &kAppRealm).has_value(), i >= c.kept_from) << c.name << " reply " << i;
    }
    EXPECT_EQ(replies.values(), 0u) << c.name << ": a take gives back its values";
  }
  // Removing and clearing give back the values too.
  HeldReplies<std::string> replies;
  replies.charge(replies.add(kToken, &kAppRealm), 5, 7);
  replies.remove(replies.find(kToken));
  EXPECT_EQ(replies.values(), 0u);
  replies.charge(replies.add(kToken, &kAppRealm), 5, 7);
  replies.clear();
  EXPECT_EQ(replies.values(), 0u);
}

// Rows charged while their reply is still coming count too, and the reply coming with them keeps
// its place: it is not dropped for its own rows.
TEST(HeldReplies, RowsAheadCountAndTheirReplyIsNotDroppedForThem) {
  constexpr size_t kMiB = 1'048'576;
  HeldReplies<std::string> replies;
  auto& old = replies.add(changed_at(1), &kAppRealm);
  old.reply = "old";
  replies.charge(old, 50 * kMiB);
  auto& coming = replies.add(kToken, &kAppRealm);
  for (int piece = 0; piece < 5; ++piece) {
    coming.rows.push_back("rows " + std::to_string(piece));
    replies.charge(coming, 20 * kMiB);  // the old one goes with the 4th piece (50 + 80 MiB)
  }
  coming.reply = "reply";
  replies.charge(coming, 1);
  EXPECT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies.bytes(), 104'857'601u);
  EXPECT_EQ(replies.take(changed_at(1), &kAppRealm), std::nullopt);
  EXPECT_EQ(replies.take(kToken, &kAppRealm),
            Parts(std::vector<std::string>{"reply", "rows 0", "rows 1", "rows 2", "rows 3", "rows 4"}));
  // Removing what is held gives back its bytes; clearing forgets them all.
  replies.charge(replies.add(kToken, &kAppRealm), 5);
  replies.remove(replies.find(kToken));
  EXPECT_EQ(replies.bytes(), 0u);
  replies.charge(replies.add(kToken, &kAppRealm), 5);
  replies.clear();
  EXPECT_EQ(replies.bytes(), 0u);
}

TEST(HeldReplies, RemoveAndClearForgetOnlyWhatTheyName) {
  HeldReplies<std::string> replies;
  auto* first = &replies.add(changed_at(1), &kAppRealm);
  auto* second = &replies.add(changed_at(2), &kAppRealm);
  second->reply = "second";
  replies.remove(first);
  EXPECT_EQ(replies.find(changed_at(1)), nullptr);
  EXPECT_EQ(replies.find(changed_at(2)), second);
  EXPECT_EQ(replies.take(changed_at(2), &kAppRealm), Parts(std::vector<std::string>{"second"}));
  replies.add(changed_at(3), &kAppRealm);
  replies.clear();
  EXPECT_EQ(replies.size(), 0u);
  EXPECT_EQ(replies.find(changed_at(3)), nullptr);
}

}  // namespace
}  // namespace quillmoor::shell

// What the page's process keeps of the large replies handed to it, and to whom it gives them:
// the whole token, the realm the reply was parsed in, once; never dropping one it holds.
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
  auto* held = replies.add(kToken, &kAppRealm);
  ASSERT_NE(held, nullptr);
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

TEST(HeldReplies, PastTheBoundANewOneIsRefusedAndNoneDropped) {
  HeldReplies<std::string> replies;
  std::vector<std::string> tokens;
  for (size_t i = 0; i < kMaxHeldReplies; ++i) {
    tokens.push_back(changed_at(i));
    auto* held = replies.add(tokens.back(), &kAppRealm);
    ASSERT_NE(held, nullptr) << i;
    held->reply = "reply " + std::to_string(i);
  }
  EXPECT_EQ(replies.add(kToken, &kAppRealm), nullptr);
  EXPECT_EQ(replies.size(), kMaxHeldReplies);
  EXPECT_EQ(replies.find(kToken), nullptr);
  // The first of them, perhaps already answered to its call, is still there.
  EXPECT_EQ(replies.take(tokens.front(), &kAppRealm), Parts(std::vector<std::string>{"reply 0"}));
  // A take makes room for one more.
  auto* held = replies.add(kToken, &kAppRealm);
  ASSERT_NE(held, nullptr);
  held->reply = "the next";
  EXPECT_EQ(replies.add(changed_at(30), &kAppRealm), nullptr);
  for (size_t i = 1; i < kMaxHeldReplies; ++i) {
    EXPECT_EQ(replies.take(tokens[i], &kAppRealm), Parts(std::vector<std::string>{"reply " + std::to_string(i)})) << i;
  }
  EXPECT_EQ(replies.take(kToken, &kAppRealm), Parts(std::vector<std::string>{"the next"}));
}

TEST(HeldReplies, RemoveAndClearForgetOnlyWhatTheyName) {
  HeldReplies<std::string> replies;
  auto* first = replies.add(changed_at(1), &kAppRealm);
  auto* second = replies.add(changed_at(2), &kAppRealm);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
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

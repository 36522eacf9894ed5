// The page's calls on their way to the program: counted in the page's process before they cross
// (calls and bytes), and served by the program only under the stamp of the page it saw come last.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "shell/page_channel.h"

namespace quillmoor::shell {
namespace {

using namespace std::string_literals;

const std::string kStamp = "00112233445566778899aabbccddeeff";

std::string changed_at(size_t at) {
  std::string stamp = kStamp;
  stamp[at] = stamp[at] == 'f' ? 'e' : 'f';
  return stamp;
}

TEST(ShellPageStamp, OnlyTheStampOfThePageThatCameLastIsServed) {
  struct Case {
    const char* name;
    std::string current;
    std::string given;
    bool served;
  };
  const Case cases[] = {
      {"the current page's stamp (control)", kStamp, kStamp, true},
      {"the page before's stamp", kStamp, "ffeeddccbbaa99887766554433221100", false},
      {"first character other", kStamp, changed_at(0), false},
      {"last character other", kStamp, changed_at(31), false},
      {"one character short", kStamp, kStamp.substr(0, 31), false},
      {"one character more", kStamp, kStamp + "0", false},
      {"a NUL after the stamp", kStamp, kStamp + "\0"s, false},
      {"no stamp came yet: an empty one", "", "", false},
      {"no stamp came yet: any other", "", kStamp, false},
      {"a document that is not the app's page", "", "", false},
      {"a current stamp of the wrong length is none", "abc", "abc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stamp_is_current(c.current, c.given), c.served) << c.name;
  }
}

const std::string kRefusal =
    "too many calls on their way to the program: at most 2000 calls carrying 268435456 bytes together";

TEST(ShellPageStamp, StampsAreHexOfTheirBytesAndNeverRepeat) {
  const std::optional<std::string> a = random_hex(16);
  const std::optional<std::string> b = random_hex(16);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
  EXPECT_NE(*a, *b);
  // Both nibbles of every byte: over 4,096 random bytes each of the sixteen digits shows.
  const std::optional<std::string> many = random_hex(4096);
  ASSERT_TRUE(many);
  for (const char digit : std::string("0123456789abcdef")) EXPECT_NE(many->find(digit), std::string::npos) << digit;
  EXPECT_EQ(random_hex(0), std::string());
}

TEST(ShellCallsInFlight, CallsPastTwoThousandAreRefusedUntilOneIsAnswered) {
  CallsInFlight flight;
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(flight.admit(10), std::nullopt) << i;
  EXPECT_EQ(flight.admit(10), kRefusal);
  EXPECT_EQ(flight.admit(0), kRefusal);
  EXPECT_EQ(flight.calls(), 2000u);
  EXPECT_EQ(flight.bytes(), 20000u);
  flight.release(10);
  EXPECT_EQ(flight.admit(10), std::nullopt);
  EXPECT_EQ(flight.admit(10), kRefusal);
}

TEST(ShellCallsInFlight, BytesPastTheBudgetAreRefusedBeforeTheyCross) {
  // 40 calls of one 60,000,000-character string each, made at once: 120,000,000 bytes each.
  CallsInFlight flight;
  int let_in = 0;
  for (int i = 0; i < 40; ++i) {
    if (!flight.admit(call_bytes_of_units(60'000'000))) ++let_in;
  }
  EXPECT_EQ(let_in, 2);
  EXPECT_EQ(flight.bytes(), 240'000'000u);
  // Exactly the budget fits; one byte more does not.
  CallsInFlight edge;
  EXPECT_EQ(edge.admit(268'435'455), std::nullopt);
  EXPECT_EQ(edge.admit(1), std::nullopt);
  EXPECT_EQ(edge.admit(1), kRefusal);
  edge.release(1);
  EXPECT_EQ(edge.admit(2), kRefusal);
  EXPECT_EQ(edge.admit(1), std::nullopt);
  // A call larger than the whole budget never goes, even alone.
  CallsInFlight alone;
  EXPECT_EQ(alone.admit(268'435'457), kRefusal);
  EXPECT_EQ(alone.calls(), 0u);
}

TEST(ShellCallsInFlight, AnAnsweredCallGivesBackWhatItTook) {
  CallsInFlight flight;
  ASSERT_EQ(flight.admit(200'000'000), std::nullopt);
  EXPECT_EQ(flight.admit(100'000'000), kRefusal);
  flight.release(200'000'000);
  EXPECT_EQ(flight.calls(), 0u);
  EXPECT_EQ(flight.bytes(), 0u);
  EXPECT_EQ(flight.admit(268'435'456), std::nullopt);
}

TEST(ShellCallsInFlight, BytesCountedTwoACharacter) {
  EXPECT_EQ(call_bytes_of_units(0), 0u);
  EXPECT_EQ(call_bytes_of_units(1), 2u);
  EXPECT_EQ(call_bytes_of_units(60'000'000), 120'000'000u);
  EXPECT_EQ(call_bytes_of_units(SIZE_MAX / 2 + 1), SIZE_MAX);
}

}  // namespace
}  // namespace quillmoor::shell

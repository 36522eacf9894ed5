/*
 * Checks the UTF-8 and surrogate helpers of common/unicode.h and the day-to-date conversion of
 * common/civil_time.h against fixed tables. Each table row is run through every function that
 * should agree on it, so one row checks encoding, decoding, width, validity and the length judged
 * for a sequence all at once.
 */
#include "common/unicode.h"

#include <gtest/gtest.h>

#include <string>

#include "common/civil_time.h"

namespace quillmoor {
namespace {

TEST(Unicode, EncodesEachWidthAtItsBoundaries) {
  struct Case {
    uint32_t cp;
    std::string utf8;
  };
  // The rows sit on both sides of each UTF-8 width step (one byte up to 0x7F, two up to 0x7FF,
  // three up to 0xFFFF, four up to 0x10FFFF), where an off-by-one in a range test would show.
  const Case cases[] = {
      {'A', "A"},                             // control: plain ASCII
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_utf8(out, c.cp);
    EXPECT_EQ(out, c.utf8) << std::hex << c.cp;
    EXPECT_EQ(out.size(), utf8_width(c.cp)) << std::hex << c.cp;
    // Decoding must give back the code point and move the index exactly past the bytes written, no
    // further.
    size_t i = 0;
    uint32_t back = 0;
    ASSERT_TRUE(decode_utf8(out, i, back)) << std::hex << c.cp;
    EXPECT_EQ(back, c.cp);
    EXPECT_EQ(i, out.size());
  }
  EXPECT_EQ(std::string(kReplacementUtf8), "\xEF\xBF\xBD");
}

TEST(Unicode, JoinsSurrogatePairs) {
  // The pair joins as (high - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000; for 0xD83D, 0xDE00 that
  // is 0x3D * 0x400 = 0xF400, plus 0x200, plus 0x10000, giving 0x1F600.
  EXPECT_EQ(combine_surrogates(0xD800, 0xDC00), 0x10000u);
  EXPECT_EQ(combine_surrogates(0xD83D, 0xDE00), 0x1F600u);
  EXPECT_EQ(combine_surrogates(0xDBFF, 0xDFFF), 0x10FFFFu);
  EXPECT_TRUE(is_high_surrogate(0xD800) && is_high_surrogate(0xDBFF) && !is_high_surrogate(0xDC00));
  EXPECT_TRUE(is_low_surrogate(0xDC00) && is_low_surrogate(0xDFFF) && !is_low_surrogate(0xE000));
  EXPECT_FALSE(is_surrogate(0xD7FF));
}

// Each text: the length the first sequence is taken for (0 when ill-formed), the length of the
// ill-formed part one U+FFFD stands for, and where the first bad byte of the whole text is.
TEST(Unicode, JudgesSequencesStrictly) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t length;
    size_t bad;
    size_t first_invalid;
  };
  // In "cut after two of three" and "bad third byte", two bytes form one ill-formed part, so one
  // U+FFFD stands for both; "good then bad" judges only its first byte, so its length is 1 while
  // its first bad byte is at 3.
  const Case cases[] = {
      {"ascii (control)", "ab", 1, 0, 2},
      {"two bytes", "\xC3\xA9", 2, 0, 2},
      {"four bytes", "\xF0\x9F\x98\x80", 4, 0, 4},
      {"lone continuation", "\x80", 0, 1, 0},
      {"overlong two bytes", "\xC0\xAF", 0, 1, 0},
      {"overlong three bytes", "\xE0\x80\xAF", 0, 1, 0},
      {"encoded surrogate", "\xED\xA0\x80", 0, 1, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 1, 0},
      {"lead F5", "\xF5\x80\x80\x80", 0, 1, 0},
      {"cut after two of three", "\xE2\x82", 0, 2, 0},
      {"bad third byte", "\xE2\x82x", 0, 2, 0},
      {"good then bad", "a\xC3\xA9\xFF", 1, 0, 3},
  };
  for (const Case& c : cases) {
    const auto* s = reinterpret_cast<const unsigned char*>(c.bytes.data());
    size_t bad = 0;
    EXPECT_EQ(utf8_sequence_length(s, c.bytes.size(), 0, bad), c.length) << c.name;
    EXPECT_EQ(bad, c.bad) << c.name;
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.first_invalid) << c.name;
    // A text is valid exactly when no bad byte is found before its end.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.first_invalid == c.bytes.size()) << c.name;
    size_t i = 0;
    uint32_t cp = 0;
    // On an ill-formed start, decoding fails and leaves the index at 0, since the expected length
    // is 0.
    EXPECT_EQ(decode_utf8(c.bytes, i, cp), c.length != 0) << c.name;
    EXPECT_EQ(i, c.length) << c.name;
  }
}

TEST(CivilTime, DayCountsBecomeGregorianDates) {
  struct Case {
    int64_t days;
    int64_t year;
    unsigned month, day;
  };
  // 59 days is January's 31 plus February's 28, landing on 1 March 1970; 11,016 days is 10,957
  // days to 1 January 2000 plus 31 plus 28, landing on the leap day.
  const Case cases[] = {
      {0, 1970, 1, 1},  // control: the epoch
      {-1, 1969, 12, 31},
      {59, 1970, 3, 1},
      {11'016, 2000, 2, 29},
      {-kDays1601To1970, 1601, 1, 1},
      {2'932'896, 9999, 12, 31},
  };
  for (const Case& c : cases) {
    const CivilDate date = civil_from_days(c.days);
    EXPECT_EQ(date.year, c.year) << c.days;
    EXPECT_EQ(date.month, c.month) << c.days;
    EXPECT_EQ(date.day, c.day) << c.days;
  }
  // The epoch constant is pinned to its literal, so any change to it fails here.
  EXPECT_EQ(kUnixEpochFileTime, 116'444'736'000'000'000ULL);
}

}  // namespace
}  // namespace quillmoor

// The reply text the window hands its page: one byte per character, the same JSON value.
#include <gtest/gtest.h>

#include <string>

#include "shell/page_bridge.h"

namespace quillmoor::shell {
namespace {

TEST(PageReply, CharactersBeyondAsciiBecomeEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"ascii (control)", R"({"a":"b\"c","n":[1,2]})", R"({"a":"b\"c","n":[1,2]})"},
      {"empty", "", ""},
      {"two bytes", "{\"t\":\"caf\xC3\xA9\"}", R"({"t":"caf\u00e9"})"},
      {"first of two bytes", "\"\xC2\x80\"", R"("\u0080")"},
      {"three bytes", "\"\xE2\x82\xAC 5\"", R"("\u20ac 5")"},
      {"line separator", "\"\xE2\x80\xA8\"", R"("\u2028")"},
      {"last of sixteen bits", "\"\xEF\xBF\xBF\"", R"("\uffff")"},
      {"four bytes: a surrogate pair", "\"\xF0\x9F\x98\x80!\"", R"("\ud83d\ude00!")"},
      {"last code point", "\"\xF4\x8F\xBF\xBF\"", R"("\udbff\udfff")"},
      {"several in a row", "\"\xC3\xA9\xC3\xA8x\xC3\xA0\"", R"("\u00e9\u00e8x\u00e0")"},
      {"at the very end", "x\xC3\xA9", R"(x\u00e9)"},
  };
  for (const Case& c : cases) {
    const std::string got = one_byte_wide_reply(c.text);
    EXPECT_EQ(got, c.want) << c.name;
    for (const char ch : got) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << c.name;
  }
}

TEST(PageReply, IllFormedTextComesBackUnchanged) {
  const std::string cases[] = {
      "\"caf\xC3\"",          // cut short
      "\"\xC3\xA9\xC3(\"",    // cut short after a good one
      "\"\x80\"",             // a lone continuation byte
      "\"\xC0\xAF\"",         // overlong
      "\"\xED\xA0\x80\"",     // a surrogate written as a character
      "\"\xF4\x90\x80\x80\"",  // beyond the last code point
  };
  for (const std::string& text : cases) EXPECT_EQ(one_byte_wide_reply(text), text) << text;
}

// A reply of several megabytes goes into its file in pieces of about a megabyte: together they
// are the one-byte-wide text, escapes cut by no piece boundary.
TEST(PageReply, PiecesJoinToTheOneByteWideText) {
  std::string text;
  std::string want;
  for (int i = 0; text.size() < (size_t{3} << 20); ++i) {
    text.append(std::string(static_cast<size_t>(997 + i % 7), 'a')).append("\xC3\xA9\xF0\x9F\x98\x80");
    want.append(std::string(static_cast<size_t>(997 + i % 7), 'a')).append(R"(\u00e9\ud83d\ude00)");
  }
  std::string joined;
  size_t pieces = 0;
  EXPECT_TRUE(write_one_byte_wide(text, [&](std::string_view piece) {
    EXPECT_LE(piece.size(), (size_t{1} << 20) + 12);
    joined.append(piece);
    ++pieces;
    return true;
  }));
  EXPECT_EQ(joined, want);
  EXPECT_GE(pieces, 3u);
  EXPECT_EQ(one_byte_wide_reply(text), want);

  // A writer that fails stops the writing at once.
  size_t calls = 0;
  EXPECT_FALSE(write_one_byte_wide(text, [&](std::string_view) { return ++calls == 0; }));
  EXPECT_EQ(calls, 1u);
  // Text already one byte wide, or not well-formed, goes in unchanged.
  for (const std::string& same : {std::string(R"({"a":"b"})"), std::string("\"caf\xC3\"")}) {
    std::string got;
    EXPECT_TRUE(write_one_byte_wide(same, [&](std::string_view piece) { got.append(piece); return true; }));
    EXPECT_EQ(got, same);
  }
}

}  // namespace
}  // namespace quillmoor::shell

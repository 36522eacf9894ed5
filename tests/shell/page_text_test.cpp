// A page's strings as the shell takes them: command names and payloads refused by their measure
// (never cut), strict base64, and rejections that quote a bounded part of the page's input.
#include "shell/page_text.h"

#include <gtest/gtest.h>

#include "json/document.h"
#include "json/text.h"
#include "shell/family.h"
#include "shell/limits.h"
#include "tests/support/command_calls.h"

namespace quillmoor::shell {
namespace {

using testing::Answers;
using testing::RecordingResolver;

// The limits as decimal text, so each expected refusal follows the constant rather than a fixed
// number.
const std::string kNameLimit = std::to_string(kMaxCommandNameBytes);
const std::string kPayloadLimit = std::to_string(kMaxCallPayloadBytes);

// Each check passes a string exactly at its limit and refuses it one byte over. A measure whose
// first field is false, as in the lone-surrogate rows, is refused whatever its size, with a text
// naming which string failed.
TEST(PageText, MeasuresRefusedAtTheirLimits) {
  const std::string surrogate = "is not well-formed Unicode (it holds a lone surrogate)";
  const std::string long_name = "invalid call: the command name is longer than the limit of " + kNameLimit + " bytes";
  const std::string large = "invalid args: the payload is larger than the limit of " + kPayloadLimit + " bytes";
  using Check = std::optional<std::string> (*)(const PageStringMeasure&);
  struct Case {
    const char* what;
    Check check;
    PageStringMeasure measure;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"name at the limit", command_name_refusal, {true, kMaxCommandNameBytes}, std::nullopt},
      {"name one over", command_name_refusal, {true, kMaxCommandNameBytes + 1}, long_name},
      {"empty name", command_name_refusal, {true, 0}, std::nullopt},
      {"name with a lone surrogate", command_name_refusal, {false, 3}, "invalid call: the command name " + surrogate},
      {"payload at the limit", payload_text_refusal, {true, kMaxCallPayloadBytes}, std::nullopt},
      {"payload one over", payload_text_refusal, {true, kMaxCallPayloadBytes + 1}, large},
      {"payload with a lone surrogate", payload_text_refusal, {false, 2}, "invalid args: the payload " + surrogate},
      {"base64 at the limit", base64_payload_refusal, {true, kMaxCallPayloadBase64Chars}, std::nullopt},
      {"base64 one over", base64_payload_refusal, {true, kMaxCallPayloadBase64Chars + 1}, large},
      {"base64 with a lone surrogate", base64_payload_refusal, {false, 8}, "invalid args: the bytes payload " + surrogate},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check(c.measure), c.refusal) << c.what;
  // The base64 limit is the base64 of the largest payload.
  EXPECT_EQ(kMaxCallPayloadBase64Chars % 4, 0u);
  // Together these pin the base64 limit to a whole number of four-character groups that just holds
  // the largest payload. For example, a 10-byte payload would give 16 characters: 16 / 4 * 3 = 12
  // covers 10, while one group fewer gives 9, which does not.
  EXPECT_GE(kMaxCallPayloadBase64Chars / 4 * 3, kMaxCallPayloadBytes);
  EXPECT_LT((kMaxCallPayloadBase64Chars / 4 - 1) * 3, kMaxCallPayloadBytes);
}

TEST(PageText, Base64IsTakenOnlyStrict) {
  const std::string refused = "invalid args: the bytes payload is not base64 text";
  struct Case {
    std::string_view text;
    bool taken;
  };
  // Only the standard alphabet with '+' and '/' is taken, in whole groups of four. At most two '='
  // may appear, and only at the very end, so an all-padding group such as "====" is refused.
  // Blanks, newlines, '-', '_', NUL and non-ASCII bytes are refused; the empty text is taken.
  const Case cases[] = {
      {"", true},         {"AAAA", true},      {"AAA=", true},     {"AA==", true},      {"+/09azAZ", true},
      {"A", false},       {"AAA", false},      {"A===", false},    {"====", false},     {"AA=A", false},
      {"AA AA", false},   {"AAA\n", false},    {"AA-_", false},    {"AAAA====", false}, {"=AAA", false},
      {"\xc3\xa9" "AA", false}, {std::string_view("AA\0A", 4), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64_text_refusal(c.text), c.taken ? std::nullopt : std::optional<std::string>(refused)) << c.text;
  }
}

TEST(PageText, RejectionsQuoteABoundedPartOfThePage) {
  // At the limit a text goes whole; past it, its head and tail go with the middle counted.
  const std::string at_limit(kMaxRejectionTextBytes, 'a');
  EXPECT_EQ(bounded_rejection_text(at_limit), at_limit);
  const std::string over = "invalid event name \"" + std::string(kMaxRejectionTextBytes, 'x') + "\": only letters";
  const std::string bounded = bounded_rejection_text(over);
  EXPECT_LE(bounded.size(), kMaxRejectionTextBytes);
  EXPECT_TRUE(bounded.starts_with("invalid event name \"xxx")) << bounded.substr(0, 40);
  EXPECT_TRUE(bounded.ends_with("xxx\": only letters")) << bounded.substr(bounded.size() - 40);
  // The head keeps half the limit and the tail a quarter, so the marker counts everything between.
  // For example, with a limit of 100, a 300-byte text keeps 50 + 25 bytes and reads "… [225 bytes
  // left out] …".
  const size_t head = kMaxRejectionTextBytes / 2;
  const size_t tail = kMaxRejectionTextBytes / 4;
  EXPECT_NE(bounded.find("\u2026 [" + std::to_string(over.size() - head - tail) + " bytes left out] \u2026"),
            std::string::npos)
      << bounded.substr(head - 10, 60);

  // A cut never splits a UTF-8 sequence: every place of "é" (two bytes) that a cut may meet.
  for (size_t shift = 0; shift < 2; ++shift) {
    // Shift 0 or 1 moves every two-byte "é" by one byte, so a fixed cut position lands inside a
    // pair under one of the two shifts.
    std::string text(shift, 'a');
    while (text.size() < 3 * kMaxRejectionTextBytes) text += "\xc3\xa9";
    const std::string cut = bounded_rejection_text(text);
    // Parsing the quoted cut shows that what is left is still well-formed text.
    EXPECT_TRUE(json::Document::parse(json::json_string_text(cut)).ok()) << "shift " << shift;
    const size_t marker = cut.find("\u2026 [");
    ASSERT_NE(marker, std::string::npos);
    // Once the shift's 'a' is skipped, the head holds whole pairs only, so its length is even.
    EXPECT_EQ(cut.substr(shift, marker - shift).size() % 2, 0u) << "shift " << shift;
    // The three bytes after the last '…' are the ellipsis itself; the even remainder is the tail
    // of whole pairs.
    EXPECT_EQ((cut.size() - cut.rfind("\u2026") - 3) % 2, 0u) << "shift " << shift;
  }
}

// Every rejection goes through Reply, the shell's own texts and the application's JSON strings.
TEST(PageText, ReplyBoundsEveryRejection) {
  // A 60 KiB name: this is long enough that the marker check below expects both rejections to be
  // cut.
  const std::string name(60 << 10, 'n');
  struct Case {
    const char* what;
    bool as_value;
    std::string text;
  };
  const Case cases[] = {
      {"a shell text", false, "invalid event name \"" + name + "\""},
      {"an application's JSON string", true, json::json_string_text("Cannot open file '" + name + "': x")},
  };
  for (const Case& c : cases) {
    Answers answers;
    {
      // The inner scope ends the reply before the recorded answers are read.
      Reply reply(std::make_unique<RecordingResolver>(answers));
      // reject_value gets text that is already a JSON string, while reject gets plain text; both
      // must come out bounded.
      if (c.as_value) reply.reject_value(c.text);
      else reply.reject(c.text);
    }
    ASSERT_EQ(answers.rejected, 1) << c.what;
    // The recorded rejection is JSON text, so the bound is checked on the string it decodes to.
    const json::ParseResult value = json::Document::parse(answers.rejection);
    ASSERT_TRUE(value.ok() && value->root().is_string()) << c.what;
    const std::string_view text = value->root().as_string();
    EXPECT_LE(text.size(), kMaxRejectionTextBytes) << c.what;
    EXPECT_NE(text.find(" bytes left out] "), std::string_view::npos) << c.what;
  }
  // A short rejection is untouched.
  Answers answers;
  Reply(std::make_unique<RecordingResolver>(answers)).reject("Command x not found");
  // Untouched apart from being written as a JSON string.
  EXPECT_EQ(answers.rejection, "\"Command x not found\"");
}

}  // namespace
}  // namespace quillmoor::shell

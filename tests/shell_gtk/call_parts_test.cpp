// A call's parts as the page's process sends them, read by the program off its main loop: every
// refusal in its place, and nothing the page's process says about a string trusted over its bytes.
#include "shell/gtk/call_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmoor::shell {
namespace {

CallString text(std::string_view bytes) { return CallString{true, true, bytes.size(), bytes}; }
CallString measured_only(uint64_t measured) { return CallString{true, true, measured, {}}; }
CallString lone_surrogate() { return CallString{true, false, 0, {}}; }
CallString absent() { return CallString{}; }

CallParts call(CallString cmd, CallString args, CallString bytes64 = absent()) {
  return CallParts{true, cmd, args, bytes64};
}

std::string refusal_of(const CallParts& parts) {
  std::variant<ParsedCall, std::string> read = parse_call(parts);
  return std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : "(served)";
}

TEST(CallParts, EachRefusalInItsPlace) {
  const std::string long_name(1025, 'n');
  std::string values = "[0";
  for (int i = 1; i < 2'097'152; ++i) values += ",0";  // 2,097,152 elements and the array
  values += "]";
  struct Case {
    const char* name;
    CallParts parts;
    std::string refusal;
  };
  const Case cases[] = {
      {"not an object", CallParts{false, text("open_evtx"), text("{}"), absent()},
       "invalid call: a call is an object {cmd, args}"},
      {"no command name", call(absent(), text("{}")), "invalid call: the command name must be a string"},
      {"a name with a lone surrogate", call(lone_surrogate(), text("{}")),
       "invalid call: the command name is not well-formed Unicode (it holds a lone surrogate)"},
      {"a name measured past its limit", call(measured_only(1025), text("{}")),
       "invalid call: the command name is longer than the limit of 1024 bytes"},
      // The page's process says 3 bytes; the bytes themselves are past the limit.
      {"a name longer than measured", call(CallString{true, true, 3, long_name}, text("{}")),
       "invalid call: the command name is longer than the limit of 1024 bytes"},
      {"a name not UTF-8", call(text("open\xff"), text("{}")), "invalid call: the call's text could not be read"},
      {"a name shorter than measured", call(CallString{true, true, 12, "open_evtx"}, text("{}")),
       "invalid call: the call's text could not be read"},
      {"no arguments", call(text("open_evtx"), absent()),
       "invalid call: the arguments must be JSON text or base64 bytes"},
      {"arguments with a lone surrogate", call(text("open_evtx"), lone_surrogate()),
       "invalid args: the payload is not well-formed Unicode (it holds a lone surrogate)"},
      {"arguments measured past their limit", call(text("open_evtx"), measured_only(67'108'865)),
       "invalid args: the payload is larger than the limit of 67108864 bytes"},
      {"arguments not UTF-8", call(text("open_evtx"), text("{\"a\":\"\xc3\"}")),
       "invalid call: the call's text could not be read"},
      {"arguments not JSON", call(text("open_evtx"), text("{\"a\":")),
       "invalid args: the payload is not JSON: "},
      {"arguments of too many values", call(text("open_evtx"), text(values)),
       "invalid args: 2097153 values, past the limit of 2097152 values"},
      {"bytes with a lone surrogate", call(text("x"), absent(), lone_surrogate()),
       "invalid args: the bytes payload is not well-formed Unicode (it holds a lone surrogate)"},
      {"bytes measured past their limit", call(text("x"), absent(), measured_only(89'478'489)),
       "invalid args: the payload is larger than the limit of 67108864 bytes"},
      {"bytes not base64", call(text("x"), absent(), text("AA=A")), "invalid args: the bytes payload is not base64 text"},
  };
  for (const Case& c : cases) {
    const std::string got = refusal_of(c.parts);
    EXPECT_EQ(got.substr(0, c.refusal.size()), c.refusal) << c.name << ": " << got;
  }
}

TEST(CallParts, JsonArgumentsAreParsed) {
  std::variant<ParsedCall, std::string> read = parse_call(call(text("plugin:path|normalize"), text("{\"path\":\"/a\"}")));
  ASSERT_TRUE(std::holds_alternative<ParsedCall>(read)) << std::get<std::string>(read);
  const ParsedCall& parsed = std::get<ParsedCall>(read);
  EXPECT_EQ(parsed.key, "plugin:path|normalize");
  const auto& document = std::get<json::Document>(parsed.arguments);
  const std::optional<json::ValueRef> path = document.root().find("path");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->as_string(), "/a");
}

TEST(CallParts, BytesAreDecodedOverArguments) {
  // bytes64 wins over args when both are there, as the bridge sends one or the other.
  std::variant<ParsedCall, std::string> read = parse_call(call(text("save"), text("not json"), text("AAEC/w==")));
  ASSERT_TRUE(std::holds_alternative<ParsedCall>(read)) << std::get<std::string>(read);
  const auto& raw = std::get<app::RawPayload>(std::get<ParsedCall>(read).arguments);
  EXPECT_EQ(raw.bytes, (std::vector<uint8_t>{0, 1, 2, 255}));
}

TEST(CallParts, EmptyStringsAreReadable) {
  std::variant<ParsedCall, std::string> read = parse_call(call(text(""), text("null")));
  ASSERT_TRUE(std::holds_alternative<ParsedCall>(read)) << std::get<std::string>(read);
  EXPECT_EQ(std::get<ParsedCall>(read).key, "");
}

}  // namespace
}  // namespace quillmoor::shell

// The values and nesting of a call's JSON arguments, counted before a tree of them is built,
// and the refusal of arguments past them.
#include "shell/argument_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "json/document.h"
#include "shell/call_router.h"

namespace quillmoor::shell {
namespace {

// An array of `count` values in all: the array and count - 1 zeros.
std::string array_of_values(size_t count) {
  // Count 3 gives "[0,0]", the array plus two zeros. Count 1 gives "[]".
  std::string text = "[";
  for (size_t i = 1; i < count; ++i) text += i == 1 ? "0" : ",0";
  return text + "]";
}

// nested(2) is "[[]]": two values, nested two levels deep.
std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ArgumentShape, CountsWhatTheParsedTreeHolds) {
  struct Case {
    const char* text;
    uint64_t values;
    uint64_t depth;
  };
  // Object keys count as values. {"a":1,"b":[null,false,-1.5e3]} has the object, 2 keys, 1, the
  // array and its 3 items, 8 in all, with a depth of 2.
  const Case cases[] = {
      {"0", 1, 0},
      {"  true  ", 1, 0},
      {"\"\"", 1, 0},
      {"[]", 1, 1},
      {"{}", 1, 1},
      {"{\"a\":1,\"b\":[null,false,-1.5e3]}", 8, 2},
      {"{\"rgba\":[0,0,0,0],\"width\":1,\"height\":1}", 11, 2},
      // Punctuation inside strings is text, an escaped quote does not end one, an escaped
      // backslash before a quote does.
      {"[\"[{,:]}\",\"a\\\"[\",\"\\\\\",\"\\\\\\\"]\"]", 5, 1},
      {"{\"k\\u005b\":\"\\n\\t\"}", 3, 1},
      {"[[1,[2,[3]]],{\"x\":{\"y\":[]}}]", 12, 4},
      {" [ 1 , 2 ]\n", 3, 1},
  };
  for (const Case& c : cases) {
    const ArgumentShape shape = argument_shape(c.text);
    EXPECT_EQ(shape.values, c.values) << c.text;
    EXPECT_EQ(shape.depth, c.depth) << c.text;
    const json::ParseResult doc = json::Document::parse(c.text);
    ASSERT_TRUE(doc.ok()) << c.text;
    // The parser makes exactly one node per counted value, keys included, so the count made before
    // parsing can stand in for the size of the tree.
    EXPECT_EQ(doc->nodes.size(), shape.values) << c.text;
  }
}

TEST(ArgumentShape, TextThatIsNotJsonIsCountedWithinItsLength) {
  for (const std::string_view text : {std::string_view("\"never closed [[[["), std::string_view("]]]]]"),
                                      std::string_view("{\"a\":"), std::string_view("\"\\"),
                                      std::string_view("nul nul nul"), std::string_view("")}) {
    const ArgumentShape shape = argument_shape(text);
    // Whatever the input, neither count can exceed the number of bytes in the text.
    EXPECT_LE(shape.values, text.size()) << text;
    EXPECT_LE(shape.depth, text.size()) << text;
  }
  // A string that is never closed counts as one value, and the brackets inside it are text, not
  // nesting.
  EXPECT_EQ(argument_shape("\"never closed [[[[").values, 1u);
  // Closing brackets with no opener never take the depth below 0.
  EXPECT_EQ(argument_shape("]]]]]").depth, 0u);
  // Each bare word counts as a value even though none of them is valid JSON.
  EXPECT_EQ(argument_shape("nul nul nul").values, 3u);
}

TEST(ArgumentShape, RefusedPastTheValuesAndTheNesting) {
  struct Case {
    const char* what;
    ArgumentShape shape;
    std::optional<std::string> refusal;
  };
  // The limits are 2097152 values and 64 levels, and reaching a limit exactly is allowed.
  const Case cases[] = {
      {"one under the values", {2'097'151, 64}, std::nullopt},
      {"at the values", {2'097'152, 64}, std::nullopt},
      {"one over the values", {2'097'153, 1},
       "invalid args: 2097153 values, past the limit of 2097152 values"},
      {"the 67 MB array of zeros", {33'500'001, 1},
       "invalid args: 33500001 values, past the limit of 2097152 values"},
      {"one under the nesting", {63, 63}, std::nullopt},
      {"one over the nesting", {65, 65},
       "invalid args: 65 levels of nesting, past the limit of 64 levels of nesting"},
      {"both over: the values are named", {3'000'000, 3'000'000},
       "invalid args: 3000000 values, past the limit of 2097152 values"},
  };
  // When both limits are exceeded only the values are named, so the value check comes first.
  for (const Case& c : cases) EXPECT_EQ(argument_shape_refusal(c.shape), c.refusal) << c.what;
}

// The limits as a page meets them: a call's JSON text is refused before it is parsed.
TEST(ArgumentShape, PagePayloadsAtTheLimits) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> refusal;
  };
  // array_of_values(2097153) holds the array plus 2097152 zeros, 2097153 values in all, which is
  // one over the limit.
  const Case cases[] = {
      {"values one under", array_of_values(2'097'151), std::nullopt},
      {"values at the limit", array_of_values(2'097'152), std::nullopt},
      {"values one over", array_of_values(2'097'153),
       "invalid args: 2097153 values, past the limit of 2097152 values"},
      {"nesting at the limit", nested(64), std::nullopt},
      {"nesting one over", nested(65), "invalid args: 65 levels of nesting, past the limit of 64 levels of nesting"},
      {"nesting far over", nested(100'000),
       "invalid args: 100000 levels of nesting, past the limit of 64 levels of nesting"},
  };
  for (const Case& c : cases) {
    // read_page_payload refuses by shape before it parses, so nested(100000) is refused without
    // building a 100000-level tree.
    std::variant<app::CommandArguments, std::string> read = read_page_payload(JsonText{c.text});
    if (c.refusal) {
      ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.what;
      EXPECT_EQ(std::get<std::string>(read), *c.refusal) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<app::CommandArguments>(read)) << c.what;
      // Accepted JSON text arrives as a json::Document inside the CommandArguments variant.
      const auto& doc = std::get<json::Document>(std::get<app::CommandArguments>(read));
      EXPECT_EQ(doc.nodes.size(), argument_shape(c.text).values) << c.what;
    }
  }
}

}  // namespace
}  // namespace quillmoor::shell

/*
 * Checks the tape of json::Document: what kind and value each scalar is read as, how strings are
 * unescaped, member order, subtree ends, deep and large texts, how bad input is rejected, and how
 * a node limit fails a parse. Each value is a node, and a node's end is the index just past its
 * subtree; ValueRef walks that tape by index through first_child, next_sibling and find.
 */
#include "json/document.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/document_text.h"

namespace quillmoor::json {
namespace {

using testing::parse_json;

// The fields a case does not set stay zero, and the test expects each accessor for another kind to
// return exactly that zero.
struct ScalarCase {
  std::string text;
  Kind kind;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
  bool b = false;
};

TEST(JsonDocument, ScalarsGetTheirKindAndValue) {
  const std::vector<ScalarCase> cases = {
      {"null", Kind::Null},
      {"true", Kind::Bool, 0, 0, 0, true},
      {"false", Kind::Bool, 0, 0, 0, false},
      {"0", Kind::UInt, 0},
      {"42", Kind::UInt, 42},
      {"9223372036854775807", Kind::UInt, 9223372036854775807ULL},
      {"9223372036854775808", Kind::UInt, 9223372036854775808ULL},
      {"18446744073709551615", Kind::UInt, UINT64_MAX},
      {"-1", Kind::Int, 0, -1},
      {"-9223372036854775808", Kind::Int, 0, INT64_MIN},
      {"1.5", Kind::Double, 0, 0, 1.5},
      {"1e2", Kind::Double, 0, 0, 100.0},
      {"-0.25", Kind::Double, 0, 0, -0.25},
  };
  for (const ScalarCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Document doc = parse_json(c.text);
    const ValueRef v = doc.root();
    ASSERT_EQ(v.kind(), c.kind);
    EXPECT_EQ(doc.nodes.size(), 1u);
    // A scalar is one node, so its subtree ends at index 1.
    EXPECT_EQ(doc.nodes[0].end, 1u);
    EXPECT_EQ(v.as_u64(), c.u);
    EXPECT_EQ(v.as_i64(), c.i);
    EXPECT_EQ(v.as_double(), c.d);
    EXPECT_EQ(v.as_bool(), c.b);
    EXPECT_EQ(v.as_string(), "");
    EXPECT_EQ(v.size(), 0u);
    EXPECT_FALSE(v.first_child().has_value());
    EXPECT_FALSE(v.find("a").has_value());
  }
}

TEST(JsonDocument, StringsAreUnescapedIncludingNul) {
  const Document doc = parse_json(R"("a\"b\\c\n\u0000\u00e9\ud83d\ude00/")");
  ASSERT_TRUE(doc.root().is_string());
  // 14 bytes: eight for a"b\c, the newline and the NUL, two for é, four for the joined surrogate
  // pair, one for the slash; the NUL is kept, which is why the expected string is given a length.
  EXPECT_EQ(doc.root().as_string(), std::string("a\"b\\c\n\0\xC3\xA9\xF0\x9F\x98\x80/", 14));
}

TEST(JsonDocument, ObjectsKeepMemberOrderAndDuplicates) {
  const Document doc = parse_json(R"({"z":1,"a":{"#text":"x","k":[1,2]},"m":null,"z":2})");
  const ValueRef root = doc.root();
  ASSERT_TRUE(root.is_object());
  ASSERT_EQ(root.size(), 4u);

  std::vector<std::string> keys;
  std::optional<ValueRef> key = root.first_child();
  for (uint32_t m = 0; m < root.size(); ++m) {
    ASSERT_TRUE(key->is_string());
    keys.emplace_back(key->as_string());
    // Two steps per member, the key and then the value with its subtree, so key lands on the next
    // member's key.
    key = key->next_sibling().next_sibling();  // past the value's subtree
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "z"}));
  // After the last member the walk reaches one past the final node, the end of the root's subtree.
  EXPECT_EQ(key->index(), doc.nodes.size());

  // Duplicate keys are kept in place, and find stops at the first one.
  EXPECT_EQ(root.find("z")->as_u64(), 1u);  // the first of duplicate keys
  const ValueRef a = *root.find("a");
  EXPECT_EQ(a.find("#text")->as_string(), "x");
  const ValueRef k = *a.find("k");
  ASSERT_TRUE(k.is_array());
  ASSERT_EQ(k.size(), 2u);
  const ValueRef first = *k.first_child();
  EXPECT_EQ(first.as_u64(), 1u);
  EXPECT_EQ(first.next_sibling().as_u64(), 2u);
  EXPECT_TRUE(root.find("m")->is_null());
  EXPECT_FALSE(root.find("Z").has_value());
  // No member has an empty key here, so an empty name finds nothing.
  EXPECT_FALSE(root.find("").has_value());
  EXPECT_FALSE(k.find("0").has_value());  // arrays have no members
}

TEST(JsonDocument, SubtreeEndsSkipWholeValues) {
  const Document doc = parse_json(R"([[1,[2,3]],{},[],"s"])");
  const ValueRef root = doc.root();
  ASSERT_EQ(root.size(), 4u);
  const ValueRef nested = *root.first_child();
  EXPECT_EQ(nested.size(), 2u);
  const ValueRef empty_object = nested.next_sibling();
  EXPECT_TRUE(empty_object.is_object());
  EXPECT_EQ(empty_object.size(), 0u);
  EXPECT_FALSE(empty_object.first_child().has_value());
  const ValueRef empty_array = empty_object.next_sibling();
  EXPECT_TRUE(empty_array.is_array());
  EXPECT_EQ(empty_array.size(), 0u);
  EXPECT_EQ(empty_array.next_sibling().as_string(), "s");
  // The root's subtree covers the whole tape.
  EXPECT_EQ(doc.nodes[0].end, doc.nodes.size());
}

TEST(JsonDocument, DeepNestingWithinRenderedDepth) {
  std::string text;
  for (int k = 0; k < 600; ++k) text += "{\"a\":";
  text += "1";
  for (int k = 0; k < 600; ++k) text += "}";
  const Document doc = parse_json(text);
  std::optional<ValueRef> v = doc.root();
  // Each step goes one object down; 600 steps reach the 1 at the bottom.
  for (int k = 0; k < 600; ++k) v = v->find("a");
  EXPECT_EQ(v->as_u64(), 1u);
}

TEST(JsonDocument, LargeTextsThenSmallOnes) {
  // Large texts make the per-thread buffers let go afterwards; parsing must go on unchanged.
  std::string text = "[";
  for (int k = 0; k < 200000; ++k) text += (k ? ",\"" : "\"") + std::to_string(k) + "\"";
  text += "]";
  for (int round = 0; round < 2; ++round) {
    const Document big = parse_json(text);
    ASSERT_EQ(big.root().size(), 200000u);
    EXPECT_EQ(big.nodes.back().kind, Kind::String);
    // A ValueRef can be made from a node index directly; the last node is the last element.
    EXPECT_EQ(ValueRef(&big, static_cast<uint32_t>(big.nodes.size() - 1)).as_string(), "199999");
    const Document small = parse_json(R"({"a":[true]})");
    EXPECT_TRUE(small.root().find("a")->first_child()->as_bool());
  }
}

TEST(JsonDocument, OnlyJsonWhitespaceMayFollowTheValue) {
  // Space, tab, newline and carriage return are JSON white space and may follow the value.
  for (const std::string text : {"{} ", "{}\t", "{}\n", "{}\r", " \r\n\t{} \r\n\t"}) {
    SCOPED_TRACE(text);
    parse_json(text);
  }
  // Form feed and vertical tab count as white space in C but not in JSON, so these must fail, as
  // must a second value or a NUL after the first.
  for (const std::string& text : std::vector<std::string>{"{}\f", "{}\v", "{}x", "1 2", "{}{}", std::string("{}\0", 3)}) {
    SCOPED_TRACE(text);
    const ParseResult parsed = Document::parse(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_FALSE(parse_failure_message(parsed.error()).empty());
  }
}

TEST(JsonDocument, RejectsInvalidTextWithTheJsonReadersMessage) {
  const std::vector<std::string> bad = {
      "[4]",                           // control: valid, parses
      "",                              // nothing at all
      "   ",                           // only white space
      "[1,]",                          // trailing comma
      "{\"a\" 1}",                     // missing colon
      "\"\xC3\x28\"",                  // invalid UTF-8
      "\"a\x01\"",                     // raw control character in a string
      "18446744073709551616",          // beyond 64 bits
      "-9223372036854775809",          // beyond 64 bits
      "nul",                           // truncated literal
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    const ParseResult parsed = Document::parse(text);
    // The first text is the control: it must parse, so the failures below are not the result of a
    // reader that fails everything.
    if (text == bad.front()) {
      ASSERT_TRUE(parsed.ok()) << parse_failure_message(parsed.error());
      EXPECT_EQ(parsed.value().root().size(), 1u);
      continue;
    }
    ASSERT_FALSE(parsed.ok());
    // The JSON reader's message, not the node limit's.
    EXPECT_FALSE(parse_failure_message(parsed.error()).empty());
    // These fail as bad text, not as having too many nodes, so each error must not be flagged as
    // passing the node limit.
    EXPECT_FALSE(passed_node_limit(parsed.error()));
  }
}

TEST(JsonDocument, AnEmptyDocumentReadsAsNull) {
  Document doc = parse_json("[1,2,3]");
  ASSERT_TRUE(doc.root().is_array());  // control
  doc.clear();
  EXPECT_TRUE(doc.empty());
  EXPECT_TRUE(doc.strings.empty());
  // With no nodes, root() still returns a value, read as null.
  EXPECT_TRUE(doc.root().is_null());  // never out of bounds
}

TEST(JsonDocument, ParsingAgainReplacesTheContent) {
  Document doc = parse_json(R"({"old":"value"})");
  ASSERT_TRUE(doc.root().is_object());  // control
  doc = parse_json(R"(["new"])");
  ASSERT_TRUE(doc.root().is_array());
  EXPECT_EQ(doc.root().first_child()->as_string(), "new");
  // The old text's bytes are gone from strings, so nothing of the earlier parse is left behind.
  EXPECT_EQ(doc.strings, "new");
  EXPECT_EQ(doc.nodes.size(), 2u);
}

}  // namespace
}  // namespace quillmoor::json

namespace quillmoor::json {
namespace {

TEST(JsonDocument, ANodeLimitFailsTheDocumentsThatPassIt) {
  // Texts the direct reader takes and texts it leaves to the library (a fraction), small and
  // past the direct reader's first buffer of nodes; each with as many nodes as allowed (the
  // control), then one fewer allowed.
  std::string long_array = "[0";
  // 5000 zeros and the array node make 5001 nodes, past the direct reader's first buffer of nodes.
  for (int i = 1; i < 5000; ++i) long_array += ",0";
  long_array += "]";
  struct Case {
    std::string text;
    size_t nodes;
  };
  // The first case has 7 nodes: the object, "a", the array, 1, 2, "b" and "x"; the 1.5 in the
  // second case is the kind of text left to the library.
  const std::vector<Case> cases = {
      {R"({"a":[1,2],"b":"x"})", 7},
      {R"({"a":[1.5,2],"b":"x"})", 7},
      {long_array, 5001},
      {long_array.substr(0, long_array.size() - 1) + ",0.5]", 5002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // Both readers must pass at exactly the node count and fail one below it, each flagging the
    // failure as a passed node limit.
    for (auto parse : {&Document::parse, &Document::parse_with_library}) {
      ParseResult whole = parse(c.text, c.nodes);
      ASSERT_TRUE(whole.ok());
      EXPECT_EQ(whole.value().nodes.size(), c.nodes);
      ParseResult cut = parse(c.text, c.nodes - 1);
      ASSERT_FALSE(cut.ok());
      EXPECT_TRUE(passed_node_limit(cut.error())) << parse_failure_message(cut.error());
    }
  }
  // Invalid text past the limit is reported as invalid, as without a limit.
  ParseResult invalid = Document::parse(long_array + "x", 10);
  ASSERT_FALSE(invalid.ok());
  EXPECT_FALSE(passed_node_limit(invalid.error()));
}

}  // namespace
}  // namespace quillmoor::json

/*
 * Checks the JSON text writers against slow reference forms. The areas covered are string escaping
 * and its size prediction, 64- and 128-bit decimals, the two-space indented layout, the one-pass
 * writer that emits that layout already escaped as string contents, and the compact open reply
 * built from event rows. The escaped writer is checked against indented_json_text passed through
 * escape_reference, so the two writers and the table must stay in agreement. Several tests also
 * require each size function to match the written length byte for byte, and require writers to
 * keep what their string already held.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "json/document.h"
#include "json/text.h"
#include "src/app/indented_json.h"
#include "src/app/reply_writer.h"
#include "tests/support/document_text.h"

namespace quillmoor::app {
namespace {

using testing::parse_json;

// The escaping table written out the slow way, as the oracle for the block-wise writer.
std::string escape_reference(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // The cast makes bytes above 0x7f compare as 128 to 255 rather than negative, so they reach
    // the pass-through branch instead of the c < 0x20 test.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          const char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

TEST(JsonText, EscapesEachByteAsTheTableSays) {
  const std::vector<std::pair<std::string, std::string>> fixed = {
      {"\"", R"("\"")"},     {"\\", R"("\\")"},     {"\b", R"("\b")"},        {"\t", R"("\t")"},
      {"\n", R"("\n")"},     {"\f", R"("\f")"},     {"\r", R"("\r")"},        {"\x01", R"("\u0001")"},
      {"\x1f", R"("\u001f")"}, {"\x0b", R"("\u000b")"}, {std::string(1, '\0'), R"("\u0000")"},
      {"/", R"("/")"},       {"\x7f", "\"\x7f\""}, {"\xC3\xA9", "\"\xC3\xA9\""}, {"\xE2\x80\x94", "\"\xE2\x80\x94\""},
      {"", R"("")"},
  };
  for (const auto& [in, out] : fixed) {
    EXPECT_EQ(json::json_string_text(in), out) << out;
    // The predicted size includes both quotes, so a lone 0x01 byte must give 8.
    EXPECT_EQ(json::json_string_size(in), out.size()) << out;
  }
  // Every one of the 256 byte values is tried alone, so any byte the block-wise scanner classifies
  // differently from the table shows up here.
  for (int c = 0; c < 256; ++c) {
    const std::string in(1, static_cast<char>(c));
    EXPECT_EQ(json::json_string_text(in), escape_reference(in)) << c;
    EXPECT_EQ(json::json_string_size(in), escape_reference(in).size()) << c;
  }
}

TEST(JsonText, LongTextsMatchTheTableAtEveryPosition) {
  // Escapes at every offset around the 16-byte blocks, in long runs and in dense clusters.
  for (size_t length = 0; length <= 70; ++length) {
    // Lengths run to 70, so the single special byte lands at the first, middle and last byte of up
    // to five 16-byte blocks and in the partial tail; length 0 tries no position.
    for (size_t at = 0; at < length; ++at) {
      for (const char special : {'"', '\n', '\x01', '\\'}) {
        std::string text(length, 'a');
        text[at] = special;
        ASSERT_EQ(json::json_string_text(text), escape_reference(text)) << length << " " << at;
        ASSERT_EQ(json::json_string_size(text), escape_reference(text).size());
      }
    }
  }
  // A fixed seed gives the same 2000 texts on every run, so a failure repeats.
  std::mt19937 random(12345);
  // The explicit length and the appended byte put zero bytes into the alphabet, which a
  // constructor reading up to the first zero byte would drop.
  const std::string alphabet = std::string("\"\\\n\t\x01\x1f\x7f /aZ\xC3\xA9\xE2\x80\x94", 17) + std::string(1, '\0');
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 199, so most texts span several blocks and end in a partial one.
    std::string text(random() % 200, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    ASSERT_EQ(json::json_string_text(text), escape_reference(text));
    ASSERT_EQ(json::json_string_size(text), escape_reference(text).size());
  }
}

TEST(JsonText, Decimals) {
  // The cases straddle the 64-bit limit: UINT64_MAX + 1 needs the 128-bit path, and ~0 is the
  // largest 128-bit value at 39 digits.
  const std::vector<std::pair<json::Uint128, std::string>> cases = {
      {0, "0"},
      {9, "9"},
      {10, "10"},
      {65535, "65535"},
      {UINT64_MAX, "18446744073709551615"},
      {json::Uint128{UINT64_MAX} + 1, "18446744073709551616"},
      {~json::Uint128{0}, "340282366920938463463374607431768211455"},
  };
  for (const auto& [value, text] : cases) {
    std::string out;
    json::StringSink sink{out};
    json::put_decimal(sink, value);
    EXPECT_EQ(out, text);
    EXPECT_EQ(json::decimal_size(value), text.size());
    // The 64-bit overloads are checked only for values that fit, and must give the same text and
    // size as the 128-bit form.
    if (value <= UINT64_MAX) {
      std::string out64;
      json::StringSink sink64{out64};
      json::put_decimal(sink64, static_cast<uint64_t>(value));
      EXPECT_EQ(out64, text);
      EXPECT_EQ(json::decimal_size(static_cast<uint64_t>(value)), text.size());
    }
  }
}

TEST(IndentedJson, Layout) {
  // Empty containers stay on one line, duplicate keys are written in order, and 1e2 comes out as
  // 100.0, so the writer prints from the parsed value, not the source text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {"0", "0"},
      {"-7", "-7"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", "1.5"},
      {"1e2", "100.0"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1]", "[\n  1\n]"},
      {"[1,[],{}]", "[\n  1,\n  [],\n  {}\n]"},
      {R"({"a":[1,{"b":null}]})", "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ]\n}"},
      {R"({"Event":{"A":1}})", "{\n  \"Event\": {\n    \"A\": 1\n  }\n}"},
      {R"({"k\"ey":"line\nbreak\ttab\u0001 / \u00e9"})",
       "{\n  \"k\\\"ey\": \"line\\nbreak\\ttab\\u0001 / \xC3\xA9\"\n}"},
      {R"({"dup":1,"dup":2})", "{\n  \"dup\": 1,\n  \"dup\": 2\n}"},
  };
  for (const auto& [in, out] : cases) {
    const json::Document doc = parse_json(in);
    EXPECT_EQ(indented_json_text(doc.root()), out) << in;
  }
}

TEST(IndentedJson, DeepIndentationAndParsesBack) {
  std::string text;
  // 120 opening then 120 closing brackets give one chain of nested arrays whose innermost array is
  // empty; at two spaces per level, 119 levels is 238 spaces.
  for (int k = 0; k < 120; ++k) text += "[";
  for (int k = 0; k < 120; ++k) text += "]";
  const json::Document doc = parse_json(text);
  const std::string out = indented_json_text(doc.root());
  // The innermost [] stands on a line indented 119 levels.
  EXPECT_NE(out.find("\n" + std::string(238, ' ') + "[]\n"), std::string::npos);
  EXPECT_EQ(out.back(), ']');
  const json::Document back = parse_json(out);
  // Parsing the output back gives as many nodes as the input, so the layout adds only whitespace.
  EXPECT_EQ(back.nodes.size(), doc.nodes.size());
}

TEST(IndentedJson, EmptyDocumentIsNull) {
  // A default-constructed document has no nodes, yet its root still writes as null.
  const json::Document doc;
  EXPECT_EQ(indented_json_text(doc.root()), "null");
}

// What the one-pass escaped writer must give: the indented text, escaped as a JSON string
// without its quotes, after whatever the writer held before.
std::string escaped_reference(const json::Document& doc) {
  const std::string quoted = escape_reference(indented_json_text(doc.root()));
  // Drops the leading and trailing quote that escape_reference adds.
  return quoted.substr(1, quoted.size() - 2);
}

// The string is taken by value and appended to by the writer, and is read only after finish().
std::string escaped_after(std::string before, const json::Document& doc) {
  json::StringWriter writer{before};
  put_indented_json_escaped(writer, doc.root());
  writer.finish();
  return before;
}

TEST(EscapedIndentedJson, StringsAroundTheBlocksAndAtTheEndOfTheStrings) {
  // A plain string first (the control), then escapes at every offset around the 16-byte
  // blocks; the value's bytes are the last of the document's strings, so its last block
  // cannot be read whole.
  for (size_t length = 0; length <= 40; ++length) {
    // When at equals length no special is placed, giving an all-plain value; each special is a
    // JSON escape that parses to one byte, so the writer must escape it twice.
    for (size_t at = 0; at <= length; ++at) {
      for (const char* special : {"a", "\\\"", "\\\\", "\\n", "\\u0001", "\\u001f"}) {
        std::string value;
        for (size_t k = 0; k < length; ++k) value += k == at ? special : "a";
        // The same value is tried inside a key and as a string value.
        for (const std::string& text : {"{\"key " + value + "\":1}", "{\"k\":\"" + value + "\"}"}) {
          const json::Document doc = parse_json(text);
          ASSERT_EQ(escaped_after("<", doc), "<" + escaped_reference(doc)) << text;
        }
      }
    }
  }
}

TEST(EscapedIndentedJson, EveryKindDeepNestingAndGrowthInTheMiddle) {
  std::string deep = "\"bottom\\\\\\\"\"";
  // Wraps a string holding a backslash and a quote in 40 alternating array and object levels, each
  // with an empty sibling container.
  for (int k = 0; k < 40; ++k) deep = k % 2 == 0 ? "[" + deep + ",{}]" : "{\"level\":" + deep + ",\"e\":[]}";
  const std::vector<std::string> texts = {
      R"({"a":"b"})",
      R"([null,true,false,0,-1,18446744073709551615,-9223372036854775808,1.5,1e300,-0.25,"",[],{}])",
      deep,
  };
  for (const std::string& text : texts) {
    const json::Document doc = parse_json(text);
    const std::string expected = escaped_reference(doc);
    EXPECT_EQ(escaped_after("", doc), expected) << text;
    // Writers that start with little room left before they grow: what they held stays and
    // the text continues unbroken, wherever the growth falls.
    for (size_t held = (size_t{1} << 20) - 200; held <= (size_t{1} << 20); held += 7) {
      std::string before;
      json::StringWriter writer{before};
      const std::string filler(held, 'x');
      // The first byte gives the writer its first step of room, the rest uses it up.
      writer.put(filler[0]);
      writer.put(filler.data() + 1, filler.size() - 1);
      put_indented_json_escaped(writer, doc.root());
      writer.finish();
      // Length, prefix and tail are checked separately, so a lost, repeated or moved byte at the
      // growth point shows which part broke.
      ASSERT_EQ(before.size(), held + expected.size()) << held;
      ASSERT_EQ(before.compare(0, held, filler), 0) << held;
      ASSERT_EQ(before.compare(held, std::string::npos, expected), 0) << held;
    }
  }
}

TEST(EscapedIndentedJson, LongStringsAskForTheRoomTheyTake) {
  // Written into a string reserved for exactly the text and a little slack, the text never
  // moves: the writer does not ask for room a string cannot take (once 7 bytes a byte), only
  // for a few KB past it.
  struct Case {
    const char* name;
    std::string value;  // JSON string contents
  };
  std::string controls;
  // Each source escape parses to one 0x01 byte, which the indented text writes as six bytes and
  // the escaped writer as seven, so 100000 of them give 700000 bytes.
  for (int k = 0; k < 100'000; ++k) controls += "\\u0001";
  const std::vector<Case> cases = {
      {"control: short", "abc"},
      {"plain", std::string(1'000'000, 'x')},
      {"every byte escaped twice", controls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Document doc = parse_json("{\"k\":\"" + c.value + "\"}");
    // The predicted size must equal the written length exactly; the data pointer and capacity are
    // taken before writing, so equal values afterwards show no reallocation.
    const uint64_t size = indented_json_escaped_size(doc.root());
    std::string text;
    text.reserve(size + 4096);
    const char* const data = text.data();
    const size_t capacity = text.capacity();
    json::StringWriter writer{text};
    put_indented_json_escaped(writer, doc.root());
    writer.finish();
    EXPECT_EQ(text.size(), size);
    EXPECT_EQ(text.capacity(), capacity) << "the string never grew";
    EXPECT_EQ(text.data(), data) << "nor moved";
  }
}

// The xml field is already indented JSON text, so in the reply it appears as a string with its
// quotes, backslashes and newlines escaped; the reference holds quotes and multi-byte bytes.
EventRow sample_row(uint64_t id, std::string message, bool with_reference) {
  EventRow row;
  row.recordId = id;
  row.timestamp = "2019-04-27T15:57:27.0876132Z";
  row.level = "Warning";
  row.eventId = 65535;
  row.provider = "P";
  row.channel = "C";
  row.computer = "H";
  row.message = std::move(message);
  if (with_reference) row.reference = EventReference{"M \"q\"", "W \xE2\x80\x94 x"};
  row.xml = "{\n  \"Event\": {\n    \"A\": \"a\\\\b\"\n  }\n}";
  return row;
}

TEST(OpenReply, EmptyResult) {
  OpenResult result;
  result.path = "C:\\logs\\a.evtx";
  result.fileSize = 4096;
  // With only path and size set, the counts come out as 0 and records as [], in the fixed member
  // order.
  EXPECT_EQ(write_open_reply(result),
            R"({"path":"C:\\logs\\a.evtx","fileSize":4096,"totalCount":0,"recordCount":0,"parseMs":0,"records":[]})");
}

TEST(OpenReply, RowsMembersAndEscapes) {
  OpenResult result;
  result.path = "/tmp/x.evtx";
  result.fileSize = 69632;
  result.totalCount = 2;
  result.recordCount = 2;
  // The largest 128-bit value checks that the reply writes wide decimals in full.
  result.parseMs = ~json::Uint128{0};
  result.records.push_back(sample_row(0, "", true));
  // The second row tests recordId at UINT64_MAX and a message with every kind of escape, and has
  // no reference, which must be written as null.
  result.records.push_back(sample_row(UINT64_MAX, "tab\tlf\nquote\"back\\ctl\x01 slash/ \xC3\xA9", false));
  const std::string expected =
      R"({"path":"/tmp/x.evtx","fileSize":69632,"totalCount":2,"recordCount":2,)"
      R"("parseMs":340282366920938463463374607431768211455,"records":[)"
      R"({"recordId":0,"timestamp":"2019-04-27T15:57:27.0876132Z","level":"Warning","eventId":65535,)"
      R"("provider":"P","channel":"C","computer":"H","message":"",)"
      R"("reference":{"meaning":"M \"q\"","why":"W )"
      "\xE2\x80\x94"
      R"( x"},"xml":"{\n  \"Event\": {\n    \"A\": \"a\\\\b\"\n  }\n}"},)"
      R"({"recordId":18446744073709551615,"timestamp":"2019-04-27T15:57:27.0876132Z","level":"Warning",)"
      R"("eventId":65535,"provider":"P","channel":"C","computer":"H",)"
      R"("message":"tab\tlf\nquote\"back\\ctl\u0001 slash/ )"
      "\xC3\xA9"
      R"(","reference":null,"xml":"{\n  \"Event\": {\n    \"A\": \"a\\\\b\"\n  }\n}"}]})";
  EXPECT_EQ(write_open_reply(result), expected);
}

TEST(OpenReply, ParsesBackWithMembersInOrder) {
  OpenResult result;
  result.path = "rel/path \"q\".evtx";
  result.fileSize = 1;
  result.totalCount = 3;
  result.recordCount = 3;
  result.parseMs = 12;
  for (uint64_t k = 0; k < 3; ++k) result.records.push_back(sample_row(k, k == 1 ? "m" : "", k != 1));
  const std::string text = write_open_reply(result);
  // The reply is compact: newlines inside the xml appear only as \n escapes.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const json::Document doc = parse_json(text);
  std::vector<std::string> keys;
  // Object members are alternating key and value nodes, so two next_sibling steps move from one
  // key to the next; the loop ends once the index passes the last node.
  for (std::optional<json::ValueRef> key = doc.root().first_child(); key && key->index() < doc.nodes.size();
       key = key->next_sibling().next_sibling()) {
    keys.emplace_back(key->as_string());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "fileSize", "totalCount", "recordCount", "parseMs", "records"}));
  EXPECT_EQ(doc.root().find("path")->as_string(), result.path);
  const json::ValueRef records = *doc.root().find("records");
  ASSERT_EQ(records.size(), 3u);
  json::ValueRef row = *records.first_child();
  for (uint64_t k = 0; k < 3; ++k, row = row.next_sibling()) {
    // Each row has ten members, with reference present either as an object or as null.
    EXPECT_EQ(row.size(), 10u);
    EXPECT_EQ(row.find("recordId")->as_u64(), k);
    EXPECT_EQ(row.find("xml")->as_string(), result.records[k].xml);
    if (k == 1) {
      EXPECT_TRUE(row.find("reference")->is_null());
    } else {
      const json::ValueRef reference = *row.find("reference");
      ASSERT_EQ(reference.size(), 2u);
      // The first child of the reference object is its first key node, which shows meaning is
      // written before why.
      EXPECT_EQ(reference.first_child()->as_string(), "meaning");
      EXPECT_EQ(reference.find("why")->as_string(), result.records[k].reference->why);
    }
  }
}

}  // namespace
}  // namespace quillmoor::app

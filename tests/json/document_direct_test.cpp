// The direct reader behind Document::parse against the JSON library alone: the same tape, or
// the same failure, for hand-written texts, for the documents of every real log written back
// as text in several spellings, and for damaged copies of those texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "json/document.h"
#include "quillmoor/evtx_parser.h"
#include "quillmoor/record_stream.h"
#include "tests/support/document_text.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/sample_logs.h"

using namespace quillmoor::internal;

namespace quillmoor::json {
namespace {

namespace fs = std::filesystem;
using testing::parse_json;

// Node by node: kind, subtree end and the value the kind gives meaning to.
::testing::AssertionResult same_tape(const Document& a, const Document& b) {
  // Node counts are checked first so the loop below can index both tapes with the same k.
  if (a.nodes.size() != b.nodes.size()) {
    return ::testing::AssertionFailure() << "node counts " << a.nodes.size() << " and " << b.nodes.size();
  }
  // String nodes hold offsets into strings, so equal offsets only mean equal text once the byte
  // buffers match.
  if (a.strings != b.strings) return ::testing::AssertionFailure() << "string bytes differ";
  for (size_t k = 0; k < a.nodes.size(); ++k) {
    const Node& x = a.nodes[k];
    const Node& y = b.nodes[k];
    bool same = x.kind == y.kind && x.end == y.end;
    if (same) {
      // Only the field the kind gives meaning to is compared; the others may hold anything.
      switch (x.kind) {
        case Kind::Null: break;
        case Kind::Bool: same = x.b == y.b; break;
        case Kind::Int: same = x.i == y.i; break;
        case Kind::UInt: same = x.u == y.u; break;
        // Bits, not ==, so that 0.0 and -0.0 count as different and a NaN counts as equal to
        // itself.
        case Kind::Double: same = std::memcmp(&x.d, &y.d, sizeof x.d) == 0; break;
        case Kind::String: same = x.str.offset == y.str.offset && x.str.length == y.str.length; break;
        case Kind::Array:
        case Kind::Object: same = x.count == y.count; break;
      }
    }
    if (!same) return ::testing::AssertionFailure() << "node " << k << " differs";
  }
  return ::testing::AssertionSuccess();
}

// Both parses of text agree: same tape, or both fail with the same message.
void expect_same_parse(const std::string& text) {
  const ParseResult direct = Document::parse(text);
  const ParseResult library = Document::parse_with_library(text);
  // ASSERT stops here, because reading value() or error() from the wrong side would be invalid.
  ASSERT_EQ(direct.ok(), library.ok()) << text;
  if (direct.ok()) {
    EXPECT_TRUE(same_tape(direct.value(), library.value())) << text;
  } else {
    EXPECT_EQ(parse_failure_message(direct.error()), parse_failure_message(library.error())) << text;
  }
}

// Ways of writing a document back as text.
struct Spelling {
  bool spaces = false;        // white space around every token
  bool upper_hex = false;     // \u00XX with upper-case digits
  bool escape_all = false;    // every ASCII character as \u00XX
  bool escape_slash = false;  // "/" as "\/"
};

void put_string(std::string& out, std::string_view s, const Spelling& how) {
  // Both tables are indexed by a nibble, 0 to 15, so each needs all sixteen digits.
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  const char* hex = how.upper_hex ? kUpper : kLower;
  out.push_back('"');
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // Quote and backslash take the short escape in every spelling, even escape_all, as this branch
    // comes first.
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '/' && how.escape_slash) {
      out.append("\\/");
    } else if (c == '\n' && !how.escape_all) {
      out.append("\\n");
    } else if (u < 0x20 || (how.escape_all && u < 0x80)) {
      out.append("\\u00");
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// Writes the value at node at and returns the index of the node after its subtree, which is where
// the next sibling starts.
uint32_t write_value(std::string& out, const Document& doc, uint32_t at, const Spelling& how) {
  const Node& node = doc.nodes[at];
  // All four JSON white space characters, so the reader must skip each of them between tokens.
  const char* space = how.spaces ? " \r\n\t" : "";
  switch (node.kind) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += node.b ? "true" : "false"; break;
    case Kind::Int: out += std::to_string(node.i); break;
    case Kind::UInt: out += std::to_string(node.u); break;
    case Kind::Double: out += std::to_string(node.d); break;
    case Kind::String:
      put_string(out, doc.strings.substr(node.str.offset, node.str.length), how);
      break;
    case Kind::Array:
    case Kind::Object: {
      const bool object = node.kind == Kind::Object;
      out += object ? '{' : '[';
      // The first child sits right after its container; each write_value call returns where the
      // next one starts.
      uint32_t child = at + 1;
      for (uint32_t k = 0; k < node.count; ++k) {
        if (k != 0) out += ',';
        out += space;
        // An object's count is its member count, and each member is two nodes: the key string,
        // then the value.
        if (object) {
          child = write_value(out, doc, child, how);
          out += space;
          out += ':';
          out += space;
        }
        child = write_value(out, doc, child, how);
        out += space;
      }
      out += object ? '}' : ']';
      // node.end is already past the whole subtree, so the container needs no walk to find it.
      return node.end;
    }
  }
  return at + 1;
}

TEST(JsonDocumentDirect, HandWrittenTextsReadAsTheLibraryReadsThem) {
  const std::vector<std::string> texts = {
      "{}", "[]", "{\"a\":{}}", "[[],[[]]]", "0", "-1", "7", "123456789012345678", "-123456789012345678",
      "1234567890123456789", "-1234567890123456789", "9223372036854775807", "9223372036854775808",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "-0", "00", "01", "-01", "1.5", "1e3", "1E+3", "-", "+1", "1a", "[1 ,2 , 3]", "[1,]", "[,1]",
      "true", "false", "null", "tru", "truex", "[true,false,null]", "[truefalse]", "nulll",
      "\"\"", "\"abc\"", "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "\"\\u0000\"", "\"\\u001f\\u001F\"",
      "\"\\u00e9\\u20AC\\uFFFF\"", "\"\\uD83D\\uDE00\"", "\"\\uD83D\"", "\"\\uDE00\"", "\"\\uD83Dx\"",
      "\"\\u12\"", "\"\\u12G4\"", "\"\\x\"", "\"\\", "\"abc", "\"a\x01\"", "\"a\x7f\"", "\"caf\xC3\xA9\"",
      "\"\xC3\x28\"", "{\"a\" 1}", "{\"a\":}", "{\"a\":1,}", "{a:1}", "{\"a\":1 \"b\":2}", "{\"z\":1,\"z\":2}",
      " {} ", "\t{}\r\n", "{}x", "{}{}", "1 2", std::string("{}\0", 3), std::string("\"a\0b\"", 5), "",
      "   ", "{\"k\":[1,{\"x\":\"y\"},\"s\",-5,true,null]}",
      "{\"Event\":{\"#attributes\":{\"xmlns\":\"http://schemas.microsoft.com/win/2004/08/events/event\"},"
      "\"System\":{\"EventID\":4624,\"Level\":0}}}",
      "\"0123456789abcdef0123456789abcdef\\n0123456789abcdef\\\"0123456789abcdef\"",
  };
  // Each text must read the same under both readers, including those that fail, which must fail
  // with the same message.
  for (const std::string& text : texts) expect_same_parse(text);

  // 520 nested arrays and 1100 nested objects sit on either side of how deep the readers go;
  // whichever way each one turns out, both readers must agree.
  std::string deep;
  for (int k = 0; k < 520; ++k) deep += "[";
  for (int k = 0; k < 520; ++k) deep += "]";
  expect_same_parse(deep);
  std::string too_deep;
  for (int k = 0; k < 1100; ++k) too_deep += "{\"a\":";
  too_deep += "1";
  for (int k = 0; k < 1100; ++k) too_deep += "}";
  expect_same_parse(too_deep);
}

TEST(JsonDocumentDirect, DocumentsSharingOneAllocationKeepTheirContent) {
  const std::vector<std::string> texts = {"{\"a\":\"x\"}", "[1,2,3]", "\"text\"", "null", "{}", "[\"p\",{\"q\":-7}]"};
  // The extra last document stays empty, so the share is also tried with a document that has no
  // content.
  std::vector<Document> docs(texts.size() + 1);  // the last one stays empty
  std::vector<Document> expected(texts.size() + 1);
  for (size_t k = 0; k < texts.size(); ++k) {
    docs[k] = parse_json(texts[k]);
    expected[k] = parse_json(texts[k]);
    ASSERT_FALSE(docs[k].empty());
  }
  std::vector<Document*> pointers;
  for (Document& doc : docs) pointers.push_back(&doc);
  // After the share, every document must still hold exactly what it held before.
  Document::share_one_allocation(pointers.data(), pointers.size());
  for (size_t k = 0; k < docs.size(); ++k) EXPECT_TRUE(same_tape(docs[k], expected[k])) << k;

  // Copies stand alone; moves carry the share; dropping them in any order leaves the rest whole.
  Document copy = docs[1];
  Document moved = std::move(docs[0]);
  EXPECT_TRUE(docs[0].empty());
  docs[2] = Document();
  docs[1].clear();
  EXPECT_TRUE(same_tape(copy, expected[1]));
  EXPECT_TRUE(same_tape(moved, expected[0]));
  EXPECT_TRUE(same_tape(docs[5], expected[5]));
  // docs[3] is copied from here and docs[4] is replaced next; docs[3] must still read as null
  // afterwards, so neither step touched the memory it shares.
  docs[5] = docs[3];  // a copy over a shared one
  EXPECT_TRUE(same_tape(docs[5], expected[3]));
  docs[4] = parse_json("[true]");  // a parsed one over a shared one
  EXPECT_EQ(docs[4].nodes.size(), 2u);
  EXPECT_TRUE(docs[3].root().is_null());
  // moved still reads its member after docs[0] to docs[2] have gone, so the shared memory outlives
  // the documents dropped from it.
  EXPECT_EQ(moved.root().find("a")->as_string(), "x");

  // Fewer than two documents with content: nothing changes.
  Document single = parse_json("[9]");
  Document* one[] = {&single, &docs[6]};
  // One document with content and one empty is fewer than two, so single must be left as it was.
  Document::share_one_allocation(one, 2);
  EXPECT_EQ(single.root().first_child()->as_u64(), 9u);
}

TEST(JsonDocumentDirect, RealRecordsInEverySpellingAndDamagedCopies) {
  const fs::path samples = QUILLMOOR_SAMPLES_DIR;
  if (!fs::is_directory(samples)) GTEST_SKIP() << "no samples at " << samples;
  const std::vector<fs::path> files = testing::evtx_files_under(samples);
  // In order: the plain spelling, white space everywhere, upper-case hex with every ASCII
  // character escaped, and an escaped slash.
  const std::vector<Spelling> spellings = {
      {}, {true, false, false, false}, {false, true, true, false}, {false, false, false, true}};
  // A fixed seed gives the same damaged texts on every run, so a failure can be reproduced.
  std::mt19937 random(12345);
  uint64_t records = 0;
  testing::for_each_decoded_record(files, [&](const fs::path& file, const DecodedRecord& record) {
    const Document& doc = record.document;
    ++records;
    for (size_t s = 0; s < spellings.size(); ++s) {
      // Every record in the plain spelling; a sample of them in the others.
      if (s != 0 && records % 7 != 0) continue;
      std::string text;
      write_value(text, doc, 0, spellings[s]);
      const ParseResult again = Document::parse(text);
      ASSERT_TRUE(again.ok()) << parse_failure_message(again.error());
      // Writing a decoded record and reading it back must give the tape the record was decoded
      // into.
      ASSERT_TRUE(same_tape(doc, again.value())) << file;
      // Every 5th record's plain text is also compared against the library reader.
      if (s == 0 && records % 5 == 0) expect_same_parse(text);
    }
    if (records % 11 == 0) {
      std::string text;
      write_value(text, doc, 0, spellings[0]);
      for (int k = 0; k < 4 && !text.empty(); ++k) {
        std::string damaged = text;
        // Each of up to four rounds makes one random change: it removes a byte, overwrites one, or
        // inserts one drawn from characters that are significant in JSON text.
        const size_t at = random() % damaged.size();
        switch (random() % 3) {
          case 0: damaged.erase(at, 1); break;
          case 1: damaged[at] = "\"\\{}[],:0-9.eEtfnu \x01\x80"[random() % 20]; break;
          default: damaged.insert(at, 1, "\"\\{}[],:0-9.eE\x7f"[random() % 15]); break;
        }
        expect_same_parse(damaged);
        // The prefix up to the change is a text cut short, which both readers must also agree on.
        expect_same_parse(damaged.substr(0, at));
      }
    }
  });
  // The sample logs must have given enough records for the sampling above to reach every branch.
  EXPECT_GT(records, 1000u);
}

}  // namespace
}  // namespace quillmoor::json

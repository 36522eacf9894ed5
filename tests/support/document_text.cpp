/*
 * Writes json documents back as compact text by walking their values recursively, and parses test
 * JSON so that bad text fails the test without stopping it; describe pairs a rendered record's id
 * with that compact text.
 */
#include "tests/support/document_text.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/error_text.h"

namespace quillmoor::testing {

namespace {

void write_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
}

void write_value(std::string& out, const json::ValueRef& v) {
  switch (v.kind()) {
    case json::Kind::Null: out += "null"; return;
    case json::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case json::Kind::Int: out += std::to_string(v.as_i64()); return;
    case json::Kind::UInt: out += std::to_string(v.as_u64()); return;
    case json::Kind::Double: {
      char buf[64];
      // %.17g prints enough significant digits for the double to read back as the same value, so
      // 0.1 prints as 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", v.as_double());
      out += buf;
      return;
    }
    case json::Kind::String: write_string(out, v.as_string()); return;
    case json::Kind::Array: {
      out += '[';
      auto child = v.first_child();
      for (uint32_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        write_value(out, *child);
        child = child->next_sibling();
      }
      out += ']';
      return;
    }
    case json::Kind::Object: {
      out += '{';
      // An object's children alternate key and value as siblings, so each member steps two
      // siblings: from the key to its value, then on to the next key.
      auto key = v.first_child();
      for (uint32_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        write_string(out, key->as_string());
        out += ':';
        json::ValueRef value = key->next_sibling();
        write_value(out, value);
        key = value.next_sibling();
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

json::Document parse_json(std::string_view text) {
  json::ParseResult parsed = json::Document::parse(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << json::parse_failure_message(parsed.error());
  // On a parse failure the test is marked failed but keeps running with an empty document, which
  // compact_json writes as an empty string.
  return parsed.ok() ? std::move(parsed).value() : json::Document();
}

std::string compact_json(const json::Document& document) {
  std::string out;
  if (!document.empty()) write_value(out, document.root());
  return out;
}

std::string compact_json(json::ValueRef value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string describe(const RenderedRecord& record) {
  if (!record.ok()) return "error: " + error_chain(record.error());
  return "#" + std::to_string(record.record().record_id) + " " + compact_json(record.record().document);
}

}  // namespace quillmoor::testing

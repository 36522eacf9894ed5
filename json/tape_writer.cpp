// The JSON library's road to a document: simdjson parses the text and the tape writer copies
// its DOM into the flat tape. It reads whatever the direct reader declines.
#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <string>

#include "json/document.h"
#include "json/tape_scratch.h"

namespace quillmoor::json {

namespace {

namespace dom = simdjson::dom;

Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

// Copies a simdjson DOM into the flat tape. simdjson keeps object members in text order and
// keeps duplicate keys, which is what the record documents need.
class TapeWriter {
 public:
  TapeWriter(Scratch& doc, size_t max_nodes) : doc_(doc), max_nodes_(max_nodes) {}

  // Whether the document has more than max_nodes nodes; the tape then holds the first ones.
  bool passed_limit() const { return passed_limit_; }

  void value(dom::element e) {
    if (full()) return;
    const uint32_t at = static_cast<uint32_t>(doc_.nodes.size());
    doc_.nodes.emplace_back();
    switch (e.type()) {
      case dom::element_type::NULL_VALUE:
        doc_.nodes[at].kind = Kind::Null;
        break;
      case dom::element_type::BOOL:
        doc_.nodes[at].kind = Kind::Bool;
        doc_.nodes[at].b = e.get_bool().value_unsafe();
        break;
      case dom::element_type::INT64: {
        const int64_t v = e.get_int64().value_unsafe();
        if (v >= 0) {
          doc_.nodes[at].kind = Kind::UInt;
          doc_.nodes[at].u = static_cast<uint64_t>(v);
        } else {
          doc_.nodes[at].kind = Kind::Int;
          doc_.nodes[at].i = v;
        }
        break;
      }
      case dom::element_type::UINT64:
        doc_.nodes[at].kind = Kind::UInt;
        doc_.nodes[at].u = e.get_uint64().value_unsafe();
        break;
      case dom::element_type::DOUBLE:
        doc_.nodes[at].kind = Kind::Double;
        doc_.nodes[at].d = e.get_double().value_unsafe();
        break;
      case dom::element_type::STRING:
        string_node(at, e.get_string().value_unsafe());
        break;
      case dom::element_type::ARRAY: {
        uint32_t count = 0;
        // A named copy: iterating the temporary result directly would dangle.
        const dom::array elements = e.get_array().value_unsafe();
        for (dom::element child : elements) {
          value(child);
          ++count;
        }
        doc_.nodes[at].kind = Kind::Array;
        doc_.nodes[at].count = count;
        break;
      }
      case dom::element_type::OBJECT: {
        uint32_t count = 0;
        const dom::object members = e.get_object().value_unsafe();
        for (dom::key_value_pair member : members) {
          if (full()) break;
          const uint32_t key_at = static_cast<uint32_t>(doc_.nodes.size());
          doc_.nodes.emplace_back();
          string_node(key_at, member.key);
          value(member.value);
          ++count;
        }
        doc_.nodes[at].kind = Kind::Object;
        doc_.nodes[at].count = count;
        break;
      }
    }
    // Set last: the vector may have grown while the children were added.
    doc_.nodes[at].end = static_cast<uint32_t>(doc_.nodes.size());
  }

 private:
  bool full() {
    if (doc_.nodes.size() < max_nodes_) return false;
    passed_limit_ = true;
    return true;
  }

  void string_node(uint32_t at, std::string_view text) {
    Node& node = doc_.nodes[at];
    node.kind = Kind::String;
    node.str.offset = static_cast<uint32_t>(doc_.strings.size());
    node.str.length = static_cast<uint32_t>(text.size());
    node.end = at + 1;
    doc_.strings.append(text);
  }

  Scratch& doc_;
  size_t max_nodes_;
  bool passed_limit_ = false;
};

}  // namespace

ParseResult Document::parse_with_library(std::string_view text, size_t max_nodes) {
  // String offsets and node indexes are 32-bit; unescaped strings are never longer than the
  // text, so this bound covers both.
  if (text.size() >= std::numeric_limits<uint32_t>::max()) {
    return ParseError{"JSON text too large for the document tape"};
  }
  // One parser per thread keeps its buffers warm across the texts it is given.
  thread_local dom::parser parser;
  dom::element root;
  const simdjson::error_code code = parser.parse(text.data(), text.size(), /*realloc_if_needed=*/true).get(root);
  if (code != simdjson::SUCCESS) return ParseError{simdjson::error_message(code)};
  Scratch& scratch = thread_scratch();
  scratch.nodes.clear();
  scratch.strings.clear();
  TapeWriter writer(scratch, max_nodes);
  writer.value(root);
  Document document;
  if (!writer.passed_limit()) document.assign(scratch.nodes.data(), scratch.nodes.size(), scratch.strings);
  trim(scratch);
  // The parser keeps about ten bytes per byte of the largest text it has seen.
  if (text.size() > kScratchKeepBytes / 8) parser = dom::parser();
  if (writer.passed_limit()) return node_limit_failure();
  return document;
}

}  // namespace quillmoor::json

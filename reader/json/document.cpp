#include "reader/json/document.h"

#include <simdjson.h>

#include <cstdint>
#include <limits>

namespace quillmoor::json {

namespace {

namespace dom = simdjson::dom;

constexpr size_t kScratchKeepBytes = size_t{4} << 20;

// Copies a simdjson DOM into the flat tape. simdjson keeps object members in text order and
// keeps duplicate keys, which is what the record documents need.
class TapeWriter {
 public:
  explicit TapeWriter(Document& doc) : doc_(doc) {}

  void value(dom::element e) {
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
  void string_node(uint32_t at, std::string_view text) {
    Node& node = doc_.nodes[at];
    node.kind = Kind::String;
    node.str.offset = static_cast<uint32_t>(doc_.strings.size());
    node.str.length = static_cast<uint32_t>(text.size());
    node.end = at + 1;
    doc_.strings.append(text);
  }

  Document& doc_;
};

}  // namespace

bool Document::parse(std::string_view text, Document& out, std::string& error) {
  out.nodes.clear();
  out.strings.clear();
  // String offsets and node indexes are 32-bit; unescaped strings are never longer than the
  // text, so this bound covers both.
  if (text.size() >= std::numeric_limits<uint32_t>::max()) {
    error = "JSON text too large for the document tape";
    return false;
  }
  // One parser per thread keeps its buffers warm across the records of a file.
  thread_local dom::parser parser;
  dom::element root;
  const simdjson::error_code code = parser.parse(text.data(), text.size(), /*realloc_if_needed=*/true).get(root);
  if (code != simdjson::SUCCESS) {
    error = simdjson::error_message(code);
    return false;
  }
  // Build in warm per-thread buffers, then copy out at the exact size: the document lives on
  // in a record while many others are made, so it should neither carry spare capacity nor
  // cost more than one allocation per part.
  thread_local Document scratch;
  scratch.nodes.clear();
  scratch.strings.clear();
  TapeWriter(scratch).value(root);
  out.nodes.assign(scratch.nodes.begin(), scratch.nodes.end());
  out.strings.assign(scratch.strings);
  // One oversized record must not pin its buffers for the rest of the thread; the parser
  // keeps about ten bytes per byte of the largest text it has seen.
  if (scratch.strings.capacity() + scratch.nodes.capacity() * sizeof(Node) > kScratchKeepBytes) scratch = Document();
  if (text.size() > kScratchKeepBytes / 8) parser = dom::parser();
  return true;
}

Kind ValueRef::kind() const {
  if (index_ >= doc_->nodes.size()) return Kind::Null;
  return doc_->nodes[index_].kind;
}

bool ValueRef::as_bool() const { return kind() == Kind::Bool && doc_->nodes[index_].b; }

int64_t ValueRef::as_i64() const { return kind() == Kind::Int ? doc_->nodes[index_].i : 0; }

uint64_t ValueRef::as_u64() const { return kind() == Kind::UInt ? doc_->nodes[index_].u : 0; }

double ValueRef::as_double() const { return kind() == Kind::Double ? doc_->nodes[index_].d : 0.0; }

std::string_view ValueRef::as_string() const {
  if (kind() != Kind::String) return {};
  const Node& node = doc_->nodes[index_];
  return std::string_view(doc_->strings).substr(node.str.offset, node.str.length);
}

uint32_t ValueRef::size() const {
  const Kind k = kind();
  return (k == Kind::Array || k == Kind::Object) ? doc_->nodes[index_].count : 0;
}

std::optional<ValueRef> ValueRef::find(std::string_view key) const {
  if (kind() != Kind::Object) return std::nullopt;
  const std::vector<Node>& nodes = doc_->nodes;
  const std::string_view strings = doc_->strings;
  uint32_t at = index_ + 1;
  for (uint32_t m = nodes[index_].count; m > 0; --m) {
    const Node& k = nodes[at];
    const uint32_t value_at = at + 1;
    if (k.str.length == key.size() && strings.compare(k.str.offset, k.str.length, key) == 0) {
      return ValueRef(doc_, value_at);
    }
    at = nodes[value_at].end;
  }
  return std::nullopt;
}

std::optional<ValueRef> ValueRef::first_child() const {
  if (size() == 0) return std::nullopt;
  return ValueRef(doc_, index_ + 1);
}

ValueRef ValueRef::next_sibling() const { return ValueRef(doc_, doc_->nodes[index_].end); }

}  // namespace quillmoor::json

// The JSON document of one record: parsed from the rendered text, objects keep member order.
// A flat tape of nodes in document order; each node knows where its subtree ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quillmoor::json {

enum class Kind : uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };

struct Node {
  Kind kind = Kind::Null;
  uint32_t end = 0;  // index of the first node after this subtree
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double d;
    struct {
      uint32_t offset;
      uint32_t length;
    } str;           // String: bytes in Document::strings
    uint32_t count;  // Array: elements; Object: members (each a key String node, then the value)
  };
  Node() : u(0) {}
};

class Document;
class ParseResult;

// A read-only view of one value of a document; valid while the document lives and is not
// parsed into again. The as_* accessors give 0, false or "" for a value of another kind.
class ValueRef {
 public:
  ValueRef(const Document* doc, uint32_t index) : doc_(doc), index_(index) {}

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_string() const { return kind() == Kind::String; }
  bool as_bool() const;
  int64_t as_i64() const;    // Int
  uint64_t as_u64() const;   // UInt (non-negative integers are UInt)
  double as_double() const;  // Double
  std::string_view as_string() const;
  uint32_t size() const;  // elements or members

  // The first member with this key (objects only).
  std::optional<ValueRef> find(std::string_view key) const;

  // Member i of an object: key and value. Element i of an array.
  // Iteration is linear: use first_child()/next_sibling() to walk.
  std::optional<ValueRef> first_child() const;  // first element, or the first member's key
  ValueRef next_sibling() const;                // the node after this subtree
  uint32_t index() const { return index_; }
  const Document* document() const { return doc_; }

 private:
  const Document* doc_;
  uint32_t index_;
};

// The nodes of a document, read only.
class NodeList {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Node& operator[](size_t i) const { return data_[i]; }
  const Node& back() const { return data_[size_ - 1]; }
  const Node* begin() const { return data_; }
  const Node* end() const { return data_ + size_; }
  const Node* data() const { return data_; }

 private:
  friend class Document;
  const Node* data_ = nullptr;
  size_t size_ = 0;
};

// Nodes and string bytes live in one allocation owned by the document; `nodes` and `strings`
// are read-only views of it, kept right by copies and moves. Documents joined by
// share_one_allocation own theirs together: it goes with the last of them.
class Document {
 public:
  Document() = default;
  Document(const Document& other);
  Document& operator=(const Document& other);
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  ~Document();

  // Parses JSON text; after the value only tab, LF, CR and space may follow. The text must be
  // valid UTF-8. Non-negative integers become UInt, negative ones Int, other numbers Double;
  // integers beyond 64 bits are refused. Objects keep member order and duplicate keys.
  // A failure carries the JSON reader's message (parse_failure_message). A document of more
  // than max_nodes nodes fails too (passed_node_limit), its reading stopped as soon as it
  // passes them.
  static ParseResult parse(std::string_view text, size_t max_nodes = SIZE_MAX);
  // The same through the JSON library alone, without the direct reader that serves the
  // common texts first; both give the same documents and the same failures.
  static ParseResult parse_with_library(std::string_view text, size_t max_nodes = SIZE_MAX);

  ValueRef root() const { return ValueRef(this, 0); }
  bool empty() const { return nodes.empty(); }

  NodeList nodes;
  std::string_view strings;

  // Replaces the content with copies of the given nodes and bytes.
  void assign(const Node* node_data, size_t node_count, std::string_view string_bytes);
  void clear();

  // Moves the contents of the documents into one allocation that they own together, so that
  // whoever drops them frees memory once instead of once each (a chunk's records are made on
  // one thread and often dropped on another). A copy of one of them gets its own allocation.
  static void share_one_allocation(Document* const* documents, size_t count);

 private:
  struct Storage;  // a reference count, then nodes and string bytes
  void adopt(Storage* storage, size_t offset, size_t node_count, size_t string_size);

  Storage* storage_ = nullptr;
};

// The message of a Document::parse that passed its node limit.
inline constexpr std::string_view kNodeLimitMessage = "document passes its node limit";

// Why a Document::parse failed: the JSON reader's message.
struct ParseError {
  std::string message;
};

// A parsed document or why the text was refused.
class [[nodiscard]] ParseResult {
 public:
  ParseResult(Document document) : v_(std::in_place_index<0>, std::move(document)) {}  // NOLINT
  ParseResult(ParseError error) : v_(std::in_place_index<1>, std::move(error)) {}        // NOLINT

  bool ok() const { return v_.index() == 0; }
  Document& value() & { return std::get<0>(v_); }
  const Document& value() const& { return std::get<0>(v_); }
  Document&& value() && { return std::get<0>(std::move(v_)); }
  Document* operator->() { return &value(); }
  const Document* operator->() const { return &value(); }
  const ParseError& error() const { return std::get<1>(v_); }
  ParseError take_error() { return std::move(std::get<1>(v_)); }

 private:
  std::variant<Document, ParseError> v_;
};

// The JSON reader's message in the error of a failed Document::parse.
inline const std::string& parse_failure_message(const ParseError& error) { return error.message; }

// Whether a Document::parse failed for passing its node limit.
inline bool passed_node_limit(const ParseError& error) { return error.message == kNodeLimitMessage; }

}  // namespace quillmoor::json

// A document's one allocation (a reference count, then nodes and string bytes), its copies and
// moves, and the read-only views of its values.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "json/document.h"

namespace quillmoor::json {

// The header of a document's allocation: owners counts the documents whose views point into it.
// The nodes and string bytes follow at kStorageHeader and are not members.
struct Document::Storage {
  std::atomic<uint32_t> owners;
};

namespace {

// Storage header, then each document's nodes (8-byte aligned) and string bytes.
constexpr size_t kStorageHeader = 8;
// Nodes start right after the header, so the header must hold the counter and keep Node alignment.
// share_one_allocation rounds each document's part to 8 so that the next document's nodes stay
// aligned too.
static_assert(sizeof(std::atomic<uint32_t>) <= kStorageHeader && alignof(Node) <= kStorageHeader);

// Rounds up to a multiple of 8: 17 gives 24, and 24 stays 24.
constexpr size_t round_up8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

// A copy makes an allocation of its own, even from a shared document, so copies never join a
// sharing group.
Document::Document(const Document& other) { assign(other.nodes.data(), other.nodes.size(), other.strings); }

Document& Document::operator=(const Document& other) {
  if (this != &other) assign(other.nodes.data(), other.nodes.size(), other.strings);
  return *this;
}

// The move takes the allocation and views as they are and empties the source, so the source's
// destructor frees nothing.
Document::Document(Document&& other) noexcept
    : nodes(other.nodes), strings(other.strings), storage_(other.storage_) {
  other.storage_ = nullptr;
  other.nodes = NodeList();
  other.strings = std::string_view();
}

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    // Drops this document's own share before taking the other's.
    clear();
    nodes = other.nodes;
    strings = other.strings;
    storage_ = other.storage_;
    other.storage_ = nullptr;
    other.nodes = NodeList();
    other.strings = std::string_view();
  }
  return *this;
}

Document::~Document() { clear(); }

void Document::clear() {
  if (storage_ != nullptr) {
    // A sole owner needs no atomic step: nobody else can reach the storage any more.
    if (storage_->owners.load(std::memory_order_acquire) == 1 ||
        storage_->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      storage_->~Storage();
      ::operator delete(storage_);
    }
  }
  storage_ = nullptr;
  nodes = NodeList();
  strings = std::string_view();
}

// offset is counted from the start of the storage. The nodes start there, and the strings follow
// right after them with no padding.
void Document::adopt(Storage* storage, size_t offset, size_t node_count, size_t string_size) {
  char* base = reinterpret_cast<char*>(storage) + offset;
  storage_ = storage;
  nodes.data_ = reinterpret_cast<const Node*>(base);
  nodes.size_ = node_count;
  strings = std::string_view(base + node_count * sizeof(Node), string_size);
}

void Document::assign(const Node* node_data, size_t node_count, std::string_view string_bytes) {
  const size_t node_bytes = node_count * sizeof(Node);
  Storage* storage = nullptr;
  // A document with no nodes and no bytes gets no allocation; storage stays null and the document
  // ends empty.
  if (node_bytes + string_bytes.size() != 0) {
    // The new copy is filled before clear, so the source may lie in the storage this document is
    // about to release.
    void* memory = ::operator new(kStorageHeader + node_bytes + string_bytes.size());
    storage = new (memory) Storage{1};
    char* base = static_cast<char*>(memory) + kStorageHeader;
    if (node_bytes != 0) std::memcpy(base, node_data, node_bytes);
    if (!string_bytes.empty()) std::memcpy(base + node_bytes, string_bytes.data(), string_bytes.size());
  }
  clear();
  if (storage != nullptr) adopt(storage, kStorageHeader, node_count, string_bytes.size());
}

void Document::share_one_allocation(Document* const* documents, size_t count) {
  // The first pass sizes the shared allocation: the header plus each owning document's nodes and
  // strings, rounded to 8. For example, 48 node bytes and 5 string bytes take 56.
  size_t total = kStorageHeader;
  uint32_t owners = 0;
  for (size_t k = 0; k < count; ++k) {
    const Document& doc = *documents[k];
    if (doc.storage_ == nullptr) continue;
    total += round_up8(doc.nodes.size() * sizeof(Node) + doc.strings.size());
    ++owners;
  }
  // With fewer than two owning documents there is nothing to share, so every document keeps its
  // own allocation.
  if (owners < 2) return;
  void* memory = ::operator new(total);
  Storage* storage = new (memory) Storage{owners};
  size_t offset = kStorageHeader;
  for (size_t k = 0; k < count; ++k) {
    Document& doc = *documents[k];
    if (doc.storage_ == nullptr) continue;
    const size_t node_count = doc.nodes.size();
    const size_t node_bytes = node_count * sizeof(Node);
    const size_t string_size = doc.strings.size();
    char* base = static_cast<char*>(memory) + offset;
    if (node_bytes != 0) std::memcpy(base, doc.nodes.data(), node_bytes);
    if (string_size != 0) std::memcpy(base + node_bytes, doc.strings.data(), string_size);
    // Releases the old share only after its bytes are copied; adopt then points the views at this
    // document's slice.
    doc.clear();
    doc.adopt(storage, offset, node_count, string_size);
    offset += round_up8(node_bytes + string_size);
  }
}

// An index past the end, as next_sibling gives after the last node, reads as Null instead of going
// out of range.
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

// Walks the members as key and value pairs. The value sits right after its key, and the next key
// sits at the value's end, so subtrees are skipped unread. Among duplicate keys, the first one
// wins.
std::optional<ValueRef> ValueRef::find(std::string_view key) const {
  if (kind() != Kind::Object) return std::nullopt;
  const NodeList& nodes = doc_->nodes;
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
  // Scalars and empty containers have no child. Otherwise the first child is the next node in
  // document order.
  if (size() == 0) return std::nullopt;
  return ValueRef(doc_, index_ + 1);
}

// end is the index after this subtree, so after a last child it names whatever follows the parent,
// not another child.
ValueRef ValueRef::next_sibling() const { return ValueRef(doc_, doc_->nodes[index_].end); }

}  // namespace quillmoor::json

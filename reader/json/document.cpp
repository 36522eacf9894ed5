// Placeholder until this layer is built.
#include "reader/json/document.h"
namespace quillmoor::json {
Kind ValueRef::kind() const { return doc_->nodes[index_].kind; }
bool ValueRef::as_bool() const { return false; }
int64_t ValueRef::as_i64() const { return 0; }
uint64_t ValueRef::as_u64() const { return 0; }
double ValueRef::as_double() const { return 0; }
std::string_view ValueRef::as_string() const { return {}; }
uint32_t ValueRef::size() const { return 0; }
std::optional<ValueRef> ValueRef::find(std::string_view) const { return std::nullopt; }
std::optional<ValueRef> ValueRef::first_child() const { return std::nullopt; }
ValueRef ValueRef::next_sibling() const { return *this; }
bool Document::parse(std::string_view, Document&, std::string& e) { e = "not built yet"; return false; }
}

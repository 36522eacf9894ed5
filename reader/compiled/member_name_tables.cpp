/*
 * SiblingNameTable searches a plain list until it holds kKeyTableListEntries names, then indexes
 * them in a hash map for later lookups. DataNameTable compares item lists only within the bucket
 * of their rendered text.
 */
#include "reader/compiled/member_name_tables.h"

#include "reader/limits.h"
#include "reader/rendering/json_scalars.h"

namespace quillmoor::internal {

SiblingNameTable::Entry& SiblingNameTable::get(std::string_view name) {
  if (map_.empty()) {
    for (Entry& e : entries_) {
      if (e.name == name) return e;
    }
    if (entries_.size() < kKeyTableListEntries) return entries_.emplace_back(Entry{name});
    // The map is built once from the list; entries keep their first-seen order.
    for (size_t i = 0; i < entries_.size(); ++i) map_.emplace(entries_[i].name, i);
  }
  auto [it, inserted] = map_.emplace(name, entries_.size());
  if (inserted) entries_.push_back(Entry{name});
  // The reference can move on the next insertion, since push_back may reallocate entries_.
  return entries_[it->second];
}

uint32_t& DataNameTable::get(IrItems items, const std::string& text) {
  std::vector<std::pair<IrItems, uint32_t>>& bucket = buckets_[text];
  for (auto& [known, count] : bucket) {
    if (item_lists_equal(known, items)) return count;
  }
  return bucket.emplace_back(items, 0).second;
}

}  // namespace quillmoor::internal

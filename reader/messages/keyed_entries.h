// A list of entries sorted by a 32-bit key, found by direct index when the entry at that
// index carries the key (keys that are dense from 0), else by binary search.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace quillmoor::internal {

template <class T>
class KeyedEntries {
 public:
  // Adds or replaces the entry of a key. Keys added in rising order are appended directly.
  void put(uint32_t key, T value) {
    if (entries_.empty() || entries_.back().first < key) {
      entries_.emplace_back(key, std::move(value));
      return;
    }
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, uint32_t k) { return e.first < k; });
    if (it != entries_.end() && it->first == key) {
      it->second = std::move(value);
    } else {
      entries_.emplace(it, key, std::move(value));
    }
  }

  const T* find(uint32_t key) const {
    if (key < entries_.size() && entries_[key].first == key) return &entries_[key].second;
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, uint32_t k) { return e.first < k; });
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
  }

  size_t size() const { return entries_.size(); }

 private:
  using Entry = std::pair<uint32_t, T>;
  std::vector<Entry> entries_;
};

}  // namespace quillmoor::internal

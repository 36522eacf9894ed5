// The member names the template compiler has written so far in one object, counted so that it
// can tell which names the renderer would give an index suffix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reader/rendering/render_context.h"

namespace quillmoor::internal {

// The names of element members written so far in one object, with their counts.
class SiblingNameTable {
 public:
  struct Entry {
    std::string_view name;
    uint32_t count = 0;
    bool optional = false;  // some member of that name carried a dependency
  };
  // The entry of a name, created with count 0 when new.
  Entry& get(std::string_view name);
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, size_t> map_;
};

// The Name item lists of the named Data members written so far, counted by equal lists.
class DataNameTable {
 public:
  // Bucketed by the name's rendered text: equal item lists always render equally.
  uint32_t& get(IrItems items, const std::string& text);

 private:
  std::unordered_map<std::string, std::vector<std::pair<IrItems, uint32_t>>> buckets_;
};

}  // namespace quillmoor::internal

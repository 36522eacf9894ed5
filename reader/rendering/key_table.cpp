// Member-name numbering of one JSON object.
#include "reader/rendering/key_table.h"

#include <charconv>
#include <cstring>

#include <xxhash.h>

namespace quillmoor::internal {
namespace {

// Reserved suffix: names ending in it force the collision-aware path, and with the separate flag
// each key also claims the hash of the key followed by it.
constexpr std::string_view kAttributesSuffix = "_attributes";

// Hash of the key `base`_`index`, given u = hash of `base` followed by '_'.
uint64_t suffixed_hash(uint64_t u, uint32_t index) {
  // Ten digits fit any uint32_t, so to_chars cannot run out of room.
  char digits[10];
  auto r = std::to_chars(digits, digits + sizeof digits, index);
  // FNV-1a consumes bytes in order, so continuing from u gives the same hash as the whole text:
  // base Data with index 2 hashes as Data_2.
  return fnv1a64(std::string_view(digits, static_cast<size_t>(r.ptr - digits)), u);
}

// The fast-path index of a name; counts the occurrence.
uint32_t fast_index(KeyTable& t, std::string_view name) {
  // Returns the count before incrementing it, so the first occurrence gets 0 and, say, the third
  // Data gets 2 and is written Data_2.
  for (uint32_t i = 0; i < t.name_count; ++i) {
    KeyTable::NameCount& e = t.names[i];
    if (e.length == name.size() && std::memcmp(e.data, name.data(), name.size()) == 0) return e.count++;
  }
  // A new name is stored by pointer, not copied, which is why names given to key_index must
  // outlive the table.
  if (t.name_count < kKeyTableListEntries) {
    t.names[t.name_count++] = KeyTable::NameCount{name.data(), static_cast<uint32_t>(name.size()), 1};
    return 0;
  }
  if (!t.overflow_names) {
    t.overflow_names = std::make_unique<std::unordered_map<std::string_view, uint32_t, SeededBytesHash>>();
  }
  auto [it, inserted] = t.overflow_names->try_emplace(name, 1);
  return inserted ? 0 : it->second++;
}

}  // namespace

size_t SeededBytesHash::operator()(std::string_view bytes) const {
  return static_cast<size_t>(XXH3_64bits_withSeed(bytes.data(), bytes.size(), seed));
}

uint32_t* HashCounters::find(uint64_t hash) {
  for (uint32_t i = 0; i < list_size_; ++i) {
    if (list_[i].hash == hash) return &list_[i].value;
  }
  if (map_) {
    auto it = map_->find(hash);
    if (it != map_->end()) return &it->second;
  }
  return nullptr;
}

uint32_t& HashCounters::get_or_insert(uint64_t hash) {
  if (uint32_t* found = find(hash)) return *found;
  // A new hash starts at 0, whether in the list or, once the list is full, value-initialised by
  // the map's operator[].
  if (list_size_ < kKeyTableListEntries) {
    list_[list_size_] = Entry{hash, 0};
    return list_[list_size_++].value;
  }
  if (!map_) map_ = std::make_unique<std::unordered_map<uint64_t, uint32_t, SeededIntHash>>();
  return (*map_)[hash];
}

bool ends_with_index_suffix(std::string_view name) {
  // Walks back over trailing digits, then needs at least one digit and a non-empty prefix ending
  // in _: Data_12 qualifies, 12 and Data_ do not.
  size_t i = name.size();
  while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
  return i < name.size() && i > 0 && name[i - 1] == '_';
}

bool is_trigger_name(std::string_view name) {
  if (name.size() >= kAttributesSuffix.size() &&
      name.compare(name.size() - kAttributesSuffix.size(), kAttributesSuffix.size(), kAttributesSuffix) == 0) {
    return true;
  }
  return ends_with_index_suffix(name);
}

uint32_t key_index(KeyTable& table, std::string_view name) {
  // Names are stored with a 32-bit length; a longer one (never an XML name of a chunk) is
  // simply numbered by hash.
  if (table.collision_keys || name.size() > UINT32_MAX || is_trigger_name(name)) {
    // Once collision_keys exist every name is routed here, so all later names are numbered against
    // the same hashes.
    return next_key_index(table, name, false);
  }
  return fast_index(table, name);
}

uint32_t next_key_index(KeyTable& table, std::string_view key, bool separate) {
  if (!table.collision_keys) {
    table.collision_keys = std::make_unique<CollisionKeys>();
    CollisionKeys& keys = *table.collision_keys;
    // Fast-path names carry no digit suffix, so replaying them hands out exactly the keys the
    // fast path already wrote, whatever the order of the overflow map.
    for (uint32_t i = 0; i < table.name_count; ++i) {
      std::string_view name(table.names[i].data, table.names[i].length);
      // Each counted occurrence is registered again, list first and then the overflow map,
      // bringing the base counters and emitted keys up to the fast path's state.
      for (uint32_t n = 0; n < table.names[i].count; ++n) register_key(keys, name, table.separate_attributes_seen);
    }
    if (table.overflow_names) {
      for (const auto& [name, count] : *table.overflow_names) {
        for (uint32_t n = 0; n < count; ++n) register_key(keys, name, table.separate_attributes_seen);
      }
    }
  }
  return register_key(*table.collision_keys, key, separate);
}

uint32_t register_key(CollisionKeys& keys, std::string_view key, bool separate) {
  // h hashes the key itself and u the key followed by _, from which each candidate key_N is hashed
  // by appending digits.
  const uint64_t h = fnv1a64(key);
  const uint64_t u = fnv1a64("_", h);
  for (;;) {
    uint32_t& counter = keys.base_counters.get_or_insert(h);
    const uint32_t f = counter;
    counter = f + 1;
    // The base counter was advanced before the check, so a taken candidate is never tried again.
    // Example: literal Data_1 already emitted, then Data twice: 0 is free, then 1 hits Data_1 and
    // is skipped, and 2 is returned.
    const uint64_t c = f == 0 ? h : suffixed_hash(u, f);
    uint32_t* seen = keys.emitted_keys.find(c);
    if (seen != nullptr && *seen != 0) continue;
    uint64_t ca = 0;
    if (separate) {
      ca = fnv1a64(kAttributesSuffix, c);
      uint32_t* seen_attributes = keys.emitted_keys.find(ca);
      if (seen_attributes != nullptr && *seen_attributes != 0) continue;
    }
    // Only now are the chosen key and, with separate, its _attributes companion marked as emitted,
    // so a skipped candidate reserves nothing.
    ++keys.emitted_keys.get_or_insert(c);
    if (separate) ++keys.emitted_keys.get_or_insert(ca);
    return f;
  }
}

void append_name_index(std::string& output, uint32_t index) {
  char buf[11];
  buf[0] = '_';
  auto r = std::to_chars(buf + 1, buf + sizeof buf, index);
  output.append(buf, static_cast<size_t>(r.ptr - buf));
}

}  // namespace quillmoor::internal

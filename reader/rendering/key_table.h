// Unique member names within one JSON object: the first occurrence of a name keeps it, later
// ones get _1, _2, …
//
// A KeyTable lives exactly as long as the object it numbers (typically on the stack of the
// function writing that object). It stores the names it has counted by pointer: every name
// passed to key_index() must stay valid until the table is destroyed. Keys registered through
// next_key_index() are known only by their FNV-1a-64 hash and need not outlive the call.
//
// Most objects take the fast path: a fixed list of 16 {name, count} entries compared byte by
// byte, then a hash map for more distinct names. The collision-aware structure, keyed by
// hashes, is built only when a name could clash with a generated key (it ends in _digits or
// _attributes) or a key is registered explicitly, and from then on numbers every name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "reader/limits.h"
#include "reader/utils/seeded_hash.h"

namespace quillmoor::internal {

// FNV-1a-64 of bytes, optionally continued from an earlier hash.
inline constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
[[nodiscard]] inline uint64_t fnv1a64(std::string_view bytes, uint64_t hash = kFnvOffsetBasis) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= kFnvPrime;
  }
  return hash;
}

// Byte strings hashed with a per-map random key.
struct SeededBytesHash {
  uint64_t seed = os_random_u64();
  size_t operator()(std::string_view bytes) const;
};

// Hash → u32 counter: a list of 16 entries searched in insertion order, then a map.
class HashCounters {
 public:
  // The counter of hash, or nullptr.
  uint32_t* find(uint64_t hash);
  // The counter of hash, created at 0 when absent. Valid until the next insertion.
  uint32_t& get_or_insert(uint64_t hash);

 private:
  struct Entry {
    uint64_t hash;
    uint32_t value;
  };
  Entry list_[kKeyTableListEntries];
  uint32_t list_size_ = 0;
  std::unique_ptr<std::unordered_map<uint64_t, uint32_t, SeededIntHash>> map_;
};

struct CollisionKeys {
  HashCounters base_counters;  // hash of a base name → next candidate index
  HashCounters emitted_keys;   // hash of a key written in this object → count
};

struct KeyTable {
  struct NameCount {
    const char* data;
    uint32_t length;
    uint32_t count;
  };
  NameCount names[kKeyTableListEntries];  // first `name_count` entries used, in first-seen order
  uint32_t name_count = 0;
  std::unique_ptr<std::unordered_map<std::string_view, uint32_t, SeededBytesHash>> overflow_names;
  std::unique_ptr<CollisionKeys> collision_keys;
  bool separate_attributes_seen = false;

  KeyTable() {}  // `names` is filled before it is read; leaving it uninitialised keeps objects cheap
  KeyTable(const KeyTable&) = delete;
  KeyTable& operator=(const KeyTable&) = delete;
};

// Whether a name ends in _ and one or more ASCII digits (digits alone do not count).
[[nodiscard]] bool ends_with_index_suffix(std::string_view name);
// Whether a name ends in _ and one or more ASCII digits, or in _attributes.
[[nodiscard]] bool is_trigger_name(std::string_view name);

// The index N of a member name (0: the name itself; else name_N) and counts the occurrence.
// Fast numbering while possible; trigger names and every name after them go through
// next_key_index with the separate flag clear.
[[nodiscard]] uint32_t key_index(KeyTable& table, std::string_view name);

// Builds the collision-aware state when absent (replaying the names counted so far) and
// registers the key. Used for trigger names, reserved keys and named Data keys.
uint32_t next_key_index(KeyTable& table, std::string_view key, bool separate);

// The collision-aware choice of a free suffix for key.
uint32_t register_key(CollisionKeys& keys, std::string_view key, bool separate);

// Appends _ and the decimal digits of index.
void append_name_index(std::string& output, uint32_t index);

}  // namespace quillmoor::internal

// The file-wide caches of the compiled-template road, shared by every chunk of one open (and
// by the workers of the parallel road): which names a template body refers to outside itself,
// and the compiled templates, each map behind its own reader/writer lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "reader/compiled/compiled_form.h"
#include "reader/utils/seeded_hash.h"

namespace quillmoor::internal {

// What a scan of one template body found: the names it refers to whose string-table entries lie
// outside the body, in order of first reference, and where the body lay in the scanned chunk.
struct TemplateNameRefs {
  std::vector<uint32_t> external_name_offsets;
  uint64_t body_start = 0;
  uint64_t body_end = 0;
  bool has_inline_names = false;  // some name reference points inside the body
};

using TemplateGuid = std::array<uint8_t, 16>;

struct NameRefsKey {
  TemplateGuid guid{};
  uint32_t data_size = 0;
  uint64_t body_hash = 0;
  bool operator==(const NameRefsKey&) const = default;
};

struct SharedTemplateKey {
  TemplateGuid guid{};
  uint32_t data_size = 0;
  uint64_t body_hash = 0;
  uint64_t names_hash = 0;
  std::optional<uint32_t> definition_offset;  // only for bodies with inline names
  uint16_t context = 0;
  uint8_t root_flag = 0;
  bool operator==(const SharedTemplateKey&) const = default;
};

// Keyed mix of the hash fields; the keys themselves already are keyed hashes of the content.
struct TemplateKeyHash {
  SeededIntHash mix;
  size_t operator()(const NameRefsKey& k) const {
    uint64_t g0, g1;
    std::memcpy(&g0, k.guid.data(), 8);
    std::memcpy(&g1, k.guid.data() + 8, 8);
    return mix(g0 ^ mix(g1 ^ mix(k.body_hash ^ k.data_size)));
  }
  size_t operator()(const SharedTemplateKey& k) const {
    uint64_t g0, g1;
    std::memcpy(&g0, k.guid.data(), 8);
    std::memcpy(&g1, k.guid.data() + 8, 8);
    const uint64_t tail = (uint64_t{k.data_size} << 32) ^ (uint64_t{k.context} << 8) ^ k.root_flag ^
                          (k.definition_offset ? (uint64_t{*k.definition_offset} << 20) + 1 : 0);
    return mix(g0 ^ mix(g1 ^ mix(k.body_hash ^ mix(k.names_hash ^ tail))));
  }
};

struct SharedTemplateCaches {
  std::shared_mutex name_refs_lock;
  // nullptr: the scan of that body failed.
  std::unordered_map<NameRefsKey, std::shared_ptr<const TemplateNameRefs>, TemplateKeyHash> name_refs;
  std::shared_mutex compiled_lock;
  // nullptr: not compilable.
  std::unordered_map<SharedTemplateKey, std::shared_ptr<const CompiledTemplate>, TemplateKeyHash> compiled;
  // Records rendered on the compiled road; read by benchmarks and tests.
  std::atomic<uint64_t> compiled_records{0};
};

}  // namespace quillmoor::internal

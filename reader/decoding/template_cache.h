// The template definitions a chunk has parsed, by offset: the data the chunk context keeps,
// apart from the reader that fills it (template_definition.h).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "quillmoor/evtx_error.h"
#include "reader/decoding/ir.h"
#include "reader/utils/seeded_hash.h"

namespace quillmoor::internal {

// A parsed template body; its lists live in the chunk's arena, so it never outlives the chunk.
using TemplateDefinition = IrTree;

struct TemplateStats {
  uint64_t node_count = 0;                 // nodes one use adds to a record's tree
  bool has_array_value = false;            // a value item of an array type with elements
  bool has_repeated_substitution = false;  // an index used twice, or an index of 4096 or more
  bool data_names_may_collide = false;     // an EventData / UserData without the plain Data layout
};

struct TemplateCacheEntry {
  std::shared_ptr<const TemplateDefinition> definition;
  TemplateStats stats;
};

// Definitions of one chunk by offset; nothing is removed while the chunk lasts. Bodies are
// parsed into the chunk's arena.
struct ChunkTemplateCache {
  std::unordered_map<uint32_t, TemplateCacheEntry, SeededIntHash> entries;
  // Failed lookups by offset and fragment depth, so that a broken definition named by many
  // records is read once per chunk; each record still gets the same error.
  std::unordered_map<uint64_t, EvtxError, SeededIntHash> failures;
  // Body bytes parsed so far, failed parses included (at most kChunkDefinitionParseBudget).
  uint64_t body_bytes_parsed = 0;
};

}  // namespace quillmoor::internal

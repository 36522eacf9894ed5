// Template definitions of a chunk: parsed once per chunk into an element tree with the facts
// later steps rely on, and kept in the chunk's template cache.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "reader/binxml/ir.h"
#include "reader/evtx_error.h"
#include "reader/utils/seeded_hash.h"

namespace quillmoor {

struct ChunkContext;
struct RecordBudget;
struct BinXmlSource;

// A parsed template body; its lists live in the chunk's arena, so it never outlives the chunk.
using TemplateDefinition = IrTree;

struct TemplateStats {
  uint64_t node_count = 0;
  bool has_array_value = false;
  bool has_repeated_substitution = false;
  bool data_names_may_collide = false;
};

struct TemplateCacheEntry {
  std::shared_ptr<const TemplateDefinition> definition;
  TemplateStats stats;
};

// Definitions of one chunk by offset. Only successful parses are stored.
struct ChunkTemplateCache {
  BumpArena* arena = nullptr;
  std::unordered_map<uint32_t, TemplateCacheEntry, SeededIntHash> entries;
};

struct TemplateLookup {
  std::shared_ptr<const TemplateDefinition> definition;
  TemplateStats stats;
};

// The definition at chunk offset `offset`, parsed at `depth` on first use.
Result<TemplateLookup> get_template_definition(ChunkTemplateCache& cache, ChunkContext& chunk, uint32_t offset,
                                               uint64_t depth, RecordBudget& budget);
// Parses a body in template-definition mode; it must have exactly one top-level element.
Result<TemplateDefinition> check_single_root(const BinXmlSource& source, const uint8_t* body, uint64_t body_length,
                                             ChunkTemplateCache& cache, uint64_t depth, RecordBudget& budget);
// Node count and flags of a freshly parsed definition; fails only on a too-deep tree.
Result<TemplateStats> compute_template_stats(const TemplateDefinition& definition);

}  // namespace quillmoor

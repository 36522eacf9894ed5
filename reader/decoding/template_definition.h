// Template definitions of a chunk: parsed once per chunk into an element tree with the facts
// later steps rely on, and kept in the chunk's template cache.
//
// A definition stands at a chunk offset as a 24-byte TemplateDefinitionHeader (u32 next
// template offset, 16-byte GUID, u32 body size) followed by the body, a BinXML fragment read in
// template-definition mode (placeholders for substitutions, dependency identifiers kept).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "quillmoor/evtx_error.h"
#include "reader/decoding/ir.h"
#include "reader/decoding/template_cache.h"
#include "reader/utils/seeded_hash.h"

namespace quillmoor::internal {

struct RecordContext;

struct TemplateLookup {
  std::shared_ptr<const TemplateDefinition> definition;
  TemplateStats stats;
};

// The definition at chunk offset `offset`: from the cache, or read, parsed at `depth` (the
// caller's fragment depth) and cached. Errors, in the order they can arise: OutOfRange
// "cursor.position"; ShortRead "next_template_offset", "template_guid", "template_data_size";
// RecordModel "template data out of bounds"; the body parse's errors; "missing root element",
// "multiple root elements"; "BinXML elements nested too deeply"; "template definitions of the
// chunk passed their parse budget". A failure is remembered for the chunk, and the arena
// space of its parse given back. The context must belong to a chunk, whose cache is used.
Result<TemplateLookup> get_template_definition(RecordContext& context, uint32_t offset, uint64_t depth);
// Parses a body in template-definition mode; it must have exactly one top-level element.
// Fails with the body parse's error (parse_binxml_fragment), or RecordModel "missing root element"
// or "multiple root elements". On failure the partly built tree is handed back to the arena where
// it is the latest allocation.
Result<TemplateDefinition> check_single_root(RecordContext& context, const uint8_t* body, uint64_t body_length,
                                             uint64_t depth);
// Node count and flags of a freshly parsed definition; fails only on a tree (with its nested
// fragments) deeper than kMaxTemplateTreeDepth, or on a cycle, with RecordModel "BinXML elements
// nested too deeply".
Result<TemplateStats> compute_template_stats(const TemplateDefinition& definition);
// Whether the Data children of an EventData or UserData element may end up with equal member
// names. False only when its element children are all "Data" elements that each carry one
// unique, plain, non-empty "Name" text and nothing else, or hold no such named "Data" at all.
// `elements` is the table the element's child ids index.
bool data_layout_may_collide(const IrElement& element, const ArenaList<IrElement>& elements);

}  // namespace quillmoor::internal

// Expands template instances: looks up the definition and turns every BinXML substitution
// value into a nested-instance reference, an element-id list or NullType.

#include "reader/decoding/expansion.h"

#include <memory_resource>
#include <string>
#include <unordered_map>
#include <utility>

#include "reader/cursor_error.h"
#include "reader/decoding/token_codes.h"
#include "reader/decoding/tokens.h"
#include "reader/limits.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::internal {
namespace {

// A BinXML value's fragment parsed into the record's tree: NullType without an element,
// else the list of its top-level elements, root first.
Result<SubstitutionSlot> parse_value_fragment(RecordContext& context, const BinXmlValue& value, IrTreeBody& tree,
                                              uint64_t depth) {
  QM_TRY_ASSIGN(FragmentRoots roots, parse_binxml_fragment(context, value.bytes.ptr, value.bytes.len, tree,
                                                           FragmentMode::Plain, depth + 1));
  if (!roots.root) return SubstitutionSlot::of_value(BinXmlValue::null());
  SubstitutionSlot slot;
  slot.kind = SubstitutionSlot::Kind::ElementIds;
  slot.element_ids = arena_slice_with_first(*context.arena, *roots.root, roots.more_roots.ptr, roots.more_roots.length);
  return slot;
}

// The nested instances one record has expanded, by the chunk offset of the value that leads to
// them and the depth they were met at. Values may run past the value that holds them, so
// siblings can lead to the same bytes: each such place is expanded once and its entry shared,
// or D levels of two such values would make 2^D entries from a few bytes each.
using ExpandedPlaces = std::pmr::unordered_map<uint64_t, uint64_t>;

// A nested instance met at a depth below kMaxNestedInstanceDepth: its value's offset in the
// chunk and the depth, in one key.
uint64_t place_key(const RecordContext& context, const uint8_t* fragment, uint64_t depth) {
  static_assert(kMaxNestedInstanceDepth <= 64, "the depth takes the key's low six bits");
  return (static_cast<uint64_t>(fragment - context.data) << 6) | depth;
}

// An instance of `values` values made: charged to the open's work now, not once the record is
// done, and refused once the open's work or memory allowance is spent or would be by the slots.
Status charge_expanded_instance(RecordContext& context, uint64_t values) {
  ChunkContext& chunk = *context.chunk;
  if (!chunk.charge_work(kWorkPerNode * (1 + values))) return EvtxError::record_model(std::string(kMsgWorkSpent));
  if (!chunk.meters().can_hold(values * sizeof(SubstitutionSlot))) {
    return EvtxError::record_model(std::string(kMsgMemorySpent));
  }
  return Status::success();
}

// The nested table doubles when full, the old storage staying in the arena until the record is
// given back: the open must be able to hold the new storage before it is taken.
Status make_room_for_nested(RecordContext& context, const NestedInstanceTable& nested) {
  if (nested.size() < nested.capacity()) return Status::success();
  const uint64_t grown = 2 * nested.capacity() + 1;
  if (!context.chunk->meters().can_hold(grown * sizeof(ExpandedInstance))) {
    return EvtxError::record_model(std::string(kMsgMemorySpent));
  }
  return Status::success();
}

struct Expansion {
  RecordContext& context;
  IrTreeBody& tree;
  NestedInstanceTable* nested;  // none: every BinXML value is parsed as a fragment
  ExpandedPlaces* places;       // with a nested table
};

Result<ExpandedInstance> expand_instance(Expansion& e, TemplateInstance instance, uint64_t depth) {
  RecordContext& context = e.context;
  QM_TRY(charge_expanded_instance(context, instance.values.size()));
  QM_TRY_ASSIGN(TemplateLookup lookup, get_template_definition(context, instance.definition_offset, depth));
  ExpandedInstance expanded;
  expanded.values = SubstitutionSlots(&context.chunk->record_memory());
  expanded.stats = lookup.stats;
  expanded.definition = std::move(lookup.definition);
  expanded.definition_offset = instance.definition_offset;
  expanded.values.reserve(instance.values.size());
  // Below this depth a value holding one instance is kept by reference, which costs a table
  // entry instead of a copy of its elements.
  const bool fast = e.nested != nullptr && depth < kMaxNestedInstanceDepth;

  for (const BinXmlValue& value : instance.values) {
    if (value.type != BinXmlValueType::BinXmlType) {
      if (is_expandable_array_type(value.type)) expanded.has_array_substitution = true;
      expanded.values.push_back(SubstitutionSlot::of_value(value));
      continue;
    }
    if (value.bytes.len == 0) {
      expanded.values.push_back(SubstitutionSlot::of_value(BinXmlValue::null()));
      continue;
    }
    if (fast) {
      QM_TRY_ASSIGN(SingleInstanceResult single,
                    try_parse_template_instance_record(context, value.bytes.ptr, value.bytes.len));
      if (auto* inner = std::get_if<TemplateInstance>(&single)) {
        SubstitutionSlot slot;
        slot.kind = SubstitutionSlot::Kind::NestedInstance;
        const uint64_t key = place_key(context, value.bytes.ptr, depth + 1);
        if (auto known = e.places->find(key); known != e.places->end()) {
          slot.nested_index = known->second;
          // The shared entry is built once per use: its trees are counted as they are rendered.
          expanded.stats.has_repeated_substitution = true;
        } else {
          QM_TRY_ASSIGN(ExpandedInstance child, expand_instance(e, std::move(*inner), depth + 1));
          QM_TRY(make_room_for_nested(context, *e.nested));
          e.nested->push_back(std::move(child));
          slot.nested_index = e.nested->size() - 1;
          e.places->emplace(key, slot.nested_index);
        }
        expanded.values.push_back(slot);
        continue;
      }
    }
    QM_TRY_ASSIGN(SubstitutionSlot slot, parse_value_fragment(context, value, e.tree, depth));
    expanded.values.push_back(slot);
  }
  return expanded;
}

}  // namespace

Result<ExpandedInstance> expand_template_instance(RecordContext& context, TemplateInstance instance, IrTreeBody& tree,
                                                  NestedInstanceTable* nested, uint64_t depth) {
  ExpandedPlaces places(&context.chunk->record_memory());
  Expansion e{context, tree, nested, &places};
  return expand_instance(e, std::move(instance), depth);
}

Result<SingleInstanceResult> try_parse_template_instance_record(RecordContext& context, const uint8_t* fragment,
                                                                uint64_t length) {
  if (length == 0) return SingleInstanceResult{NotSingleInstance{}};
  if (!contains(context, fragment, length)) {
    // Bytes from elsewhere are not read through the chunk's cursor: only refused when they
    // would have been taken for an instance.
    const bool instance = fragment[0] == token::kTemplateInstance ||
                          (length >= token::kFragmentHeaderSize + 2 && fragment[0] == token::kFragmentHeader &&
                           fragment[token::kFragmentHeaderSize] == token::kTemplateInstance);
    if (!instance) return SingleInstanceResult{NotSingleInstance{}};
    return EvtxError::record_model("BinXML slice is outside base data buffer");
  }
  const uint64_t fragment_offset = context.offset_of(fragment);
  ByteCursor cursor = context.cursor_at(fragment_offset);
  uint8_t first = 0;
  if (!cursor.read_u8(first)) return short_read(cursor, 1, "token");
  if (first == token::kFragmentHeader && length >= token::kFragmentHeaderSize + 2) {
    uint8_t next = 0;
    if (!cursor.skip(token::kFragmentHeaderSize - 1) || !cursor.read_u8(next)) {
      return short_read(cursor, token::kFragmentHeaderSize, "fragment_header");
    }
    if (next != token::kTemplateInstance) return SingleInstanceResult{NotSingleInstance{}};
  } else if (first != token::kTemplateInstance) {
    return SingleInstanceResult{NotSingleInstance{}};
  }
  QM_TRY_ASSIGN(TemplateInstance instance, read_template_instance(cursor, context.ansi_codepage, *context.arena));
  // Values may run past the fragment into the chunk bytes that follow; only another token
  // right behind the instance makes the fragment more than one instance.
  const uint64_t end = cursor.position - fragment_offset;
  if (end < length) {
    uint8_t behind = 0;
    if (!cursor.read_u8(behind)) return short_read(cursor, 1, "token");
    if (behind != token::kEndOfFragment) return SingleInstanceResult{NotSingleInstance{}};
  }
  return SingleInstanceResult{std::move(instance)};
}

}  // namespace quillmoor::internal

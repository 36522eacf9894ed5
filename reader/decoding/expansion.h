// Expansion of template instances: the definition from the chunk cache, and every BinXML
// substitution value resolved into a nested instance or elements of the record's tree.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <variant>
#include <vector>

#include "reader/decoding/ir.h"
#include "reader/decoding/template_definition.h"
#include "reader/decoding/template_instance.h"
#include "reader/chunk_context.h"

namespace quillmoor::internal {

// One substitution value after expansion. Trivially copyable, so slot lists can live in the arena.
struct SubstitutionSlot {
  enum class Kind : uint8_t { Value, NestedInstance, ElementIds };
  Kind kind = Kind::Value;
  BinXmlValue value;                // Kind::Value; never a BinXmlType value with bytes
  uint64_t nested_index = 0;        // Kind::NestedInstance: index into the nested-instance table
  ArenaList<uint64_t> element_ids;  // Kind::ElementIds: root first, then more roots

  static SubstitutionSlot of_value(const BinXmlValue& v) {
    SubstitutionSlot slot;
    slot.value = v;
    return slot;
  }
};

// The slots of one instance; expansion takes their storage from the chunk's arena.
using SubstitutionSlots = std::pmr::vector<SubstitutionSlot>;

// An instance ready for tree building or compiled rendering. Holds one reference to the shared
// definition; values and element ids point into the chunk data and arena (valid for the chunk).
struct ExpandedInstance {
  SubstitutionSlots values;  // entry i is substitution index i
  TemplateStats stats;
  std::shared_ptr<const TemplateDefinition> definition;
  uint32_t definition_offset = 0;
  bool has_array_substitution = false;  // some value has an expandable array type, even empty
};

// Nested instances of one record. An instance is appended after every instance nested in it,
// so a reference always points to an entry appended before the instance that holds it. Values
// that lead to the same nested instance at the same depth share its entry. Expansion takes the
// table's storage from the chunk's arena.
using NestedInstanceTable = std::pmr::vector<ExpandedInstance>;

// Expands `instance` at fragment depth `depth`. With a nested table and depth below 64, a
// BinXML value that is one template instance becomes a nested-instance reference; any other
// BinXML value with bytes is parsed into `tree` at depth + 1 and becomes an element-id list,
// or NullType when it holds no element. BinXML values without bytes become NullType.
// Each instance made is charged to the open's work as it is made; expansion fails with the
// work or memory allowance's message (RecordModel) once either is spent, and otherwise with the
// first error of get_template_definition, of reading a nested instance or of parsing a value's
// fragment (parse_binxml_fragment).
// On failure, elements already appended stay in the tree and nested entries in the table.
// The context must belong to a chunk.
Result<ExpandedInstance> expand_template_instance(RecordContext& context, TemplateInstance instance, IrTreeBody& tree,
                                                  NestedInstanceTable* nested, uint64_t depth);

struct NotSingleInstance {};
using SingleInstanceResult = std::variant<NotSingleInstance, TemplateInstance>;
// Recognises a fragment made of one template instance: 0x0C at its start, or at offset 4
// behind a fragment header (0x0F) in a fragment of at least 6 bytes, with nothing but an end
// token (or the end of the fragment) after the instance. The fragment must lie in the context's
// data ("BinXML slice is outside base data buffer"); reading errors are returned as they are.
Result<SingleInstanceResult> try_parse_template_instance_record(RecordContext& context, const uint8_t* fragment,
                                                                uint64_t length);

}  // namespace quillmoor::internal

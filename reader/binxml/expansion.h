// Expansion of template instances: the definition from the chunk cache, and every BinXML
// substitution value resolved into a nested instance or elements of the record's tree.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "reader/binxml/ir.h"
#include "reader/binxml/template_definition.h"
#include "reader/binxml/template_instance.h"
#include "reader/chunk_context.h"

namespace quillmoor {

// One substitution value after expansion.
struct SubstitutionSlot {
  enum class Kind : uint8_t { Value, NestedInstance, ElementIds };
  Kind kind = Kind::Value;
  BinXmlValue value;                  // Kind::Value
  uint64_t nested_index = 0;          // Kind::NestedInstance: index into the nested-instance table
  ArenaList<uint64_t> element_ids;    // Kind::ElementIds: root first, then more roots
};

struct ExpandedInstance {
  std::vector<SubstitutionSlot> values;
  TemplateStats stats;
  std::shared_ptr<const TemplateDefinition> definition;
  uint32_t definition_offset = 0;
  bool has_array_substitution = false;
};

using NestedInstanceTable = std::vector<ExpandedInstance>;

Result<ExpandedInstance> expand_template_instance(TemplateInstance instance, ChunkContext& chunk,
                                                  ChunkTemplateCache& templates, IrTreeBody& tree,
                                                  NestedInstanceTable* nested, uint64_t depth, RecordBudget& budget);

struct NotSingleInstance {};
using SingleInstanceResult = std::variant<NotSingleInstance, TemplateInstance>;
// Recognises a fragment made of one template instance (optionally behind a fragment header).
Result<SingleInstanceResult> try_parse_template_instance_record(const uint8_t* fragment, uint64_t length,
                                                                ChunkContext& chunk);

}  // namespace quillmoor

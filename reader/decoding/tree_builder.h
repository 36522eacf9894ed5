// Tree building from template instances: the definition's elements copied, placeholders
// replaced by values, optional elements left out, arrays expanded into one element per item.
//
// Everything built here lives in the given arena and points into the chunk data, the arena or
// the shared definition: the tree is valid while the chunk is processed.
#pragma once

#include <cstdint>
#include <optional>

#include "reader/decoding/expansion.h"
#include "reader/decoding/tokens.h"

namespace quillmoor::internal {

// Appends the instance's elements to tree and returns its root element id. Charges the
// definition's node count up front, one node per element id inserted from a fragment value,
// and the copies made for arrays. Nested-instance references are built first, from `nested`.
// On failure the elements already appended stay in the tree; the caller discards it.
// Everything is built in the context's arena and charged to its budget. Fails with RecordModel
// "record renders more than 2^18 nodes" once the budget cannot pay, "invalid template element id"
// for a definition or child id outside its table, "element node inside attribute value", and
// with substitute_value's errors.
Result<uint64_t> build_record_ir(RecordContext& context, const ExpandedInstance& instance,
                                 const NestedInstanceTable& nested, IrTreeBody& tree);

// Appends to `target` what definition item `item` becomes with the given substitution values:
// a placeholder becomes its value (nothing for an index beyond `slot_count` or an empty
// optional value), a text for strings, or element items for an element-id list; any other
// item is copied. Unresolved nested references and BinXML, EvtXml and EvtHandle values fail
// with RecordModel ("unsupported BinXML value in template substitution", "Unimplemented -
// EvtXml", "unsupported BinXML value in tree"); an element-id list the budget cannot pay for
// with "record renders more than 2^18 nodes".
Status substitute_value(const IrItem& item, const SubstitutionSlot* slots, uint64_t slot_count, RecordBudget& budget,
                        ArenaList<IrItem>& target);

// Places an instance met in the token loop into the fragment's tree: refused inside a template
// definition, inside an element start and without a chunk context; otherwise expanded (its
// BinXML values always as fragments), built and attached like any element. Fails with the
// first error of check_template_instance_place, expand_template_instance, build_record_ir or
// FragmentParser::attach_element.
Status handle_template_instance(FragmentParser& parser, TemplateInstance instance);

}  // namespace quillmoor::internal

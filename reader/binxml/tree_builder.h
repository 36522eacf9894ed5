// Tree building from template instances: the definition's elements copied, placeholders
// replaced by values, optional elements left out, arrays expanded into one element per item.
#pragma once

#include <cstdint>

#include "reader/binxml/expansion.h"
#include "reader/binxml/tokens.h"

namespace quillmoor {

// Appends the instance's elements to tree and returns its root element id.
Result<uint64_t> build_record_ir(const ExpandedInstance& instance, const NestedInstanceTable& nested,
                                 BumpArena& arena, IrTreeBody& tree, RecordBudget& budget);

// One element copy per array item: none (nothing to expand) or the list of new ids.
Result<std::optional<ArenaList<uint64_t>>> build_ir_children(IrTreeBody& tree, BumpArena& arena, uint64_t id,
                                                             RecordBudget& budget);

// Places an instance met in the token loop into the fragment's tree.
Status handle_template_instance(FragmentParser& parser, TemplateInstance instance);

}  // namespace quillmoor

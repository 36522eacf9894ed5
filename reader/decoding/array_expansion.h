// Expansion of an element holding array values into one copy per array item.
//
// The copies live in the given arena and point into the chunk data, the arena or the shared
// definition: they are valid while the chunk is processed.
#pragma once

#include <cstdint>
#include <optional>

#include "reader/decoding/ir.h"
#include "reader/chunk_context.h"

namespace quillmoor::internal {

// A value item of an array type that expands into element copies, holding at least one element.
inline bool is_expandable_array_item(const IrItem& item) {
  return item.kind == IrItemKind::Value && is_expandable_array_type(item.value.type) && item.value.array.count != 0;
}

// One element copy per array item: none (nothing to expand) or the list of new ids. Two arrays
// in one element give every combination, the first array varying slowest. Each copy is charged
// to the budget (its attributes, their items and its children, plus one); fails with RecordModel
// "record renders more than 2^18 nodes" once the budget cannot pay, "invalid element id" for an
// id outside the tree. Copies made before a failure stay in the tree.
Result<std::optional<ArenaList<uint64_t>>> build_ir_children(IrTreeBody& tree, BumpArena& arena, uint64_t id,
                                                             RecordBudget& budget);

}  // namespace quillmoor::internal

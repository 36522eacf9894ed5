// Placeholder until this layer is built.
#include "reader/binxml/tree_builder.h"
namespace quillmoor {
// Fails with a record-model error, appending nothing to the tree and charging nothing to the
// budget.
Result<uint64_t> build_record_ir(const ExpandedInstance&, const NestedInstanceTable&, BumpArena&, IrTreeBody&, RecordBudget&) { return EvtxError::record_model("not built yet"); }
Result<std::optional<ArenaList<uint64_t>>> build_ir_children(IrTreeBody&, BumpArena&, uint64_t, RecordBudget&) { return EvtxError::record_model("not built yet"); }
// The instance is taken by value and dropped, and the parser is left as it was.
Status handle_template_instance(FragmentParser&, TemplateInstance) { return EvtxError::record_model("not built yet"); }
}

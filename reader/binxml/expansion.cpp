// Placeholder until this layer is built.
#include "reader/binxml/expansion.h"
namespace quillmoor {
// Every call fails with a record-model error, whatever its input.
Result<ExpandedInstance> expand_template_instance(TemplateInstance, ChunkContext&, ChunkTemplateCache&, IrTreeBody&, NestedInstanceTable*, uint64_t, RecordBudget&) { return EvtxError::record_model("not built yet"); }
// Every fragment is answered as not a single instance, never with an error.
Result<SingleInstanceResult> try_parse_template_instance_record(const uint8_t*, uint64_t, ChunkContext&) { return SingleInstanceResult{NotSingleInstance{}}; }
}

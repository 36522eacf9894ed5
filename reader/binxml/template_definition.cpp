// Placeholder until this layer is built.
#include "reader/binxml/template_definition.h"
#include "reader/chunk_context.h"
namespace quillmoor {
// Every lookup fails with a record-model error, so nothing is stored in the cache.
Result<TemplateLookup> get_template_definition(ChunkTemplateCache&, ChunkContext&, uint32_t, uint64_t, RecordBudget&) { return EvtxError::record_model("not built yet"); }
// Every parse fails the same way.
Result<TemplateDefinition> check_single_root(const BinXmlSource&, const uint8_t*, uint64_t, ChunkTemplateCache&, uint64_t, RecordBudget&) { return EvtxError::record_model("not built yet"); }
// This also fails, so no stats are produced, even for a valid tree.
Result<TemplateStats> compute_template_stats(const TemplateDefinition&) { return EvtxError::record_model("not built yet"); }
}

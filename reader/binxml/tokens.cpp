// Placeholder until this layer is built.
#include "reader/binxml/tokens.h"
namespace quillmoor {
// Fails with a record-model error for every index and attaches nothing.
Status FragmentParser::attach_element(uint64_t) { return EvtxError::record_model("not built yet"); }
// Fails before reading any byte, so nothing is charged to the budget and nothing is appended to
// the tree.
Result<FragmentRoots> parse_binxml_fragment(const BinXmlSource&, const uint8_t*, uint64_t, ChunkTemplateCache*, IrTreeBody&, RecordBudget&, bool, uint64_t) { return EvtxError::record_model("not built yet"); }
}

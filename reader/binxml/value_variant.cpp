// Placeholder until this layer is built.
#include "reader/binxml/value_variant.h"
namespace quillmoor {
// No code maps to a type: every code gives kInvalidTypeIndex, and both name lookups below give
// empty text.
uint8_t value_type_index_of_code(uint8_t) { return kInvalidTypeIndex; }
std::string_view value_type_name(BinXmlValueType) { return ""; }
std::string_view value_variant_name(BinXmlValueType) { return ""; }
// No type expands into array items.
bool is_expandable_array_type(BinXmlValueType) { return false; }
// Each of these readers fails with a record-model error, whatever the cursor holds.
Result<BinXmlValue> read_value_token(ByteCursor&) { return EvtxError::record_model("not built yet"); }
Result<Utf16LeSlice> read_counted_utf16_string(ByteCursor&) { return EvtxError::record_model("not built yet"); }
Result<Utf16LeSlice> read_utf16_string_value(ByteCursor&, uint64_t) { return EvtxError::record_model("not built yet"); }
Result<SidRef> read_sid(ByteCursor&) { return EvtxError::record_model("not built yet"); }
// Counts all n units, as if no NUL came before the end.
uint64_t count_units_before_nul(const uint8_t*, uint64_t n) { return n; }
// Every value counts as empty.
bool is_empty_value(const BinXmlValue&) { return true; }
}

// Placeholder until this layer is built.
#include "reader/binxml/names.h"
namespace quillmoor {
// Each of these three calls fails with a record-model error.
Result<uint32_t> read_name_reference(ByteCursor&, NameForm) { return EvtxError::record_model("not built yet"); }
Result<std::string_view> resolve_name(const BinXmlSource&, uint32_t) { return EvtxError::record_model("not built yet"); }
Result<std::string_view> read_counted_name(ByteCursor&, const char*, BumpArena&) { return EvtxError::record_model("not built yet"); }
// Reports odd length for any input and leaves the output string untouched.
NameDecodeError decode_utf16_name(const uint8_t*, uint64_t, uint64_t, std::string&) { return NameDecodeError::OddLength; }
// No name is accepted.
bool is_xml_name(std::string_view) { return false; }
}

// Placeholder until this layer is built.
#include "reader/binxml/value_render.h"
namespace quillmoor {
// Both renderers fail with a message status and write nothing to scratch or output.
RenderStatus render_value(std::string&, std::string&, const BinXmlValue&, EscapeMode) { return RenderStatus::message("not built yet"); }
RenderStatus render_array_value(std::string&, std::string&, const BinXmlValue&, EscapeMode) { return RenderStatus::message("not built yet"); }
// The escapers and text writers append nothing, so output is left as it was.
void escape_utf8_text(std::string&, std::string_view, EscapeMode) {}
void escape_utf16_text(std::string&, const uint8_t*, uint64_t, uint64_t, EscapeMode) {}
void write_guid_text(std::string&, const uint8_t*) {}
void write_datetime_text(std::string&, const DateTimeFields&) {}
void write_sid_text(std::string&, const uint8_t*, uint64_t) {}
void write_hex_number(std::string&, uint64_t) {}
// Gives an empty string for every value.
std::string debug_binxml_value(const BinXmlValue&) { return ""; }
}

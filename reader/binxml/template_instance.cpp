// Placeholder until this layer is built.
#include "reader/binxml/template_instance.h"
namespace quillmoor {
// Fails every call with a record-model error, reading nothing from the cursor and making nothing
// in the arena.
Result<TemplateInstance> read_template_instance(ByteCursor&, AnsiCodePage, BumpArena&) { return EvtxError::record_model("not built yet"); }
Result<Utf8Ref> decode_ansi_string(AnsiCodePage, const uint8_t*, uint64_t, BumpArena&) { return EvtxError::record_model("not built yet"); }
// Gives the same name for every code page.
const char* codepage_name(AnsiCodePage) { return "windows-1252"; }
}

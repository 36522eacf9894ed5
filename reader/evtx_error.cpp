// Placeholder until this layer is built.
#include "reader/evtx_error.h"
namespace quillmoor {
std::string EvtxError::display() const { return "not built yet"; }
std::string quote_name(std::string_view name) { return std::string(name); }
uint64_t record_file_offset(uint64_t c, uint64_t o) { return 4096 + c * 65536 + o; }
}

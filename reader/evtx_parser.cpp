// Placeholder until this layer is built.
#include "reader/evtx_parser.h"
namespace quillmoor {
std::shared_ptr<ParserCaches> ParserCaches::create() { return std::make_shared<ParserCaches>(); }
Result<OpenedEvtx> open_evtx_parser(const std::string&) { return EvtxError::record_model("not built yet"); }
uint64_t find_oldest_chunk(PlatformFile&, uint64_t) { return 0; }
}

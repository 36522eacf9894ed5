// One chunk's records rendered both ways: the compiled road must give the tree road's text
// byte for byte, or decline (the tree road then gives the record's result). Where the tree road
// runs out of nodes or depth, which the compiled road does not count, only the compiled road
// has a text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "reader/rendering/json_render.h"
#include "reader/record_walk.h"
#include "reader/render_record.h"

using namespace quillmoor::internal;

namespace {

using namespace quillmoor;

// The record's text on the given roads, or nothing when it failed there.
bool render(RawRecord& record, RenderRoads roads, std::string& text, bool& compiled, std::string& error) {
  RecordContext context = RecordContext::of_chunk(*record.chunk, RecordBudget{kRecordOutputLimit, record.nodes_left});
  Status status = render_record_text(record, context, text, roads, compiled);
  if (!status.ok()) error = status.error().display();
  return status.ok();
}

bool ran_out_of_nodes_or_depth(const std::string& error) {
  return error.find(kMsgTooManyNodes) != std::string::npos || error.find(kMsgNestedTooDeeply) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kChunkHeaderSize) return 0;
  fuzz::FuzzChunk chunk(data, size);
  for (;;) {
    NextRecord next = next_record(chunk.iterator());
    if (std::holds_alternative<RecordsEnd>(next)) break;
    auto* record = std::get_if<RawRecord>(&next);
    if (record == nullptr) continue;
    std::string compiled_text, tree_text, compiled_error, tree_error;
    bool compiled = false, unused = false;
    const bool compiled_ok = render(*record, RenderRoads::Any, compiled_text, compiled, compiled_error);
    if (!compiled) continue;
    const bool tree_ok = render(*record, RenderRoads::TreeOnly, tree_text, unused, tree_error);
    if (tree_ok) {
      if (!compiled_ok || compiled_text != tree_text) fuzz::fail("the compiled road's text differs from the tree road's");
    } else if (compiled_ok && !ran_out_of_nodes_or_depth(tree_error)) {
      fuzz::fail("the compiled road gave a text where the tree road failed otherwise");
    }
  }
  return 0;
}

// The BinXML fragment parser, then the tree it built through the rendering entry.
// Input: a mode byte (bit 0: template definition; bits 1 to 7: the fragment depth), the u16
// chunk offset where the fragment starts, then the chunk's bytes (header included); the
// fragment runs from that offset to the end of the bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "reader/decoding/tokens.h"
#include "reader/record_walk.h"
#include "reader/render_record.h"

using namespace quillmoor::internal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmoor;
  if (size < 3) return 0;
  const bool in_template = (data[0] & 1) != 0;
  const uint64_t depth = data[0] >> 1;
  const uint64_t offset = fuzz::le16(data + 1);
  fuzz::FuzzChunk chunk(data + 3, size - 3);
  ChunkContext& context = chunk.context();
  if (offset > context.data_length()) return 0;

  IrTree tree;
  tree.body.elements = ArenaList<IrElement>::with_capacity(chunk.arena(), kMinElementReserve);
  RecordContext record_context = RecordContext::of_chunk(context);
  Result<FragmentRoots> roots =
      parse_binxml_fragment(record_context, context.data() + offset, context.data_length() - offset, tree.body,
                            in_template ? FragmentMode::TemplateDefinition : FragmentMode::Plain, depth);
  if (!roots.ok() || !roots->root || in_template) return 0;
  // A record's own fragment: render its tree as the record walk would.
  tree.root = *roots->root;
  RawRecord record{tree};
  record.chunk = &context;
  record.record_id = 1;
  record.nodes_left = record_context.budget.nodes_left;
  fuzz::check_rendered(render_record(std::move(record)));
  return 0;
}

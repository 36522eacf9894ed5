// The template instance reader, then the instance's expansion (its definition looked up and
// parsed from the chunk), tree building and rendering, as for a record made of one instance.
// Input: the u16 chunk offset where the instance starts (the byte after its 0x0C token), then
// the chunk's bytes (header included); definitions are found wherever the instance says.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "reader/decoding/expansion.h"
#include "reader/decoding/template_instance.h"
#include "reader/record_walk.h"
#include "reader/render_record.h"
#include "reader/utils/byte_cursor.h"

using namespace quillmoor::internal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmoor;
  if (size < 2) return 0;
  const uint64_t offset = fuzz::le16(data);
  fuzz::FuzzChunk chunk(data + 2, size - 2);
  ChunkContext& context = chunk.context();
  if (offset > context.data_length()) return 0;

  ByteCursor cursor(context.data(), context.data_length(), offset);
  Result<TemplateInstance> instance = read_template_instance(cursor, context.settings->ansi_codepage, chunk.arena());
  if (!instance.ok()) return 0;
  RecordContext record_context = RecordContext::of_chunk(context);
  RawRecord::TemplateBody body;
  body.elements.elements = ArenaList<IrElement>(chunk.arena());
  Result<ExpandedInstance> expanded = expand_template_instance(record_context, std::move(instance.value()),
                                                               body.elements, &body.nested, /*depth=*/0);
  if (!expanded.ok()) return 0;
  body.root = std::move(expanded.value());
  RawRecord record{std::move(body)};
  record.chunk = &context;
  record.record_id = 1;
  record.nodes_left = record_context.budget.nodes_left;
  fuzz::check_rendered(render_record(std::move(record)));
  return 0;
}

// One chunk through the record walk and rendering: the string tables, the template cache,
// every record header, resynchronisation after damage, BinXML, templates and JSON text.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "reader/chunk_records.h"

using namespace quillmoor::internal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmoor;
  LoadedChunk chunk = fuzz::chunk_of(data, size);
  if (chunk.data.size() < kChunkHeaderSize) return 0;
  ChunkRecords records = parse_chunk_records(std::make_shared<ParserSettings>(), ParserCaches::create(),
                                             std::move(chunk), BumpArena(kArenaFirstBlock));
  for (const RenderedRecord& record : records.results) fuzz::check_rendered(record);
  return 0;
}

#include "tests/support/hostile_logs.h"

#include <string>

#include "tests/support/evtx_builder.h"
#include "tests/support/template_fixtures.h"

namespace quillmoor::testing {

namespace {

const uint64_t kTime = filetime_of(2024, 5, 1, 12);

}  // namespace

std::vector<std::vector<uint8_t>> amplifying_chunks(int chunk_count, int records_per_chunk) {
  std::vector<std::vector<uint8_t>> chunks;
  const Sub value = Sub::string(std::string(2000, 'x'));
  uint64_t id = 1;
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(0xB000);
    const uint32_t definition = add_template_body(chunk, [](BinXml& body) {
      body.open("Event").close_start().open("Data").close_start();
      for (int i = 0; i < 4000; ++i) body.substitution(0, vt::String);
      body.end().end();
    });
    for (int r = 0; r < records_per_chunk; ++r) {
      BinXml record(chunk, chunk.next_binxml_offset());
      record.fragment_header().template_instance(definition, {value}).eof();
      chunk.add_record(id++, kTime, record.bytes());
    }
    chunks.push_back(chunk.build());
  }
  return chunks;
}

std::vector<std::vector<uint8_t>> deeply_indented_chunks(int chunk_count, int records_per_chunk, int depth,
                                                         int leaves) {
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t id = 1;
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(0x3000);
    const uint32_t definition = add_template_body(chunk, [&](BinXml& body) {
      body.open("Event").close_start();
      for (int d = 1; d < depth; ++d) body.open("N").close_start();
      for (int i = 0; i < leaves; ++i) body.open("L").close_empty();
      for (int d = 0; d < depth; ++d) body.end();
    });
    for (int r = 0; r < records_per_chunk; ++r) {
      BinXml record(chunk, chunk.next_binxml_offset());
      record.fragment_header().template_instance(definition, {}).eof();
      chunk.add_record(id++, kTime, record.bytes());
    }
    chunks.push_back(chunk.build());
  }
  return chunks;
}

std::vector<std::vector<uint8_t>> broken_definition_chunks(int chunk_count, int records_per_chunk) {
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t id = 1;
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(0x6800);
    BinXml body(chunk, 0, /*template_body=*/true);
    body.fragment_header().open("Event").close_start();
    // Leaves of 12 bytes each, and no end token for Event: the parse runs off the body.
    while (body.bytes().size() + 12 <= kBrokenDefinitionBodyBytes) body.open("L").close_empty();
    std::vector<uint8_t> bytes = body.bytes();
    bytes.resize(kBrokenDefinitionBodyBytes, 0x00);
    const uint32_t definition = chunk.add_template({}, bytes);
    for (int r = 0; r < records_per_chunk; ++r) {
      BinXml record(chunk, chunk.next_binxml_offset());
      record.fragment_header().template_instance(definition, {}).eof();
      chunk.add_record(id++, kTime, record.bytes());
    }
    chunks.push_back(chunk.build());
  }
  return chunks;
}

}  // namespace quillmoor::testing

// Writes one of the hostile test logs to a file, to measure what opening it costs.
// Usage: make_hostile_evtx KIND CHUNKS OUTPUT.evtx
//   KIND: amplifying, deeply_indented, broken_definition, outside_names, name_offsets
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/evtx_builder.h"
#include "tests/support/hostile_logs.h"

int main(int argc, char** argv) {
  using namespace quillmoor::testing;
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_hostile_evtx KIND CHUNKS OUTPUT.evtx\n");
    return 2;
  }
  const std::string kind = argv[1];
  const int count = std::atoi(argv[2]);
  std::vector<std::vector<uint8_t>> chunks;
  if (kind == "amplifying") {
    chunks = amplifying_chunks(count);
  } else if (kind == "deeply_indented") {
    chunks = deeply_indented_chunks(count);
  } else if (kind == "broken_definition") {
    chunks = broken_definition_chunks(count);
  } else if (kind == "outside_names") {
    chunks = outside_name_run_chunks(count);
  } else if (kind == "name_offsets") {
    chunks = many_name_offsets_chunks(count);
  } else {
    std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
    return 2;
  }
  FileBuilder file;
  for (const std::vector<uint8_t>& chunk : chunks) file.add_chunk(chunk);
  const std::vector<uint8_t> bytes = file.build();
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}

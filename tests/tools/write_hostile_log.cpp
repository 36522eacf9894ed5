// Writes one of the hostile logs of tests/support/hostile_logs.h to a file, so that an open
// of it can be measured from outside. Usage: write_hostile_log NAME CHUNKS OUTPUT.evtx, NAME
// one of amplifying, deeply_indented, broken_definition, outside_names, name_offsets,
// node_dense, long_string (always one chunk), deep_template, failing_instance_trees,
// overlong_names, failing_trees, arena_beside_documents (always one chunk), template_caches,
// nested_shared_instances (always one chunk; CHUNKS is its depth), shared_value_block,
// string_cache_heads.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/evtx_builder.h"
#include "tests/support/hostile_logs.h"

using namespace quillmoor::internal;

int main(int argc, char** argv) {
  namespace t = quillmoor::testing;
  if (argc != 4) {
    std::fprintf(stderr, "usage: write_hostile_log NAME CHUNKS OUTPUT.evtx\n");
    return 2;
  }
  const std::string name = argv[1];
  const int chunks = std::atoi(argv[2]);
  std::vector<std::vector<uint8_t>> built;
  if (name == "amplifying") {
    built = t::amplifying_chunks(chunks);
  } else if (name == "deeply_indented") {
    built = t::deeply_indented_chunks(chunks);
  } else if (name == "broken_definition") {
    built = t::broken_definition_chunks(chunks);
  } else if (name == "outside_names") {
    built = t::outside_name_run_chunks(chunks);
  } else if (name == "name_offsets") {
    built = t::many_name_offsets_chunks(chunks);
  } else if (name == "node_dense") {
    built = t::node_dense_chunks(chunks);
  } else if (name == "deep_template") {
    built = t::deep_template_chunks(chunks, 1, 480, 3000);
  } else if (name == "failing_instance_trees") {
    built.assign(static_cast<size_t>(chunks), t::failing_tree_chunk(11));
  } else if (name == "long_string") {
    built = t::long_string_chunks();
  } else if (name == "overlong_names") {
    built = t::overlong_name_count_chunks(chunks, 100, 0x7000);
  } else if (name == "failing_trees") {
    built = t::failing_tree_chunks(chunks);
  } else if (name == "arena_beside_documents") {
    built = t::arena_beside_documents_chunks();
  } else if (name == "template_caches") {
    built = t::cache_filling_chunks(chunks);
  } else if (name == "nested_shared_instances") {
    built = t::nested_shared_instances_chunks(chunks);
  } else if (name == "shared_value_block") {
    built = t::shared_value_block_chunks(chunks);
  } else if (name == "string_cache_heads") {
    built = t::string_cache_heads_chunks(chunks);
  } else {
    std::fprintf(stderr, "unknown log %s\n", name.c_str());
    return 2;
  }
  t::FileBuilder file;
  for (const auto& c : built) file.add_chunk(c);
  const std::vector<uint8_t> bytes = file.build();
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}

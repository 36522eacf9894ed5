// Template definitions and instances in tests: definitions added to a built chunk, instances
// read from hand-written bytes (so descriptors can lie), and the record road of one instance
// (recognise, expand, build) over a prepared chunk.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/decoding/expansion.h"
#include "reader/decoding/ir.h"
#include "reader/decoding/template_instance.h"
#include "reader/utils/bump_arena.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/evtx_builder.h"

namespace quillmoor::testing {

using namespace internal;

// A template definition in the builder's heap whose body is a fragment header, `write`'s
// tokens (written in template mode) and an end token; returns its chunk offset.
template <class Write>
uint32_t add_template_body(ChunkBuilder& builder, Write&& write, std::array<uint8_t, 16> guid = {}) {
  BinXml body(builder, 0, /*template_body=*/true);
  body.fragment_header();
  write(body);
  body.eof();
  return builder.add_template(guid, body.bytes());
}

// read_template_instance over `data` (the whole "chunk") at `offset`: the values as
// describe_values writes them, or "error: <describe>", and where the cursor ended.
struct InstanceRead {
  std::string text;
  uint64_t end = 0;
  std::optional<std::array<uint8_t, 16>> guid;
  uint32_t template_id = 0;
  uint32_t definition_offset = 0;
};
InstanceRead read_instance_at(const std::vector<uint8_t>& data, uint64_t offset, BumpArena& arena);
// `body` placed at chunk offset 16 of a buffer that ends right after it.
InstanceRead read_instance(const std::vector<uint8_t>& body, BumpArena& arena);

// A record whose BinXML is a fragment header, one template instance and an end token, through
// the record road: try_parse_template_instance_record, expand_template_instance (depth 0, with
// a nested table), build_record_ir.
struct BuiltRecord {
  std::shared_ptr<void> keep_alive;  // owner of the chunk and arena the tree lives in, when set
  IrTreeBody tree;
  NestedInstanceTable nested;
  RecordBudget budget;
  std::optional<ExpandedInstance> expanded;
  std::optional<uint64_t> root;
  std::string error;  // describe() of the first failure

  // dump_element of the root, or "error: …".
  std::string dump() const;
};
BuiltRecord build_record(PreparedTestChunk& chunk, uint64_t offset, uint64_t length,
                         RecordBudget budget = RecordBudget{});

// A chunk holding template definitions and one record fragment, written at the fragment's
// own chunk offset.
struct TemplateChunk {
  ChunkBuilder builder;
  std::unique_ptr<PreparedTestChunk> chunk;
  uint64_t offset = 0;
  uint64_t length = 0;

  template <class Write>
  uint32_t add_template(Write&& write, std::array<uint8_t, 16> guid = {}) {
    return add_template_body(builder, write, guid);
  }
  // The record fragment; builds the chunk once written.
  template <class Write>
  void set_record(Write&& write) {
    BinXml record(builder, builder.next_record_offset());
    write(record);
    offset = builder.add_raw_record_bytes(record.bytes());
    length = record.bytes().size();
    chunk = std::make_unique<PreparedTestChunk>(builder);
  }
  // The tree lives in this chunk's arena: keep the chunk while the result is used.
  BuiltRecord build(RecordBudget budget = RecordBudget{}) { return build_record(*chunk, offset, length, budget); }
};

}  // namespace quillmoor::testing

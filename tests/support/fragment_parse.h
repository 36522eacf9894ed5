// BinXML fragments parsed inside a prepared chunk, with the tree each parse fills and its
// outcome as text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quillmoor/evtx_error.h"
#include "reader/decoding/ir.h"
#include "reader/decoding/tokens.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/evtx_builder.h"

namespace quillmoor::testing {

using namespace internal;

// One parse of a fragment, with the tree it filled and its outcome.
struct Parse {
  IrTreeBody tree;
  RecordBudget budget;
  std::unique_ptr<Result<FragmentRoots>> roots;

  bool ok() const { return roots->ok(); }
  const EvtxError& error() const { return roots->error(); }
  // The fragment's top-level elements as dump_roots writes them, or "error: <describe>".
  std::string dump() const;
};

// parse_binxml_fragment over `length` bytes at chunk offset `offset`, with the chunk's
// template cache; the tree lives in the chunk's arena.
Parse parse_at(PreparedTestChunk& chunk, uint64_t offset, uint64_t length, bool in_template = false,
               uint64_t depth = 0);

// A chunk with one fragment in its record area. `write` gets a BinXml whose base is the
// fragment's chunk offset; the chunk is built once write returns.
struct FragmentChunk {
  std::unique_ptr<PreparedTestChunk> chunk;
  uint64_t offset = 0;
  uint64_t length = 0;

  Parse parse(bool in_template = false, uint64_t depth = 0) {
    return parse_at(*chunk, offset, length, in_template, depth);
  }
};
template <class Write>
FragmentChunk fragment_chunk(Write&& write, bool template_body = false) {
  ChunkBuilder builder;
  BinXml x(builder, builder.next_record_offset(), template_body);
  write(x);
  FragmentChunk out;
  out.offset = builder.add_raw_record_bytes(x.bytes());
  out.length = x.bytes().size();
  out.chunk = std::make_unique<PreparedTestChunk>(builder);
  return out;
}

}  // namespace quillmoor::testing

// Fixtures for the BinXML core tests: a chunk prepared as the reader prepares it, fragments
// written into it, and compact text forms of trees and errors so tests can assert exact text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reader/binxml/ir.h"
#include "reader/binxml/tokens.h"
#include "reader/chunk_context.h"
#include "reader/evtx_error.h"
#include "reader/utils/bump_arena.h"
#include "tests/support/evtx_builder.h"

namespace quillmoor::testing::h2 {

// The builder's chunk bytes. An empty record area or heap first gets one zero byte, so that
// the builder never copies from an empty buffer.
std::vector<uint8_t> chunk_bytes(ChunkBuilder& builder);
// 65,536 bytes: the chunk magic and zeros (no names, templates or records).
std::vector<uint8_t> bare_chunk();

// A LoadedChunk holding the bytes, with the header fields read from them.
LoadedChunk load_chunk(std::vector<uint8_t> bytes, uint64_t index = 0);

// A chunk prepared for its record walk, owning everything the preparation needs.
class TestChunk {
 public:
  explicit TestChunk(std::vector<uint8_t> bytes);
  explicit TestChunk(ChunkBuilder& builder) : TestChunk(chunk_bytes(builder)) {}
  TestChunk(const TestChunk&) = delete;
  TestChunk& operator=(const TestChunk&) = delete;

  ChunkContext& context() { return prepared_->context; }
  ChunkTemplateCache& templates() { return prepared_->templates; }
  PreparedChunk& prepared() { return *prepared_; }
  BumpArena& arena() { return arena_; }
  BinXmlSource source() { return BinXmlSource::of_chunk(prepared_->context); }
  const uint8_t* data() { return prepared_->context.data(); }
  uint64_t size() { return prepared_->context.data_length(); }

 private:
  BumpArena arena_;
  std::unique_ptr<PreparedChunk> prepared_;
};

// One parse of a fragment, with the tree it filled and its outcome.
struct Parse {
  IrTreeBody tree;
  RecordBudget budget;
  std::unique_ptr<Result<FragmentRoots>> roots;

  bool ok() const { return roots->ok(); }
  const EvtxError& error() const { return roots->error(); }
  // The tree of the fragment's top-level elements, as dump_roots writes it.
  std::string dump() const;
};

Parse parse_at(TestChunk& chunk, uint64_t offset, uint64_t length, bool in_template = false, uint64_t depth = 0);

// A chunk with one fragment in its record area. `write` gets a BinXml whose base is the
// fragment's chunk offset; the chunk is built once write returns.
struct FragmentChunk {
  std::unique_ptr<TestChunk> chunk;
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
  out.chunk = std::make_unique<TestChunk>(builder);
  return out;
}

// Compact text of a tree, e.g.  Event{Id=u16:4}[System[#"text"],Empty/]
//   element  name{attr=items;…}[items] ; "/" marks closed-empty; "!" marks has-element-child
//   items    #"utf16 text"  u8"utf8 text"  type:value  &name;  &#N;  <![CDATA[…]]>  <?target  ?"data"  %index[?]
std::string dump_element(const IrTreeBody& tree, uint64_t id);
std::string dump_item(const IrTreeBody& tree, const IrItem& item);
std::string dump_roots(const IrTreeBody& tree, const FragmentRoots& roots);

// The variant and fields of an error (and of its inner DeserializationError), e.g.
//   RecordModel: unfinished element start     ShortRead{pos=10 need=4 have=2 "u32"}
std::string describe(const EvtxError& error);

}  // namespace quillmoor::testing::h2

// Fixtures for the template tests: instance bytes written by hand (so descriptors can lie),
// readable texts of substitution values, element trees made directly in an arena, and the
// record road of a template instance (recognise, expand, build) over a built chunk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/binxml/expansion.h"
#include "reader/binxml/ir.h"
#include "reader/binxml/template_definition.h"
#include "reader/chunk_context.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/h2_fixtures.h"

namespace quillmoor::testing::h3 {

// The bytes of an instance after its 0x0C token: leading byte, template id, definition offset,
// count, descriptors, values. Each Sub's size overrides its descriptor only.
std::vector<uint8_t> instance_body(uint32_t definition_offset, const std::vector<Sub>& values,
                                   uint32_t template_id = 1);

// A value as text, e.g. UInt16Type:5  StringType"ab"(8B,2c)  AnsiStringType"x"
// UInt16ArrayType[1,2]  StringArrayType["a",""]  BoolArrayType[false,true]  SidType:0101…
std::string describe_value(const BinXmlValue& value);
// Values joined by " | ".
std::string describe_values(const std::vector<BinXmlValue>& values);
// A slot: its value, "nested#i" or "ids[1,2]".
std::string describe_slot(const SubstitutionSlot& slot);
std::string describe_slots(const std::vector<SubstitutionSlot>& slots);

// read_template_instance over `data` (the whole "chunk") at `offset`: the values, or
// "error: <describe>", and where the cursor ended.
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

// Element trees written directly into an arena.
class TreeMaker {
 public:
  explicit TreeMaker(BumpArena& arena) : arena_(arena) { body.elements = ArenaList<IrElement>(arena); }

  uint64_t element(std::string_view name);
  // Appends an element item for child to parent and sets the parent's flag.
  TreeMaker& child(uint64_t parent, uint64_t child);
  TreeMaker& item(uint64_t parent, const IrItem& item);
  TreeMaker& text(uint64_t parent, std::string_view ascii);  // UTF-16 text item
  TreeMaker& attribute(uint64_t parent, std::string_view name, const std::vector<IrItem>& items);
  TreeMaker& depends_on(uint64_t id, uint16_t index);
  // A UTF-16 text item over units kept alive by the maker.
  IrItem utf16(std::string_view ascii);
  IrItem utf16_units(const std::vector<uint16_t>& units);

  TemplateDefinition definition(uint64_t root) const {
    TemplateDefinition d;
    d.root = root;
    d.body = body;
    return d;
  }

  IrTreeBody body;

 private:
  BumpArena& arena_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> texts_;
};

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
BuiltRecord build_record(h2::TestChunk& chunk, uint64_t offset, uint64_t length, RecordBudget budget = RecordBudget{});

// A chunk holding template definitions and one record fragment. Bodies are written in
// template mode; `record` is written at the fragment's own chunk offset.
struct TemplateChunk {
  ChunkBuilder builder;
  std::unique_ptr<h2::TestChunk> chunk;
  uint64_t offset = 0;
  uint64_t length = 0;

  // A template body with a fragment header; `write` adds the elements, eof is appended.
  template <class Write>
  uint32_t add_template(Write&& write, std::array<uint8_t, 16> guid = {}) {
    BinXml body(builder, 0, /*template_body=*/true);
    body.fragment_header();
    write(body);
    body.eof();
    return builder.add_template(guid, body.bytes());
  }
  // The record fragment; builds the chunk once written.
  template <class Write>
  void set_record(Write&& write) {
    BinXml record(builder, builder.next_record_offset());
    write(record);
    offset = builder.add_raw_record_bytes(record.bytes());
    length = record.bytes().size();
    chunk = std::make_unique<h2::TestChunk>(builder);
  }
  // The tree lives in this chunk's arena: keep the chunk while the result is used.
  BuiltRecord build(RecordBudget budget = RecordBudget{}) { return build_record(*chunk, offset, length, budget); }
};

}  // namespace quillmoor::testing::h3

/*
 * Tests for two steps: recognising a record whose BinXML is one template instance, and expanding
 * such instances into IR trees. try_parse_template_instance_record is run over byte layouts placed
 * in test chunks. The try_parse helper turns each result into short text: an error, the single
 * instance's values, or "not single". NestingChunk defines one template whose substitution is a
 * BinXML value and one holding a UInt16, so records can nest instances inside BinXML values.
 * build() runs the expansion, and the tests compare slot descriptions, the nested instance list
 * and a dump of the tree.
 */
#include "reader/decoding/expansion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/decoding/token_codes.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/error_text.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/template_fixtures.h"
#include "tests/support/tree_dump.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// Takes `a` by value and appends to that copy, so constants such as kHeader can be spliced without
// being changed.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Fragment header token and three following bytes; records below put it in front of the instance
// token.
const std::vector<uint8_t> kHeader = {token::kFragmentHeader, 1, 1, 0};
const std::vector<uint8_t> kInstanceToken = {token::kTemplateInstance};

// try_parse_template_instance_record over `length` bytes at the record's offset.
std::string try_parse(PreparedTestChunk& chunk, uint64_t offset, uint64_t length) {
  // The context is tied to the chunk's data, so `chunk.data() + offset` passes the slice check as
  // long as the slice stays inside the chunk.
  RecordContext context = chunk.record_context();
  Result<SingleInstanceResult> r = try_parse_template_instance_record(context, chunk.data() + offset, length);
  if (!r.ok()) return "error: " + describe(r.error());
  // A successful result holding an alternative other than TemplateInstance is reported as "not
  // single", so a valid record that is not one lone instance is told apart from an error.
  if (auto* instance = std::get_if<TemplateInstance>(&r.value())) {
    return "single: " + describe_values(instance->values);
  }
  return "not single";
}

TEST(TryParseTemplateInstanceRecord, RecognisesTheLayout) {
  const std::vector<uint8_t> instance = template_instance_body(0x9000, {Sub::u16(7)});
  const std::vector<uint8_t> bare = cat(kInstanceToken, instance);
  const std::vector<uint8_t> headed = cat(kHeader, bare);
  struct Case {
    std::vector<uint8_t> bytes;
    int64_t length;  // -1: all bytes
    std::string expected;
  };
  // Bare and headed instances both pass. After the instance, a zero byte is accepted whatever
  // follows it, while a trailing 0x01 or 0x05 gives "not single". A different byte in the token
  // place, or a slice too short for the header, also gives "not single". The last two cases show
  // that instance fields and values are read past `length`.
  const Case cases[] = {
      {bare, -1, "single: UInt16Type:7"},
      {headed, -1, "single: UInt16Type:7"},
      {cat(bare, {0x00, 0xFF, 0x01}), -1, "single: UInt16Type:7"},
      {cat(headed, {0x00, 0x01}), -1, "single: UInt16Type:7"},
      {cat(bare, {0x01}), -1, "not single"},
      {cat(headed, {0x05}), -1, "not single"},
      {cat({0x0F, 1, 1, 0, 0x01}, instance), -1, "not single"},
      {cat({0x0F, 7, 8, 9, 0x0C}, instance), -1, "single: UInt16Type:7"},  // header bytes not examined
      {headed, 5, "not single"},                                           // 0x0F needs 6 bytes
      {bare, 0, "not single"},
      {cat({0x01}, instance), -1, "not single"},
      {bare, 1, "single: UInt16Type:7"},                                      // fields read from the bytes behind
      {bare, static_cast<int64_t>(bare.size()) - 1, "single: UInt16Type:7"},  // values run past the end
  };
  for (const Case& c : cases) {
    ChunkBuilder builder;
    const uint64_t offset = builder.add_raw_record_bytes(c.bytes);
    // The extra bytes after the record mean reads that run past `length` find chunk data rather
    // than the chunk's end.
    builder.add_raw_record_bytes({0x01, 0x01});  // whatever follows the record
    PreparedTestChunk chunk(builder);
    // -1 stands for the whole vector: bare with -1 passes bare.size(), while bare with 1 passes
    // just the token byte.
    const uint64_t length = c.length < 0 ? c.bytes.size() : static_cast<uint64_t>(c.length);
    EXPECT_EQ(try_parse(chunk, offset, length), c.expected) << "case " << (&c - cases);
  }
}

// ChunkBuilder().build() gives a 65536-byte chunk, as the error positions show; its last byte is
// overwritten so a parse at offset 65535 starts on it.
TEST(TryParseTemplateInstanceRecord, ReadsAreBoundedByTheChunkData) {
  std::vector<uint8_t> bytes = ChunkBuilder().build();
  bytes.back() = 0x0C;
  PreparedTestChunk chunk(bytes);
  // A one-byte slice at 65535 lies inside the data, so the failure is a short read of the next u8
  // at 65536; the two-byte slice below ends past the data and is refused by the slice check
  // instead.
  EXPECT_EQ(try_parse(chunk, 65535, 1), "error: ShortRead{pos=65536 need=1 have=0 \"u8\"}");
  // A fragment that does not lie wholly inside the chunk data.
  EXPECT_EQ(try_parse(chunk, 65535, 2), "error: RecordModel: BinXML slice is outside base data buffer");
  // These bytes form a valid instance but live in a test-owned vector, so the same slice check
  // refuses them.
  std::vector<uint8_t> elsewhere = cat(kInstanceToken, template_instance_body(0x9000, {}));
  RecordContext context = chunk.record_context();
  Result<SingleInstanceResult> outside = try_parse_template_instance_record(context, elsewhere.data(), elsewhere.size());
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(describe(outside.error()), "RecordModel: BinXML slice is outside base data buffer");
}

// Templates <Outer>%0</Outer> (a BinXML value) and <Inner>%0</Inner>.
struct NestingChunk : TemplateChunk {
  uint32_t outer = 0;
  uint32_t inner = 0;
  NestingChunk() {
    // Outer's only substitution is typed BinXml, so its value is parsed as a fragment that may
    // itself be an instance; Inner ends the nesting with a UInt16.
    outer = add_template([](BinXml& x) { x.open("Outer").close_start().substitution(0, vt::BinXml).end(); });
    inner = add_template([](BinXml& x) { x.open("Inner").close_start().substitution(0, vt::UInt16).end(); });
  }
  // A fragment holding one instance of `definition` (no fragment header, no end token).
  static std::vector<uint8_t> instance(uint32_t definition, const std::vector<Sub>& values) {
    return cat(kInstanceToken, template_instance_body(definition, values));
  }
  void record(const std::vector<uint8_t>& instance_bytes) {
    set_record([&](BinXml& x) { x.raw(kHeader).raw(instance_bytes).eof(); });
  }
};

// An Outer whose BinXML value is exactly one Inner instance. The slot becomes reference nested#0
// instead of a fragment, nested[0] records Inner's definition and values, and the dump shows
// Inner's tree inside Outer.
TEST(ExpandTemplateInstance, SingleInstanceValueBecomesANestedReference) {
  NestingChunk t;
  t.record(NestingChunk::instance(t.outer, {Sub::binxml(NestingChunk::instance(t.inner, {Sub::u16(7)}))}));
  BuiltRecord built = t.build();
  ASSERT_TRUE(built.expanded.has_value()) << built.error;
  EXPECT_EQ(describe_slots(built.expanded->values), "nested#0");
  ASSERT_EQ(built.nested.size(), 1u);
  EXPECT_EQ(describe_slots(built.nested[0].values), "UInt16Type:7");
  EXPECT_EQ(built.nested[0].definition_offset, t.inner);
  EXPECT_EQ(built.expanded->definition_offset, t.outer);
  EXPECT_EQ(built.dump(), "Outer[Inner[UInt16Type:7]]!");
}

// The middle Outer's value is kHeader, the Inner instance and a zero byte, and it still counts as
// a lone instance. The innermost instance finishes first and takes index 0; the middle one refers
// to 0 and takes 1; the record's own instance refers to 1.
TEST(ExpandTemplateInstance, DeeperInstancesAreAppendedFirst) {
  NestingChunk t;
  const auto innermost = NestingChunk::instance(t.inner, {Sub::u16(7)});
  const auto middle = NestingChunk::instance(t.outer, {Sub::binxml(cat(kHeader, cat(innermost, {0x00})))});
  t.record(NestingChunk::instance(t.outer, {Sub::binxml(middle)}));
  BuiltRecord built = t.build();
  ASSERT_TRUE(built.expanded.has_value()) << built.error;
  ASSERT_EQ(built.nested.size(), 2u);
  EXPECT_EQ(describe_slots(built.nested[0].values), "UInt16Type:7");
  EXPECT_EQ(describe_slots(built.nested[1].values), "nested#0");
  EXPECT_EQ(describe_slots(built.expanded->values), "nested#1");
  EXPECT_EQ(built.dump(), "Outer[Outer[Inner[UInt16Type:7]]!]!");
}

// Values that are not one lone instance. Empty or header-only values become NullType, and values
// with two top-level items become a fragment whose slot lists element ids 0 and 1; nested stays
// empty in each case.
TEST(ExpandTemplateInstance, OtherBinXmlValuesBecomeFragmentsOrNull) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>(NestingChunk&)> value;
    std::string slots;
    std::string tree;
  };
  const Case cases[] = {
      {"empty", [](NestingChunk&) { return std::vector<uint8_t>{}; }, "NullType", "Outer[NullType]"},
      {"header_only", [](NestingChunk&) { return cat(kHeader, {0x00}); }, "NullType", "Outer[NullType]"},
      {"two_elements",
       [](NestingChunk& t) {
         BinXml f(t.builder);
         f.fragment_header().open("A").close_empty().open("B").close_empty().eof();
         return f.bytes();
       },
       "ids[0,1]", "Outer[A/,B/]!"},
      {"instance_then_more_tokens",
       [](NestingChunk& t) {
         // Two instances back to back are not a lone instance, so neither becomes a nested
         // reference and both expand into the fragment.
         return cat(NestingChunk::instance(t.inner, {Sub::u16(1)}), NestingChunk::instance(t.inner, {Sub::u16(2)}));
       },
       "ids[0,1]", "Outer[Inner[UInt16Type:1],Inner[UInt16Type:2]]!"},
  };
  for (const Case& c : cases) {
    NestingChunk t;
    const std::vector<uint8_t> value = c.value(t);
    t.record(NestingChunk::instance(t.outer, {Sub::binxml(value)}));
    BuiltRecord built = t.build();
    ASSERT_TRUE(built.expanded.has_value()) << c.name << ": " << built.error;
    EXPECT_EQ(describe_slots(built.expanded->values), c.slots) << c.name;
    EXPECT_TRUE(built.nested.empty()) << c.name;
    EXPECT_EQ(built.dump(), c.tree) << c.name;
  }
}

// Instance k holds instance k + 1 in its BinXML value; the last holds `innermost`.
std::vector<uint8_t> chain(uint32_t definition, int instances, const std::vector<uint8_t>& innermost) {
  std::vector<uint8_t> value = innermost;
  for (int i = 0; i < instances; ++i) value = NestingChunk::instance(definition, {Sub::binxml(value)});
  return value;
}

// 65 instances are the record's own plus 64 nested, which nested holds deepest first. So nested[0]
// has the empty value turned into NullType, and the record's slot refers to index 63. With 66 the
// whole build fails with the depth error rather than stopping at 64.
TEST(ExpandTemplateInstance, NestedInstancesReachDepth64AndNoFurther) {
  {
    NestingChunk t;
    // The record's own instance and 64 below it; the deepest one's value is empty.
    t.record(chain(t.outer, 65, {}));
    BuiltRecord built = t.build();
    ASSERT_TRUE(built.root.has_value()) << built.error;
    EXPECT_EQ(built.nested.size(), 64u);
    EXPECT_EQ(describe_slots(built.nested[0].values), "NullType");
    EXPECT_EQ(describe_slots(built.expanded->values), "nested#63");
  }
  {
    NestingChunk t;
    t.record(chain(t.outer, 66, {}));
    EXPECT_EQ(t.build().dump(), "error: RecordModel: BinXML fragments nested too deeply");
  }
}

// The first two lists each hold a value given by a raw type code that counts as an array, even
// with no payload; the third holds only non-array values, null included, and leaves the flag
// false.
TEST(ExpandTemplateInstance, ArraySubstitutionFlag) {
  const std::pair<std::vector<Sub>, bool> cases[] = {
      {{Sub::raw(0x86, {})}, true},  // an empty array counts
      {{Sub::u8(1), Sub::raw(0x81, Bytes().units({'a', 0}).data())}, true},
      {{Sub::u8(1), Sub::string("s"), Sub::binary({1}), Sub::ansi("a"), Sub::null()}, false},
  };
  for (const auto& [values, expected] : cases) {
    NestingChunk t;
    t.record(NestingChunk::instance(t.inner, values));
    BuiltRecord built = t.build();
    ASSERT_TRUE(built.expanded.has_value()) << built.error;
    EXPECT_EQ(built.expanded->has_array_substitution, expected);
  }
}

TEST(ExpandTemplateInstance, FailuresEndTheExpansion) {
  {
    NestingChunk t;
    // Definition offset 65537 lies past the 65536-byte chunk, so the cursor cannot be placed there
    // and nothing is expanded.
    t.record(NestingChunk::instance(65537, {}));
    EXPECT_EQ(t.build().dump(), "error: OutOfRange{pos=65537 len=65536 \"cursor.position\"}");
  }
  {
    NestingChunk t;  // a nested instance whose descriptor names no type
    t.record(NestingChunk::instance(t.outer, {Sub::binxml(NestingChunk::instance(t.inner, {Sub::raw(0x30, {})}))}));
    // Record at 512: header, token, instance fields up to the value at 534, whose own
    // descriptor code stands at 550.
    EXPECT_EQ(t.build().dump(), "error: InvalidValueType{0x30 at 551}");
  }
  {
    NestingChunk t;  // a fragment value that the token loop refuses
    // A fragment value whose token the loop refuses fails the whole record, not just that slot.
    t.record(NestingChunk::instance(t.outer, {Sub::binxml({0x0F, 1, 1, 0, 0x04})}));
    EXPECT_EQ(t.build().dump(), "error: RecordModel: close element - Bad parser state");
  }
}

// With nullptr for the nested table, even a lone Inner instance goes into the tree: the slot lists
// element 0 and the tree holds Inner's expansion.
TEST(ExpandTemplateInstance, WithoutNestedTableEveryValueIsAFragment) {
  NestingChunk t;
  t.record(NestingChunk::instance(t.outer, {Sub::binxml(NestingChunk::instance(t.inner, {Sub::u16(7)}))}));
  RecordContext context = t.chunk->record_context();
  Result<SingleInstanceResult> single = try_parse_template_instance_record(context, t.chunk->data() + t.offset, t.length);
  ASSERT_TRUE(single.ok());
  IrTreeBody tree;
  tree.elements = ArenaList<IrElement>(t.chunk->arena());
  Result<ExpandedInstance> expanded = expand_template_instance(
      context, std::get<TemplateInstance>(std::move(single.value())), tree, /*nested=*/nullptr, 0);
  ASSERT_TRUE(expanded.ok());
  EXPECT_EQ(describe_slots(expanded->values), "ids[0]");
  EXPECT_EQ(dump_element(tree, 0), "Inner[UInt16Type:7]");
  EXPECT_EQ(expanded->definition.use_count(), 2);  // the cache and this instance
}

}  // namespace
}  // namespace quillmoor::testing

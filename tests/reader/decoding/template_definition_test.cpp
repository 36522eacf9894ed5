/*
 * Tests the lookup that parses a template definition at a chunk offset, and the statistics
 * computed over the definition's element tree. Most tests build a chunk with ChunkBuilder and
 * BinXml, often through OneTemplate, prepare it, and call lookup. lookup turns the Result into
 * either a dumped tree or "error: " plus the described error, so expectations compare plain
 * strings. Lookups on one chunk share state that tests read through templates() (entries,
 * failures, body_bytes_parsed) and arena(). Tests compare that state before and after repeated
 * lookups to check caching, remembered failures and arena reclaim. The TemplateStats tests instead
 * build IR trees by hand with IrTreeMaker and call compute_template_stats on them.
 */
#include "reader/decoding/template_definition.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reader/chunk_context.h"
#include "reader/limits.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/error_text.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/ir_tree_maker.h"
#include "tests/support/template_fixtures.h"
#include "tests/support/tree_dump.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// Holds one lookup's outcome so expectations can compare a single string; on failure only text is
// set, and stats and definition keep their defaults.
struct Lookup {
  std::string text;  // the definition's tree, or "error: …"
  TemplateStats stats;
  std::shared_ptr<const TemplateDefinition> definition;
};

// Takes a fresh record context from the chunk on every call and passes depth through unchanged; on
// success it dumps the root element from the definition's own body, and on failure the "error: "
// prefix is what other tests look for with rfind(..., 0).
Lookup lookup(PreparedTestChunk& chunk, uint32_t offset, uint64_t depth = 0) {
  RecordContext context = chunk.record_context();
  Result<TemplateLookup> found = get_template_definition(context, offset, depth);
  Lookup out;
  if (!found.ok()) {
    out.text = "error: " + describe(found.error());
    return out;
  }
  out.stats = found->stats;
  out.definition = found->definition;
  out.text = dump_element(out.definition->body, out.definition->root);
  return out;
}

using BodyWriter = std::function<void(BinXml&)>;
// For bodies that embed fragments: those must take their names from the same chunk.
using BodyWriterWithChunk = std::function<void(BinXml&, ChunkBuilder&)>;

// A chunk with one template whose body is a fragment header, `write`'s tokens and an end token.
struct OneTemplate {
  ChunkBuilder builder;
  uint32_t offset = 0;
  std::unique_ptr<PreparedTestChunk> chunk;

  // Adapts a writer that needs no chunk to the two-argument form by ignoring the builder, so both
  // kinds of test share one constructor.
  explicit OneTemplate(const BodyWriter& write) : OneTemplate([&](BinXml& x, ChunkBuilder&) { write(x); }) {}
  // The body is added before the chunk is prepared, so any fragment the writer adds through
  // builder is part of the bytes the PreparedTestChunk is made from; offset is where
  // add_template_body placed the definition.
  explicit OneTemplate(const BodyWriterWithChunk& write) {
    offset = add_template_body(builder, [&](BinXml& x) { write(x, builder); });
    chunk = std::make_unique<PreparedTestChunk>(builder);
  }
  // Each call is a new lookup on the same prepared chunk, so repeated calls exercise that chunk's
  // template cache.
  Lookup get(uint64_t depth = 0) { return lookup(*chunk, offset, depth); }
};

// A second lookup at the same offset must be answered from the per-chunk cache: the same object,
// the same stats and no arena growth.
TEST(TemplateDefinition, ParsedOnceAndSharedByEveryLookup) {
  OneTemplate t([](BinXml& x) {
    x.open("Event").close_start().open("Id").close_start().substitution(0, vt::UInt16).end().end();
  });
  Lookup first = t.get();
  EXPECT_EQ(first.text, "Event[Id[%0]]!");
  EXPECT_EQ(t.chunk->templates().entries.size(), 1u);
  // Taken after the first lookup, so any growth seen later could only come from the second one.
  const size_t arena_used = t.chunk->arena().bytes_in_use();
  Lookup second = t.get();
  EXPECT_EQ(second.definition.get(), first.definition.get());
  EXPECT_EQ(second.stats.node_count, first.stats.node_count);
  EXPECT_EQ(t.chunk->arena().bytes_in_use(), arena_used);  // a hit parses nothing
  EXPECT_EQ(first.definition.use_count(), 3);              // the cache entry and the two holders
}

// The definition header is read field by field, a 4-byte next template offset, a 16-byte guid and
// a 4-byte data size, 24 bytes in all, and the first field that does not fit names the error.
TEST(TemplateDefinition, HeaderChecksInOrder) {
  ChunkBuilder builder;
  const uint32_t good = add_template_body(builder, [](BinXml& x) { x.open("E").close_empty(); });
  PreparedTestChunk chunk(builder);
  ASSERT_EQ(chunk.size(), kChunkSize);
  // Offsets counted back from the chunk's end, where the bytes are zero.
  constexpr uint32_t kEnd = kChunkSize;
  // Each offset lets exactly one field fall short. kEnd - 4 reads the next offset from bytes 65532
  // to 65535 and then finds 0 guid bytes at 65536, while kEnd - 19 leaves 15 of them. kEnd itself
  // is accepted as a position but has nothing to read, and kEnd + 1 or 0xFFFFFFFF is rejected as a
  // position.
  const std::pair<uint32_t, std::string> cases[] = {
      {good, "E/"},  // control
      {kEnd + 1, "error: OutOfRange{pos=65537 len=65536 \"cursor.position\"}"},
      {kEnd, "error: ShortRead{pos=65536 need=4 have=0 \"next_template_offset\"}"},
      {kEnd - 3, "error: ShortRead{pos=65533 need=4 have=3 \"next_template_offset\"}"},
      {kEnd - 4, "error: ShortRead{pos=65536 need=16 have=0 \"template_guid\"}"},
      {kEnd - 4 - 15, "error: ShortRead{pos=65521 need=16 have=15 \"template_guid\"}"},
      {kEnd - 20, "error: ShortRead{pos=65536 need=4 have=0 \"template_data_size\"}"},
      {kEnd - 20 - 3, "error: ShortRead{pos=65533 need=4 have=3 \"template_data_size\"}"},
      // The header fits and announces a body of 0 bytes.
      {kEnd - kTemplateDefinitionHeaderSize, "error: RecordModel: empty BinXML slice"},
      {0xFFFFFFFF, "error: OutOfRange{pos=4294967295 len=65536 \"cursor.position\"}"},
  };
  // The offset is streamed with each failure so that a wrong case can be told apart from the
  // others.
  for (const auto& [offset, expected] : cases) {
    EXPECT_EQ(lookup(chunk, offset).text, expected) << offset;
  }
  EXPECT_EQ(chunk.templates().entries.size(), 1u);  // the failures leave no entry
}

TEST(TemplateDefinition, BodyMayEndExactlyAtTheChunkEnd) {
  ChunkBuilder builder;
  // Builds the body without placing it in the chunk, so it can be written by hand at the very end.
  BinXml body(builder, 0, /*template_body=*/true);
  body.fragment_header().open("E").close_empty().eof();
  std::vector<uint8_t> bytes = builder.build();
  // Places the 24-byte header and the body so that the body's last byte is the chunk's last byte.
  const uint32_t offset = static_cast<uint32_t>(bytes.size() - 24 - body.bytes().size());
  Bytes header;
  // A zero next template offset and a guid of one repeated byte; only the body the lookup finds is
  // checked.
  header.u32(0);
  for (int i = 0; i < 16; ++i) header.u8(0x11);
  header.u32(static_cast<uint32_t>(body.bytes().size())).raw(body.bytes());
  // Overwrites chunk bytes in place, so the chunk keeps the size the builder produced.
  std::copy(header.data().begin(), header.data().end(), bytes.begin() + offset);
  {
    // Scoped so that this chunk is gone before the bytes are changed and a second chunk is
    // prepared from them.
    PreparedTestChunk chunk(bytes);
    EXPECT_EQ(lookup(chunk, offset).text, "E/");
  }
  bytes[offset + kTemplateDefinitionBodySizeOffset] += 1;  // one byte past the chunk data
  PreparedTestChunk chunk(bytes);
  EXPECT_EQ(lookup(chunk, offset).text, "error: RecordModel: template data out of bounds");
}

// The body's top level must hold one element: no element, two sibling elements, or a template
// instance token inside the definition are each refused with their own error.
TEST(TemplateDefinition, BodyMustHaveExactlyOneRoot) {
  OneTemplate none([](BinXml&) {});
  EXPECT_EQ(none.get().text, "error: RecordModel: missing root element");
  OneTemplate two([](BinXml& x) { x.open("A").close_empty().open("B").close_empty(); });
  EXPECT_EQ(two.get().text, "error: RecordModel: multiple root elements");
  OneTemplate instance([](BinXml& x) { x.open("A").close_start().template_instance(0x9000, {}).end(); });
  EXPECT_EQ(instance.get().text, "error: RecordModel: template instance inside template definition");
}

// A refused body has already been parsed into a tree before the root check; the arena's bytes in
// use must be back where they were once the error is returned.
TEST(TemplateDefinition, RefusedBodiesGiveTheirTreeBackToTheArena) {
  OneTemplate none([](BinXml&) {});
  const size_t before = none.chunk->arena().bytes_in_use();
  EXPECT_EQ(none.get().text, "error: RecordModel: missing root element");
  EXPECT_EQ(none.chunk->arena().bytes_in_use(), before);
  OneTemplate two([](BinXml& x) { x.open("A").close_empty().open("B").close_empty(); });
  const size_t before_two = two.chunk->arena().bytes_in_use();
  EXPECT_EQ(two.get().text, "error: RecordModel: multiple root elements");
  EXPECT_EQ(two.chunk->arena().bytes_in_use(), before_two);
}

// A failed parse is recorded under failures rather than entries, and later lookups return the same
// error from that record; body_bytes_parsed staying at the first parse's count shows that no
// second parse happened.
TEST(TemplateDefinition, FailuresAreRememberedForTheChunkAndFailTheSameWay) {
  OneTemplate two([](BinXml& x) { x.open("A").close_empty().open("B").close_empty(); });
  const size_t arena_before = two.chunk->arena().bytes_in_use();
  uint64_t body_bytes = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(two.get().text, "error: RecordModel: multiple root elements");
    EXPECT_TRUE(two.chunk->templates().entries.empty());
    EXPECT_EQ(two.chunk->templates().failures.size(), 1u);
    if (i == 0) body_bytes = two.chunk->templates().body_bytes_parsed;
    EXPECT_EQ(two.chunk->templates().body_bytes_parsed, body_bytes) << "the body is parsed once";
  }
  EXPECT_EQ(body_bytes, 29u) << "fragment header, A, B and the end token";
  EXPECT_EQ(two.chunk->arena().bytes_in_use(), arena_before) << "the failed parse's space is given back";
}

// Depth 64 fails on the nested fragment and is recorded. The shallower request at 63 is not
// answered from that record; it parses and caches the definition, which then also serves the
// deeper request.
TEST(TemplateDefinition, AFailureIsRememberedForItsDepthOnly) {
  auto with_fragment = [](BinXml& x, ChunkBuilder& chunk) {
    BinXml nested(chunk);
    nested.fragment_header().open("Inner").close_empty().eof();
    x.open("E").close_start().value_binxml(nested.bytes()).end();
  };
  OneTemplate t(with_fragment);
  EXPECT_EQ(t.get(64).text, "error: RecordModel: BinXML fragments nested too deeply");
  EXPECT_EQ(t.get(63).text, "E[Inner/]!") << "a shallower caller still gets the definition";
  EXPECT_EQ(t.get(64).text, "E[Inner/]!") << "once parsed, the definition serves every depth";
}

// Each OneTemplate is a fresh chunk, so no cache crosses cases. The limits show that a nested
// fragment adds one level to the caller's depth: the body with a fragment fails at 64, the plain
// body at 65.
TEST(TemplateDefinition, BodyIsParsedAtTheCallersDepth) {
  auto with_fragment = [](BinXml& x, ChunkBuilder& chunk) {
    BinXml nested(chunk);
    nested.fragment_header().open("Inner").close_empty().eof();
    x.open("E").close_start().value_binxml(nested.bytes()).end();
  };
  EXPECT_EQ(OneTemplate(with_fragment).get(63).text, "E[Inner/]!");
  EXPECT_EQ(OneTemplate(with_fragment).get(64).text, "error: RecordModel: BinXML fragments nested too deeply");
  auto plain = [](BinXml& x) { x.open("E").close_empty(); };
  EXPECT_EQ(OneTemplate(plain).get(64).text, "E/");
  EXPECT_EQ(OneTemplate(plain).get(65).text, "error: RecordModel: BinXML fragments nested too deeply");
}

TEST(TemplateStatsTest, NodeCountAndRepeatedSubstitutions) {
  OneTemplate t([](BinXml& x) {
    x.open("E", true).attribute("a").substitution(0, vt::String).close_start();
    x.value_string("text").open("F").close_empty().end();
  });
  Lookup l = t.get();
  EXPECT_EQ(l.text, "E{a=%0}[#\"text\",F/]!");
  EXPECT_EQ(l.stats.node_count, 6u);  // E: 1 + 1 attribute + 1 item + 2 children; F: 1
  EXPECT_FALSE(l.stats.has_repeated_substitution);
  EXPECT_FALSE(l.stats.has_array_value);
  EXPECT_FALSE(l.stats.data_names_may_collide);

  // Index 3 used once in an attribute and once as content counts as a repeat.
  OneTemplate twice([](BinXml& x) {
    x.open("E", true).attribute("a").substitution(3, vt::String).close_start().substitution(3, vt::String).end();
  });
  EXPECT_TRUE(twice.get().stats.has_repeated_substitution);
  // An index equal to kTrackedSubstitutionIndices lies outside the tracked range and sets the flag
  // on its first use.
  OneTemplate high(
      [](BinXml& x) { x.open("E").close_start().substitution(kTrackedSubstitutionIndices, vt::String).end(); });
  EXPECT_TRUE(high.get().stats.has_repeated_substitution);
  // The highest tracked index and index 0, each used once, leave the flag clear.
  OneTemplate below(
      [](BinXml& x) {
        x.open("E").close_start().substitution(kTrackedSubstitutionIndices - 1, vt::String)
            .substitution(0, vt::String).end();
      });
  EXPECT_FALSE(below.get().stats.has_repeated_substitution);
}

// Uses every tracked index once in a tree built by hand, with no BinXML parse; only a second use
// of one index sets the flag.
TEST(TemplateStatsTest, EveryIndexBelow4096OnceIsNotRepeated) {
  IrTreeMaker t;
  const uint64_t root = t.element("E");
  for (uint64_t i = 0; i < kTrackedSubstitutionIndices; ++i) {
    t.item(root, IrItem::of_placeholder(static_cast<uint16_t>(i), false));
  }
  Result<TemplateStats> stats = compute_template_stats(t.definition(root));
  ASSERT_TRUE(stats.ok());
  EXPECT_FALSE(stats->has_repeated_substitution);
  EXPECT_EQ(stats->node_count, kTrackedSubstitutionIndices + 1);  // the root and its items
  // Index 17 already appeared in the loop, so this placeholder is its second use.
  t.item(root, IrItem::of_placeholder(17, true));
  EXPECT_TRUE(compute_template_stats(t.definition(root))->has_repeated_substitution);
}

// Of these values only the non-empty UInt16 array sets has_array_value; the empty arrays, the
// binary and SizeT arrays and null do not. Each value is checked both as an element item and as an
// attribute value.
TEST(TemplateStatsTest, ArrayValuesWithElements) {
  const uint16_t numbers[2] = {1, 2};
  auto array = [&](BinXmlValueType type, uint64_t count) {
    BinXmlValue v = BinXmlValue::of_type(type);
    // Points at the local pair, so a count of 2 stays within the data; a count of 0 keeps the
    // pointer but makes the array empty.
    v.array.ptr = numbers;
    v.array.count = count;
    return IrItem::of_value(v);
  };
  const std::pair<IrItem, bool> cases[] = {
      {array(BinXmlValueType::UInt16ArrayType, 2), true},  {array(BinXmlValueType::UInt16ArrayType, 0), false},
      {array(BinXmlValueType::StringArrayType, 0), false}, {array(BinXmlValueType::BinaryArrayType, 2), false},
      {array(BinXmlValueType::SizeTArrayType, 2), false},  {IrItem::of_value(BinXmlValue::null()), false},
  };
  for (const auto& [item, expected] : cases) {
    IrTreeMaker in_child;
    uint64_t root = in_child.element("E");
    in_child.item(root, item);
    EXPECT_EQ(compute_template_stats(in_child.definition(root))->has_array_value, expected);
    IrTreeMaker in_attribute;
    root = in_attribute.element("E");
    in_attribute.attribute(root, "a", {item});
    EXPECT_EQ(compute_template_stats(in_attribute.definition(root))->has_array_value, expected);
  }
}

// A "Data" element with one Name attribute holding `name` and a substitution as content.
void data(BinXml& x, const std::string& name) {
  x.open("Data", true).attribute("Name").value_string(name).close_start().substitution(0, vt::String).end();
}

// One EventData layout: name labels the generated test, children writes what goes inside
// EventData, and may_collide is the expected flag.
struct LayoutCase {
  const char* name;
  BodyWriter children;  // the children of EventData
  bool may_collide;
};

class DataLayout : public ::testing::TestWithParam<LayoutCase> {};

// Wraps the children in Event and EventData and checks only the collision flag, after asserting
// that the body parsed.
TEST_P(DataLayout, DecidesWhetherNamesMayCollide) {
  const LayoutCase& c = GetParam();
  OneTemplate t([&](BinXml& x) {
    x.open("Event").close_start().open("EventData").close_start();
    c.children(x);
    x.end().end();
  });
  Lookup l = t.get();
  // rfind with position 0 can only match at the start, so this asserts that the text does not
  // begin with the error prefix.
  ASSERT_EQ(l.text.rfind("error", 0), std::string::npos) << l.text;
  EXPECT_EQ(l.stats.data_names_may_collide, c.may_collide);
}

// In these cases the flag stays false when EventData holds nothing, only attribute-less elements,
// or Data elements with one literal Name each, all distinct. Any of the following sets it: a
// repeated, empty, "#"-prefixed, unpaired-surrogate, two-item or substituted name; a second or
// differently named attribute; a placeholder child; or a named Data beside another element.
INSTANTIATE_TEST_SUITE_P(
    EventData, DataLayout,
    ::testing::Values(
        LayoutCase{"distinct_names",
                   [](BinXml& x) {
                     data(x, "A");
                     data(x, "B");
                   },
                   false},
        LayoutCase{"equal_names",
                   [](BinXml& x) {
                     data(x, "A");
                     data(x, "A");
                   },
                   true},
        LayoutCase{"placeholder_among_children",
                   [](BinXml& x) {
                     data(x, "A");
                     // A substitution placed directly among EventData's children rather than
                     // inside a Data element.
                     x.substitution(1, vt::String);
                   },
                   true},
        LayoutCase{"named_beside_other_element",
                   [](BinXml& x) {
                     data(x, "A");
                     x.open("Binary").close_empty();
                   },
                   true},
        LayoutCase{"named_beside_unnamed_data",
                   [](BinXml& x) {
                     data(x, "A");
                     x.open("Data").close_empty();
                   },
                   true},
        LayoutCase{"unnamed_data_only", [](BinXml& x) { x.open("Data").close_empty().open("Data").close_empty(); },
                   false},
        LayoutCase{"unnamed_data_beside_other",
                   [](BinXml& x) { x.open("Data").close_empty().open("Other").close_empty(); }, false},
        LayoutCase{"second_attribute",
                   [](BinXml& x) {
                     x.open("Data", true).attribute("Name").value_string("A").attribute("Type").value_string("t");
                     x.close_empty();
                   },
                   true},
        LayoutCase{"name_begins_with_hash", [](BinXml& x) { data(x, "#A"); }, true},
        LayoutCase{"name_with_surrogate",
                   [](BinXml& x) {
                     // 0xD800 is a high surrogate with no low surrogate after it.
                     x.open("Data", true).attribute("Name").value_units({'A', 0xD800}).close_empty();
                   },
                   true},
        LayoutCase{"empty_name", [](BinXml& x) { data(x, ""); }, true},
        LayoutCase{"attribute_not_named_Name",
                   [](BinXml& x) { x.open("Data", true).attribute("name").value_string("A").close_empty(); }, true},
        LayoutCase{
            "name_of_two_items",
            [](BinXml& x) { x.open("Data", true).attribute("Name").value_string("A").value_string("B").close_empty(); },
            true},
        LayoutCase{"name_from_substitution",
                   [](BinXml& x) { x.open("Data", true).attribute("Name").substitution(2, vt::String).close_empty(); },
                   true},
        LayoutCase{"seventeen_distinct_names",
                   [](BinXml& x) {
                     // Seventeen distinct names show that more than sixteen names alone does not
                     // set the flag.
                     for (int i = 0; i < 17; ++i) data(x, "N" + std::to_string(i));
                   },
                   false},
        LayoutCase{"seventeenth_repeats_the_first",
                   [](BinXml& x) {
                     // Sixteen distinct names, then the first one again.
                     for (int i = 0; i < 16; ++i) data(x, "N" + std::to_string(i));
                     data(x, "N0");
                   },
                   true},
        LayoutCase{"twentieth_repeats_the_eighteenth",
                   [](BinXml& x) {
                     // The repeat is of a name past the sixteenth, so duplicates are caught there
                     // as well.
                     for (int i = 0; i < 19; ++i) data(x, "N" + std::to_string(i));
                     data(x, "N17");
                   },
                   true},
        LayoutCase{"no_children", [](BinXml&) {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Only an exact parent name is checked: UserData gets the check, while EventDataX, which merely
// starts with EventData, does not.
TEST(TemplateStatsTest, OnlyEventDataAndUserDataAreTested) {
  const std::pair<const char*, bool> cases[] = {{"UserData", true}, {"EventDataX", false}};
  for (const auto& [parent, may_collide] : cases) {
    // Structured bindings cannot be captured by lambdas before C++20, so parent is copied into an
    // init-capture.
    OneTemplate t([parent = parent](BinXml& x) {
      x.open(parent).close_start();
      data(x, "A");
      data(x, "A");
      x.end();
    });
    EXPECT_EQ(t.get().stats.data_names_may_collide, may_collide) << parent;
  }
}

// A chain root → … of `levels` element-child links, with has_fragments set.
TemplateDefinition chain(IrTreeMaker& t, int levels) {
  uint64_t parent = t.element("E");
  const uint64_t root = parent;
  for (int i = 0; i < levels; ++i) {
    const uint64_t child = t.element("E");
    t.child(parent, child);
    parent = child;
  }
  // Setting has_fragments is what makes compute_template_stats walk the tree from the root and
  // check its depth.
  t.body().has_fragments = true;
  return t.definition(root);
}

TEST(TemplateStatsTest, TreeWalkWithFragmentsLimitsDepth) {
  IrTreeMaker at_limit;
  // A chain of exactly kMaxTemplateTreeDepth links is accepted.
  Result<TemplateStats> ok = compute_template_stats(chain(at_limit, kMaxTemplateTreeDepth));
  ASSERT_TRUE(ok.ok());
  // kMaxTemplateTreeDepth + 1 elements, each but the last with one child item.
  EXPECT_EQ(ok->node_count, 2 * kMaxTemplateTreeDepth + 1);
  IrTreeMaker over;
  // One link more fails with the element depth error.
  Result<TemplateStats> deep = compute_template_stats(chain(over, kMaxTemplateTreeDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(describe(deep.error()), "RecordModel: BinXML elements nested too deeply");
  // Without nested fragments the body parse alone bounds the depth and no walk is made.
  IrTreeMaker plain;
  // 600 links, far over the walk's limit, pass once has_fragments is cleared.
  TemplateDefinition d = chain(plain, 600);
  d.body.has_fragments = false;
  EXPECT_TRUE(compute_template_stats(d).ok());
}

// Without fragments node_count sums every element in the table; with them it counts what a walk
// from the root reaches, following each reference separately.
TEST(TemplateStatsTest, TreeWalkCountsWhatTheRootReaches) {
  IrTreeMaker t;
  t.element("Stray");  // unreachable: counted by the sum, not by the walk
  const uint64_t root = t.element("Root");
  const uint64_t shared = t.element("Shared");
  t.item(shared, t.text16("x"));
  t.child(root, shared).child(root, shared);  // reached twice, counted twice
  t.item(root, IrItem::element(99));          // outside the table: ignored
  TemplateDefinition d = t.definition(root);
  EXPECT_EQ(compute_template_stats(d)->node_count, 1u + 4u + 2u);  // Stray, Root, Shared once each
  // Switching to the walk drops Stray and counts Shared once for each reference to it.
  d.body.has_fragments = true;
  // Root: 1 + 3 child items, plus Shared (1 + 1 item) twice.
  EXPECT_EQ(compute_template_stats(d)->node_count, 4u + 2u + 2u);
}

// The walk re-enters A through B each time, so the cycle ends only at the depth limit and is
// reported as elements nested too deeply.
TEST(TemplateStatsTest, CycleEndsAsTooDeep) {
  IrTreeMaker t;
  const uint64_t a = t.element("A");
  const uint64_t b = t.element("B");
  t.child(a, b).child(b, a);
  TemplateDefinition d = t.definition(a);
  d.body.has_fragments = true;
  Result<TemplateStats> stats = compute_template_stats(d);
  ASSERT_FALSE(stats.ok());
  EXPECT_EQ(describe(stats.error()), "RecordModel: BinXML elements nested too deeply");
}

// Nested BinXML values can take a definition past 512 levels although each fragment stays
// below the parser's limit of open elements.
TEST(TemplateDefinition, NestedFragmentsDeeperThan512Fail) {
  // Builds outer nested N elements whose innermost one holds a BinXML value; that value is a
  // fragment of inner nested N elements, closed in reverse order.
  auto body_with = [](int outer, int inner) {
    return [outer, inner](BinXml& x, ChunkBuilder& chunk) {
      BinXml nested(chunk);
      nested.fragment_header();
      for (int i = 0; i < inner; ++i) nested.open("N").close_start();
      for (int i = 0; i < inner; ++i) nested.end();
      nested.eof();
      for (int i = 0; i < outer; ++i) x.open("N").close_start();
      x.value_binxml(nested.bytes());
      for (int i = 0; i < outer; ++i) x.end();
    };
  };
  // outer elements give outer − 1 links; the nested root hangs below the innermost: + inner.
  OneTemplate at_limit{BodyWriterWithChunk(body_with(300, 213))};
  Lookup ok = at_limit.get();
  ASSERT_EQ(ok.text.rfind("error", 0), std::string::npos) << ok.text.substr(0, 200);
  EXPECT_EQ(ok.stats.node_count, 300u * 2 + (213u * 2 - 1));  // each with its child item but the last
  // 214 inner elements give 299 + 214 = 513 links, one past the depth that 213 reached.
  OneTemplate over{BodyWriterWithChunk(body_with(300, 214))};
  EXPECT_EQ(over.get().text, "error: RecordModel: BinXML elements nested too deeply");
  // The over-deep definition fails in the stats walk and leaves no cache entry.
  EXPECT_TRUE(over.chunk->templates().entries.empty());
}

}  // namespace
}  // namespace quillmoor::testing

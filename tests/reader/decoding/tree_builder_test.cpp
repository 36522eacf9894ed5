/*
 * Tests that turn a template definition plus substitution values into an IR tree of elements and
 * items, checked mostly through a compact text dump. Most tests go through `build`, which writes
 * one template and one record into a test chunk and then compares `dump()`, the tree flags
 * `count_nodes` and `names_may_collide`, and the node budget left. The parameterized tables cover
 * three things: how each substitution kind is placed, how elements are dropped by a dependency
 * index, and how array values expand into repeated element copies. `HandMade` calls
 * `build_record_ir`, `substitute_value` and `build_ir_children` directly to reach guards that
 * expansion never triggers, and the last tests run instances through the fragment parser and the
 * full record walk to JSON.
 */
#include "reader/decoding/array_expansion.h"
#include "reader/decoding/tree_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/chunk_fixtures.h"
#include "tests/support/error_text.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/fragment_parse.h"
#include "tests/support/ir_tree_maker.h"
#include "tests/support/template_fixtures.h"
#include "tests/support/tree_dump.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

using BodyWriter = std::function<void(BinXml&)>;

// One template, one record made of a fragment header, an instance of it and an end token.
BuiltRecord build(const BodyWriter& body, const std::vector<Sub>& values, RecordBudget budget = RecordBudget{}) {
  // The chunk is stored in `keep_alive` below, so it stays alive as long as the returned record
  // does.
  auto t = std::make_shared<TemplateChunk>();
  const uint32_t definition = t->add_template(body);
  t->set_record([&](BinXml& x) { x.fragment_header().template_instance(definition, values).eof(); });
  // The budget is charged while building, and `built.budget` reports what remains afterwards.
  BuiltRecord built = t->build(budget);
  built.keep_alive = t;
  return built;
}

// <E>%0</E>, with the substitution optional when asked.
BodyWriter leaf(bool optional = false) {
  // The declared type is String, yet the tables place i32, u8 and array values here, and the dump
  // shows each value's own type. The declared type therefore does not restrict what is placed.
  return [optional](BinXml& x) { x.open("E").close_start().substitution(0, vt::String, optional).end(); };
}

// In these expectations, a `!` after `]` marks an element whose children include elements.
// `#"..."` is text and a trailing `/` is an empty element.
TEST(BuildRecordIr, CopiesTheDefinitionAndPlacesValues) {
  BuiltRecord built = build(
      [](BinXml& x) {
        x.open("Event", true).attribute("xmlns").value_string("ns").close_start();
        x.open("System").close_start();
        x.open("EventID").close_start().substitution(0, vt::UInt16).end();
        x.open("Level").close_start().substitution(1, vt::UInt8).end();
        x.end();
        x.open("EventData").close_start();
        x.open("Data", true).attribute("Name").value_string("A").close_start().substitution(2, vt::String).end();
        x.end();
        x.end();
      },
      {Sub::u16(4624), Sub::u8(4), Sub::string("x")});
  EXPECT_EQ(built.dump(),
            "Event{xmlns=#\"ns\"}[System[EventID[UInt16Type:4624],Level[UInt8Type:4]]!,"
            "EventData[Data{Name=#\"A\"}[#\"x\"]]!]!");
  // Neither flag is set: there is no array copy, no repeated substitution index and no
  // substitution directly under EventData. Later tests set each flag through one of these.
  EXPECT_FALSE(built.tree.count_nodes);
  EXPECT_FALSE(built.tree.names_may_collide);
  // 6 elements, 2 attributes with 1 item each, 8 child items.
  EXPECT_EQ(built.expanded->stats.node_count, 18u);
  // The budget is charged exactly the expanded node count, 18, so the remainder is the default
  // budget minus 18.
  EXPECT_EQ(built.budget.nodes_left, kRecordNodeBudget - 18);
}

// One table row. `name` becomes the gtest parameter name, and `expected` is the whole dump of the
// built record.
struct SubstitutionCase {
  const char* name;
  BodyWriter body;
  std::vector<Sub> values;
  std::string expected;
};

class Substitutions : public ::testing::TestWithParam<SubstitutionCase> {};

// Every row builds with the default budget, so only placement is tested here, not cost.
TEST_P(Substitutions, BuildAsTabled) {
  const SubstitutionCase& c = GetParam();
  EXPECT_EQ(build(c.body, c.values).dump(), c.expected);
}

// The optional flag applies to both substitutions, so one row can show an attribute value and
// element content being dropped together.
BodyWriter attribute_and_content(bool optional) {
  return [optional](BinXml& x) {
    x.open("E", true).attribute("a").substitution(0, vt::String, optional).close_start();
    x.substitution(1, vt::String, optional).end();
  };
}

// In these rows, a null or empty binary value in an optional substitution leaves the element with
// no content. The same null in a normal substitution is kept as NullType, and an empty string is
// kept as empty text. An index past the end of the values places nothing and raises no error. ANSI
// bytes come out re-encoded as UTF-8 text.
INSTANTIATE_TEST_SUITE_P(
    Values, Substitutions,
    ::testing::Values(SubstitutionCase{"string_is_text", leaf(), {Sub::string("x")}, "E[#\"x\"]"},
                      SubstitutionCase{
                          "ansi_is_utf8_text", leaf(), {Sub::ansi("\xE9t\xE9")}, "E[#u8\"\xC3\xA9t\xC3\xA9\"]"},
                      SubstitutionCase{"number_is_value", leaf(), {Sub::i32(-4)}, "E[Int32Type:-4]"},
                      SubstitutionCase{"null_in_normal_substitution", leaf(), {Sub::null()}, "E[NullType]"},
                      SubstitutionCase{"null_in_optional_substitution", leaf(true), {Sub::null()}, "E"},
                      SubstitutionCase{"empty_string_in_normal_substitution", leaf(), {Sub::string("")}, "E[#\"\"]"},
                      SubstitutionCase{"empty_binary_in_optional_substitution", leaf(true), {Sub::binary({})}, "E"},
                      SubstitutionCase{"optional_with_content", leaf(true), {Sub::u8(3)}, "E[UInt8Type:3]"},
                      SubstitutionCase{"index_beyond_the_values", leaf(), {}, "E"},
                      SubstitutionCase{"optional_empty_attribute_disappears",
                                       attribute_and_content(true),
                                       {Sub::string(""), Sub::string("")},
                                       "E"},
                      SubstitutionCase{"attribute_with_value",
                                       attribute_and_content(true),
                                       {Sub::u16(1), Sub::u16(2)},
                                       "E{a=UInt16Type:1}[UInt16Type:2]"},
                      SubstitutionCase{"null_attribute_value_is_kept",
                                       attribute_and_content(false),
                                       {Sub::null(), Sub::null()},
                                       "E{a=NullType}[NullType]"},
                      SubstitutionCase{"other_items_are_copied",
                                       [](BinXml& x) {
                                         // Text, character and entity references, CDATA, a
                                         // processing instruction and an empty child element are
                                         // copied unchanged, in order.
                                         x.open("E").close_start().value_string("t").char_ref(65).entity_ref("amp");
                                         x.cdata("c").pi_target("pi").pi_data("d").open("F").close_empty().end();
                                       },
                                       {},
                                       "E[#\"t\",&#65;,&amp;,<![CDATA[\"c\"]]>,<?pi,?\"d\",F/]!"}),
    [](const auto& info) { return std::string(info.param.name); });

// <Root@d0><A@d[0]><Sub/></A><B@d[1]/><C@d[2]/></Root>
BodyWriter dependent(uint16_t root, uint16_t a, uint16_t b, uint16_t c) {
  // Each element carries a dependency index into the values, and 0xFFFF means it depends on
  // nothing.
  return [=](BinXml& x) {
    x.open("Root", false, root).close_start();
    x.open("A", false, a).close_start().open("Sub").close_empty().end();
    x.open("B", false, b).close_empty();
    x.open("C", false, c).close_empty();
    x.end();
  };
}

// In the first row, Root depends on the null index 0 yet stays, while A, which also depends on 0,
// is dropped along with its Sub child. C depends on index 5, past the two values, and is kept. An
// empty BinXml value counts as null, but an empty string does not.
INSTANTIATE_TEST_SUITE_P(
    Dependencies, Substitutions,
    ::testing::Values(
        SubstitutionCase{
            "null_leaves_out_the_subtree", dependent(0, 0, 1, 5), {Sub::null(), Sub::u8(1)}, "Root[B/,C/]!"},
        SubstitutionCase{
            "empty_binxml_counts_as_null", dependent(0xFFFF, 0, 1, 1), {Sub::binxml({}), Sub::u8(1)}, "Root[B/,C/]!"},
        SubstitutionCase{
            "empty_string_is_not_null", dependent(0xFFFF, 0, 0, 0), {Sub::string("")}, "Root[A[Sub/]!,B/,C/]!"},
        SubstitutionCase{
            "no_dependency", dependent(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), {Sub::null()}, "Root[A[Sub/]!,B/,C/]!"}),
    [](const auto& info) { return std::string(info.param.name); });

// <EventData><Data Name="P">%0</Data></EventData>
BodyWriter named_data() {
  // The Name attribute is fixed text, so every array copy of Data below repeats the same
  // attribute.
  return [](BinXml& x) {
    x.open("EventData").close_start();
    x.open("Data", true).attribute("Name").value_string("P").close_start().substitution(0, vt::String).end();
    x.end();
  };
}
// <E><D>%0 %1</D></E>
BodyWriter two_values_in_d() {
  // Two substitutions in one element, used to show that each array multiplies the number of
  // copies.
  return [](BinXml& x) {
    x.open("E").close_start().open("D").close_start().substitution(0, vt::String).substitution(1, vt::String);
    x.end().end();
  };
}
BodyWriter value_in_d() {
  return [](BinXml& x) { x.open("E").close_start().open("D").close_start().substitution(0, vt::String).end().end(); };
}

// In the two-array row, copies run through every pair with the first substitution varying slowest:
// (1,7), (1,8), (1,9), (2,7), and so on. With an attribute array {3,4} and a child array {5,6},
// the child array varies slowest: (3,5), (4,5), (3,6), (4,6). An empty array, or an array directly
// in the root element, is kept whole as a single array value instead of producing copies.
INSTANTIATE_TEST_SUITE_P(
    Arrays, Substitutions,
    ::testing::Values(
        SubstitutionCase{"three_strings_three_data", named_data(), {Sub::string_array({"a", "b", "c"})},
                         "EventData[Data{Name=#\"P\"}[#\"a\"],Data{Name=#\"P\"}[#\"b\"],Data{Name=#\"P\"}[#\"c\"]]!"},
        SubstitutionCase{"empty_string_gives_a_copy_without_text", named_data(), {Sub::string_array({"a", ""})},
                         "EventData[Data{Name=#\"P\"}[#\"a\"],Data{Name=#\"P\"}]!"},
        SubstitutionCase{"two_arrays_give_every_combination", two_values_in_d(),
                         {Sub::raw(0x86, Bytes().units({1, 2}).data()), Sub::raw(0x86, Bytes().units({7, 8, 9}).data())},
                         "E[D[UInt16Type:1,UInt16Type:7],D[UInt16Type:1,UInt16Type:8],D[UInt16Type:1,UInt16Type:9],"
                         "D[UInt16Type:2,UInt16Type:7],D[UInt16Type:2,UInt16Type:8],D[UInt16Type:2,UInt16Type:9]]!"},
        SubstitutionCase{"array_in_attribute",
                         [](BinXml& x) {
                           // Only an attribute holds the array here, and it still yields one copy
                           // of D per item.
                           x.open("E").close_start().open("D", true).attribute("a").substitution(0, vt::String);
                           x.close_empty().end();
                         },
                         {Sub::raw(0x86, Bytes().units({3, 4}).data())}, "E[D{a=UInt16Type:3}/,D{a=UInt16Type:4}/]!"},
        SubstitutionCase{"child_array_comes_before_attribute_array",
                         [](BinXml& x) {
                           x.open("E").close_start().open("D", true).attribute("a").substitution(0, vt::String);
                           x.close_start().substitution(1, vt::String).end().end();
                         },
                         {Sub::raw(0x86, Bytes().units({3, 4}).data()), Sub::raw(0x84, {5, 6})},
                         "E[D{a=UInt16Type:3}[UInt8Type:5],D{a=UInt16Type:4}[UInt8Type:5],"
                         "D{a=UInt16Type:3}[UInt8Type:6],D{a=UInt16Type:4}[UInt8Type:6]]!"},
        SubstitutionCase{"empty_array_is_not_expanded", value_in_d(), {Sub::raw(0x86, {})},
                         "E[D[UInt16ArrayType[]]]!"},
        SubstitutionCase{"array_at_the_root_is_not_expanded", leaf(), {Sub::raw(0x86, Bytes().units({1, 2}).data())},
                         "E[UInt16ArrayType[1,2]]"},
        SubstitutionCase{"int8", value_in_d(), {Sub::raw(0x83, {0xFF})}, "E[D[Int8Type:-1]]!"},
        SubstitutionCase{"int16", value_in_d(), {Sub::raw(0x85, Bytes().u16(0xFFFE).data())}, "E[D[Int16Type:-2]]!"},
        SubstitutionCase{"int32", value_in_d(), {Sub::raw(0x87, Bytes().i32(-3).data())}, "E[D[Int32Type:-3]]!"},
        SubstitutionCase{"uint32", value_in_d(), {Sub::raw(0x88, Bytes().u32(3).data())}, "E[D[UInt32Type:3]]!"},
        SubstitutionCase{"int64", value_in_d(), {Sub::raw(0x89, Bytes().i64(-5).data())}, "E[D[Int64Type:-5]]!"},
        SubstitutionCase{"uint64", value_in_d(), {Sub::raw(0x8A, Bytes().u64(5).data())}, "E[D[UInt64Type:5]]!"},
        SubstitutionCase{"real32", value_in_d(), {Sub::raw(0x8B, Bytes().f32(0.5f).data())}, "E[D[Real32Type:0.5]]!"},
        SubstitutionCase{"real64", value_in_d(), {Sub::raw(0x8C, Bytes().f64(2.5).data())}, "E[D[Real64Type:2.5]]!"},
        SubstitutionCase{"bool", value_in_d(), {Sub::raw(0x8D, Bytes().u32(1).u32(0).data())},
                         "E[D[BoolType:true],D[BoolType:false]]!"},
        SubstitutionCase{"guid", value_in_d(), {Sub::raw(0x8F, std::vector<uint8_t>(16, 0x5A))},
                         "E[D[GuidType:5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a]]!"},
        SubstitutionCase{"filetime", value_in_d(), {Sub::raw(0x91, Bytes().u64(9).data())}, "E[D[FileTimeType:9]]!"},
        SubstitutionCase{"systime", value_in_d(), {Sub::raw(0x92, Bytes().units({2001, 2, 3, 4, 5, 6, 7, 8}).data())},
                         "E[D[SysTimeType:2001-2-4(3) 5:6:7.8]]!"},
        SubstitutionCase{"sid", value_in_d(), {Sub::raw(0x93, Sub::sid(1, 5, {18}).bytes)},
                         "E[D[SidType:010100000000000512000000]]!"},
        SubstitutionCase{"hex32", value_in_d(), {Sub::raw(0x94, Bytes().u32(255).data())}, "E[D[HexInt32Type:0xff]]!"},
        SubstitutionCase{"hex64", value_in_d(), {Sub::raw(0x95, Bytes().u64(256).data())},
                         "E[D[HexInt64Type:0x100]]!"},
        SubstitutionCase{"ansi", value_in_d(), {Sub::raw(0x82, {'x', 0, 0})}, "E[D[#u8\"x\"],D]!"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three copies of Data sit side by side with the same name, which sets `names_may_collide`. A
// one-item array makes a single copy, so the flag stays clear.
TEST(BuildRecordIr, ArrayFlags) {
  BuiltRecord three = build(named_data(), {Sub::string_array({"a", "b", "c"})});
  EXPECT_TRUE(three.tree.names_may_collide);
  EXPECT_FALSE(three.tree.count_nodes);
  BuiltRecord one = build(named_data(), {Sub::string_array({"a"})});
  EXPECT_EQ(one.dump(), "EventData[Data{Name=#\"P\"}[#\"a\"]]!");
  EXPECT_FALSE(one.tree.names_may_collide);
  EXPECT_FALSE(one.tree.count_nodes);
  // The copies of an element with element children share them: counted while rendering.
  BuiltRecord shared = build(
      [](BinXml& x) {
        // F is an element child of D, so every copy of D refers to the same F. This is why
        // `count_nodes` is set.
        x.open("E").close_start().open("D").close_start().substitution(0, vt::String).open("F").close_empty();
        x.end().end();
      },
      {Sub::raw(0x86, Bytes().units({1, 2}).data())});
  EXPECT_EQ(shared.dump(), "E[D[UInt16Type:1,F/]!,D[UInt16Type:2,F/]!]!");
  EXPECT_TRUE(shared.tree.count_nodes);
}

// Using index 0 twice places the same value twice, which sets `count_nodes`. A substitution
// directly inside EventData sets `names_may_collide` even without an array.
TEST(BuildRecordIr, StatsFlagsReachTheTree) {
  BuiltRecord repeated =
      build([](BinXml& x) { x.open("E").close_start().substitution(0, vt::String).substitution(0, vt::String).end(); },
            {Sub::u8(1)});
  EXPECT_EQ(repeated.dump(), "E[UInt8Type:1,UInt8Type:1]");
  EXPECT_TRUE(repeated.tree.count_nodes);
  BuiltRecord colliding =
      build([](BinXml& x) { x.open("EventData").close_start().substitution(0, vt::String).end(); }, {Sub::u8(1)});
  EXPECT_TRUE(colliding.tree.names_may_collide);
}

TEST(BuildRecordIr, NodeBudget) {
  // 2 elements with 1 child item each: 4 nodes.
  BodyWriter body = [](BinXml& x) {
    x.open("E").close_start().open("D").close_start().substitution(0, vt::String).end().end();
  };
  // The second field of RecordBudget is the node allowance. Exactly 4 nodes fits and leaves 0.
  BuiltRecord exact = build(body, {Sub::u8(1)}, RecordBudget{kRecordOutputLimit, 4});
  EXPECT_EQ(exact.dump(), "E[D[UInt8Type:1]]!");
  EXPECT_EQ(exact.budget.nodes_left, 0u);
  BuiltRecord short_by_one = build(body, {Sub::u8(1)}, RecordBudget{kRecordOutputLimit, 3});
  // The error text names the fixed 2^18 limit even though the allowance given here was 3.
  EXPECT_EQ(short_by_one.dump(), "error: RecordModel: record renders more than 2^18 nodes");
  EXPECT_EQ(short_by_one.tree.elements.length, 0u);  // nothing was built
  // Three copies of D (1 + 1 child item each) cost 6 more nodes.
  const std::vector<Sub> array = {Sub::raw(0x86, Bytes().units({1, 2, 3}).data())};
  // A three-item array needs 4 + 6 = 10 nodes, so 10 fits exactly and 9 fails.
  EXPECT_EQ(build(body, array, RecordBudget{kRecordOutputLimit, 10}).budget.nodes_left, 0u);
  EXPECT_EQ(build(body, array, RecordBudget{kRecordOutputLimit, 9}).dump(),
            "error: RecordModel: record renders more than 2^18 nodes");
}

TEST(BuildRecordIr, FragmentValuesInAttributesFail) {
  // Both definitions live in t's builder, and each record below shares that builder so it can
  // reference them.
  TemplateChunk t;
  const uint32_t inner = t.add_template([](BinXml& x) { x.open("Inner").close_empty(); });
  const uint32_t outer =
      t.add_template([](BinXml& x) { x.open("E", true).attribute("a").substitution(0, vt::BinXml).close_empty(); });
  // A stand-alone fragment holding element F, used as a BinXml value in the attribute.
  BinXml fragment(t.builder);
  fragment.fragment_header().open("F").close_empty().eof();
  const std::vector<uint8_t> nested_instance = Bytes().u8(0x0C).raw(template_instance_body(inner, {})).data();
  // A fragment and an instance of inner both carry elements, and both are refused inside an
  // attribute value with the same error.
  for (const std::vector<uint8_t>& value : {fragment.bytes(), nested_instance}) {
    TemplateChunk record;
    record.builder = t.builder;
    record.set_record([&](BinXml& x) { x.fragment_header().template_instance(outer, {Sub::binxml(value)}).eof(); });
    EXPECT_EQ(record.build().dump(), "error: RecordModel: element node inside attribute value");
  }
}

TEST(BuildRecordIr, NestedInstanceElementsAreCharged) {
  TemplateChunk t;
  const uint32_t inner = t.add_template([](BinXml& x) { x.open("Inner").close_empty(); });
  const uint32_t outer = t.add_template([](BinXml& x) { x.open("E").close_start().substitution(0, vt::BinXml).end(); });
  t.set_record([&](BinXml& x) {
    // The value bytes hold an instance of inner, which replaces the placeholder in E.
    const std::vector<uint8_t> nested = Bytes().u8(0x0C).raw(template_instance_body(inner, {})).data();
    x.fragment_header().template_instance(outer, {Sub::binxml(nested)}).eof();
  });
  BuiltRecord built = t.build();
  EXPECT_EQ(built.dump(), "E[Inner/]!");
  // E (1 + 1 item) and Inner (1), plus the one element id put in place of the placeholder.
  EXPECT_EQ(built.budget.nodes_left, kRecordNodeBudget - 4);
}

// Hand-made instances for the guards that expansion never lets through.
struct HandMade {
  // The arena backs every list built here. `budget` persists across calls to `build` on the same
  // object.
  BumpArena arena;
  IrTreeMaker maker;
  IrTreeBody tree;
  RecordBudget budget;

  // The element list must be bound to the arena before anything is pushed into it.
  HandMade() { tree.elements = ArenaList<IrElement>(arena); }
  ExpandedInstance instance(uint64_t root, std::vector<SubstitutionSlot> values = {}) {
    ExpandedInstance e;
    // `maker.definition(root)` turns the elements made so far into a definition rooted at `root`.
    // `.value()` means the stats are expected to compute without error.
    e.definition = std::make_shared<const TemplateDefinition>(maker.definition(root));
    e.stats = compute_template_stats(*e.definition).value();
    e.values.assign(values.begin(), values.end());
    return e;
  }
  std::string build(const ExpandedInstance& instance, const NestedInstanceTable& nested = {}) {
    // Built outside any chunk: only the arena and the budget are used.
    RecordContext context{nullptr, 0, AnsiCodePage::Windows1252, &arena, nullptr, budget};
    Result<uint64_t> root = build_record_ir(context, instance, nested, tree);
    // The remaining budget is written back, so successive builds on one HandMade keep charging a
    // single budget.
    budget = context.budget;
    if (!root.ok()) return "error: " + describe(root.error());
    return dump_element(tree, root.value());
  }
};

// A slot holding a value of the given type with no content.
SubstitutionSlot value_slot(BinXmlValueType type) { return SubstitutionSlot::of_value(BinXmlValue::of_type(type)); }
// A slot that names entry `index` of the NestedInstanceTable passed to `build`.
SubstitutionSlot nested_slot(uint64_t index) {
  SubstitutionSlot slot;
  slot.kind = SubstitutionSlot::Kind::NestedInstance;
  slot.nested_index = index;
  return slot;
}

TEST(BuildRecordIr, InvalidTemplateElementIds) {
  HandMade m;
  const uint64_t root = m.maker.element("E");
  // Id 5 names no element the maker made. Afterwards, E is given a child item pointing at 9, which
  // also names none.
  EXPECT_EQ(m.build(m.instance(5)), "error: RecordModel: invalid template element id");
  m.maker.item(root, IrItem::element(9));
  EXPECT_EQ(m.build(m.instance(root)), "error: RecordModel: invalid template element id");
}

TEST(BuildRecordIr, UnsupportedValuesAreRefused) {
  const std::string refused = "error: RecordModel: ";
  // The first row is a working control. BinXml and EvtHandle values, EvtXml values, and a nested
  // slot with an empty table are each refused with their own message.
  const std::pair<SubstitutionSlot, std::string> cases[] = {
      {SubstitutionSlot::of_value(u_value(BinXmlValueType::UInt8Type, 7)), "E[UInt8Type:7]"},  // control
      {value_slot(BinXmlValueType::BinXmlType), refused + "unsupported BinXML value in template substitution"},
      {value_slot(BinXmlValueType::EvtXmlType), refused + "Unimplemented - EvtXml"},
      {value_slot(BinXmlValueType::EvtHandle), refused + "unsupported BinXML value in tree"},
      {nested_slot(0), refused + "unsupported BinXML value in template substitution"},
  };
  for (const auto& [slot, expected] : cases) {
    HandMade m;
    const uint64_t root = m.maker.element("E");
    m.maker.item(root, IrItem::of_placeholder(0, false));
    EXPECT_EQ(m.build(m.instance(root, {slot})), expected);
  }
}

// A nested reference can only point back in a table built by expansion; one that points at
// itself or forward is left unresolved instead of being followed.
TEST(BuildRecordIr, SelfReferencingNestedTableEndsInAnError) {
  HandMade m;
  const uint64_t root = m.maker.element("E");
  m.maker.item(root, IrItem::of_placeholder(0, false));
  NestedInstanceTable table;
  // Entry 0 refers to itself, and entry 1 also refers to itself.
  table.push_back(m.instance(root, {nested_slot(0)}));
  table.push_back(m.instance(root, {nested_slot(1)}));
  // The top instance points at entry 0, which points back to itself, so the build stops with an
  // error instead of looping. The second build does the same through entry 1.
  EXPECT_EQ(m.build(m.instance(root, {nested_slot(0)}), table),
            "error: RecordModel: unsupported BinXML value in template substitution");
  EXPECT_EQ(m.build(m.instance(root, {nested_slot(1)}), table),
            "error: RecordModel: unsupported BinXML value in template substitution");
  NestedInstanceTable good;
  good.push_back(m.instance(root, {SubstitutionSlot::of_value(BinXmlValue::null())}));
  // With a table whose entry holds a plain null value, the reference resolves and the nested E
  // appears inside the outer E.
  EXPECT_EQ(m.build(m.instance(root, {nested_slot(0)}), good), "E[E[NullType]]!");
}

TEST(SubstituteValue, ElementIdsAreChargedOneNodeEach) {
  BumpArena arena;
  SubstitutionSlot ids;
  ids.kind = SubstitutionSlot::Kind::ElementIds;
  ids.element_ids = ArenaList<uint64_t>(arena);
  ids.element_ids.push(4);
  ids.element_ids.push(2);
  ArenaList<IrItem> target(arena);
  RecordBudget budget{kRecordOutputLimit, 2};
  // Each of the two element ids becomes one item and costs one node, so a budget of 2 is used up
  // exactly.
  ASSERT_TRUE(substitute_value(IrItem::of_placeholder(0, false), &ids, 1, budget, target).ok());
  ASSERT_EQ(target.length, 2u);
  EXPECT_EQ(target[0].element_id, 4u);
  EXPECT_EQ(target[1].element_id, 2u);
  EXPECT_EQ(budget.nodes_left, 0u);
  // With nothing left in the budget, the second call fails and adds nothing: `target` still holds
  // 2 items.
  Status over = substitute_value(IrItem::of_placeholder(0, true), &ids, 1, budget, target);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(describe(over.error()), "RecordModel: record renders more than 2^18 nodes");
  EXPECT_EQ(target.length, 2u);
}

TEST(BuildIrChildren, Guards) {
  HandMade m;
  // The tree is still empty, so id 0 names no element.
  Result<std::optional<ArenaList<uint64_t>>> missing = build_ir_children(m.tree, m.arena, 0, m.budget);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(describe(missing.error()), "RecordModel: invalid element id");

  // No array: nothing to expand.
  IrElement plain;
  plain.children = ArenaList<IrItem>(m.arena);
  // A single null item with no array in it, so there is nothing to expand and the result is an
  // empty optional.
  plain.children.push(IrItem::of_value(BinXmlValue::null()));
  m.tree.elements.push(plain);
  Result<std::optional<ArenaList<uint64_t>>> none = build_ir_children(m.tree, m.arena, 0, m.budget);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // A count whose copies cannot be counted fails before anything is copied.
  BinXmlValue huge = BinXmlValue::of_type(BinXmlValueType::UInt8ArrayType);
  huge.array.ptr = "x";
  // With a count of 2^63, the number of copies cannot be counted within the budget.
  huge.array.count = uint64_t{1} << 63;
  IrElement big;
  big.children = ArenaList<IrItem>(m.arena);
  big.children.push(IrItem::of_value(huge));
  m.tree.elements.push(big);
  Result<std::optional<ArenaList<uint64_t>>> overflow = build_ir_children(m.tree, m.arena, 1, m.budget);
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(describe(overflow.error()), "RecordModel: record renders more than 2^18 nodes");
  // The failure happens before any copy is added: the element list still holds only `plain` and
  // `big`.
  EXPECT_EQ(m.tree.elements.length, 2u);
}

// The three refusals of an instance met in a token stream, checked on the parser state.
TEST(HandleTemplateInstance, Refusals) {
  TemplateChunk t;
  const uint32_t definition = t.add_template([](BinXml& x) { x.open("E").close_empty(); });
  t.set_record([](BinXml& x) { x.eof(); });
  IrTreeBody tree;
  tree.elements = ArenaList<IrElement>(t.chunk->arena());
  // `outside_chunk` differs from the chunk's context only in having no chunk, and this is the only
  // thing the third refusal depends on.
  RecordContext context = t.chunk->record_context();
  RecordContext outside_chunk = context;
  outside_chunk.chunk = nullptr;
  // Each parser gets fresh root lists but shares `context` and `tree`, so a refusal that pushed
  // anything would show up in `tree`.
  auto parser = [&] {
    FragmentParser p;
    p.context = &context;
    p.tree = &tree;
    p.open_elements = ArenaList<uint64_t>(t.chunk->arena());
    p.more_roots = ArenaList<uint64_t>(t.chunk->arena());
    return p;
  };
  auto instance = [&] {
    TemplateInstance i;
    i.definition_offset = definition;
    return i;
  };
  FragmentParser in_template = parser();
  // Marks the parser as being inside a template definition.
  in_template.in_template_definition = true;
  FragmentParser pending = parser();
  // A pending element means a start tag is still open, which the refusal text calls being inside
  // an attribute value.
  pending.pending = PendingElement{};
  FragmentParser no_chunk = parser();
  no_chunk.context = &outside_chunk;
  // The control builds into a tree of its own, so that the refusals' tree stays empty.
  IrTreeBody control_tree;
  control_tree.elements = ArenaList<IrElement>(t.chunk->arena());
  FragmentParser control = parser();
  control.tree = &control_tree;
  const std::pair<FragmentParser*, std::string> cases[] = {
      {&control, ""},
      {&in_template, "RecordModel: template instance inside template definition"},
      {&pending, "RecordModel: template instance inside attribute value"},
      {&no_chunk, "RecordModel: template instance requires an EVTX chunk context"},
  };
  for (const auto& [p, refusal] : cases) {
    Status status = handle_template_instance(*p, instance());
    // The control row expects an empty string, meaning success.
    EXPECT_EQ(status.ok() ? std::string() : describe(status.error()), refusal);
  }
  EXPECT_GT(control_tree.elements.length, 0u);
  // All three refusals left the shared tree empty.
  EXPECT_EQ(tree.elements.length, 0u);

  FragmentParser top = parser();
  // Two instances at the top level: the first becomes the root (element 0), the second is added to
  // `more_roots` as element 1.
  ASSERT_TRUE(handle_template_instance(top, instance()).ok());
  ASSERT_TRUE(handle_template_instance(top, instance()).ok());
  ASSERT_TRUE(top.root.has_value());
  EXPECT_EQ(*top.root, 0u);
  ASSERT_EQ(top.more_roots.length, 1u);
  EXPECT_EQ(top.more_roots[0], 1u);
}

// Instances inside a record's token stream, through the token loop.
TEST(HandleTemplateInstance, InsideTokenStreams) {
  TemplateChunk t;
  const uint32_t inner =
      t.add_template([](BinXml& x) { x.open("Inner").close_start().substitution(0, vt::UInt16).end(); });
  const uint32_t outer =
      t.add_template([](BinXml& x) { x.open("Outer").close_start().substitution(0, vt::BinXml).end(); });
  const std::vector<uint8_t> single = Bytes().u8(0x0C).raw(template_instance_body(inner, {Sub::u16(7)})).data();
  t.set_record([&](BinXml& x) {
    x.fragment_header().open("Root").close_start();
    // The BinXml value holds a single instance of inner, which is parsed and nested inside Outer.
    // The second instance becomes Root's next child.
    x.template_instance(outer, {Sub::binxml(single)});  // a single instance, yet parsed as a fragment
    x.template_instance(inner, {Sub::u16(8)});
    x.end().eof();
  });
  Parse parse = parse_at(*t.chunk, t.offset, t.length);
  EXPECT_EQ(parse.dump(), "Root[Outer[Inner[UInt16Type:7]]!,Inner[UInt16Type:8]]!");

  TemplateChunk in_start;
  const uint32_t e = in_start.add_template([](BinXml& x) { x.open("E").close_empty(); });
  in_start.set_record([&](BinXml& x) {
    // An instance written after the attribute name, before the start tag closes, is refused.
    x.fragment_header().open("Root", true).attribute("a").template_instance(e, {}).close_empty().eof();
  });
  EXPECT_EQ(parse_at(*in_start.chunk, in_start.offset, in_start.length).dump(),
            "error: RecordModel: template instance inside attribute value");
}

// The whole road of a record: walk, expansion, tree and JSON text.
TEST(TemplateRecords, RenderThroughTheRecordWalk) {
  ChunkBuilder builder;
  // The third argument marks the bytes as a template body rather than a record.
  BinXml body(builder, 0, /*template_body=*/true);
  body.fragment_header().open("Event").close_start().open("System").close_start();
  body.open("EventID").close_start().substitution(0, vt::UInt16).end().end();
  body.open("EventData").close_start();
  body.open("Data", true).attribute("Name").value_string("User").close_start().substitution(1, vt::String).end();
  body.end().end().eof();
  const uint32_t definition = builder.add_template({}, body.bytes());
  // Two records share one definition and differ only in their values: ids 1 and 2 give EventID
  // 4624 and 4625.
  for (uint64_t id = 1; id <= 2; ++id) {
    BinXml record(builder, builder.next_binxml_offset());
    record.fragment_header()
        .template_instance(definition, {Sub::u16(uint16_t(4623 + id)), Sub::string(id == 1 ? "alice" : "bob")})
        .eof();
    builder.add_record(id, filetime_of(2024, 1, 2), record.bytes());
  }
  PreparedTestChunk chunk(builder.build());
  const std::vector<std::string> records = chunk.walk_rendered();
  ASSERT_EQ(records.size(), 2u);
  // In the JSON, Data's Name attribute becomes the key ("User") for its text. Each rendered record
  // is prefixed with its id.
  EXPECT_EQ(records[0], "#1 {\"Event\":{\"System\":{\"EventID\":4624},\"EventData\":{\"User\":\"alice\"}}}");
  EXPECT_EQ(records[1], "#2 {\"Event\":{\"System\":{\"EventID\":4625},\"EventData\":{\"User\":\"bob\"}}}");
}

}  // namespace
}  // namespace quillmoor::testing

// What the lookups read from a record's tree, in each mode, and the RenderingInfo element as
// it is added to the element table.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "reader/messages/rendering_info.h"
#include "tests/support/binxml_values.h"
#include "tests/support/ir_tree_maker.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

using T = BinXmlValueType;

// Event/System with the given children already added by `fill`; returns the System id.
struct SystemTree {
  // Members initialise in declaration order, so `m` is built before `event` and `system` are made
  // from it; moving `m` below them would use it before construction.
  IrTreeMaker m;
  uint64_t event = m.element("Event");
  uint64_t system = m.add(event, "System");
  // Adds one child of System holding a single item and returns its id, so a caller can hang
  // attributes on it, as the EventID test does with Qualifiers.
  uint64_t number(std::string_view name, const IrItem& item) {
    const uint64_t id = m.add(system, name);
    m.item(id, item);
    return id;
  }
};

// The same tree is read with the flag true and then false: each mode fills only its own fields and
// leaves the others zero or empty, while Provider Name, Qualifiers and Task are read in both.
TEST(ReadSystemFields, NumbersInBothModesAndWhatEachModeReads) {
  SystemTree t;
  IrTreeMaker& m = t.m;
  const uint64_t provider = m.add(t.system, "Provider");
  m.attribute(provider, "Name", {m.text("Some-Provider")});
  m.attribute(provider, "Guid", {m.value(m.store().guid({0x25, 0x96, 0x84, 0x54, 0x78, 0x54, 0x94, 0x49, 0xA5, 0xBA,
                                                        0x3E, 0x3B, 0x03, 0x28, 0xC3, 0x0D}))});
  const uint64_t event_id = t.number("EventID", m.value(u_value(T::UInt16Type, 4688)));
  // Qualifiers and Task arrive as text, " 16384 " with spaces around it and "0x3400" in hex, and
  // still read as numbers.
  m.attribute(event_id, "Qualifiers", {m.text(" 16384 ")});
  t.number("Version", m.value(u_value(T::UInt8Type, 2)));
  t.number("Level", m.value(u_value(T::UInt8Type, 4)));
  t.number("Task", m.text("0x3400"));
  t.number("Opcode", m.value(i_value(T::Int32Type, 1)));
  t.number("Keywords", m.value(u_value(T::HexInt64Type, 0x8020000000000000)));
  t.number("EventRecordID", m.value(u_value(T::UInt64Type, 227695)));
  // EventData and UserData sit under Event, not System; with the flag true they are listed in the
  // order they were added.
  const uint64_t data = m.add(t.event, "EventData");
  const uint64_t user = m.add(t.event, "UserData");

  const auto catalog = read_system_fields(m.tree(), true);
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->provider_name.view(), "Some-Provider");
  ASSERT_TRUE(std::holds_alternative<Guid>(catalog->provider_guid));
  EXPECT_EQ(std::get<Guid>(catalog->provider_guid), *parse_guid_text("54849625-5478-4994-a5ba-3e3b0328c30d"));
  EXPECT_EQ(catalog->event_id, 4688);
  EXPECT_EQ(catalog->qualifiers, 16384);
  EXPECT_EQ(catalog->version, 2);
  EXPECT_EQ(catalog->level, 4);
  EXPECT_EQ(catalog->task, 0x3400);
  EXPECT_EQ(catalog->opcode, 1);
  EXPECT_EQ(catalog->keywords, 0x8020000000000000u);
  EXPECT_EQ(catalog->event_record_id, 0u);  // archive mode only
  EXPECT_EQ(catalog->content_elements, (std::vector<uint64_t>{data, user}));

  const auto archive = read_system_fields(m.tree(), false);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->event_record_id, 227695u);
  EXPECT_EQ(archive->event_id, 0);  // catalog mode only
  EXPECT_EQ(archive->version, 0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(archive->provider_guid));
  EXPECT_TRUE(archive->content_elements.empty());
  EXPECT_EQ(archive->qualifiers, 16384);
  EXPECT_EQ(archive->task, 0x3400);
}

// Each value is checked against its field: 256 for Level, -1 for Opcode, 65536 for Task and the
// text "many" for Keywords all give 0, while 255 for Version still fits and is kept.
TEST(ReadSystemFields, ValuesThatDoNotFitOrAreNoNumbersAreZero) {
  SystemTree t;
  IrTreeMaker& m = t.m;
  t.number("Level", m.value(u_value(T::UInt16Type, 256)));
  t.number("Opcode", m.value(i_value(T::Int8Type, -1)));
  t.number("Task", m.value(u_value(T::UInt32Type, 65536)));
  t.number("Keywords", m.text("many"));
  t.number("Version", m.value(u_value(T::UInt8Type, 255)));
  const auto fields = read_system_fields(m.tree(), true);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->level, 0);
  EXPECT_EQ(fields->opcode, 0);
  EXPECT_EQ(fields->task, 0);
  EXPECT_EQ(fields->keywords, 0u);
  EXPECT_EQ(fields->version, 255);
}

// Within the first System a repeated child overwrites the earlier one, so Level ends as 3, not 2;
// the second System and its Level of 5 are never read.
TEST(ReadSystemFields, LaterChildrenOverwriteOnlyTheFirstSystemCounts) {
  SystemTree t;
  IrTreeMaker& m = t.m;
  t.number("Level", m.value(u_value(T::UInt8Type, 2)));
  t.number("Level", m.value(u_value(T::UInt8Type, 3)));
  const uint64_t second = m.add(t.event, "System");
  m.items(m.add(second, "Level"), {m.value(u_value(T::UInt8Type, 5))});
  EXPECT_EQ(read_system_fields(m.tree(), true)->level, 3);
}

// The Provider Name is read with the flag false, so these rules also hold in archive mode, where
// the name is still filled.
TEST(ReadSystemFields, AttributesTakeTheFirstOfTheirNameUnlessItIsAnUnfilledPlaceholder) {
  struct Case {
    const char* name;
    std::function<void(IrTreeMaker&, uint64_t)> attributes;
    std::string expected_name;
  };
  // If the first Name is an unfilled placeholder the name stays empty, and the later Name is not
  // consulted. A placeholder that only follows text in the same value is skipped, so "A" is kept.
  // UTF-16 and UTF-8 items are joined in order.
  const Case cases[] = {
      {"first of two", [](IrTreeMaker& m, uint64_t p) { m.attribute(p, "Name", {m.text("A")}).attribute(p, "Name", {m.text("B")}); }, "A"},
      {"placeholder, then another", [](IrTreeMaker& m, uint64_t p) { m.attribute(p, "Name", {IrItem::of_placeholder(0, false)}).attribute(p, "Name", {m.text("B")}); }, ""},
      {"placeholder alone", [](IrTreeMaker& m, uint64_t p) { m.attribute(p, "Name", {m.text("A"), IrItem::of_placeholder(0, false)}); }, "A"},
      {"UTF-16 text and several items", [](IrTreeMaker& m, uint64_t p) { m.attribute(p, "Name", {m.text16("Micro"), m.text("soft")}); }, "Microsoft"},
      {"none", [](IrTreeMaker&, uint64_t) {}, ""},
  };
  for (const Case& c : cases) {
    SystemTree t;
    c.attributes(t.m, t.m.add(t.system, "Provider"));
    EXPECT_EQ(read_system_fields(t.m.tree(), false)->provider_name.view(), c.expected_name) << c.name;
  }
}

// A Guid attribute with no items leaves the variant empty, and text items are joined into
// PlainText ("{" + "abc}" gives "{abc}") without being parsed as a GUID.
TEST(ReadSystemFields, GuidAttributeForms) {
  {
    SystemTree t;
    t.m.attribute(t.m.add(t.system, "Provider"), "Guid", {});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(read_system_fields(t.m.tree(), true)->provider_guid));
  }
  {
    SystemTree t;
    t.m.attribute(t.m.add(t.system, "Provider"), "Guid", {t.m.text("{"), t.m.text16("abc}")});
    const auto fields = read_system_fields(t.m.tree(), true);
    ASSERT_TRUE(std::holds_alternative<PlainText>(fields->provider_guid));
    EXPECT_EQ(std::get<PlainText>(fields->provider_guid).view(), "{abc}");
  }
}

// A root other than Event, or a RenderingInfo child under Event, makes both modes return nothing.
// Without System only the flag-true mode still answers, with its content elements and zeroed
// fields.
TEST(ReadSystemFields, RecordsThatAreLeftAlone) {
  {
    IrTreeMaker m;
    m.add(m.element("Other"), "System");
    EXPECT_FALSE(read_system_fields(m.tree(), true));
    EXPECT_FALSE(read_system_fields(m.tree(), false));
  }
  {
    SystemTree t;
    t.m.add(t.event, "RenderingInfo");
    EXPECT_FALSE(read_system_fields(t.m.tree(), true));
    EXPECT_FALSE(read_system_fields(t.m.tree(), false));
  }
  {
    IrTreeMaker m;
    const uint64_t event = m.element("Event");
    const uint64_t data = m.add(event, "EventData");
    EXPECT_FALSE(read_system_fields(m.tree(), false));  // the archive needs System
    const auto fields = read_system_fields(m.tree(), true);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->content_elements, std::vector<uint64_t>{data});
    EXPECT_EQ(fields->level, 0);
  }
}

// Element ids are indices into the table. Event is 0, then the children are appended in order
// (Message 1, Task 2, Keyword 3 and 4, Keywords 5), and RenderingInfo comes last at 6.
TEST(BuildRenderingInfo, ChildrenFirstInTheirOrderRenderingInfoLast) {
  IrTreeMaker m;
  m.element("Event");
  RenderingInfoValues values;
  values.message = "M";
  values.task = "T";
  values.keywords = {"K1", "K2"};
  // The new elements are appended to the body's table in place, and the id of RenderingInfo is
  // returned.
  const uint64_t info = build_rendering_info_element(values, m.body().elements, m.arena());
  std::string names;
  for (const IrElement& e : m.body().elements) names += std::string(e.name_view()) + " ";
  EXPECT_EQ(names, "Event Message Task Keyword Keyword Keywords RenderingInfo ");
  EXPECT_EQ(info, 6u);
  const IrElement& element = m.tree().element(info);
  EXPECT_TRUE(element.has_element_child);
  ASSERT_EQ(element.children.length, 3u);
  // RenderingInfo's three children are Message, Task and Keywords, so the third child points at
  // Keywords (id 5), which holds the two Keyword elements.
  EXPECT_EQ(element.children[2].element_id, 5u);
  EXPECT_EQ(m.tree().element(5).children.length, 2u);
  EXPECT_EQ(m.tree().element(2).children[0].text.utf8_view(), "T");
}

}  // namespace
}  // namespace quillmoor::testing

/*
 * Tests for three IR helpers: turning a BinXML value into an IR value item, copying an IR tree's
 * lists into an arena with new_ir_builder, and giving element lists back to their arena with
 * drop_ir_element and drop_ir_element_table. The copy test parses a template body, copies the
 * tree, then grows the copy to show the source is unchanged. The drop tests read the bump arena's
 * bytes in use to see which lists were given back.
 */
#include "reader/decoding/ir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/evtx_builder.h"
#include "tests/support/fragment_parse.h"
#include "tests/support/tree_dump.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

bool same_payload(const BinXmlValue& a, const BinXmlValue& b) {
  // The string slice is the widest payload; comparing it covers every variant's bytes.
  return std::memcmp(&a.str, &b.str, sizeof a.str) == 0;
}

// Every type gets the same non-zero string slice; the item keeps those bytes except for the listed
// types, whose payload comes out equal to a default BinXmlValue.
TEST(ValueToIrItem, CopiesPayloadsExceptForTypesWithoutOne) {
  static const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const BinXmlValue empty;
  for (int i = 0; i < kValueTypeCount; ++i) {
    const auto type = static_cast<BinXmlValueType>(i);
    BinXmlValue value = BinXmlValue::of_type(type);
    value.str = Utf16LeSlice{bytes, 0x1111, 0x2222};
    IrItem item = value_to_ir_item(value);
    ASSERT_EQ(item.kind, IrItemKind::Value);
    EXPECT_EQ(item.value.type, type);
    const bool no_payload = type == BinXmlValueType::NullType || type == BinXmlValueType::EvtHandle ||
                            type == BinXmlValueType::EvtXmlType || type == BinXmlValueType::BinaryArrayType ||
                            type == BinXmlValueType::SizeTArrayType || type == BinXmlValueType::EvtHandleArray ||
                            type == BinXmlValueType::BinXmlArrayType || type == BinXmlValueType::EvtXmlArrayType;
    EXPECT_TRUE(same_payload(item.value, no_payload ? empty : value)) << value_type_name(type);
  }
}

// Even with a two-entry size array set, the item keeps only the type code, with a null pointer and
// a zero count.
TEST(ValueToIrItem, SizeTArrayCopiesOnlyItsCode) {
  static const uint64_t sizes[2] = {4, 8};
  BinXmlValue value = BinXmlValue::of_type(BinXmlValueType::SizeTArrayType);
  value.array = {sizes, 2};
  IrItem item = value_to_ir_item(value);
  EXPECT_EQ(item.value.type, BinXmlValueType::SizeTArrayType);
  EXPECT_EQ(item.value.array.ptr, nullptr);
  EXPECT_EQ(item.value.array.count, 0u);
}

TEST(NewIrBuilder, CopiesEveryListAndKeepsTheSourceApart) {
  auto f = fragment_chunk(
      [](BinXml& x) {
        x.open("Event", true, 0xFFFF).attribute("xmlns").value_string("ns").close_start();
        x.open("Data", true, 3).attribute("Name").substitution(0, vt::String).close_start();
        x.substitution(1, vt::UInt32, true).end();
        x.open("Empty").close_empty().end().eof();
      },
      /*template_body=*/true);
  Parse source = f.parse(true);
  ASSERT_TRUE(source.ok());
  // Set by hand so the copy can be checked to carry the flags over.
  source.tree.count_nodes = true;
  source.tree.has_fragments = true;
  source.tree.names_may_collide = true;
  const std::string before = dump_element(source.tree, 0);
  ASSERT_EQ(before, "Event{xmlns=#\"ns\"}[Data@3{Name=%0}[%1?],Empty/]!");

  IrTreeBody copy = new_ir_builder(source.tree, f.chunk->arena());
  EXPECT_EQ(dump_element(copy, 0), before);
  EXPECT_TRUE(copy.count_nodes);
  EXPECT_TRUE(copy.has_fragments);
  EXPECT_TRUE(copy.names_may_collide);
  ASSERT_EQ(copy.elements.length, source.tree.elements.length);
  for (uint64_t i = 0; i < copy.elements.length; ++i) {
    const IrElement& a = source.tree.elements[i];
    const IrElement& b = copy.elements[i];
    // Name text is shared while child and attribute lists get new storage; empty lists are
    // skipped, as there is nothing to compare.
    EXPECT_EQ(a.name.data, b.name.data) << "names are shared";
    EXPECT_EQ(a.has_dependency, b.has_dependency);
    EXPECT_EQ(a.dependency, b.dependency);
    EXPECT_EQ(a.closed_empty, b.closed_empty);
    EXPECT_EQ(a.has_element_child, b.has_element_child);
    if (a.children.length > 0) {
      EXPECT_NE(a.children.ptr, b.children.ptr) << "child lists are new";
    }
    if (a.attributes.length > 0) {
      EXPECT_NE(a.attributes.ptr, b.attributes.ptr);
      EXPECT_NE(a.attributes[0].items.ptr, b.attributes[0].items.ptr);
    }
  }

  // Pushing onto the copy's lists would show in the source if any list were shared; the source
  // dump stays as before, while the copy shows the new character references at the ends.
  copy.elements[1].children.push(IrItem::of_char_ref(33));
  copy.elements[0].attributes[0].items.push(IrItem::of_char_ref(34));
  EXPECT_EQ(dump_element(source.tree, 0), before);
  EXPECT_EQ(dump_element(copy, 0), "Event{xmlns=#\"ns\",&#34;}[Data@3{Name=%0}[%1?,&#33;],Empty/]!");
}

TEST(NewIrBuilder, EmptyTree) {
  BumpArena arena(1024);
  IrTreeBody empty;
  IrTreeBody copy = new_ir_builder(empty, arena);
  EXPECT_EQ(copy.elements.length, 0u);
  copy.elements.push(IrElement{});
  EXPECT_EQ(copy.elements.length, 1u) << "the copy can grow in the given arena";
}

// Allocation order is the table, then for each element its attribute list, item list and child
// list. Dropping element 1 frees its three lists, which are the newest; dropping the table then
// frees element 0's lists and the table itself, reaching zero bytes.
TEST(DropIrElement, HandsListsBackNewestFirst) {
  BumpArena arena(4096);
  ASSERT_EQ(arena.bytes_in_use(), 0u);
  auto table = ArenaList<IrElement>::with_capacity(arena, 2);
  for (int e = 0; e < 2; ++e) {
    IrElement element;
    element.attributes = ArenaList<IrAttribute>::with_capacity(arena, 1);
    element.attributes.push(IrAttribute{{"a", 1}, ArenaList<IrItem>::with_capacity(arena, 2)});
    element.attributes[0].items.push(IrItem::of_char_ref(1));
    element.children = ArenaList<IrItem>::with_capacity(arena, 2);
    element.children.push(IrItem::of_char_ref(2));
    table.push(element);
  }
  const size_t full = arena.bytes_in_use();
  ASSERT_GT(full, 0u);

  drop_ir_element(table[1]);
  EXPECT_LT(arena.bytes_in_use(), full);
  EXPECT_EQ(table[1].children.length, 0u);
  EXPECT_EQ(table[1].attributes.length, 0u);
  drop_ir_element_table(table);
  EXPECT_EQ(arena.bytes_in_use(), 0u) << "every list was the most recent allocation when dropped";
  EXPECT_EQ(table.length, 0u);
}

// A list under a later allocation keeps its bytes until the arena is reset, but the element still
// gives up its claim, leaving capacity 0.
TEST(DropIrElement, ListsBelowOthersStayUntilTheReset) {
  BumpArena arena(4096);
  IrElement element;
  element.children = ArenaList<IrItem>::with_capacity(arena, 2);
  (void)arena.allocate(64);  // a later allocation sits on top
  const size_t in_use = arena.bytes_in_use();
  drop_ir_element(element);
  EXPECT_EQ(arena.bytes_in_use(), in_use);
  EXPECT_EQ(element.children.capacity, 0u);
}

}  // namespace
}  // namespace quillmoor::testing

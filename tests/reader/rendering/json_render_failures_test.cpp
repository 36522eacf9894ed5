// Where rendering an element stops: trees the renderer refuses, and its depth, node and output
// limits, with the text it had written when it stopped.
#include "reader/rendering/json_render.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "reader/limits.h"
#include "tests/support/binxml_values.h"
#include "tests/support/element_render.h"
#include "tests/support/ir_tree_maker.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

using T = BinXmlValueType;

TEST(RenderElementJson, Failures) {
  struct Case {
    const char* label;
    std::function<uint64_t(IrTreeMaker&)> build;
    std::string expected;  // the text, or "error: " and the failure
  };
  const Case cases[] = {
      {"control: a value in a leaf", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         m.item(e, m.value(i_value(T::Int32Type, 1)));
         return e;
       }, "1"},
      {"placeholder in a leaf", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         m.item(e, IrItem::of_placeholder(0, false));
         return e;
       }, "error: unresolved placeholder in tree"},
      {"placeholder in #text", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         m.add(e, "c");
         m.items(e, {m.value(i_value(T::Int32Type, 1)), IrItem::of_placeholder(3, true)});
         return e;
       }, "error: unresolved placeholder in tree"},
      {"element item in an attribute", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         uint64_t c = m.element("C");
         m.attribute(e, "a", {m.text("x"), IrItem::element(c)});
         return e;
       }, "error: unexpected element node in text context"},
      {"element item in a Name", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         uint64_t c = m.element("C");
         uint64_t d = m.add(e, "Data");
         m.attribute(d, "Name", {m.text("x"), IrItem::element(c)});
         return e;
       }, "error: unexpected element node in text context"},
      {"value without text", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         m.item(e, m.value(BinXmlValue::of_type(T::SizeTArrayType)));
         return e;
       }, "error: value formatting for SizeTArrayType"},
      {"an empty BinaryArrayType is still content", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         m.add(e, "c");
         m.items(e, {m.text(""), m.value(BinXmlValue::of_type(T::BinaryArrayType))});
         return e;
       }, "error: value formatting for BinaryArrayType"},
      {"unsupported value", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         m.item(e, m.value(BinXmlValue::of_type(T::EvtHandle)));
         return e;
       }, "error: unsupported BinXML value in renderer"},
      {"element id outside the table", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         m.child(e, 99);
         return e;
       }, "error: element item outside the element table"},
  };
  for (const Case& c : cases) {
    IrTreeMaker m;
    uint64_t id = c.build(m);
    EXPECT_EQ(render_text(m, id), c.expected) << c.label;
  }
}

// A chain of `levels` + 1 elements, levels 0 … levels; the deepest has `leaf` built on it.
uint64_t chain(IrTreeMaker& m, int levels, const std::function<void(uint64_t)>& leaf) {
  uint64_t root = m.element("L");
  uint64_t e = root;
  for (int i = 0; i < levels; ++i) e = m.add(e, "L");
  leaf(e);
  return root;
}

TEST(RenderElementJson, DepthLimit) {
  {
    // The element kMaxRenderDepth levels below the root has an element child: too deep.
    IrTreeMaker m;
    uint64_t root = chain(m, kMaxRenderDepth, [&](uint64_t e) { m.add(e, "X"); });
    EXPECT_EQ(render_text(m, root), "error: rendered elements nested too deeply");
  }
  {
    // The same element without an element child renders, as an object with its attribute.
    IrTreeMaker m;
    uint64_t root = chain(m, kMaxRenderDepth, [&](uint64_t e) { m.attribute(e, "a", {m.value(i_value(T::Int32Type, 1))}); });
    Rendered r = render(m, root);
    std::string expected;
    for (int i = 0; i < kMaxRenderDepth; ++i) expected += "{\"L\":";
    expected += R"({"#attributes":{"a":1}})";
    expected += std::string(kMaxRenderDepth, '}');
    EXPECT_EQ(r.text, expected);
    EXPECT_EQ(r.ctx.depth, 0);
  }
  {
    // One level less with an element child at the bottom is fine.
    IrTreeMaker m;
    uint64_t root = chain(m, kMaxRenderDepth - 1, [&](uint64_t e) { m.add(e, "X"); });
    EXPECT_EQ(render_text(m, root).substr(0, 5), "{\"L\":");
  }
}

TEST(RenderElementJson, NodeBudget) {
  // R has child C (1 attribute of 2 items, 1 child item): the member loop charges 1 + 1 + 1,
  // and C's attributes are deducted three times (two scans and the writer): 2 × 3.
  auto build = [](IrTreeMaker& m) {
    uint64_t r = m.element("R");
    uint64_t c = m.add(r, "C");
    m.attribute(c, "a", {m.text(""), m.value(u_value(T::UInt8Type, 1))});
    m.item(c, m.value(u_value(T::UInt8Type, 5)));
    return r;
  };
  // An attribute is bare only when it holds exactly one item, so "a" is a string here.
  const char* expected = R"({"C":{"#attributes":{"a":"1"},"#text":5}})";
  struct Case {
    uint64_t budget;
    bool count_nodes;
    std::string text;
    uint64_t left;
  };
  const Case cases[] = {
      {100, true, expected, 91},
      {3, true, expected, 0},  // the charge fits; item deductions stop at 0
      {2, true, "error: record renders more than 2^18 nodes", 2},
      {2, false, expected, 2},  // nothing is charged without node counting
  };
  for (const Case& c : cases) {
    IrTreeMaker m;
    uint64_t r = build(m);
    RenderOptions o;
    o.count_nodes = c.count_nodes;
    o.node_budget = c.budget;
    Rendered out = render(m, r, o);
    EXPECT_EQ(out.text, c.text) << c.budget;
    EXPECT_EQ(out.ctx.node_budget, c.left) << c.budget;
  }
}

TEST(RenderElementJson, OutputLimit) {
  auto build = [](IrTreeMaker& m) {
    uint64_t r = m.element("R");
    m.item(m.add(r, "a"), m.text("0123456789"));
    m.item(m.add(r, "b"), m.text("0123456789"));
    return r;
  };
  // Checks run before each member and before each text piece; a buffer already over the limit
  // is noticed at the next one.
  struct Case {
    uint64_t limit;
    std::string text;
    std::string partial;
  };
  const std::string whole = R"({"a":"0123456789","b":"0123456789"})";
  const Case cases[] = {
      {100, whole, whole},
      {23, whole, whole},
      {22, "error: record renders to more than 16 MiB", R"({"a":"0123456789","b":")"},
      {16, "error: record renders to more than 16 MiB", R"({"a":"0123456789")"},
      {0, "error: record renders to more than 16 MiB", "{"},
  };
  for (const Case& c : cases) {
    IrTreeMaker m;
    uint64_t r = build(m);
    RenderOptions o;
    o.output_limit = c.limit;
    Rendered out = render(m, r, o);
    EXPECT_EQ(out.text, c.text) << c.limit;
    EXPECT_EQ(out.ctx.output, c.partial) << c.limit;
  }
}

TEST(RenderElementJson, OutputLimitInsideDataArraysAndText) {
  {
    IrTreeMaker m;
    uint64_t e = m.element("EventData");
    m.item(m.add(e, "Data"), m.text("0123456789"));
    m.add(e, "Data");
    m.add(e, "Data");
    RenderOptions o;
    o.output_limit = 30;  // reached by the first value, noticed before the third
    Rendered out = render(m, e, o);
    EXPECT_EQ(out.text, "error: record renders to more than 16 MiB");
    EXPECT_EQ(out.ctx.output, R"({"Data":{"#text":["0123456789","")");
  }
  {
    IrTreeMaker m;
    uint64_t e = m.element("E");
    m.items(e, {m.text("0123456789"), m.text("x")});
    RenderOptions o;
    o.output_limit = 5;
    Rendered out = render(m, e, o);
    EXPECT_EQ(out.text, "error: record renders to more than 16 MiB");
    EXPECT_EQ(out.ctx.output, "\"0123456789");
  }
}

}  // namespace
}  // namespace quillmoor::testing

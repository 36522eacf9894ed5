/*
 * Tests the JSON rendering of element trees. Each case builds a tree with IrTreeMaker, renders one
 * element with render_text or render, and compares the result with the expected text. run_examples
 * also checks that every rendering that is not an "error:" text parses as JSON. The cases cover
 * how leaves collapse to bare values, #attributes and #text, mixed content, value formatting, the
 * EventData/UserData Data rules with their same-Name runs and suffixed keys, node-budget charges
 * for Name items, and the exported helpers that the renderer uses.
 */
#include "reader/rendering/json_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "json/document.h"
#include "reader/rendering/key_table.h"
#include "reader/limits.h"
#include "tests/support/binxml_values.h"
#include "tests/support/element_render.h"
#include "tests/support/ir_tree_maker.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

using T = BinXmlValueType;

// Shorthands for the two value types used most often in the expectations.
BinXmlValue u16(uint64_t v) { return u_value(T::UInt16Type, v); }
BinXmlValue i32(int64_t v) { return i_value(T::Int32Type, v); }

// A Data child of parent with a Name attribute holding `name` (UTF-8 text) and `items`.
uint64_t named_data(IrTreeMaker& m, uint64_t parent, std::string_view name, std::initializer_list<IrItem> items) {
  uint64_t d = m.add(parent, "Data");
  // The Name attribute holds exactly one UTF-8 text item, which is what the renderer compares when
  // it picks a key and detects runs; an empty `items` still creates the Data child, and that child
  // renders as "" under its Name (see "Ip").
  m.attribute(d, "Name", {m.text(name)});
  m.items(d, items);
  return d;
}

// One table row; `names_may_collide` is copied into RenderOptions, and the two "same Name" cases
// below show it deciding between a JSON array and duplicate keys.
struct Example {
  const char* label;
  // Builds the tree and returns the element to render.
  std::function<uint64_t(IrTreeMaker&)> build;
  std::string expected;
  bool names_may_collide = false;
};

// Each example gets a fresh IrTreeMaker, so element ids and stored values never leak from one case
// into the next.
void run_examples(const std::vector<Example>& examples) {
  for (const Example& ex : examples) {
    IrTreeMaker m;
    uint64_t id = ex.build(m);
    RenderOptions o;
    o.names_may_collide = ex.names_may_collide;
    std::string text = render_text(m, id, o);
    EXPECT_EQ(text, ex.expected) << ex.label;
    // Every successful rendering is one valid JSON value.
    if (text.rfind("error:", 0) != 0) {
      // Wrapping the text in brackets parses a bare scalar such as 4624 in the same way as an
      // object, as one array element; any trailing text after the value makes the parse fail.
      const std::string wrapped = "[" + text + "]";
      const json::ParseResult doc = json::Document::parse(wrapped);
      EXPECT_TRUE(doc.ok()) << ex.label << ": " << json::parse_failure_message(doc.error());
    }
  }
}

TEST(RenderElementJson, WorkedExamples) {
  run_examples({
      {"EventID", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventID");
         // An element with only one value and no attributes collapses to that bare value, with no
         // object around it.
         m.item(e, m.value(u16(4624)));
         return e;
       }, "4624"},
      {"EventID with Qualifiers", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventID");
         m.attribute(e, "Qualifiers", {m.value(u16(0))});
         m.item(e, m.value(u16(4624)));
         return e;
       }, R"({"#attributes":{"Qualifiers":0},"#text":4624})"},
      {"EventID with null Qualifiers", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventID");
         // A null Qualifiers counts as empty, so the attribute is dropped and the element
         // collapses to 4624, unlike the 0 in the case above.
         m.attribute(e, "Qualifiers", {m.value(BinXmlValue::null())});
         m.item(e, m.value(u16(4624)));
         return e;
       }, "4624"},
      {"Computer string value", [](IrTreeMaker& m) {
         uint64_t e = m.element("Computer");
         m.item(e, m.value(m.store().string("host1")));
         return e;
       }, R"("host1")"},
      {"Computer UTF-16 text", [](IrTreeMaker& m) {
         uint64_t e = m.element("Computer");
         // UTF-16 text renders exactly like the stored UTF-8 string value.
         m.item(e, m.text16("host1"));
         return e;
       }, R"("host1")"},
      {"Keywords", [](IrTreeMaker& m) {
         uint64_t e = m.element("Keywords");
         // A HexInt64 value is written as a quoted hex string, not as a JSON number.
         m.item(e, m.value(u_value(T::HexInt64Type, 0x20)));
         return e;
       }, R"("0x20")"},
      {"Correlation", [](IrTreeMaker& m) { return m.element("Correlation"); }, "null"},
      {"TimeCreated", [](IrTreeMaker& m) {
         uint64_t e = m.element("TimeCreated");
         // The seven fractional digits are the 100-ns ticks of the FILETIME, kept in full.
         m.attribute(e, "SystemTime", {m.value(filetime(132011796301234567ULL))});
         return e;
       }, R"({"#attributes":{"SystemTime":"2019-05-01T10:20:30.1234567Z"}})"},
      {"repeated child names", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         m.item(m.add(e, "a"), m.value(i32(1)));
         m.item(m.add(e, "b"), m.value(i32(2)));
         // The second "a" becomes "a_1"; members stay in child order, and keys are made unique
         // with a numeric suffix.
         m.item(m.add(e, "a"), m.value(i32(3)));
         return e;
       }, R"({"a":1,"b":2,"a_1":3})"},
      {"mixed content", [](IrTreeMaker& m) {
         uint64_t e = m.element("M");
         // The entity joins the text pieces into one #text, "a<bc". Text after the child X still
         // joins, and X, which has no content, becomes null.
         m.items(e, {m.text("a"), m.entity("lt"), m.text("b")});
         m.add(e, "X");
         m.item(e, m.text("c"));
         return e;
       }, R"({"#text":"a<bc","X":null})"},
      {"named Data", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         // Named Data under EventData become members keyed by their Name text; "Ip" has no items
         // and renders as "".
         named_data(m, e, "User", {m.text16("svc1")});
         named_data(m, e, "Ip", {});
         return e;
       }, R"({"User":"svc1","Ip":""})"},
      {"two unnamed Data", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         // Two unnamed Data become one "Data" object whose #text is an array of their values.
         m.item(m.add(e, "Data"), m.text("x"));
         m.item(m.add(e, "Data"), m.text("y"));
         return e;
       }, R"({"Data":{"#text":["x","y"]}})"},
      {"one unnamed Data", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         // A single unnamed Data keeps the object form, with a plain string instead of an array.
         m.item(m.add(e, "Data"), m.text("x"));
         return e;
       }, R"({"Data":{"#text":"x"}})"},
      {"same Name, names may collide", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         // Same input as the next case; only names_may_collide differs, and with it the adjacent
         // same-Name pair becomes one array.
         named_data(m, e, "P", {m.text("a")});
         named_data(m, e, "P", {m.text("b")});
         return e;
       }, R"({"P":["a","b"]})", true},
      {"same Name, names do not collide", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         named_data(m, e, "P", {m.text("a")});
         named_data(m, e, "P", {m.text("b")});
         return e;
       }, R"({"P":"a","P":"b"})"},
      {"Data named #text beside text", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         m.item(e, m.text("t"));
         // The Name "#text" meets the element's own #text member, so the Data key gets the "_1"
         // suffix.
         named_data(m, e, "#text", {m.text("x")});
         return e;
       }, R"({"#text":"t","#text_1":"x"})", true},
      {"Data with Name and Type", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         uint64_t d = named_data(m, e, "A", {m.value(i32(5))});
         // A second non-empty attribute takes the Data out of the named rule; it stays an ordinary
         // "Data" member with both attributes.
         m.attribute(d, "Type", {m.text("int")});
         return e;
       }, R"({"Data":{"#attributes":{"Name":"A","Type":"int"},"#text":5}})"},
  });
}

TEST(RenderElementJson, LeavesAndTextValues) {
  run_examples({
      {"only empty attributes", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         // An empty text and a null are both empty attributes; with no other content, the element
         // renders null.
         m.attribute(e, "a", {m.text("")});
         m.attribute(e, "b", {m.value(BinXmlValue::null())});
         return e;
       }, "null"},
      {"empty attributes and text", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         m.attribute(e, "a", {m.text("")});
         // The empty attribute is dropped, so the element collapses to its text "t".
         m.item(e, m.text("t"));
         return e;
       }, R"("t")"},
      {"empty attributes and element children", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         m.attribute(e, "a", {m.text("")});
         m.item(m.add(e, "c"), m.value(boolean(true)));
         return e;
       }, R"({"c":true})"},
      {"integer and empty text is a string", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         // As a leaf, an integer joined with any other piece, even empty text, is written as a
         // string.
         m.items(e, {m.value(i32(5)), m.text("")});
         return e;
       }, R"("5")"},
      {"#text keeps a single integer bare", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         m.attribute(e, "a", {m.text("v")});
         // Under #text, the empty text and the null are not counted, so the single -5 stays a bare
         // number.
         m.items(e, {m.text(""), m.value(i32(-5)), m.value(BinXmlValue::null())});
         return e;
       }, R"({"#attributes":{"a":"v"},"#text":-5})"},
      {"#text with two values is a string", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         m.attribute(e, "a", {m.text("v")});
         // Two values are concatenated as text, "12", so the result is a string.
         m.items(e, {m.value(i32(1)), m.value(i32(2))});
         return e;
       }, R"({"#attributes":{"a":"v"},"#text":"12"})"},
      {"mixed content ignores element children in #text", [](IrTreeMaker& m) {
         uint64_t e = m.element("M");
         m.item(e, m.text("a"));
         // Element children are split off into their own members (X, X_1), while the UTF-8 and
         // UTF-16 pieces around them join into "ab".
         m.item(m.add(e, "X"), m.value(i32(1)));
         m.item(e, m.text16("b"));
         m.item(m.add(e, "X"), m.value(i32(2)));
         return e;
       }, R"({"#text":"ab","X":1,"X_1":2})"},
      {"non-integer values are strings", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         m.item(m.add(e, "r"), m.value(real64(1.5)));
         // The GUID prints its first three groups from byte-reversed fields and the last two in
         // byte order. Booleans and the full UInt64 range stay bare; the real is quoted.
         m.item(m.add(e, "g"), m.value(m.store().guid({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})));
         m.item(m.add(e, "b"), m.value(boolean(false)));
         m.item(m.add(e, "u"), m.value(u_value(T::UInt64Type, UINT64_MAX)));
         return e;
       }, R"({"r":"1.5","g":"{03020100-0504-0706-0809-0a0b0c0d0e0f}","b":false,"u":18446744073709551615})"},
      {"entity and character references", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         // The five XML entities resolve, an unknown one stays as "&nbsp;", 0x1F is escaped, 0xE9
         // becomes UTF-8, and the lone surrogate 0xD800 becomes U+FFFD.
         m.items(e, {m.entity("lt"), m.entity("gt"), m.entity("amp"), m.entity("quot"), m.entity("apos"),
                     m.entity("nbsp"), IrItem::of_char_ref(0x41), IrItem::of_char_ref(0x1F),
                     IrItem::of_char_ref(0xE9), IrItem::of_char_ref(0xD800)});
         return e;
       }, "\"<>&\\\"'&nbsp;A\\u001f\xc3\xa9\xef\xbf\xbd\""},
      {"CDATA is text, processing instructions are nothing", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         // The CDATA text joins "c", with its quote escaped; the processing-instruction target and
         // data add nothing.
         m.items(e, {m.cdata("a\"b"), IrItem::pi_target("pi"), IrItem::pi_data(IrText::from_utf8("data")), m.text("c")});
         return e;
       }, R"("a\"bc")"},
      {"empty binary and empty array values are no content", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         // The empty binary and the empty string array are no content, so those members are null.
         // The empty value inside an unnamed Data under EventData still gives "" in #text.
         m.item(m.add(e, "b"), m.value(m.store().binary({})));
         m.item(m.add(e, "s"), m.value(BinXmlValue::of_type(T::StringArrayType)));
         uint64_t d = m.add(e, "EventData");
         m.item(m.add(d, "Data"), m.value(m.store().binary({})));
         return e;
       }, R"({"b":null,"s":null,"EventData":{"Data":{"#text":""}}})"},
      {"array values are one string", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         // Array values are joined with commas into one string.
         m.item(e, m.value(m.store().array_value(T::UInt16ArrayType, std::vector<uint16_t>{1, 2, 3})));
         return e;
       }, R"("1,2,3")"},
      {"single processing instruction is empty", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         // A lone processing instruction leaves the element empty, so it renders null.
         m.item(e, IrItem::pi_target("pi"));
         return e;
       }, "null"},
      {"attribute values: bare, text and escapes", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         // "x" has no items and is left out. "s" joins its text pieces and escapes the tab and
         // 0x1F; numbers and booleans stay bare.
         m.attribute(e, "n", {m.value(i_value(T::Int8Type, -128))});
         m.attribute(e, "s", {m.text("a\tb"), m.text16("\x1f")});
         m.attribute(e, "x", {});
         m.attribute(e, "t", {m.value(boolean(true))});
         return e;
       }, R"({"#attributes":{"n":-128,"s":"a\tb\u001F","t":true}})"},
  });
}

TEST(RenderElementJson, EmptyAsEmptyStringAndOmittedAttributes) {
  // One maker is reused, so each expectation below sees the tree and options as changed by the
  // lines before it.
  IrTreeMaker m;
  uint64_t e = m.element("E");
  m.attribute(e, "a", {m.text("v")});
  RenderOptions o;
  // Without its attribute the element has no content, so it renders null.
  o.omit_attributes = true;
  EXPECT_EQ(render_text(m, e, o), "null");
  // The same empty element now renders as an empty string.
  o.empty_as_empty_string = true;
  EXPECT_EQ(render_text(m, e, o), R"("")");
  // With a value, the leaf collapses to 3 under either option.
  m.item(e, m.value(i32(3)));
  EXPECT_EQ(render_text(m, e, o), "3");
  // Default options bring the attribute back and with it the object form.
  EXPECT_EQ(render_text(m, e), R"({"#attributes":{"a":"v"},"#text":3})");
}

TEST(RenderElementJson, DataRules) {
  run_examples({
      {"Data under another element is an ordinary member", [](IrTreeMaker& m) {
         uint64_t e = m.element("System");
         // Under System, Data has no special rule: Name stays an attribute, and the second Data
         // becomes "Data_1" with its text collapsed.
         named_data(m, e, "A", {m.text("1")});
         m.item(m.add(e, "Data"), m.text("2"));
         return e;
       }, R"({"Data":{"#attributes":{"Name":"A"},"#text":"1"},"Data_1":"2"})"},
      {"UserData applies the Data rules", [](IrTreeMaker& m) {
         // UserData gets the same named-Data treatment as EventData.
         uint64_t e = m.element("UserData");
         named_data(m, e, "K", {m.text("v")});
         return e;
       }, R"({"K":"v"})"},
      {"EventData nested in an element", [](IrTreeMaker& m) {
         uint64_t e = m.element("Event");
         // The rules follow the EventData element, even when it is nested below the rendered root.
         uint64_t d = m.add(e, "EventData");
         named_data(m, d, "K", {m.text("v")});
         return e;
       }, R"({"EventData":{"K":"v"}})"},
      {"named and unnamed mixed", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         named_data(m, e, "A", {m.text("1")});
         m.item(m.add(e, "Data"), m.text("x"));
         // When named Data are present, unnamed ones become single members (Data, Data_1), and the
         // empty one is dropped rather than kept in an array.
         m.add(e, "Data");
         m.item(m.add(e, "Data"), m.text("y"));
         return e;
       }, R"({"A":"1","Data":"x","Data_1":"y"})"},
      {"unnamed Data with element content", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         named_data(m, e, "A", {m.text("1")});
         uint64_t d = m.add(e, "Data");
         // An unnamed Data with an element child renders as an ordinary object.
         m.item(m.add(d, "Inner"), m.value(i32(4)));
         return e;
       }, R"({"A":"1","Data":{"Inner":4}})"},
      {"empty Name with other attribute", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         named_data(m, e, "A", {m.text("1")});
         uint64_t d = m.add(e, "Data");
         // An empty Name does not name the member and is itself dropped, leaving only Type in
         // #attributes.
         m.attribute(d, "Name", {m.text("")});
         m.attribute(d, "Type", {m.text("t")});
         return e;
       }, R"({"A":"1","Data":{"#attributes":{"Type":"t"}}})"},
      {"only the first Name attribute counts", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         uint64_t d = m.add(e, "Data");
         m.attribute(d, "Name", {m.text("")});
         // The second Name neither names the member nor appears as an attribute, so this renders
         // like one unnamed Data.
         m.attribute(d, "Name", {m.text("second")});
         m.item(d, m.text("v"));
         return e;
       }, R"({"Data":{"#text":"v"}})"},
      {"Name text is escaped in the key", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         // The Name text is escaped as a JSON key: the quote and the control byte 0x01.
         named_data(m, e, "a\"b\x01", {m.text("v")});
         return e;
       }, R"({"a\"b\u0001":"v"})"},
      {"Name from a value", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         uint64_t d = m.add(e, "Data");
         // A Name held as a value is formatted as text to make the key, here "7".
         m.attribute(d, "Name", {m.value(u_value(T::UInt32Type, 7))});
         m.item(d, m.text("v"));
         return e;
       }, R"({"7":"v"})"},
      {"runs, later repeats and unique keys", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         named_data(m, e, "P", {m.text("a")});
         named_data(m, e, "P", {m.text16("b")});
         named_data(m, e, "Q", {m.text("c")});
         named_data(m, e, "P", {m.text("d")});
         // Adjacent P's form an array; the later P, after Q, is not adjacent and gets "P_1"; the
         // unnamed Data keeps the key "Data".
         m.item(m.add(e, "Data"), m.text("u"));
         return e;
       }, R"({"P":["a","b"],"Q":"c","P_1":"d","Data":"u"})", true},
      {"a run skips text between its elements", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         named_data(m, e, "P", {m.text("a")});
         // Text between the two P's does not break the run. The #text member is written before the
         // named members, and the empty Data gives "".
         m.item(e, m.text("t"));
         named_data(m, e, "P", {});
         return e;
       }, R"({"#text":"t","P":["a",""]})", true},
      {"a run stops at a Data with another attribute", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         named_data(m, e, "P", {m.text("a")});
         uint64_t d = named_data(m, e, "P", {m.text("b")});
         // The Type attribute ends the run: the first P stands alone, and the second is an
         // ordinary Data object.
         m.attribute(d, "Type", {m.text("x")});
         return e;
       }, R"({"P":"a","Data":{"#attributes":{"Name":"P","Type":"x"},"#text":"b"}})", true},
      {"Name texts in different forms are no run", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         named_data(m, e, "P", {m.text("a")});
         uint64_t d = m.add(e, "Data");
         // The UTF-8 "P" and the UTF-16 "P" are not treated as equal, so there is no run and the
         // key becomes "P_1".
         m.attribute(d, "Name", {m.text16("P")});
         m.item(d, m.text("b"));
         return e;
       }, R"({"P":"a","P_1":"b"})", true},
      {"NaN names never form a run", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         for (const char* v : {"x", "y"}) {
           uint64_t d = m.add(e, "Data");
           // NaN never compares equal to itself, so each Name stays separate, giving NaN and
           // NaN_1.
           m.attribute(d, "Name", {m.value(real64(std::nan("")))});
           m.item(d, m.text(v));
         }
         return e;
       }, R"({"NaN":"x","NaN_1":"y"})", true},
      {"equal numeric names form a run", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         for (const char* v : {"x", "y"}) {
           uint64_t d = m.add(e, "Data");
           // Two equal reals form a run under the formatted key "0.0".
           m.attribute(d, "Name", {m.value(real64(0.0))});
           m.item(d, m.value(m.store().ansi(v)));
         }
         return e;
       }, R"({"0.0":["x","y"]})", true},
      {"Data key beside an attributes member", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         m.attribute(e, "Name", {m.text("n")});
         // The EventData's own attribute produces #attributes, so the Data key gets the "_1"
         // suffix.
         named_data(m, e, "#attributes", {m.text("x")});
         return e;
       }, R"({"#attributes":{"Name":"n"},"#attributes_1":"x"})", true},
      {"general member keys after named Data keys", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         named_data(m, e, "Other", {m.text("a")});
         // A general child named "Other" is checked against keys already written by named Data.
         m.item(m.add(e, "Other"), m.text("b"));
         return e;
       }, R"({"Other":"a","Other_1":"b"})", true},
      {"unnamed Data array keeps empty values", [](IrTreeMaker& m) {
         uint64_t e = m.element("EventData");
         m.item(m.add(e, "Data"), m.text("x"));
         m.add(e, "Other");
         // Without named Data, the unnamed Data gather into one #text array that keeps the empty
         // one as "", even with "Other" between them.
         m.add(e, "Data");
         return e;
       }, R"({"Data":{"#text":["x",""]},"Other":null})"},
      {"trigger names among members", [](IrTreeMaker& m) {
         uint64_t e = m.element("E");
         // A suffix already taken by a member is skipped: the third key would be x_1, which
         // exists, so it becomes x_2.
         m.add(e, "x_1");
         m.add(e, "x");
         m.add(e, "x");
         return e;
       }, R"({"x_1":null,"x":null,"x_2":null})"},
  });
}

TEST(RenderElementJson, NamedDataDeductsNameItems) {
  // EventData with one named Data: the member charge 1 + 1 + 1, then the Name's one item
  // once for the detection and once for the member.
  IrTreeMaker m;
  uint64_t e = m.element("EventData");
  named_data(m, e, "A", {m.text("v")});
  RenderOptions o;
  o.count_nodes = true;
  o.node_budget = 10;
  Rendered out = render(m, e, o);
  EXPECT_EQ(out.text, R"({"A":"v"})");
  // 10 − 3 (member charge) − 1 (detection) − 1 (member) = 5.
  EXPECT_EQ(out.ctx.node_budget, 5u);
}

TEST(RenderElementJson, HelpersUsedByTheCompiler) {
  IrTreeMaker m;
  // The Data elements are built as separate roots and linked under the parent afterwards by id.
  uint64_t d1 = m.element("Data");
  m.attribute(d1, "Name", {m.text("P")});
  uint64_t d2 = m.element("Data");
  m.attribute(d2, "Name", {m.text("P")});
  uint64_t d3 = m.element("Data");
  m.attribute(d3, "Name", {m.text("P")});
  m.attribute(d3, "Extra", {m.text("e")});
  uint64_t parent = m.element("EventData");
  // The parent's children are d1, a text item, d2 and d3, in that order; the maker calls chain.
  m.child(parent, d1).item(parent, m.text("between")).child(parent, d2).child(parent, d3);

  IrItems children = items_of(m.at(parent).children);
  IrItems name_items = items_of(m.at(d1).attributes[0].items);
  // From the text item onward, the count is 2: the text is skipped and d2 and d3 match. Over d3
  // alone it is 1, so the Extra attribute does not stop this count.
  EXPECT_EQ(count_same_name_data_run(m.tree(), name_items, children.subspan(1)), 2u);
  EXPECT_EQ(count_same_name_data_run(m.tree(), name_items, children.subspan(3)), 1u);
  // d3's Extra attribute is caught here; d1 has Name only, so the result is false.
  EXPECT_TRUE(has_other_nonempty_attributes(m.at(d3).attributes));
  EXPECT_FALSE(has_other_nonempty_attributes(m.at(d1).attributes));
  // A valid id returns a pointer into the same tree; an id outside the table or a null tree
  // returns nullptr.
  EXPECT_EQ(element_by_id(&m.tree(), d2), &m.at(d2));
  EXPECT_EQ(element_by_id(&m.tree(), 1000), nullptr);
  EXPECT_EQ(element_by_id(nullptr, 0), nullptr);

  JsonRenderContext ctx;
  // Gives the key writers the record-wide output limit that rendering normally applies.
  ctx.output_limit = kRecordOutputLimit;
  KeyTable table;
  // Starts at 99 to show that each call overwrites the index.
  uint32_t index = 99;
  ASSERT_TRUE(write_data_name_key(ctx, name_items, &table, index).ok());
  EXPECT_EQ(index, 0u);
  // With the table, the second "P" gets index 1 and is written as "P_1".
  ASSERT_TRUE(write_data_name_key(ctx, name_items, &table, index).ok());
  EXPECT_EQ(index, 1u);
  // Without a table, no suffix is tracked: the index is 0 and the key is plain "P".
  ASSERT_TRUE(write_data_name_key(ctx, name_items, nullptr, index).ok());
  EXPECT_EQ(index, 0u);
  write_member_key(ctx, "k", 3);
  EXPECT_EQ(ctx.output, R"("P":"P_1":"P":"k_3":)");

  ctx.output.clear();
  bool wrote = true;
  IrItem two[] = {m.value(i32(1)), m.value(i32(2))};
  // Two items are not a single scalar: `wrote` turns false and nothing is written, as the final
  // "1" shows.
  ASSERT_TRUE(render_bare_scalar(ctx, IrItems(two, 2), false, wrote).ok());
  EXPECT_FALSE(wrote);
  ASSERT_TRUE(render_bare_scalar(ctx, IrItems(two, 1), false, wrote).ok());
  EXPECT_TRUE(wrote);
  EXPECT_EQ(ctx.output, "1");
}

}  // namespace
}  // namespace quillmoor::testing

// The rules of the template compiler and of compiled rendering, one crafted template per rule:
// each record's text on the compiled road, whether that road took it, and that the tree road
// gives the same bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reader/limits.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/compiled_roads.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/template_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// Every record gets this same timestamp, and no expected text below includes it, so the compared
// JSON holds only what the templates and their values produce.
const uint64_t kTime = filetime_of(2020, 1, 2, 3, 4, 5);

// A template instance value, nested in another instance's substitution.
Sub nested(uint32_t definition, const std::vector<Sub>& values) {
  // The value is one 0x0C byte followed by the instance body built from the definition offset and
  // its values. The result is itself a BinXml Sub, so calling nested on it again wraps it one
  // level deeper.
  std::vector<uint8_t> bytes{0x0C};
  const std::vector<uint8_t> body = template_instance_body(definition, values);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return Sub::binxml(bytes);
}

// Records of one chunk, each one template instance.
class Records {
 public:
  // Keeps a reference, so the ChunkBuilder must outlive this object; check and the depth test both
  // keep the two side by side on the stack.
  explicit Records(ChunkBuilder& c) : c_(c) {}
  // Each record is a fragment header, one template instance that points at a definition already
  // added to the same chunk, and an end marker.
  void add(uint32_t definition, const std::vector<Sub>& values) {
    BinXml x(c_);
    x.fragment_header().template_instance(definition, values).eof();
    // Ids start at zero and are pre-incremented, so the nth record added gets id n, the same
    // number check prints as record i + 1.
    c_.add_record(++id_, kTime, x.bytes());
  }

 private:
  ChunkBuilder& c_;
  uint64_t id_ = 0;
};

// Builds the chunk once and reads its records in order until RecordsEnd, so the result has one
// entry per record the iterator yields.
std::vector<RoadTexts> render_chunk(const ChunkBuilder& c) {
  PreparedTestChunk chunk(c.build());
  std::vector<RoadTexts> out;
  for (;;) {
    NextRecord next = next_record(chunk.iterator());
    if (std::holds_alternative<RecordsEnd>(next)) break;
    // Each decodable record is rendered on both roads, giving the compiled text, the tree text and
    // whether the compiled road took it.
    if (auto* raw = std::get_if<RawRecord>(&next)) {
      out.push_back(render_both_roads(*raw));
    } else {
      // A record that does not come back as a RawRecord still gets an entry, with the same text on
      // both roads and the compiled flag false, so indexes keep lining up with the expectations.
      out.push_back(RoadTexts{0, "record not decoded", "record not decoded", false});
    }
  }
  return out;
}

// One outcome per record, in the order the records were added: whether the compiled road must take
// it, and the exact text it must produce.
struct Expected {
  bool compiled;
  std::string text;
};

// build gets the chunk, to add template definitions whose offsets it returns, and the Records, to
// add instances that use them; rule labels every failure message.
struct Case {
  const char* rule;
  std::function<void(ChunkBuilder&, Records&)> build;
  std::vector<Expected> expected;
};

// Each case starts from a fresh event_chunk, so template offsets and record ids never carry over
// from one case to the next.
void check(const Case& c) {
  ChunkBuilder chunk = event_chunk();
  Records records(chunk);
  c.build(chunk, records);
  const std::vector<RoadTexts> texts = render_chunk(chunk);
  // An assertion rather than an expectation, because the loop below indexes both vectors with the
  // same i.
  ASSERT_EQ(texts.size(), c.expected.size()) << c.rule;
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i].compiled, c.expected[i].text) << c.rule << ", record " << i + 1;
    EXPECT_EQ(texts[i].took_compiled_road, c.expected[i].compiled) << c.rule << ", record " << i + 1;
    // The tree text is compared only with the compiled text, so even for a declined record the
    // expected text is what both roads must give.
    EXPECT_EQ(texts[i].tree, texts[i].compiled) << c.rule << ", record " << i + 1 << ": the tree road differs";
  }
}

// Each case declares its templates inside its own lambda, and every record of a case is checked
// against its expectations in order.
TEST(CompiledRules, ValuesOptionalMembersAndObjects) {
  const Case cases[] = {
      {"leaf values: bare numbers, quoted text, null and missing values",
       [](ChunkBuilder& c, Records& r) {
         // EventID holds substitution 0 and Level substitution 1; the template's value types do
         // not limit the values, as the later records show.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("System").close_start()
               .open("EventID").close_start().substitution(0, vt::UInt16).end()
               .open("Level").close_start().substitution(1, vt::UInt8).end()
               .end().end();
         });
         r.add(t, {Sub::u16(4624), Sub::u8(4)});
         r.add(t, {Sub::u16(4624), Sub::null()});
         // With one value given, index 1 is missing and Level renders null, just as the explicit
         // null in the record above.
         r.add(t, {Sub::u16(4624)});
         r.add(t, {Sub::string("a\"b\\c\x01"), Sub::guid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})});
         // An empty string renders null, and boolean 1 renders true.
         r.add(t, {Sub::string(""), Sub::boolean(1)});
       },
       {{true, R"({"Event":{"System":{"EventID":4624,"Level":4}}})"},
        {true, R"({"Event":{"System":{"EventID":4624,"Level":null}}})"},
        {true, R"({"Event":{"System":{"EventID":4624,"Level":null}}})"},
        {true, R"({"Event":{"System":{"EventID":"a\"b\\c\u0001","Level":"{04030201-0605-0807-090a-0b0c0d0e0f10}"}}})"},
        {true, R"({"Event":{"System":{"EventID":null,"Level":true}}})"}}},
      {"optional object of optional members, with the deferred comma",
       [](ChunkBuilder& c, Records& r) {
         // The third argument of open makes A depend on value 0 and B on value 1: the expected
         // texts drop each member when its value is null.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("Outer").close_start()
               .open("A", false, 0).close_start().substitution(0, vt::UInt32).end()
               .open("B", false, 1).close_start().substitution(1, vt::UInt32).end()
               .end().end();
         });
         // With both members left out, Outer has nothing in it and renders null, not an empty
         // object.
         r.add(t, {Sub::null(), Sub::null()});
         // With A left out, the comma after it is never written and the object starts straight at
         // B.
         r.add(t, {Sub::null(), Sub::u32(2)});
         r.add(t, {Sub::u32(1), Sub::u32(2)});
         r.add(t, {Sub::u32(1), Sub::null()});
         // The empty string is written as null inside the object, whereas a null value drops the
         // member entirely.
         r.add(t, {Sub::string(""), Sub::null()});  // empty but not null: the member stays
       },
       {{true, R"({"Event":{"Outer":null}})"},
        {true, R"({"Event":{"Outer":{"B":2}}})"},
        {true, R"({"Event":{"Outer":{"A":1,"B":2}}})"},
        {true, R"({"Event":{"Outer":{"A":1}}})"},
        {true, R"({"Event":{"Outer":{"A":null}}})"}}},
      {"an optional member whose dependency is another substitution, then a static member",
       [](ChunkBuilder& c, Records& r) {
         // Opt shows value 0 but depends on value 1, so its presence and its text come from
         // different substitutions. Tail depends on value 2, and Fixed depends on nothing.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start()
               .open("Opt", false, 1).close_start().substitution(0, vt::UInt32).end()
               .open("Fixed").close_start().value_string("f").end()
               .open("Tail", false, 2).close_start().value_string("t").end()
               .end();
         });
         // A null at index 1 drops Opt even though its own value is 7, and a null at index 2 drops
         // Tail; Fixed stays either way.
         r.add(t, {Sub::u32(7), Sub::null(), Sub::null()});
         r.add(t, {Sub::u32(7), Sub::u8(1), Sub::u8(1)});
         // Index 1 is present, so Opt is kept and its null value renders as null.
         r.add(t, {Sub::null(), Sub::u8(1)});  // the dependency of Tail is missing: present
       },
       {{true, R"({"Event":{"Fixed":"f"}})"},
        {true, R"({"Event":{"Opt":7,"Fixed":"f","Tail":"t"}})"},
        {true, R"({"Event":{"Opt":null,"Fixed":"f","Tail":"t"}})"}}},
      {"an object of optional children with a non-empty attribute is always an object",
       [](ChunkBuilder& c, Records& r) {
         // Outer carries the static attribute k, so it stays an object holding #attributes when A
         // is dropped, rather than becoming null as in the earlier Outer case.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("Outer", true).attribute("k").value_string("v").close_start()
               .open("A", false, 0).close_start().substitution(0, vt::UInt32).end()
               .end().end();
         });
         r.add(t, {Sub::null()});
         r.add(t, {Sub::u32(3)});
       },
       {{true, R"({"Event":{"Outer":{"#attributes":{"k":"v"}}}})"},
        {true, R"({"Event":{"Outer":{"#attributes":{"k":"v"},"A":3}}})"}}},
      {"repeated names: a, b, a compiles; an optional repeat does not",
       [](ChunkBuilder& c, Records& r) {
         // Two plain a elements around b: the second one gets the key a_1, and this template is
         // compiled.
         const uint32_t plain = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start()
               .open("a").close_start().substitution(0, vt::UInt8).end()
               .open("b").close_start().value_u8(2).end()
               .open("a").close_start().substitution(1, vt::UInt8).end()
               .end();
         });
         // Here the repeated a depends on value 1, so whether the key a_1 is needed changes from
         // one record to the next. Both records are declined, whether the repeat is dropped or
         // kept.
         const uint32_t optional = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start()
               .open("a").close_start().substitution(0, vt::UInt8).end()
               .open("a", false, 1).close_start().substitution(1, vt::UInt8).end()
               .end();
         });
         r.add(plain, {Sub::u8(1), Sub::u8(3)});
         r.add(optional, {Sub::u8(1), Sub::null()});
         r.add(optional, {Sub::u8(1), Sub::u8(3)});
       },
       {{true, R"({"Event":{"a":1,"b":2,"a_1":3}})"},
        {false, R"({"Event":{"a":1}})"},
        {false, R"({"Event":{"a":1,"a_1":3}})"}}},
      {"a name with an index suffix beside its base name",
       [](ChunkBuilder& c, Records& r) {
         // A literal x_1 already sits between the two x elements, so the tree road numbers the
         // second x as x_2. The compiled road declines this template.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start()
               .open("x").close_start().substitution(0, vt::UInt8).end()
               .open("x_1").close_start().value_u8(2).end()
               .open("x").close_start().value_u8(3).end()
               .end();
         });
         r.add(t, {Sub::u8(1)});
       },
       {{false, R"({"Event":{"x":1,"x_1":2,"x_2":3}})"}}},
      {"mixed content and text beside a placeholder are not compiled",
       [](ChunkBuilder& c, Records& r) {
         // Static text directly under Event beside an element becomes #text on the tree road; the
         // compiled road declines it.
         const uint32_t mixed = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().value_string("text")
               .open("a").close_start().substitution(0, vt::UInt8).end().end();
         });
         // Static text followed by a placeholder in one element is joined into one string,
         // "prepost", by the tree road; declined.
         const uint32_t beside = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("m").close_start().value_string("pre")
               .substitution(0, vt::String).end().end();
         });
         r.add(mixed, {Sub::u8(1)});
         r.add(beside, {Sub::string("post")});
       },
       {{false, R"({"Event":{"#text":"text","a":1}})"}, {false, R"({"Event":{"m":"prepost"}})"}}},
      {"a record whose root is not Event, and static templates",
       [](ChunkBuilder& c, Records& r) {
         // A root other than Event is still compiled, keyed by its own name, with the signed value
         // -5 written as a bare number.
         const uint32_t other = add_template_body(c, [](BinXml& x) {
           x.open("Root").close_start().open("v").close_start().substitution(0, vt::Int32).end().end();
         });
         // A template with no substitutions: the character reference and the amp entity render as
         // the text <&, and the record passes an empty value list.
         const uint32_t fixed = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("v").close_start().char_ref('<').entity_ref("amp").end().end();
         });
         r.add(other, {Sub::i32(-5)});
         r.add(fixed, {});
       },
       {{true, R"({"Root":{"v":-5}})"}, {true, R"({"Event":{"v":"<&"}})"}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(CompiledRules, SubstitutedAttributesAndText) {
  const Case cases[] = {
      {"an attribute from a substitution beside a static one",
       [](ChunkBuilder& c, Records& r) {
         // Name comes from value 0 and Guid is static; close_empty gives Provider no content, so
         // its object holds only #attributes.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("Provider", true)
               .attribute("Name").substitution(0, vt::String)
               .attribute("Guid").value_string("g").close_empty().end();
         });
         r.add(t, {Sub::string("Security")});
         // A null Name, and the missing one in the next record, both drop that attribute, while
         // the static Guid keeps the object.
         r.add(t, {Sub::null()});
         r.add(t, {});
       },
       {{true, R"({"Event":{"Provider":{"#attributes":{"Name":"Security","Guid":"g"}}}})"},
        {true, R"({"Event":{"Provider":{"#attributes":{"Guid":"g"}}}})"},
        {true, R"({"Event":{"Provider":{"#attributes":{"Guid":"g"}}}})"}}},
      {"substituted attribute and text: object, bare text or null",
       [](ChunkBuilder& c, Records& r) {
         // Qualifiers comes from value 0 and the element text from value 1, so one record's values
         // decide between an object, bare text and null.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("EventID", true)
               .attribute("Qualifiers").substitution(0, vt::UInt16).close_start()
               .substitution(1, vt::UInt16).end().end();
         });
         r.add(t, {Sub::u16(0), Sub::u16(4624)});
         // With the attribute dropped, only text is left, and EventID collapses to the bare
         // number.
         r.add(t, {Sub::null(), Sub::u16(4624)});
         // With both values null, EventID renders null.
         r.add(t, {Sub::null(), Sub::null()});
         // Empty text is left out, so only #attributes remains.
         r.add(t, {Sub::u16(8), Sub::string("")});
         // String values in the UInt16 slots render quoted, in both the attribute and the text.
         r.add(t, {Sub::string("q"), Sub::string("x")});
       },
       {{true, R"({"Event":{"EventID":{"#attributes":{"Qualifiers":0},"#text":4624}}})"},
        {true, R"({"Event":{"EventID":4624}})"},
        {true, R"({"Event":{"EventID":null}})"},
        {true, R"({"Event":{"EventID":{"#attributes":{"Qualifiers":8}}}})"},
        {true, R"({"Event":{"EventID":{"#attributes":{"Qualifiers":"q"},"#text":"x"}}})"}}},
      {"an optional substitution in an attribute leaves it out when empty",
       [](ChunkBuilder& c, Records& r) {
         // The third argument of substitution marks value 0 optional, so an empty string drops
         // attribute a. Attribute b, which is not optional, is dropped by a null, as the second
         // record shows.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("E", true)
               .attribute("a").substitution(0, vt::String, /*optional=*/true)
               .attribute("b").substitution(1, vt::UInt8).close_empty().end();
         });
         r.add(t, {Sub::string(""), Sub::u8(1)});
         r.add(t, {Sub::string("s"), Sub::null()});
       },
       {{true, R"({"Event":{"E":{"#attributes":{"b":1}}}})"}, {true, R"({"Event":{"E":{"#attributes":{"a":"s"}}}})"}}},
      {"two placeholders in one attribute are not compiled",
       [](ChunkBuilder& c, Records& r) {
         // The tree road joins both values into "xy"; this template is declined.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("E", true)
               .attribute("a").substitution(0, vt::String).substitution(1, vt::String).close_empty().end();
         });
         r.add(t, {Sub::string("x"), Sub::string("y")});
       },
       {{false, R"({"Event":{"E":{"#attributes":{"a":"xy"}}}})"}}},
      {"a value written twice is not compiled",
       [](ChunkBuilder& c, Records& r) {
         // Index 0 fills both a and b, and the tree road writes 9 twice; declined.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start()
               .open("a").close_start().substitution(0, vt::UInt8).end()
               .open("b").close_start().substitution(0, vt::UInt8).end().end();
         });
         r.add(t, {Sub::u8(9)});
       },
       {{false, R"({"Event":{"a":9,"b":9}})"}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(CompiledRules, DataRules) {
  const Case cases[] = {
      {"unnamed Data: one value or an array, empty values as the empty string",
       [](ChunkBuilder& c, Records& r) {
         // Two unnamed Data elements under EventData are gathered into one Data object whose #text
         // is an array of their values.
         const uint32_t two = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("EventData").close_start()
               .open("Data").close_start().substitution(0, vt::String).end()
               .open("Data").close_start().substitution(1, vt::String).end()
               .end().end();
         });
         r.add(two, {Sub::string("a"), Sub::string("b")});
         // A null Data value becomes the empty string, while a number stays a bare number.
         r.add(two, {Sub::null(), Sub::u32(5)});
       },
       {{true, R"({"Event":{"EventData":{"Data":{"#text":["a","b"]}}}})"},
        {true, R"({"Event":{"EventData":{"Data":{"#text":["",5]}}}})"}}},
      {"a string array in the one unnamed Data",
       [](ChunkBuilder& c, Records& r) {
         // The single unnamed Data takes a whole string array from value 0.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("EventData").close_start()
               .open("Data").close_start().substitution(0, vt::String | vt::Array).end().end().end();
         });
         r.add(t, {Sub::string_array({"x", "y"})});
         // An array with one item is written as a bare string, not as an array of one.
         r.add(t, {Sub::string_array({"x"})});
         r.add(t, {Sub::string_array({"x", "", "z"})});
         // An empty array renders as the empty string, and the compiled road declines it.
         r.add(t, {Sub::string_array({})});
         // The raw bytes hold two little-endian 32-bit values, rendered as [1,2]; only string
         // arrays are compiled here, so this record is declined.
         r.add(t, {Sub::raw(vt::UInt32 | vt::Array, {1, 0, 0, 0, 2, 0, 0, 0})});
       },
       {{true, R"({"Event":{"EventData":{"Data":{"#text":["x","y"]}}}})"},
        {true, R"({"Event":{"EventData":{"Data":{"#text":"x"}}}})"},
        {true, R"({"Event":{"EventData":{"Data":{"#text":["x","","z"]}}}})"},
        {false, R"({"Event":{"EventData":{"Data":{"#text":""}}}})"},
        {false, R"({"Event":{"EventData":{"Data":{"#text":[1,2]}}}})"}}},
      {"a string array where the template does not allow one",
       [](ChunkBuilder& c, Records& r) {
         // Outside Data, the tree road spreads the array items over v and v_1; declined.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("v").close_start().substitution(0, vt::String | vt::Array).end().end();
         });
         r.add(t, {Sub::string_array({"x", "y"})});
       },
       {{false, R"({"Event":{"v":"x","v_1":"y"}})"}}},
      {"named Data: keys from Name, repeats numbered",
       [](ChunkBuilder& c, Records& r) {
         // Each Data's Name attribute gives its key, and a null value becomes the empty string. A
         // later A that is not next to the first becomes A_1.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("EventData").close_start()
               .open("Data", true).attribute("Name").value_string("A").close_start().substitution(0, vt::String).end()
               .open("Data", true).attribute("Name").value_string("B").close_start().substitution(1, vt::UInt8).end()
               .open("Data", true).attribute("Name").value_string("A").close_start().substitution(2, vt::String).end()
               .end().end();
         });
         r.add(t, {Sub::string("1"), Sub::null(), Sub::string("3")});
       },
       {{true, R"({"Event":{"EventData":{"A":"1","B":"","A_1":"3"}}})"}}},
      {"named Data repeated in a row is rendered as an array: not compiled",
       [](ChunkBuilder& c, Records& r) {
         // Two Data elements with the same Name next to each other become one array on the tree
         // road, so this template is declined.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("EventData").close_start()
               .open("Data", true).attribute("Name").value_string("A").close_start().substitution(0, vt::String).end()
               .open("Data", true).attribute("Name").value_string("A").close_start().substitution(1, vt::String).end()
               .end().end();
         });
         r.add(t, {Sub::string("1"), Sub::string("2")});
       },
       {{false, R"({"Event":{"EventData":{"A":["1","2"]}}})"}}},
      {"one optional unnamed Data makes the Data member optional; two are not compiled",
       [](ChunkBuilder& c, Records& r) {
         // One optional unnamed Data: a null drops the Data member and leaves Other. Two unnamed
         // Data, one of them optional, are declined.
         const uint32_t one = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("EventData").close_start()
               .open("Other").close_start().value_u8(1).end()
               .open("Data", false, 0).close_start().substitution(0, vt::String).end()
               .end().end();
         });
         const uint32_t two = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("EventData").close_start()
               .open("Data", false, 0).close_start().substitution(0, vt::String).end()
               .open("Data").close_start().substitution(1, vt::String).end()
               .end().end();
         });
         r.add(one, {Sub::null()});
         r.add(one, {Sub::string("d")});
         r.add(two, {Sub::null(), Sub::string("e")});
       },
       {{true, R"({"Event":{"EventData":{"Other":1}}})"},
        {true, R"({"Event":{"EventData":{"Other":1,"Data":{"#text":"d"}}}})"},
        {false, R"({"Event":{"EventData":{"Data":{"#text":"e"}}}})"}}},
      {"EventData whose only child is a placeholder is not compiled",
       [](ChunkBuilder& c, Records& r) {
         // A placeholder as EventData's only child becomes a bare string on the tree road;
         // declined.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("EventData").close_start().substitution(0, vt::String).end().end();
         });
         r.add(t, {Sub::string("s")});
       },
       {{false, R"({"Event":{"EventData":"s"}})"}}},
      {"a record whose root is EventData keeps the ordinary rules, as the tree road renders it",
       [](ChunkBuilder& c, Records& r) {
         // With EventData as the root, the two Data become Data and Data_1 like any repeated name,
         // instead of the #text array they form under Event.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("EventData").close_start()
               .open("Data").close_start().substitution(0, vt::String).end()
               .open("Data").close_start().substitution(1, vt::String).end().end();
         });
         r.add(t, {Sub::string("a"), Sub::string("b")});
       },
       {{true, R"({"EventData":{"Data":"a","Data_1":"b"}})"}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(CompiledRules, NestedInstances) {
  const Case cases[] = {
      {"a nested instance as a member after a sibling, with the sibling suffix",
       [](ChunkBuilder& c, Records& r) {
         // The BinXml substitution sits directly under Event after a static Header, so a nested
         // instance's root element becomes the next member of Event.
         const uint32_t wrapper = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("Header").close_start().value_string("h").end()
               .substitution(0, vt::BinXml).end();
         });
         const uint32_t detail = add_template_body(c, [](BinXml& x) {
           x.open("Detail").close_start().substitution(0, vt::UInt8).end();
         });
         const uint32_t header = add_template_body(c, [](BinXml& x) {
           x.open("Header").close_start().substitution(0, vt::UInt8).end();
         });
         r.add(wrapper, {nested(detail, {Sub::u8(1)})});
         // The nested root is also named Header, so it takes the suffix: Header_1.
         r.add(wrapper, {nested(header, {Sub::u8(2)})});
         // A null substitution adds nothing after Header.
         r.add(wrapper, {Sub::null()});
         r.add(wrapper, {Sub::u8(5)});  // a plain value beside elements: the tree road
       },
       {{true, R"({"Event":{"Header":"h","Detail":1}})"},
        {true, R"({"Event":{"Header":"h","Header_1":2}})"},
        {true, R"({"Event":{"Header":"h"}})"},
        {false, R"({"Event":{"#text":5,"Header":"h"}})"}}},
      {"a nested instance as a leaf value, and a fragment that is not one instance",
       [](ChunkBuilder& c, Records& r) {
         // The inner template puts value 1 in attribute k and value 0 in its text, so the values
         // are given in index order: 3 first, then "v".
         const uint32_t outer = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("Slot").close_start().substitution(0, vt::BinXml).end().end();
         });
         const uint32_t inner = add_template_body(c, [](BinXml& x) {
           x.open("Inner", true).attribute("k").substitution(1, vt::String).close_start()
               .substitution(0, vt::UInt8).end();
         });
         r.add(outer, {nested(inner, {Sub::u8(3), Sub::string("v")})});
         BinXml fragment(c);
         fragment.fragment_header().open("Frag").close_start().value_u8(4).end().eof();
         // A fragment with no template instance renders to the same shape, but the compiled road
         // declines it.
         r.add(outer, {Sub::binxml(fragment.bytes())});
       },
       {{true, R"({"Event":{"Slot":{"Inner":{"#attributes":{"k":"v"},"#text":3}}}})"},
        {false, R"({"Event":{"Slot":{"Frag":4}}})"}}},
      {"a nested root named Data among unnamed Data joins them on the tree road: declined",
       [](ChunkBuilder& c, Records& r) {
         // EventData holds one unnamed Data and, after it, a BinXml slot; the compiled road's
         // outcome depends on the name of the nested root.
         const uint32_t outer = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("EventData").close_start()
               .open("Data").close_start().substitution(0, vt::String).end()
               .substitution(1, vt::BinXml).end().end();
         });
         const uint32_t data = add_template_body(c, [](BinXml& x) {
           x.open("Data").close_start().substitution(0, vt::String).end();
         });
         const uint32_t other = add_template_body(c, [](BinXml& x) {
           x.open("More").close_start().substitution(0, vt::String).end();
         });
         // A nested root named Data is joined with the unnamed Data into one array by the tree
         // road; declined.
         r.add(outer, {Sub::string("a"), nested(data, {Sub::string("b")})});
         // A nested root with another name stays a separate member, and the lone Data becomes an
         // object with #text "a".
         r.add(outer, {Sub::string("a"), nested(other, {Sub::string("b")})});
       },
       {{false, R"({"Event":{"EventData":{"Data":{"#text":["a","b"]}}}})"},
        {true, R"({"Event":{"EventData":{"Data":{"#text":"a"},"More":"b"}}})"}}},
      {"a nested instance that cannot be built fails the record only where the template places it",
       [](ChunkBuilder& c, Records& r) {
         // The unused template places only value 0, so the bad value at index 1 is never read and
         // the record renders normally.
         const uint32_t unused = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("T").close_start().substitution(0, vt::String).end().end();
         });
         // This template places value 1 under Event, so the same bad value fails the record with
         // the error text on both roads.
         const uint32_t placed = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("T").close_start().substitution(0, vt::String).end()
               .substitution(1, vt::BinXml).end();
         });
         // Its attribute's value is a fragment holding an element.
         const uint32_t unbuildable = add_template_body(c, [](BinXml& x) {
           x.open("Inner", true).attribute("a").substitution(0, vt::BinXml).close_empty();
         });
         // A fragment holding an element X, given as the attribute value of the unbuildable
         // template.
         BinXml element(c);
         element.fragment_header().open("X").close_empty().eof();
         const Sub bad = nested(unbuildable, {Sub::binxml(element.bytes())});
         r.add(unused, {Sub::string("s"), bad});
         r.add(placed, {Sub::string("s"), bad});
       },
       {{true, R"({"Event":{"T":"s"}})"},
        {false, "error: Failed to create record model, reason: element node inside attribute value"}}},
      {"a nested root named EventData keeps the Data rules",
       [](ChunkBuilder& c, Records& r) {
         // A nested root named EventData keeps the Data array rules, unlike the record whose own
         // root is EventData.
         const uint32_t outer = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("Slot").close_start().substitution(0, vt::BinXml).end().end();
         });
         const uint32_t data = add_template_body(c, [](BinXml& x) {
           x.open("EventData").close_start()
               .open("Data").close_start().substitution(0, vt::String).end()
               .open("Data").close_start().substitution(1, vt::String).end().end();
         });
         r.add(outer, {nested(data, {Sub::string("a"), Sub::string("b")})});
       },
       {{true, R"({"Event":{"Slot":{"EventData":{"Data":{"#text":["a","b"]}}}}})"}}},
  };
  for (const Case& c : cases) check(c);
}

// Instances nested n levels below the record's own: compiled up to 8 levels, the tree road beyond.
TEST(CompiledRules, NestedInstancesEightLevelsDeep) {
  // Each depth builds its own chunk, so the offsets of the 8-level templates do not carry into the
  // 9-level run.
  for (int levels : {8, 9}) {
    ChunkBuilder c = event_chunk();
    const uint32_t link = add_template_body(c, [](BinXml& x) {
      x.open("L").close_start().substitution(0, vt::BinXml).end();
    });
    const uint32_t leaf = add_template_body(c, [](BinXml& x) {
      x.open("Leaf").close_start().substitution(0, vt::UInt8).end();
    });
    const uint32_t event = add_template_body(c, [](BinXml& x) {
      x.open("Event").close_start().substitution(0, vt::BinXml).end();
    });
    // Leaf counts as level 1; the loop adds levels minus 1 L wrappers, so 8 levels are Leaf inside
    // seven L instances, all inside the Event instance.
    Sub value = nested(leaf, {Sub::u8(1)});
    for (int i = 1; i < levels; ++i) value = nested(link, {value});
    Records r(c);
    r.add(event, {value});
    const std::vector<RoadTexts> texts = render_chunk(c);
    ASSERT_EQ(texts.size(), 1u);
    std::string expected = R"({"Leaf":1})";
    // The expected text is built the same way: for 8 levels, {"Event": followed by seven {"L":
    // openings around {"Leaf":1}.
    for (int i = 1; i < levels; ++i) expected = R"({"L":)" + expected + "}";
    EXPECT_EQ(texts[0].compiled, R"({"Event":)" + expected + "}") << levels;
    EXPECT_EQ(texts[0].tree, texts[0].compiled) << levels;
    // Both depths must render the same text on both roads, but only the 8-level record takes the
    // compiled road.
    EXPECT_EQ(texts[0].took_compiled_road, levels == 8) << levels;
  }
}

// An optional element whose value is null, under a parent that holds nothing else: the parent
// is one of the elements a record's values change, so it is null when the child is left out,
// whether the child holds the value or static text.
TEST(CompiledRules, AnOptionalChildAloneUnderItsParent) {
  // In both cases Opt depends on value 0, so a null value leaves Parent empty and Parent renders
  // null.
  const Case cases[] = {
      {"the optional child holds the value",
       [](ChunkBuilder& c, Records& r) {
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("Parent").close_start()
               .open("Opt", false, 0).close_start().substitution(0, vt::UInt32, /*optional=*/true).end()
               .end().end();
         });
         r.add(t, {Sub::null()});
         r.add(t, {Sub::u32(5)});
       },
       {{true, R"({"Event":{"Parent":null}})"}, {true, R"({"Event":{"Parent":{"Opt":5}}})"}}},
      {"the optional child holds static text",
       [](ChunkBuilder& c, Records& r) {
         // Opt holds static text and depends on value 0; the value decides only whether Opt
         // appears, never what it shows.
         const uint32_t t = add_template_body(c, [](BinXml& x) {
           x.open("Event").close_start().open("Parent").close_start()
               .open("Opt", false, 0).close_start().value_string("s").end()
               .end().end();
         });
         r.add(t, {Sub::null()});
         // The value 5 is present, so Opt appears, but it shows its static "s" and not 5.
         r.add(t, {Sub::u32(5)});
       },
       {{true, R"({"Event":{"Parent":null}})"}, {true, R"({"Event":{"Parent":{"Opt":"s"}}})"}}},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
}  // namespace quillmoor::testing

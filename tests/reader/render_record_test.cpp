// The rendering entry of a record: the gate, the root member, limits and charges, the text
// turned into a document, and the template road giving the same text as the token loop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reader/limits.h"
#include "reader/record_walk.h"
#include "reader/render_record.h"
#include "tests/support/binxml_values.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/document_text.h"
#include "tests/support/error_text.h"
#include "tests/support/evtx_builder.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// Written time of the records built from chunk bytes; hand-made records set their seconds
// directly.
const uint64_t kTime = filetime_of(2019, 5, 1, 10, 20, 30);
// Prefix of a record-level failure for record 1; the tests append the reason.
const std::string kFailed1 = "Failed to parse record number 1 <- Failed to create record model, reason: ";

// A chunk context without chunk bytes, for records whose trees are made by hand.
struct HandChunk {
  // Declared before context, so the arena exists when the constructor points the context at it and
  // is destroyed after the context.
  BumpArena arena{64 * 1024};
  ChunkContext context;
  HandChunk() {
    context.settings = std::make_shared<ParserSettings>();
    context.caches = ParserCaches::create();
    context.arena = &arena;
  }

  // The name refers to the caller's characters, which must outlive the element's rendering; both
  // lists draw from this arena.
  IrElement element(std::string_view name) {
    IrElement e;
    e.name = Utf8Ref{name.data(), name.size()};
    e.attributes = ArenaList<IrAttribute>(arena);
    e.children = ArenaList<IrItem>(arena);
    return e;
  }
  // A tree whose root is the last element given.
  RawRecord record(std::vector<IrElement> elements, bool count_nodes = false, uint64_t nodes_left = kRecordNodeBudget) {
    IrTree tree;
    tree.body.elements = ArenaList<IrElement>(arena);
    // Elements are copied in order, so IrItem::element(i) in a child refers to the i-th element
    // given.
    for (const IrElement& e : elements) tree.body.elements.push(e);
    // The root is the last element, so callers list children before the parents that refer to
    // them; at least one element must be given.
    tree.root = elements.size() - 1;
    tree.body.count_nodes = count_nodes;
    RawRecord raw{tree};
    raw.chunk = &context;
    raw.record_id = 1;
    raw.seconds = 1'556'706'030;
    raw.nanoseconds = 0;
    // The record's own node budget, which the gate compares with the chunk's remaining nodes.
    raw.nodes_left = nodes_left;
    raw.data_length = 40;
    return raw;
  }
};

// A UInt16 value child, rendered as a JSON number.
IrItem u16_item(uint16_t v) { return IrItem::of_value(u_value(BinXmlValueType::UInt16Type, v)); }
// A text child, rendered as a JSON string.
IrItem text_item(std::string_view text) { return IrItem::of_text(IrText::from_utf8(text)); }

TEST(RenderRecord, WritesTheRootElementAsTheOnlyMember) {
  struct Case {
    const char* name;
    std::function<RawRecord(HandChunk&)> make;
    std::string expected;
  };
  const Case cases[] = {
      {"empty Event", [](HandChunk& h) { return h.record({h.element("Event")}); }, R"(#1 {"Event":null})"},
      {"a root with another name keeps it",
       [](HandChunk& h) {
         IrElement a = h.element("a");
         a.children.push(u16_item(5));
         IrElement root = h.element("Root");
         root.children.push(IrItem::element(0));
         // Marks the element child so it renders as a member of the root.
         root.has_element_child = true;
         return h.record({a, root});
       },
       R"(#1 {"Root":{"a":5}})"},
      {"members keep the order of the text",
       [](HandChunk& h) {
         IrElement b = h.element("b");
         b.children.push(u16_item(1));
         IrElement a = h.element("a");
         a.children.push(text_item("x"));
         IrElement root = h.element("Event");
         root.children.push(IrItem::element(0));
         root.children.push(IrItem::element(1));
         root.has_element_child = true;
         // b before a: members follow the children's order, not the alphabet.
         return h.record({b, a, root});
       },
       R"(#1 {"Event":{"b":1,"a":"x"}})"},
  };
  for (const Case& c : cases) {
    HandChunk h;
    EXPECT_EQ(describe(render_record(c.make(h))), c.expected) << c.name;
    // Output charged is the JSON alone: the expected text minus its 3-byte "#1 " prefix, 14 bytes
    // for {"Event":null}.
    EXPECT_EQ(h.context.remaining_output, kChunkOutputBudget - (c.expected.size() - 3)) << c.name;
    // count_nodes is off in these records, so no nodes are charged.
    EXPECT_EQ(h.context.remaining_nodes, kChunkNodeBudget) << c.name;  // no node counting
  }
}

TEST(RenderRecord, DeliversIdAndTime) {
  HandChunk h;
  RawRecord raw = h.record({h.element("Event")});
  raw.record_id = 77;
  // A negative time passes through unchanged.
  raw.seconds = -5;
  raw.nanoseconds = -100;
  RenderedRecord rendered = render_record(std::move(raw));
  ASSERT_TRUE(rendered.ok()) << error_chain(rendered.error());
  EXPECT_EQ(rendered.record().record_id, 77u);
  EXPECT_EQ(rendered.record().seconds, -5);
  EXPECT_EQ(rendered.record().nanoseconds, -100);
  // The document holds an Event member, null for an empty element.
  auto event = rendered.record().document.root().find("Event");
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(event->is_null());
}

TEST(RenderRecord, GateRefusesWithoutCharging) {
  struct Case {
    const char* name;
    uint64_t remaining_output;
    uint64_t remaining_nodes;
    uint64_t record_nodes_left;
    bool passes;
  };
  // The gate passes with output left of at least kRecordOutputLimit and nodes left of at least the
  // record's nodes_left, equal values included.
  const Case cases[] = {
      {"fresh chunk", kChunkOutputBudget, kChunkNodeBudget, kRecordNodeBudget, true},
      {"16 MiB left", kRecordOutputLimit, kChunkNodeBudget, kRecordNodeBudget, true},
      {"less than 16 MiB left", kRecordOutputLimit - 1, kChunkNodeBudget, kRecordNodeBudget, false},
      {"nodes left equal the record's", kChunkOutputBudget, 1000, 1000, true},
      {"fewer nodes than the record's nodes left", kChunkOutputBudget, 999, 1000, false},
  };
  for (const Case& c : cases) {
    HandChunk h;
    h.context.remaining_output = c.remaining_output;
    h.context.remaining_nodes = c.remaining_nodes;
    std::string got = describe(render_record(h.record({h.element("Event")}, false, c.record_nodes_left)));
    if (c.passes) {
      EXPECT_EQ(got, R"(#1 {"Event":null})") << c.name;
      // Charged 14 bytes, the length of {"Event":null}.
      EXPECT_EQ(h.context.remaining_output, c.remaining_output - 14) << c.name;
    } else {
      EXPECT_EQ(got, "error: " + kFailed1 + "earlier records of the chunk spent its render budget") << c.name;
      // A refused record changes neither budget.
      EXPECT_EQ(h.context.remaining_output, c.remaining_output) << c.name;
      EXPECT_EQ(h.context.remaining_nodes, c.remaining_nodes) << c.name;
    }
  }
}

TEST(RenderRecord, ChargesTheRootWhenCountingNodes) {
  struct Case {
    uint64_t nodes_left;
    std::string expected;
    uint64_t charged;
  };
  // The root and its two text children count as 3 nodes: with 3 left it renders and charges 3,
  // with 2 left it fails and charges nothing.
  const Case cases[] = {
      {3, R"(#1 {"Event":"ab"})", 3},
      {2, "error: " + kFailed1 + "record renders more than 2^18 nodes", 0},
  };
  for (const Case& c : cases) {
    HandChunk h;
    IrElement root = h.element("Event");
    root.children.push(text_item("a"));
    root.children.push(text_item("b"));
    EXPECT_EQ(describe(render_record(h.record({root}, /*count_nodes=*/true, c.nodes_left))), c.expected);
    EXPECT_EQ(h.context.remaining_nodes, kChunkNodeBudget - c.charged) << c.nodes_left;
  }
}

TEST(RenderRecord, OutputAbove16MiBFailsAndIsStillCharged) {
  HandChunk h;
  const std::string piece(15000, 'x');
  IrElement root = h.element("Event");
  // Enough 15000-byte pieces to exceed kRecordOutputLimit by at least one piece.
  const uint64_t pieces = kRecordOutputLimit / piece.size() + 2;
  for (uint64_t i = 0; i < pieces; ++i) root.children.push(text_item(piece));
  std::string got = describe(render_record(h.record({root})));
  EXPECT_EQ(got, "error: " + kFailed1 + "record renders to more than 16 MiB");
  const uint64_t produced = kChunkOutputBudget - h.context.remaining_output;
  EXPECT_GT(produced, kRecordOutputLimit);
  // Rendering stops soon after crossing the limit: at most one piece plus 16 bytes beyond it is
  // charged.
  EXPECT_LE(produced, kRecordOutputLimit + piece.size() + 16);
  // The chunk has less than 48 MiB left now, but more than 16 MiB: the next record starts.
  EXPECT_EQ(describe(render_record(h.record({h.element("Event")}))), R"(#1 {"Event":null})");
}

TEST(RenderRecord, TextThatIsNotUtf8OrNotJsonFailsAsSerializeOutput) {
  const std::string prefix = "error: An error occurred while trying to serialize binary xml to output. [";
  {
    HandChunk h;
    // The 0xFF byte sits at index 4 of the text: {" takes 2 bytes and Ev 2 more.
    static const char kBadName[] = "Ev\xFFnt";
    RenderedRecord rendered = render_record(h.record({h.element(kBadName)}));
    ASSERT_FALSE(rendered.ok());
    EXPECT_EQ(describe(rendered), prefix + "invalid UTF-8 sequence at byte 4]");
    // The failure keeps the produced bytes even though they are not valid UTF-8.
    EXPECT_EQ(rendered.error().as<EvtxError::SerializeOutput>().bytes, std::string("{\"Ev\xFFnt\":null}"));
    // The 14 produced bytes are charged although the record fails.
    EXPECT_EQ(h.context.remaining_output, kChunkOutputBudget - 14);
  }
  {
    HandChunk h;
    // A quote inside the name gives text that is not valid JSON; this failure carries no bytes but
    // a non-empty error message.
    RenderedRecord rendered = render_record(h.record({h.element("a\"b")}));
    ASSERT_FALSE(rendered.ok());
    ASSERT_TRUE(rendered.error().is<EvtxError::SerializeOutput>());
    const auto& serialize = rendered.error().as<EvtxError::SerializeOutput>();
    EXPECT_EQ(serialize.bytes, "");
    EXPECT_FALSE(serialize.error.empty());
    EXPECT_EQ(describe(rendered).rfind(prefix, 0), 0u);
  }
}

TEST(RenderRecord, FindsTheFirstInvalidUtf8Byte) {
  struct Case {
    std::string name;
    size_t at;  // 0: the name is valid UTF-8
  };
  // Offsets count from the document's start: {" is two bytes.
  const Case cases[] = {
      {"\xC3\xA9", 0},               // control: é alone
      {"\xC3\xA9\xFF", 4},           // é then a stray byte
      {"a\xC3", 3},                  // cut two-byte sequence
      {"\xE2\x82", 2},               // cut three-byte sequence
      {"\xC0\x80", 2},               // overlong NUL
      {"\xED\xA0\x80", 2},           // surrogate
      {"\xF4\x90\x80\x80", 2},       // above U+10FFFF
      {"\xF0\x9F\x98\x80\x80", 6},   // emoji, then a stray continuation byte
  };
  for (const Case& c : cases) {
    HandChunk h;
    RenderedRecord rendered = render_record(h.record({h.element(c.name)}));
    // Valid names render as a member with a null value; invalid ones report the byte offset within
    // the document.
    EXPECT_EQ(describe(rendered), c.at == 0 ? R"(#1 {")" + c.name + R"(":null})"
                                            : "error: An error occurred while trying to serialize binary xml to "
                                              "output. [invalid UTF-8 sequence at byte " + std::to_string(c.at) + "]")
        << c.at;
  }
}

// ---- through chunk bytes ----

TEST(RenderRecord, RendersTokenLoopRecords) {
  ChunkBuilder c = event_chunk();
  BinXml x(c);
  // Per the expected text, attributes go under "#attributes", an attributed element's value under
  // "#text", and each Data element becomes a member named by its Name attribute, "" when empty.
  x.fragment_header()
      .open("Event", true).attribute("xmlns").value_string("http://schemas.microsoft.com/win/2004/08/events/event").close_start()
      .open("System").close_start()
      .open("EventID", true).attribute("Qualifiers").value_u16(0).close_start().value_u16(4624).end()
      .open("Computer").close_start().value_string("host1").end()
      .end()
      .open("EventData").close_start()
      .open("Data", true).attribute("Name").value_string("User").close_start().value_string("svc1").end()
      .open("Data", true).attribute("Name").value_string("Ip").close_empty()
      .end()
      .end()
      .eof();
  c.add_record(1, kTime, x.bytes());
  BinXml empty(c);
  empty.fragment_header().eof();
  // A fragment with no elements renders as an empty Event.
  c.add_record(2, kTime, empty.bytes());
  PreparedTestChunk chunk(c.build());
  EXPECT_EQ(chunk.walk_rendered(),
            (std::vector<std::string>{
                R"(#1 {"Event":{"#attributes":{"xmlns":"http://schemas.microsoft.com/win/2004/08/events/event"},)"
                R"("System":{"EventID":{"#attributes":{"Qualifiers":0},"#text":4624},"Computer":"host1"},)"
                R"("EventData":{"User":"svc1","Ip":""}}})",
                R"(#2 {"Event":null})"}));
}

// The same event once as a template instance and once as a plain token stream.
TEST(RenderRecord, TemplateInstancesRenderLikeTheirTokenStream) {
  ChunkBuilder c = event_chunk();
  BinXml body(c, 0, /*template_body=*/true);
  body.fragment_header()
      .open("Event").close_start()
      .open("System").close_start()
      .open("EventID").close_start().substitution(0, vt::UInt16).end()
      .open("Computer").close_start().substitution(1, vt::String).end()
      .open("Level").close_start().substitution(2, vt::UInt8, /*optional=*/true).end()
      .end()
      .end()
      .eof();
  // The definition's offset in the chunk, which instances refer to.
  const uint32_t definition = c.add_template({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, body.bytes());
  BinXml instance(c);
  // Three substitutions fill slots 0..2 with the values that the plain record 2 writes directly.
  instance.fragment_header().template_instance(definition, {Sub::u16(4624), Sub::string("host1"), Sub::u8(4)}).eof();
  c.add_record(1, kTime, instance.bytes());
  BinXml plain(c);
  plain.fragment_header()
      .open("Event").close_start()
      .open("System").close_start()
      .open("EventID").close_start().value_u16(4624).end()
      .open("Computer").close_start().value_string("host1").end()
      .open("Level").close_start().value_u8(4).end()
      .end()
      .end()
      .eof();
  c.add_record(2, kTime, plain.bytes());
  BinXml sparse(c);
  // No fragment header here, and a null for the optional Level, which renders as null.
  sparse.template_instance(definition, {Sub::u16(1102), Sub::string("dc"), Sub::null()}).eof();
  c.add_record(3, kTime, sparse.bytes());
  PreparedTestChunk chunk(c.build());

  NextRecord first = next_record(chunk.iterator());
  ASSERT_TRUE(std::holds_alternative<RawRecord>(first)) << error_chain(std::get<EvtxError>(first));
  RawRecord& raw = std::get<RawRecord>(first);
  ASSERT_TRUE(raw.is_template_instance());
  const auto& instance_body = std::get<RawRecord::TemplateBody>(raw.body);
  // Nodes of the definition's tree, counted when the instance was parsed.
  const uint64_t node_count = instance_body.root.stats.node_count;
  EXPECT_GT(node_count, 0u);
  // Nodes the parse took from the record budget; the chunk's remaining nodes were charged the same
  // amount.
  const uint64_t parse_used = kRecordNodeBudget - raw.nodes_left;
  EXPECT_EQ(chunk.context().remaining_nodes, kChunkNodeBudget - parse_used);
  const std::string event = R"({"Event":{"System":{"EventID":4624,"Computer":"host1","Level":4}}})";
  // Tree building draws the definition's nodes from the same record budget.
  RecordContext tree_context = RecordContext::of_chunk(chunk.context(), RecordBudget{kRecordOutputLimit, raw.nodes_left});
  std::string tree_text;
  bool compiled = true;
  // The tree-only road must build the tree and report that nothing was compiled.
  ASSERT_TRUE(render_record_text(raw, tree_context, tree_text, RenderRoads::TreeOnly, compiled).ok());
  EXPECT_FALSE(compiled);
  EXPECT_EQ(tree_text, event);
  // Building the tree costs exactly the definition's node count.
  EXPECT_EQ(tree_context.budget.nodes_left, raw.nodes_left - node_count);
  // render_record on the same record gives the same text through the compiled road.
  EXPECT_EQ(describe(render_record(std::move(raw))), "#1 " + event);
  // The compiled road builds no tree and charges no nodes.
  EXPECT_EQ(chunk.context().remaining_nodes, kChunkNodeBudget - parse_used);

  // The plain record renders the same text as the instance, and the sparse instance the same shape
  // with null.
  EXPECT_EQ(chunk.walk_rendered(),
            (std::vector<std::string>{"#2 " + event,
                                      R"(#3 {"Event":{"System":{"EventID":1102,"Computer":"dc","Level":null}}})"}));
}

// A template record's tree lives only while the record renders: its arena space goes back.
TEST(RenderRecord, TemplateTreesDoNotPileUpInTheChunksArena) {
  ChunkBuilder c = event_chunk();
  BinXml body(c, 0, /*template_body=*/true);
  body.fragment_header().open("Event").close_start().open("Computer").close_start()
      .substitution(0, vt::String).end().end().eof();
  const uint32_t definition = c.add_template({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, body.bytes());
  for (uint64_t id = 1; id <= 3; ++id) {
    BinXml instance(c);
    instance.template_instance(definition, {Sub::string("host" + std::to_string(id))}).eof();
    c.add_record(id, kTime, instance.bytes());
  }
  PreparedTestChunk chunk(c.build());
  for (uint64_t id = 1; id <= 3; ++id) {
    NextRecord next = next_record(chunk.iterator());
    ASSERT_TRUE(std::holds_alternative<RawRecord>(next));
    // Bytes in use before rendering; the template tree's space must be given back afterwards.
    const size_t before = chunk.arena().bytes_in_use();
    EXPECT_EQ(describe(render_record(std::move(std::get<RawRecord>(next)))),
              "#" + std::to_string(id) + R"( {"Event":{"Computer":"host)" + std::to_string(id) + R"("}})");
    EXPECT_EQ(chunk.arena().bytes_in_use(), before) << id;
  }
}

TEST(RenderRecord, TemplateFailuresAreTheRecordsFailure) {
  ChunkBuilder c = event_chunk();
  BinXml instance(c);
  instance.template_instance(0x7000, {Sub::u16(1)}).eof();  // no definition there
  c.add_record(1, kTime, instance.bytes());
  c.add_record(2, kTime, BinXml(c).fragment_header().open("Event").close_empty().eof().bytes());
  PreparedTestChunk chunk(c.build());
  std::vector<std::string> walked = chunk.walk_rendered();
  ASSERT_EQ(walked.size(), 2u);
  // The missing definition fails only record 1, as a record-level error, and record 2 still
  // renders.
  EXPECT_EQ(walked[0].rfind("error: Failed to parse record number 1 <- ", 0), 0u) << walked[0];
  EXPECT_EQ(walked[1], R"(#2 {"Event":null})");
}

}  // namespace
}  // namespace quillmoor::testing

/*
 * Unit tests of the BinXML token loop. Most tests write a fragment with the BinXml builder into a
 * test chunk, parse it through parse_at or fragment_chunk, and compare the dump string with the
 * expected tree or error text. In the expected dumps, square brackets hold an element's children,
 * braces hold its attributes, a trailing slash marks a close-empty start, and a space separates
 * top-level roots. Error dumps give absolute chunk offsets, so expected strings add a fixed
 * distance to the fragment's offset. The last test sets FragmentParser fields by hand to reach
 * guard branches that the token loop alone does not hit.
 */
#include "reader/decoding/tokens.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "reader/decoding/token_codes.h"
#include "reader/limits.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/error_text.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/fragment_parse.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

using Writer = std::function<void(BinXml&)>;

// Builds a chunk holding only this fragment and returns its dump. It is parsed in template mode,
// or from a starting depth, when those are given.
std::string parse_dump(const Writer& write, bool in_template = false, uint64_t depth = 0) {
  FragmentChunk f = fragment_chunk(write, in_template);
  return f.parse(in_template, depth).dump();
}

struct Case {
  const char* label;
  Writer write;
  std::string expected;  // tree dump, or "error: …"
};

// Every case gets its own chunk, because parse_dump builds a new one on each call.
void run_cases(const std::vector<Case>& cases, bool in_template = false) {
  for (const Case& c : cases) EXPECT_EQ(parse_dump(c.write, in_template), c.expected) << c.label;
}

TEST(TokenStream, BuildsElementsAttributesAndItems) {
  run_cases({
      {"nested elements and a value",
       [](BinXml& x) {
         x.fragment_header().open("Event").close_start().open("System").close_start().open("EventID").close_start();
         x.value_u16(4624).end().end().end().eof();
       },
       "Event[System[EventID[UInt16Type:4624]]!]!"},
      {"attributes in order, an attribute with several items",
       [](BinXml& x) {
         x.open("Provider", true).attribute("Name").value_string("Sec").attribute("Id").value_string("{x}").value_u8(5);
         x.close_empty().eof();
       },
       "Provider{Name=#\"Sec\";Id=#\"{x}\",UInt8Type:5}/"},
      {"text, references, CDATA and PI items",
       [](BinXml& x) {
         x.open("E").close_start().value_string("a").entity_ref("amp").char_ref(65).cdata("c<d");
         x.pi_target("xml-stylesheet").pi_data("href").end().eof();
       },
       "E[#\"a\",&amp;,&#65;,<![CDATA[\"c<d\"]]>,<?xml-stylesheet,?\"href\"]"},
      {"several top-level elements",
       [](BinXml& x) { x.open("A").close_empty().open("B").close_start().end().open("C").close_empty().eof(); },
       "A/ B C/"},
      {"a fragment of only a header has no root", [](BinXml& x) { x.fragment_header().eof(); }, ""},
      {"headers anywhere, any number of times",
       [](BinXml& x) {
         x.fragment_header().open("A").fragment_header().close_start().fragment_header().end().fragment_header().eof();
       },
       "A"},
      {"bytes after the end token are ignored",
       [](BinXml& x) { x.open("A").close_empty().eof().raw({0xFF, 0x42, 0x01}); }, "A/"},
      {"no end token: the fragment ends at its last byte",
       [](BinXml& x) { x.open("A").close_start().value_u8(1).end(); }, "A[UInt8Type:1]"},
      {"inline name entry in the stream",
       [](BinXml& x) { x.open_inline_name("Inline").close_start().value_bool(1).end().eof(); },
       "Inline[BoolType:true]"},
      {"empty BinXML value adds nothing",
       [](BinXml& x) { x.open("A").close_start().value_binxml({}).end().eof(); }, "A"},
  });
}

// with_more_data gives the high-bit form of a token, which is code | 0x40 by the TokenCodes test.
// Each variant must produce the same tree as its base token.
TEST(TokenStream, HighBitVariantsReadLikeTheirBaseTokens) {
  ChunkBuilder builder;
  uint32_t name = builder.name("E");
  uint32_t attr = builder.name("a");
  uint32_t amp = builder.name("amp");
  BinXml x(builder, builder.next_record_offset());
  using token::with_more_data;
  // After the token come the u32 data size (0 here), the name offset, and the attribute list size
  // that only the 0x41 form carries. The value 0xFFFF does not limit the attributes that follow.
  x.token(with_more_data(token::kOpenStartElement)).out().u32(0).u32(name).u32(0xFFFF);  // list size skipped
  x.token(with_more_data(token::kAttribute)).out().u32(attr);
  x.token(with_more_data(token::kValue)).out().u8(vt::UInt8).u8(7);
  x.token(token::kCloseStartElement);
  x.token(with_more_data(token::kCData)).out().u16(1).u16('c');
  x.token(with_more_data(token::kCharRef)).out().u16(66);
  x.token(with_more_data(token::kEntityRef)).out().u32(amp);
  x.token(token::kCloseElement).token(token::kEndOfFragment);
  uint64_t offset = builder.add_raw_record_bytes(x.bytes());
  PreparedTestChunk chunk(builder);
  EXPECT_EQ(parse_at(chunk, offset, x.bytes().size()).dump(), "E{a=UInt8Type:7}[<![CDATA[\"c\"]]>,&#66;,&amp;]");
}

// Every byte in this list maps to kNoToken in the TokenCodes table. The error reports the byte and
// its absolute offset in the chunk.
TEST(TokenStream, InvalidTokens) {
  for (int token : {0x10, 0x11, 0x1F, 0x40, 0x42, 0x43, 0x44, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x80, 0xFF}) {
    FragmentChunk f = fragment_chunk([&](BinXml& x) { x.open("A").close_start().token(uint8_t(token)).end().eof(); });
    // The bad token lands 10 bytes into the fragment, right after the open start and close start
    // written before it.
    const uint64_t at = f.offset + 10;
    char expected[64];
    std::snprintf(expected, sizeof expected, "error: InvalidToken{0x%02x at %llu}", token,
                  static_cast<unsigned long long>(at));
    EXPECT_EQ(f.parse().dump(), expected);
  }
}

// The token loop's table and the name scan of template bodies both read the grammar from token_of.
TEST(TokenCodes, TokenOfEveryByte) {
  // Codes 0x00 to 0x0F map to themselves, and 0x41 and 0x45 to 0x49 map to their low code, for
  // example 0x45 to 0x05. Every other byte must give kNoToken.
  std::map<int, uint8_t> tokens;
  for (int code = 0x00; code <= 0x0F; ++code) tokens[code] = uint8_t(code);
  for (int code : {0x01, 0x05, 0x06, 0x07, 0x08, 0x09}) tokens[code | 0x40] = uint8_t(code);
  for (int byte = 0; byte < 256; ++byte) {
    const auto it = tokens.find(byte);
    EXPECT_EQ(token::token_of(uint8_t(byte)), it == tokens.end() ? token::kNoToken : it->second) << byte;
  }
}

TEST(TokenStream, EntryChecks) {
  FragmentChunk f = fragment_chunk([](BinXml& x) { x.open("A").close_empty().eof(); });
  PreparedTestChunk& chunk = *f.chunk;
  // A zero length is rejected before any token is read.
  EXPECT_EQ(parse_at(chunk, f.offset, 0).dump(), "error: RecordModel: empty BinXML slice");
  // Four bytes at size minus 4 end exactly at the data end, which is accepted. Five would go past
  // the end.
  EXPECT_EQ(parse_at(chunk, chunk.size() - 4, 4).dump(), "") << "a slice ending at the data end is inside";
  EXPECT_EQ(parse_at(chunk, chunk.size() - 4, 5).dump(),
            "error: RecordModel: BinXML slice is outside base data buffer");

  IrTreeBody tree;
  tree.elements = ArenaList<IrElement>(chunk.arena());
  RecordContext context = chunk.record_context();
  // A stack buffer lies outside the chunk data altogether. It gets the same bounds error even
  // though it holds a well-formed header.
  const uint8_t before[4] = {token::kFragmentHeader, 1, 1, 0};
  Result<FragmentRoots> outside =
      parse_binxml_fragment(context, before, sizeof before, tree, FragmentMode::Plain, 0);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(describe(outside.error()), "RecordModel: BinXML slice is outside base data buffer");

  // Starting depth 64 is still accepted, and 65 is the first depth rejected.
  EXPECT_EQ(f.parse(false, 64).dump(), "A/");
  EXPECT_EQ(f.parse(false, 65).dump(), "error: RecordModel: BinXML fragments nested too deeply");
  // Depth is tested before the slice.
  EXPECT_EQ(parse_at(chunk, f.offset, 0, false, 65).dump(), "error: RecordModel: BinXML fragments nested too deeply");
}

// Each bad-state message names the token whose state check failed.
TEST(TokenStream, ParserStateErrors) {
  run_cases({
      {"close start without a start", [](BinXml& x) { x.close_start().eof(); },
       "error: RecordModel: close start - Bad parser state"},
      {"close empty without a start", [](BinXml& x) { x.open("A").close_start().close_empty().eof(); },
       "error: RecordModel: close empty - Bad parser state"},
      {"close element with nothing open", [](BinXml& x) { x.open("A").close_empty().end().eof(); },
       "error: RecordModel: close element - Bad parser state"},
      {"attribute without a start", [](BinXml& x) { x.open("A").close_start().attribute("a").end().eof(); },
       "error: RecordModel: attribute - Bad parser state"},
      {"open start while a start is pending", [](BinXml& x) { x.open("A").open("B").eof(); },
       "error: RecordModel: open start - Bad parser state"},
      {"unfinished element start", [](BinXml& x) { x.open("A").eof(); },
       "error: RecordModel: unfinished element start"},
      {"unbalanced element stack", [](BinXml& x) { x.open("A").close_start().eof(); },
       "error: RecordModel: unbalanced element stack"},
      {"value at top level", [](BinXml& x) { x.value_u8(1).eof(); }, "error: RecordModel: value outside of element"},
      {"CDATA at top level", [](BinXml& x) { x.cdata("x").eof(); }, "error: RecordModel: value outside of element"},
      {"reference at top level", [](BinXml& x) { x.entity_ref("lt").eof(); },
       "error: RecordModel: value outside of element"},
      {"character reference after the element closed",
       [](BinXml& x) { x.open("A").close_start().end().char_ref(9).eof(); },
       "error: RecordModel: value outside of element"},
      {"BinXML value in an element start",
       [](BinXml& x) {
         // A BinXML value inside an element start is rejected, and the next case shows that an
         // empty one is rejected too.
         x.open("A").attribute("a").value_binxml({token::kFragmentHeader, 1, 1, 0, token::kEndOfFragment})
             .close_empty().eof();
       },
       "error: RecordModel: nested BinXML inside attribute value"},
      {"empty BinXML value in an element start",
       [](BinXml& x) { x.open("A").attribute("a").value_binxml({}).close_empty().eof(); },
       "error: RecordModel: nested BinXML inside attribute value"},
      {"substitution outside a template definition", [](BinXml& x) { x.open("A").close_start().substitution(0, 1); },
       "error: RecordModel: substitution outside template definition"},
      {"resolve error of the name wins over the state", [](BinXml& x) { x.attribute("1a").eof(); },
       "error: NotXmlName{\"1a\" at 32768}"},
  });
}

// The invalid value type is reported ahead of the outside-template error. In template mode the
// type byte is 2 bytes later, at 16 instead of 14, because a template open start carries a 2-byte
// dependency identifier.
TEST(TokenStream, InvalidSubstitutionTypeComesFirst) {
  FragmentChunk f = fragment_chunk([](BinXml& x) { x.open("A").close_start().substitution(0, 0x22).end().eof(); });
  EXPECT_EQ(f.parse().dump(), "error: InvalidValueType{0x22 at " + std::to_string(f.offset + 14) + "}");
  FragmentChunk t = fragment_chunk([](BinXml& x) { x.open("A").close_start().substitution(0, 0x22).end().eof(); },
                                   /*template_body=*/true);
  EXPECT_EQ(t.parse(true).dump(), "error: InvalidValueType{0x22 at " + std::to_string(t.offset + 16) + "}");
}

// In the dump, @n marks a dependency identifier, %n a substitution index, and ? an optional
// substitution. Opt, written with 0xFFFF, shows no @ mark.
TEST(TokenStream, TemplateDefinitionMode) {
  run_cases(
      {
          {"placeholders and dependency identifiers",
           [](BinXml& x) {
             x.open("Event").close_start().open("Data", true, 2).attribute("Name").substitution(0, vt::String);
             x.close_start().substitution(1, vt::UInt32, true).end().open("Opt", false, 0xFFFF).close_empty().end().eof();
           },
           "Event[Data@2{Name=%0}[%1?],Opt/]!"},
          {"a nested BinXML value is ordinary BinXML inside a template",
           [](BinXml& x) {
             // Even in template mode, a nested BinXML value is parsed as a plain fragment, so its
             // substitution token is refused.
             std::vector<uint8_t> nested = {token::kNormalSubstitution, 0, 0, 1};
             x.open("A").close_start().value_binxml(nested).end().eof();
           },
           "error: RecordModel: substitution outside template definition"},
      },
      /*in_template=*/true);
}

// Record fragments mark that names may collide and template definitions do not. has_fragments
// stays false when there is no nested BinXML value.
TEST(TokenStream, NamesMayCollideOnlyOutsideTemplates) {
  auto write = [](BinXml& x) { x.open("A").close_empty().eof(); };
  FragmentChunk record = fragment_chunk(write);
  Parse r = record.parse();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.tree.names_may_collide);
  EXPECT_FALSE(r.tree.has_fragments);
  FragmentChunk definition = fragment_chunk(write, true);
  Parse d = definition.parse(true);
  ASSERT_TRUE(d.ok());
  EXPECT_FALSE(d.tree.names_may_collide);
}

// An attribute is kept only once an item follows it. A value that comes before any attribute is
// dropped.
TEST(TokenStream, AttributesWithoutItemsAreNotKept) {
  run_cases({
      {"attribute followed by attribute",
       [](BinXml& x) { x.open("E", true).attribute("a").attribute("b").value_u8(1).close_empty().eof(); },
       "E{b=UInt8Type:1}/"},
      {"attribute followed by close start",
       [](BinXml& x) { x.open("E", true).attribute("a").close_start().end().eof(); }, "E"},
      {"value before the first attribute is dropped",
       [](BinXml& x) { x.open("E", true).value_u8(9).attribute("a").value_u8(1).close_empty().eof(); },
       "E{a=UInt8Type:1}/"},
      {"attribute items stay with their attribute",
       [](BinXml& x) {
         x.open("E", true).attribute("a").value_u8(1).attribute("b").attribute("c").value_u8(3).close_start();
         x.value_u8(4).end().eof();
       },
       "E{a=UInt8Type:1;c=UInt8Type:3}[UInt8Type:4]"},
  });
}

// A close element while a start is pending closes the enclosing element, A here, and leaves B
// pending. A following close start or close empty then finishes B as a top-level root.
TEST(TokenStream, CloseElementDuringAStartClosesTheEnclosingElement) {
  run_cases({
      {"then a close start finishes the pending element at top level",
       [](BinXml& x) { x.open("A").close_start().open("B").end().close_start().end().eof(); }, "A B"},
      {"then the fragment ends unfinished",
       [](BinXml& x) { x.open("A").close_start().open("B").end().eof(); },
       "error: RecordModel: unfinished element start"},
      {"then a close empty attaches at top level",
       [](BinXml& x) { x.open("A").close_start().open("B").end().close_empty().eof(); }, "A B/"},
  });
}

// Inside an element the nested roots become children, in order, before the following value. At top
// level they become roots of their own, and has_fragments is set.
TEST(TokenStream, NestedBinXmlValues) {
  ChunkBuilder builder;
  BinXml nested(builder);
  nested.fragment_header().open("X").close_empty().open("Y").close_start().value_u8(2).end().eof();
  BinXml x(builder, builder.next_record_offset());
  x.open("Outer").close_start().value_binxml(nested.bytes()).value_u8(3).end();
  x.value_binxml(nested.bytes()).eof();  // at top level the nested roots become roots
  uint64_t offset = builder.add_raw_record_bytes(x.bytes());
  BinXml once(builder, builder.next_record_offset());
  once.open("O").close_start().value_binxml(nested.bytes()).end();
  uint64_t once_offset = builder.add_raw_record_bytes(once.bytes());
  PreparedTestChunk chunk(builder);
  Parse p = parse_at(chunk, offset, x.bytes().size());
  EXPECT_EQ(p.dump(), "Outer[X/,Y[UInt8Type:2],UInt8Type:3]! X/ Y[UInt8Type:2]");
  EXPECT_TRUE(p.tree.has_fragments);

  // Depth: a nested fragment is one level deeper.
  EXPECT_EQ(parse_at(chunk, once_offset, once.bytes().size(), false, 63).dump(), "O[X/,Y[UInt8Type:2]]!");
  EXPECT_EQ(parse_at(chunk, once_offset, once.bytes().size(), false, 64).dump(),
            "error: RecordModel: BinXML fragments nested too deeply");

  // Errors inside the nested fragment end the enclosing one.
  FragmentChunk bad = fragment_chunk(
      [](BinXml& w) { w.open("O").close_start().value_binxml({token::kCloseElement}).end().eof(); });
  EXPECT_EQ(bad.parse().dump(), "error: RecordModel: close element - Bad parser state");
}

// The four UTF-16 units take 8 bytes, which text.len keeps, while num_chars counts only the 2
// units before the NUL. The text points into the chunk data at offset 13 and is not copied. Empty
// CDATA and empty PI data still get a non-null pointer with zero length.
TEST(TokenStream, CDataKeepsAllUnitsAndCountsToTheNul) {
  FragmentChunk f = fragment_chunk([](BinXml& x) { x.open("E").close_start().cdata_units({'a', 'b', 0, 'c'}).end(); });
  Parse p = f.parse();
  ASSERT_TRUE(p.ok());
  const IrItem& item = p.tree.elements[0].children[0];
  ASSERT_EQ(item.kind, IrItemKind::CData);
  EXPECT_EQ(item.text.len, 8u);
  EXPECT_EQ(item.text.num_chars, 2u);
  EXPECT_EQ(item.text.ptr, f.chunk->data() + f.offset + 13) << "a slice of the chunk data";

  FragmentChunk empty = fragment_chunk([](BinXml& x) { x.open("E").close_start().cdata("").pi_data("").end(); });
  Parse e = empty.parse();
  ASSERT_TRUE(e.ok());
  for (const IrItem& i : e.tree.elements[0].children) {
    EXPECT_NE(i.text.ptr, nullptr);
    EXPECT_EQ(i.text.len, 0u);
    EXPECT_EQ(i.text.num_chars, 0u);
  }
}

// A length of 12 ends inside the u32 value. The value is still read whole from the chunk data, and
// the loop then stops at the fragment end with A still open. The element and its item stay in the
// tree after the error.
TEST(TokenStream, ATokenRunningPastTheFragmentEndIsReadWhole) {
  ChunkBuilder builder;
  BinXml x(builder, builder.next_record_offset());
  x.open("E").close_start().value_u32(0x01020304).end().eof();
  uint64_t offset = builder.add_raw_record_bytes(x.bytes());
  PreparedTestChunk chunk(builder);
  // The fragment ends inside the u32; reading goes on to the chunk data's end.
  Parse p = parse_at(chunk, offset, 12);
  EXPECT_EQ(p.dump(), "error: RecordModel: unbalanced element stack");
  ASSERT_EQ(p.tree.elements[0].children.length, 1u);
  EXPECT_EQ(p.tree.elements[0].children[0].value.u, 0x01020304u);
}

// The chunk is cut off right after the record, so a field in the tail runs off the data end. The
// error gives the field's absolute position, the bytes needed, and the bytes left (have = end -
// pos). For example, {kCData, 1} gives pos = end - 1, need 2, have 1.
TEST(TokenStream, ShortReadsNameTheirField) {
  // Each tail follows an open start and close start, at the very end of a truncated chunk.
  struct ShortCase {
    std::vector<uint8_t> tail;
    uint64_t at;    // offset of the short field in the tail
    uint64_t need;
    const char* field;  // null: the tail is whole and the fragment parses
    bool in_template = false;
  };
  const std::vector<ShortCase> cases = {
      {{token::kCloseElement, token::kEndOfFragment}, 0, 0, nullptr},  // control
      {{token::kOpenStartElement, 0, 0}, 1, 4, "open_start_element_data_size"},
      {{token::kOpenStartElement, 0, 0, 0, 0, 1}, 5, 4, "name_offset"},
      {{token::kOpenStartElement, 0xFF}, 1, 2, "open_start_element_dependency_identifier", true},
      {{token::kAttribute, 0}, 1, 4, "name_offset"},
      {{token::kValue}, 1, 1, "u8"},
      {{token::kCData, 1}, 1, 2, "cdata"},
      {{token::kCData, 2, 0, 'a', 0}, 3, 4, "cdata"},
      {{token::kPiData}, 1, 2, "pi_data"},
      {{token::kPiData, 1, 0, 'a'}, 3, 2, "pi_data"},
      {{token::kCharRef, 1}, 1, 2, "char_ref"},
      {{token::kEntityRef, 1, 2}, 1, 4, "name_offset"},
      {{token::kPiTarget}, 1, 4, "name_offset"},
      {{token::kNormalSubstitution, 1}, 1, 2, "u16", true},
      {{token::kOptionalSubstitution, 1, 0}, 3, 1, "u8", true},
      {{token::kFragmentHeader}, 1, 1, "fragment_header_major_version"},
      {{token::kFragmentHeader, 1}, 2, 1, "fragment_header_minor_version"},
      {{token::kFragmentHeader, 1, 1}, 3, 1, "fragment_header_flags"},
  };
  for (const ShortCase& c : cases) {
    ChunkBuilder builder;
    BinXml x(builder, builder.next_record_offset(), c.in_template);
    x.open_inline_name("E").close_start().raw(c.tail);
    uint64_t offset = builder.add_raw_record_bytes(x.bytes());
    uint64_t end = offset + x.bytes().size();
    std::vector<uint8_t> bytes = builder.build();
    // Cutting away everything after the record makes the data end fall inside the tail.
    bytes.resize(end);
    PreparedTestChunk chunk(std::move(bytes));
    if (c.field == nullptr) {
      EXPECT_EQ(parse_at(chunk, offset, x.bytes().size(), c.in_template).dump(), "E");
      continue;
    }
    const uint64_t pos = end - c.tail.size() + c.at;
    EXPECT_EQ(parse_at(chunk, offset, x.bytes().size(), c.in_template).dump(),
              "error: ShortRead{pos=" + std::to_string(pos) + " need=" + std::to_string(c.need) +
                  " have=" + std::to_string(end - pos) + " \"" + c.field + "\"}")
        << c.field;
  }
}

// A 0x41 open start needs a 4-byte attribute list size after the token, the 4-byte data size and
// the 4-byte name offset. That field starts at offset + 9, and only 2 bytes remain there.
TEST(TokenStream, AttributeListSizeIsRequiredFor0x41) {
  ChunkBuilder builder;
  uint32_t name = builder.name("E");
  BinXml x(builder, builder.next_record_offset());
  x.token(token::with_more_data(token::kOpenStartElement)).out().u32(0).u32(name).u16(0);
  uint64_t offset = builder.add_raw_record_bytes(x.bytes());
  std::vector<uint8_t> bytes = builder.build();
  bytes.resize(offset + x.bytes().size());
  PreparedTestChunk chunk(std::move(bytes));
  EXPECT_EQ(parse_at(chunk, offset, x.bytes().size()).dump(),
            "error: ShortRead{pos=" + std::to_string(offset + 9) +
                " need=4 have=2 \"open_start_element_attribute_list_data_size\"}");
}

// The AnsiString value fails 12 bytes in, and that error ends the whole fragment.
TEST(TokenStream, ValueTokenErrorsEndTheFragment) {
  FragmentChunk f = fragment_chunk([](BinXml& x) { x.open("E").close_start().value_raw(vt::AnsiString, {}).end(); });
  EXPECT_EQ(f.parse().dump(), "error: UnimplementedValue{AnsiString at " + std::to_string(f.offset + 12) + "}");
}

// Exactly kMaxOpenElements nested starts parse, and one more fails. A close start at the limit
// reports depth rather than state, and a close-empty leaf at the limit adds no depth.
TEST(TokenStream, OpenElementLimit) {
  auto nest = [](uint64_t levels, bool extra_close_start) {
    return [=](BinXml& x) {
      for (uint64_t i = 0; i < levels; ++i) x.open("E").close_start();
      if (extra_close_start) x.close_start();
      for (uint64_t i = 0; i < levels; ++i) x.end();
      x.eof();
    };
  };
  FragmentChunk ok = fragment_chunk(nest(kMaxOpenElements, false));
  Parse p = ok.parse();
  ASSERT_TRUE(p.ok()) << describe(p.error());
  EXPECT_EQ(p.tree.elements.length, kMaxOpenElements);

  FragmentChunk too_deep = fragment_chunk([](BinXml& x) {
    for (uint64_t i = 0; i < kMaxOpenElements + 1; ++i) x.open("E").close_start();
  });
  EXPECT_EQ(too_deep.parse().dump(), "error: RecordModel: BinXML elements nested too deeply");
  // The depth test comes before the state test.
  FragmentChunk no_start = fragment_chunk(nest(kMaxOpenElements, true));
  EXPECT_EQ(no_start.parse().dump(), "error: RecordModel: BinXML elements nested too deeply");
  // A close empty is not counted.
  FragmentChunk empty_at_limit = fragment_chunk([](BinXml& x) {
    for (uint64_t i = 0; i < kMaxOpenElements; ++i) x.open("E").close_start();
    x.open("Leaf").close_empty();
    for (uint64_t i = 0; i < kMaxOpenElements; ++i) x.end();
  });
  EXPECT_TRUE(empty_at_limit.parse().ok());
}

// Elements appended before the invalid token stay in the tree after the failure: A and B, so two.
TEST(TokenStream, FailuresKeepAppendedElements) {
  FragmentChunk f = fragment_chunk([](BinXml& x) { x.open("A").close_start().open("B").close_empty().token(0x42); });
  Parse p = f.parse();
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.tree.elements.length, 2u);
}

// A template instance is placed like an element, either as a child or as a further top-level root.
// It is refused inside an element start and inside a template definition.
TEST(TokenStream, TemplateInstancesArePlacedLikeElements) {
  ChunkBuilder builder;
  BinXml body(builder, 0, /*template_body=*/true);
  body.fragment_header().open("Event").close_start().open("Data").close_start().substitution(0, vt::String);
  body.end().end().eof();
  const uint32_t definition = builder.add_template({7}, body.bytes());
  const std::vector<Sub> values = {Sub::string("v")};
  struct InstanceCase {
    const char* label;
    std::function<void(BinXml&)> write;
    bool in_template;
    std::string expected;
  };
  const std::vector<InstanceCase> cases = {
      {"as a child",
       [&](BinXml& x) { x.open("Root").close_start().template_instance(definition, values).end().eof(); }, false,
       "Root[Event[Data[#\"v\"]]!]!"},
      {"at top level, after another root",
       [&](BinXml& x) { x.open("First").close_empty().template_instance(definition, values).eof(); }, false,
       "First/ Event[Data[#\"v\"]]!"},
      {"inside an element start",
       [&](BinXml& x) { x.open("A", true).attribute("a").template_instance(definition, values).close_empty().eof(); },
       false, "error: RecordModel: template instance inside attribute value"},
      {"inside a template definition",
       [&](BinXml& x) { x.open("A").close_start().template_instance(definition, values).end().eof(); }, true,
       "error: RecordModel: template instance inside template definition"},
  };
  // Every case is written into the builder before the chunk is built, so all four parses share one
  // chunk.
  std::vector<std::pair<uint64_t, uint64_t>> fragments;
  for (const InstanceCase& c : cases) {
    BinXml x(builder, builder.next_record_offset(), c.in_template);
    c.write(x);
    fragments.emplace_back(builder.add_raw_record_bytes(x.bytes()), x.bytes().size());
  }
  PreparedTestChunk chunk(builder);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(parse_at(chunk, fragments[i].first, fragments[i].second, cases[i].in_template).dump(),
              cases[i].expected)
        << cases[i].label;
  }
}

// Handlers reached only through other layers, driven directly.
TEST(FragmentParserHandlers, GuardsAgainstImpossibleStates) {
  PreparedTestChunk chunk(bare_chunk());
  IrTreeBody tree;
  tree.elements = ArenaList<IrElement>(chunk.arena());
  RecordContext context = chunk.record_context();
  FragmentParser p;
  p.context = &context;
  p.tree = &tree;
  p.open_elements = ArenaList<uint64_t>(chunk.arena());
  p.more_roots = ArenaList<uint64_t>(chunk.arena());

  // An open element id of 3 while the tree has no elements makes both attaching an element and
  // appending an item fail as an invalid parent.
  p.open_elements.push(3);
  Status bad_parent = p.attach_element(0);
  ASSERT_FALSE(bad_parent.ok());
  EXPECT_EQ(describe(bad_parent.error()), "RecordModel: invalid parent element id");
  Status bad_parent_item = p.append_child_item(IrItem::of_char_ref(1));
  ASSERT_FALSE(bad_parent_item.ok());
  EXPECT_EQ(describe(bad_parent_item.error()), "RecordModel: invalid parent element id");
  p.open_elements.pop();

  // Each unsupported value type gets its own message from handle_value.
  Status handle = p.handle_value(BinXmlValue::of_type(BinXmlValueType::EvtHandle));
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(describe(handle.error()), "RecordModel: unsupported BinXML value in tree");
  Status evtxml = p.handle_value(BinXmlValue::of_type(BinXmlValueType::EvtXmlType));
  ASSERT_FALSE(evtxml.ok());
  EXPECT_EQ(describe(evtxml.error()), "RecordModel: Unimplemented - EvtXml");

  // A pending element start means an attribute value is being built, and no element item may go
  // there.
  p.pending.emplace();
  p.pending->arena = &chunk.arena();
  Status element_item = p.append_child_item(IrItem::element(0));
  ASSERT_FALSE(element_item.ok());
  EXPECT_EQ(describe(element_item.error()), "RecordModel: element inside attribute value");
  p.pending.reset();

  // Top-level attaching: the first index is the root, the others follow in order.
  ASSERT_TRUE(p.attach_element(4).ok());
  ASSERT_TRUE(p.attach_element(2).ok());
  ASSERT_TRUE(p.attach_element(9).ok());
  EXPECT_EQ(p.root, 4u);
  ASSERT_EQ(p.more_roots.length, 2u);
  EXPECT_EQ(p.more_roots[0], 2u);
  EXPECT_EQ(p.more_roots[1], 9u);
}

}  // namespace
}  // namespace quillmoor::testing

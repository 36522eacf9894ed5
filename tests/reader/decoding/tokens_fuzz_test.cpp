// Deterministic mutations of token streams inside a chunk: every input must give a tree or an
// error, never a crash, a hang or a read outside the chunk (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "reader/decoding/tokens.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/fragment_parse.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// Where one record body sits in the corpus chunk: its offset as returned by add_raw_record_bytes,
// its byte count, and whether it must be parsed as a template definition body.
struct Fragment {
  uint64_t offset;
  uint64_t length;
  bool in_template;
};

// The chunk bytes are built once, together with the fragments inside them that both tests parse
// and mutate.
struct Corpus {
  std::vector<uint8_t> bytes;
  std::vector<Fragment> fragments;
};

// Builds one chunk with three fragments: a record that uses most token kinds, a record that
// instantiates a template, and the raw template body itself, parsed in template mode. The template
// body and the nested fragment are written before any record, so the definition offset and the
// nested bytes exist when the record lambdas run.
Corpus build_corpus() {
  ChunkBuilder builder;
  BinXml body(builder, 0, /*template_body=*/true);
  body.fragment_header().open("Event").close_start().open("Data", true, 1).attribute("Name").value_string("x");
  body.close_start().substitution(0, vt::String).substitution(1, vt::UInt32, true).end().end().eof();
  // The returned definition offset is what the second record's template_instance refers to.
  const uint32_t definition = builder.add_template({1, 2, 3}, body.bytes());

  BinXml nested(builder);
  nested.fragment_header().open("Inner").close_start().value_u64(9).cdata("c").end().open("Second").close_empty().eof();

  Corpus corpus;
  // Each writer gets a BinXml that starts at the next record offset, so the offsets it encodes
  // match where add_raw_record_bytes places its bytes. The recorded Fragment keeps that placement
  // and the exact byte count.
  auto add = [&](const std::function<void(BinXml&)>& write, bool in_template) {
    BinXml x(builder, builder.next_record_offset(), in_template);
    write(x);
    corpus.fragments.push_back(Fragment{builder.add_raw_record_bytes(x.bytes()), x.bytes().size(), in_template});
  };
  add(
      [&](BinXml& x) {
        x.fragment_header().open("Event", true).attribute("xmlns").value_string("http://schemas").close_start();
        x.open("System").close_start().open("EventID").close_start().value_u16(4624).end();
        x.open_inline_name("TimeCreated", true).attribute("SystemTime").value_filetime(1).close_empty();
        x.open("Security", true).attribute("UserID").value_sid(1, 5, {21, 7}).close_empty();
        x.open("Guid").close_start().value_guid({1, 2, 3, 4}).end();
        x.end().open("EventData").close_start().value_binxml(nested.bytes()).value_i8(-3).value_bool(2);
        x.entity_ref("amp").char_ref(0xD800).pi_target("pi").pi_data("data").value_systime({2024, 1, 1, 1});
        x.value_f64(1.5).value_hex64(7).end().end().eof();
      },
      false);
  add(
      [&](BinXml& x) {
        x.fragment_header().open("Event").close_start();
        x.template_instance(definition, {Sub::string("v"), Sub::u32(3), Sub::binxml(nested.bytes())});
        x.end().eof();
      },
      false);
  add([&](BinXml& x) { x.raw(body.bytes()); }, true);
  // build() runs only after every add, so corpus.bytes holds all three records and the template
  // definition.
  corpus.bytes = builder.build();
  return corpus;
}

// Element ids of a parsed tree must all address the tree.
void expect_consistent(const Parse& parse) {
  // Failed parses are not inspected. Only a successful tree must have every root and child element
  // id below elements.length.
  if (!parse.ok()) return;
  const IrTreeBody& tree = parse.tree;
  const FragmentRoots& roots = parse.roots->value();
  if (roots.root) {
    EXPECT_LT(*roots.root, tree.elements.length);
  }
  for (uint64_t id : roots.more_roots) EXPECT_LT(id, tree.elements.length);
  for (const IrElement& element : tree.elements) {
    for (const IrItem& item : element.children) {
      if (item.kind == IrItemKind::Element) {
        EXPECT_LT(item.element_id, tree.elements.length);
      }
    }
  }
}

// Runs after every parse, so no parse sees template definitions cached by an earlier parse,
// possibly of mutated bytes.
void fresh_parse_state(PreparedTestChunk& chunk) {
  // Cached definitions hold lists in the arena; both go together.
  chunk.templates().entries.clear();
  chunk.arena().reset();
}

// First, every unmutated fragment must parse as a control. Then 12000 rounds cycle through the
// fragments; each round mutates one fragment in place, parses it, and restores its bytes.
TEST(TokenStreamFuzz, MutatedFragmentsGiveATreeOrAnError) {
  const Corpus corpus = build_corpus();
  PreparedTestChunk chunk(corpus.bytes);
  for (const Fragment& f : corpus.fragments) {
    Parse control = parse_at(chunk, f.offset, f.length, f.in_template);
    ASSERT_TRUE(control.ok()) << control.dump();
    expect_consistent(control);
    fresh_parse_state(chunk);
  }

  // A fixed seed makes every mutation repeatable, so a failing round can be reproduced.
  std::mt19937_64 random(0x51C0FFEE);
  // This is the prepared chunk's own buffer. Writing into it changes what the parser reads without
  // preparing the chunk again.
  std::vector<uint8_t>& data = chunk.context().chunk.data;
  int failures = 0, successes = 0;
  for (int round = 0; round < 12000; ++round) {
    const Fragment& f = corpus.fragments[round % corpus.fragments.size()];
    // These saved bytes are copied back at the end of the round, so each round mutates an intact
    // corpus.
    const std::vector<uint8_t> saved(data.begin() + f.offset, data.begin() + f.offset + f.length);
    uint64_t length = f.length;
    switch (random() % 4) {
      case 0:  // bit flips
        for (uint64_t n = 1 + random() % 4; n > 0; --n) data[f.offset + random() % f.length] ^= 1u << (random() % 8);
        break;
      case 1:  // random bytes
        for (uint64_t n = 1 + random() % 6; n > 0; --n) data[f.offset + random() % f.length] = uint8_t(random());
        break;
      case 2:  // truncation
        // Truncation leaves the bytes alone and picks a length from 1 to f.length. For example,
        // f.length 100 gives 1 to 100.
        length = 1 + random() % f.length;
        break;
      case 3:  // a token byte written over a random place, and a length reaching past the fragment
        // Bytes below 0x50 include every code that token_of maps in the TokenCodes test, so the
        // overwrite often lands a real token in an unexpected place.
        data[f.offset + random() % f.length] = uint8_t(random() % 0x50);
        // The length runs up to 63 bytes past the fragment, so the parser reads into whatever
        // bytes follow it in the chunk.
        length = f.length + random() % 64;
        break;
    }
    // One round in three starts at depth 63. A nested BinXML value then sits at 64, and any deeper
    // nesting meets the depth check.
    Parse parse = parse_at(chunk, f.offset, length, f.in_template, random() % 3 == 0 ? 63 : 0);
    expect_consistent(parse);
    (parse.ok() ? successes : failures)++;
    std::copy(saved.begin(), saved.end(), data.begin() + f.offset);
    fresh_parse_state(chunk);
  }
  // Both outcomes occur, so the mutations reach past the first token.
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
}

// The fragment bytes stay intact, but the header area and the heap are damaged, and the chunk is
// prepared again each round. Preparation must therefore cope with the damage as well. Only the
// consistency of successful trees is checked.
TEST(TokenStreamFuzz, MutatedChunksWithDamagedNameTables) {
  const Corpus corpus = build_corpus();
  std::mt19937_64 random(0xBADC0DE);
  for (int round = 0; round < 600; ++round) {
    // A fresh copy each round keeps damage from piling up across rounds.
    std::vector<uint8_t> bytes = corpus.bytes;
    // Damage the header's string offsets and the heap (names and the template definition).
    for (int n = 0; n < 8; ++n) bytes[128 + random() % 256] = uint8_t(random());
    // Each of these 24 writes flips one bit inside a 0x400-byte window.
    for (int n = 0; n < 24; ++n) bytes[0x8000 + random() % 0x400] ^= uint8_t(1u << (random() % 8));
    PreparedTestChunk chunk(std::move(bytes));
    for (const Fragment& f : corpus.fragments) {
      Parse parse = parse_at(chunk, f.offset, f.length, f.in_template);
      expect_consistent(parse);
    }
  }
}

}  // namespace
}  // namespace quillmoor::testing

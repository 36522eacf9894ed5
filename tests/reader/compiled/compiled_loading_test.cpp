// Loading compiled templates: the chunk's store answers each key once, and the file-wide caches
// share a template between chunks exactly when its body and the names it refers to are the same.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/compiled/compiled_compiler.h"
#include "reader/compiled/compiled_loading.h"
#include "reader/limits.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/template_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

const std::array<uint8_t, 16> kGuid = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// What one load did in a chunk.
struct Load {
  std::optional<uint64_t> index;
  const CompiledTemplate* compiled = nullptr;
  uint64_t spent = 0;  // of the chunk's compile budget
};

GivenDefinition definition_at(PreparedTestChunk& chunk, uint32_t offset) {
  RecordContext context = RecordContext::of_chunk(chunk.context());
  Result<TemplateLookup> lookup = get_template_definition(context, offset, 0);
  if (!lookup.ok()) return GivenDefinition{};
  return GivenDefinition{lookup.value().definition, lookup.value().stats.has_array_value};
}

Load load(PreparedTestChunk& chunk, uint32_t offset, const GivenDefinition& given, uint8_t root_flag = 1) {
  CompiledTemplateStore& store = chunk.context().compiled_state().store;
  const uint64_t before = store.compile_budget;
  Load result;
  result.index = load_compiled_template(chunk.context(), CompiledTemplateKey{offset, 0, root_flag}, store, given);
  if (result.index) result.compiled = store.templates[*result.index].get();
  result.spent = before - store.compile_budget;
  return result;
}

Load load(PreparedTestChunk& chunk, uint32_t offset) { return load(chunk, offset, definition_at(chunk, offset)); }

// Event › System › EventID holding substitution 0, names in the string table.
void write_event_body(BinXml& x) {
  x.open("Event").close_start().open("System").close_start().open("EventID").close_start()
      .substitution(0, vt::UInt16).end().end().end();
}

std::vector<uint8_t> event_body(ChunkBuilder& c) {
  BinXml body(c, 0, /*template_body=*/true);
  body.fragment_header();
  write_event_body(body);
  body.eof();
  return body.bytes();
}

struct TwoChunks {
  std::shared_ptr<ParserCaches> caches = ParserCaches::create();
  std::unique_ptr<PreparedTestChunk> a, b;
  uint32_t offset_a = 0, offset_b = 0;

  void prepare(const ChunkBuilder& ca, const ChunkBuilder& cb) {
    a = std::make_unique<PreparedTestChunk>(ca.build(), caches);
    b = std::make_unique<PreparedTestChunk>(cb.build(), caches);
  }
};

TEST(CompiledLoading, TheChunksStoreAnswersEachKeyOnce) {
  ChunkBuilder c;
  const uint32_t good = c.add_template(kGuid, event_body(c));
  const uint32_t mixed = add_template_body(c, [](BinXml& x) {
    x.open("Event").close_start().value_string("t").open("a").close_start().substitution(0, vt::UInt8).end().end();
  });
  PreparedTestChunk chunk(c.build());

  const Load first = load(chunk, good);
  ASSERT_TRUE(first.index.has_value());
  EXPECT_EQ(first.spent, first.compiled->size());
  EXPECT_EQ(first.compiled->root_name, "Event");
  const Load again = load(chunk, good);
  EXPECT_EQ(again.index, first.index);
  EXPECT_EQ(again.spent, 0u);
  // Root flag 0 is another key: a bare value without the root member.
  const Load bare = load(chunk, good, definition_at(chunk, good), 0);
  ASSERT_TRUE(bare.index.has_value());
  EXPECT_NE(bare.index, first.index);
  EXPECT_EQ(first.compiled->literal, R"({"Event":{"System":{"EventID":null}}})");
  EXPECT_EQ(bare.compiled->literal, R"({"System":{"EventID":null}})");

  const Load refused = load(chunk, mixed);
  EXPECT_FALSE(refused.index.has_value());
  EXPECT_GT(refused.spent, 0u);  // a refusal costs what the compiler had made
  const Load refused_again = load(chunk, mixed);
  EXPECT_FALSE(refused_again.index.has_value());
  EXPECT_EQ(refused_again.spent, 0u);
}

// Two chunks of one file, built by each case, and whether the second chunk takes the first one's
// template (and compiles nothing) or compiles its own.
struct SharingCase {
  const char* name;
  std::function<void(TwoChunks&)> build;
  bool shared;
};

// given_by_first: the second chunk is handed the definition read in the first chunk instead of
// reading its own.
void expect_sharing(const std::vector<SharingCase>& cases, bool given_by_first) {
  for (const SharingCase& c : cases) {
    TwoChunks t;
    c.build(t);
    if (::testing::Test::HasFatalFailure()) return;
    const Load first = load(*t.a, t.offset_a);
    ASSERT_TRUE(first.index.has_value()) << c.name;
    EXPECT_GT(first.spent, 0u) << c.name;
    const Load second =
        given_by_first ? load(*t.b, t.offset_b, definition_at(*t.a, t.offset_a)) : load(*t.b, t.offset_b);
    ASSERT_TRUE(second.index.has_value()) << c.name;
    EXPECT_EQ(second.compiled == first.compiled, c.shared) << c.name;
    EXPECT_EQ(second.spent == 0, c.shared) << c.name;
  }
}

// The event body in both chunks, its names outside it; in the second chunk 64 bytes further on.
void same_body_moved(TwoChunks& t) {
  ChunkBuilder ca, cb;
  t.offset_a = ca.add_template(kGuid, event_body(ca));
  const std::vector<uint8_t> body = event_body(cb);
  cb.heap_bytes(std::vector<uint8_t>(64, 0));
  t.offset_b = cb.add_template(kGuid, body);
  ASSERT_NE(t.offset_a, t.offset_b);
  t.prepare(ca, cb);
}

TEST(CompiledLoading, SharingBetweenChunksOfAFile) {
  const std::vector<SharingCase> cases = {
      {"same template at the same offset, same names",
       [](TwoChunks& t) {
         ChunkBuilder c;
         t.offset_a = t.offset_b = c.add_template(kGuid, event_body(c));
         t.prepare(c, c);
       },
       true},
      {"same template at another offset, its names outside the body", same_body_moved, true},
      {"same body bytes whose names have other texts",
       [](TwoChunks& t) {
         ChunkBuilder ca, cb;
         t.offset_a = ca.add_template(kGuid, event_body(ca));
         // Names of the same lengths at the same offsets, other texts.
         cb.name("Xvent");
         cb.name("Xystem");
         cb.name("XventID");
         BinXml body(cb, 0, true);
         body.fragment_header().open_at(cb.name("Xvent")).close_start().open_at(cb.name("Xystem")).close_start()
             .open_at(cb.name("XventID")).close_start().substitution(0, vt::UInt16).end().end().end().eof();
         ASSERT_EQ(body.bytes(), event_body(ca));
         t.offset_b = cb.add_template(kGuid, body.bytes());
         ASSERT_EQ(t.offset_a, t.offset_b);
         t.prepare(ca, cb);
       },
       false},
      {"same template at the same offset with a name inline in the body",
       [](TwoChunks& t) {
         ChunkBuilder c;
         const uint32_t offset = c.heap_start();  // nothing else in the heap: the template comes first
         BinXml body(c, offset + kTemplateDefinitionHeaderSize, true);
         body.fragment_header().open_inline_name("Inline").close_start().substitution(0, vt::UInt8).end().eof();
         t.offset_a = t.offset_b = c.add_template(kGuid, body.bytes());
         ASSERT_EQ(t.offset_a, offset);
         t.prepare(c, c);
       },
       true},
      {"a body whose scan fails (an embedded BinXML value) is never shared",
       [](TwoChunks& t) {
         ChunkBuilder c;
         BinXml inner(c);
         inner.fragment_header().open("Inner").close_empty().eof();
         t.offset_a = t.offset_b = add_template_body(c, [&](BinXml& x) {
           x.open("Event").close_start().open("v").close_start().substitution(0, vt::UInt8).end()
               .open("w").close_start().value_binxml(inner.bytes()).end().end();
         });
         t.prepare(c, c);
       },
       false},
  };
  expect_sharing(cases, /*given_by_first=*/false);
}

// The same bytes at another offset, where the first chunk's scan cannot vouch for them: the
// second chunk compiles its own copy (from the definition it is given).
TEST(CompiledLoading, BodiesThatCannotBeSharedAtAnotherOffset) {
  const std::vector<SharingCase> cases = {
      {"control: the names outside the body", same_body_moved, true},
      {"a name the body refers to lies inside the second chunk's copy of the body",
       [](TwoChunks& t) {
         ChunkBuilder ca, cb;
         const std::vector<uint8_t> body = event_body(ca);
         t.offset_a = ca.add_template(kGuid, body);
         t.offset_b = cb.add_template(kGuid, body);
         const uint32_t system = ca.name("System");
         ASSERT_TRUE(t.offset_b + kTemplateDefinitionHeaderSize <= system &&
                     system < t.offset_b + kTemplateDefinitionHeaderSize + body.size());
         t.prepare(ca, cb);
       },
       false},
      {"a body with an inline name, moved",
       [](TwoChunks& t) {
         ChunkBuilder ca, cb;
         t.offset_a = ca.heap_start();
         BinXml body(ca, t.offset_a + kTemplateDefinitionHeaderSize, true);
         body.fragment_header().open_inline_name("Inline").close_start().substitution(0, vt::UInt8).end().eof();
         ASSERT_EQ(ca.add_template(kGuid, body.bytes()), t.offset_a);
         cb.heap_bytes(std::vector<uint8_t>(64, 0));
         t.offset_b = cb.add_template(kGuid, body.bytes());
         t.prepare(ca, cb);
       },
       false},
  };
  expect_sharing(cases, /*given_by_first=*/true);
}

TEST(CompiledLoading, NotCompilableIsSharedToo) {
  ChunkBuilder c;
  const uint32_t offset = add_template_body(c, [](BinXml& x) {
    x.open("Event").close_start().value_string("t").open("a").close_start().substitution(0, vt::UInt8).end().end();
  });
  TwoChunks t;
  t.prepare(c, c);
  const Load first = load(*t.a, offset);
  EXPECT_FALSE(first.index.has_value());
  EXPECT_GT(first.spent, 0u);
  const Load second = load(*t.b, offset);
  EXPECT_FALSE(second.index.has_value());
  EXPECT_EQ(second.spent, 0u);
}

TEST(CompiledLoading, CompileBudgetThreshold) {
  for (uint64_t budget : {kMinCompileBudget - 1, kMinCompileBudget}) {
    ChunkBuilder c;
    const uint32_t offset = c.add_template(kGuid, event_body(c));
    PreparedTestChunk chunk(c.build());
    chunk.context().compiled_state().store.compile_budget = budget;
    const Load result = load(chunk, offset);
    EXPECT_EQ(result.index.has_value(), budget == kMinCompileBudget) << budget;
    // The answer none is remembered, not retried.
    chunk.context().compiled_state().store.compile_budget = kChunkCompileBudget;
    EXPECT_EQ(load(chunk, offset).index.has_value(), budget == kMinCompileBudget) << budget;
  }
}

TEST(CompiledLoading, AFullFileCacheStopsOnlyTheSharing) {
  ChunkBuilder c;
  const uint32_t offset = c.add_template(kGuid, event_body(c));
  TwoChunks t;
  t.caches->cached_bytes = kTemplateCacheByteLimit - 100;
  t.prepare(c, c);
  const Load first = load(*t.a, offset);
  ASSERT_TRUE(first.index.has_value());
  const Load second = load(*t.b, offset);
  ASSERT_TRUE(second.index.has_value());
  EXPECT_NE(second.compiled, first.compiled);
  EXPECT_GT(second.spent, 0u);
  EXPECT_LE(t.caches->cached_bytes.load(), kTemplateCacheByteLimit);
}

TEST(CompiledLoading, AHeaderOutsideTheChunkCompilesTheGivenDefinitionLocally) {
  ChunkBuilder c;
  const uint32_t offset = c.add_template(kGuid, event_body(c));
  PreparedTestChunk chunk(c.build());
  const Load result = load(chunk, kChunkSize - 10, definition_at(chunk, offset));
  ASSERT_TRUE(result.index.has_value());
  EXPECT_EQ(result.compiled->literal, R"({"Event":{"System":{"EventID":null}}})");
  EXPECT_FALSE(load(chunk, kChunkSize - 20, GivenDefinition{}).index.has_value());
}

TEST(CompiledLoading, NameScanAndEntrySpans) {
  ChunkBuilder c;
  const uint32_t offset = c.add_template(kGuid, event_body(c));
  const std::vector<uint8_t> bytes = c.build();
  const uint64_t start = offset + kTemplateDefinitionHeaderSize;
  const uint64_t end = start + load_le32(bytes.data() + offset + kTemplateDefinitionBodySizeOffset);
  const std::optional<TemplateNameRefs> refs = scan_template_names(bytes.data(), bytes.size(), start, end);
  ASSERT_TRUE(refs.has_value());
  EXPECT_EQ(refs->external_name_offsets, (std::vector<uint32_t>{c.name("Event"), c.name("System"), c.name("EventID")}));
  EXPECT_FALSE(refs->has_inline_names);
  // A body cut short in a token's field cannot be scanned.
  EXPECT_FALSE(scan_template_names(bytes.data(), bytes.size(), start, start + 6).has_value());

  const std::optional<ByteSpan> span = read_string_entry_span(bytes.data(), bytes.size(), c.name("Event"));
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(span->start, c.name("Event") + 6u);
  EXPECT_EQ(span->end, c.name("Event") + 8u + 10u);
  EXPECT_FALSE(read_string_entry_span(bytes.data(), bytes.size(), kChunkSize - 7).has_value());
  EXPECT_FALSE(read_string_entry_span(bytes.data(), bytes.size(), 70000).has_value());
}

// Outside names that read as the same characters split another way ("ab", "c" against "a",
// "bc") are other names: the second chunk compiles its own template and renders its own names.
TEST(CompiledLoading, OutsideNamesSplitDifferentlyAreNotShared) {
  TwoChunks t;
  ChunkBuilder ca, cb;
  const auto body = [](ChunkBuilder& c, const char* outer, const char* inner) {
    const uint32_t o = c.name(outer);
    const uint32_t i = c.name(inner);
    BinXml x(c, 0, /*template_body=*/true);
    x.fragment_header().open_at(o).close_start().open_at(i).close_start().substitution(0, vt::UInt16).end().end().eof();
    return x.bytes();
  };
  const std::vector<uint8_t> body_a = body(ca, "ab", "c");
  const std::vector<uint8_t> body_b = body(cb, "a", "bc");
  // Entries of 14 and 12 bytes, each at the next multiple of 8: the same offsets in both.
  ASSERT_EQ(ca.name("ab"), cb.name("a"));
  ASSERT_EQ(ca.name("c"), cb.name("bc"));
  ASSERT_EQ(body_a, body_b);
  t.offset_a = ca.add_template(kGuid, body_a);
  t.offset_b = cb.add_template(kGuid, body_b);
  ASSERT_EQ(t.offset_a, t.offset_b);
  t.prepare(ca, cb);

  const Load first = load(*t.a, t.offset_a);
  ASSERT_TRUE(first.index.has_value());
  const Load second = load(*t.b, t.offset_b);
  ASSERT_TRUE(second.index.has_value());
  EXPECT_NE(second.compiled, first.compiled);
  EXPECT_GT(second.spent, 0u) << "the second chunk compiles its own";
  EXPECT_EQ(first.compiled->literal, R"({"ab":{"c":null}})");
  EXPECT_EQ(second.compiled->literal, R"({"a":{"bc":null}})");
}

}  // namespace
}  // namespace quillmoor::testing

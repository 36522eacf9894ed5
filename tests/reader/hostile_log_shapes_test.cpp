// The third round's hostile logs have the shape their cost comes from: pairs of nested
// instances that read the same values, records that all read one block of values before their
// definition fails, and string-table heads that all name one long entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reader/decoding/template_instance.h"
#include "reader/utils/byte_cursor.h"
#include "tests/support/chunk_fixtures.h"
#include "tests/support/document_text.h"
#include "tests/support/error_text.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/hostile_logs.h"
#include "tests/support/tree_dump.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// The instance whose 0x0C token stands at `token`, read as a record's instance is read.
TemplateInstance instance_at(const std::vector<uint8_t>& chunk, uint64_t token, BumpArena& arena) {
  EXPECT_EQ(chunk.at(token), 0x0C) << token;
  ByteCursor cursor(chunk.data(), chunk.size(), token + 1);
  Result<TemplateInstance> read = read_template_instance(cursor, AnsiCodePage::Windows1252, arena);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : describe(read.error()));
  return read.ok() ? std::move(read).value() : TemplateInstance{};
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

uint32_t le32(const std::vector<uint8_t>& data, uint64_t at) {
  return uint32_t{data.at(at)} | uint32_t{data.at(at + 1)} << 8 | uint32_t{data.at(at + 2)} << 16 |
         uint32_t{data.at(at + 3)} << 24;
}

TEST(HostileLogShapes, NestedSharedInstancesPairsReadTheSameValues) {
  for (int depth : {1, 3, 6}) {
    SCOPED_TRACE(depth);
    const std::vector<std::vector<uint8_t>> chunks = nested_shared_instances_chunks(depth);
    ASSERT_EQ(chunks.size(), 1u);
    FileBuilder file;
    file.add_chunk(chunks[0]);
    EXPECT_EQ(file.build().size(), 69'632u) << "a file of 68 KiB";
    const std::vector<uint8_t>& data = chunks[0];
    BumpArena arena;
    // The record at 512, its BinXML at 536, the fragment header, then the record's own
    // instance (30 bytes) at 540: the first pair starts at 570, each pair 52 bytes.
    for (int level = 1; level <= depth; ++level) {
      const uint64_t first = 570 + 52 * static_cast<uint64_t>(level - 1);
      const TemplateInstance a = instance_at(data, first, arena);
      const TemplateInstance b = instance_at(data, first + 26, arena);
      ASSERT_EQ(a.values.size(), 3u);
      ASSERT_EQ(b.values.size(), 3u);
      EXPECT_EQ(a.definition_offset, b.definition_offset);
      EXPECT_EQ(describe_values(a.values), describe_values(b.values));
      if (level < depth) {
        // Both values of both instances are the next pair's two instances.
        for (const TemplateInstance* instance : {&a, &b}) {
          EXPECT_EQ(instance->values[1].bytes.ptr, data.data() + first + 52);
          EXPECT_EQ(instance->values[1].bytes.len, 26u);
          EXPECT_EQ(instance->values[2].bytes.ptr, data.data() + first + 78);
          EXPECT_EQ(instance->values[2].bytes.len, 26u);
        }
      }
    }
    // Expansion that follows every value reaches the bottom 2^depth times.
    PreparedTestChunk chunk(chunks[0]);
    const std::vector<std::string> records = chunk.walk_rendered();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(count_of(records[0], "{\"E\":{\"A\":1,\"B\":2}}"), size_t{1} << depth) << records[0];
  }
}

TEST(HostileLogShapes, SharedValueBlockIsReadByEveryRecordBeforeItsDefinitionFails) {
  const std::vector<std::vector<uint8_t>> chunks = shared_value_block_chunks(2, 5);
  ASSERT_EQ(chunks.size(), 2u);
  // Five records of 62 bytes from 512; the block of 8,000 values (32,004 bytes) at 824.
  constexpr uint64_t kBlockEnd = 824 + 4 + 8'000 * 4;
  for (const std::vector<uint8_t>& data : chunks) {
    BumpArena arena;
    for (uint64_t r = 0; r < 5; ++r) {
      const uint64_t record = 512 + 62 * r;
      EXPECT_EQ(le32(data, record + 4), 62u);
      const TemplateInstance instance = instance_at(data, record + 24, arena);
      EXPECT_EQ(instance.values.size(), 8'000u);
      EXPECT_EQ(instance.definition_offset, record + 34);
      ASSERT_TRUE(instance.template_guid.has_value());
      // The inline definition's size takes its end to the block.
      EXPECT_EQ(record + 58 + le32(data, record + 54), 824u);
      ByteCursor cursor(data.data(), data.size(), record + 25);
      ASSERT_TRUE(read_template_instance(cursor, AnsiCodePage::Windows1252, arena).ok());
      EXPECT_EQ(cursor.position, kBlockEnd) << "every record reads the whole block";
    }
  }
  // Each fails on its definition, whose body starts at the record's own size field.
  PreparedTestChunk chunk(chunks[1]);
  const std::vector<std::string> results = chunk.walk();
  ASSERT_EQ(results.size(), 5u);
  for (uint64_t r = 0; r < 5; ++r) {
    EXPECT_EQ(results[r], "error: Failed to parse record number " + std::to_string(6 + r) +
                              " <- An error occurred while trying to deserialize evtx stream. [InvalidToken{0x3e at " +
                              std::to_string(512 + 62 * r + 58) + "}]");
  }
  // The default fills a chunk: 528 records and the block.
  PreparedTestChunk full(shared_value_block_chunks(1)[0]);
  EXPECT_EQ(full.walk().size(), 528u);
}

TEST(HostileLogShapes, StringCacheHeadsAllNameOneLongEntry) {
  struct Case {
    int heads, units;
    size_t named_heads, name_units;
  };
  // The entry stands at 560, behind the one record; 32,483 units fill the chunk.
  for (const Case& c : {Case{64, 32'480, 64, 32'480}, Case{8, 100, 8, 100}, Case{64, 40'000, 64, 32'483}}) {
    SCOPED_TRACE(c.units);
    const std::vector<std::vector<uint8_t>> chunks = string_cache_heads_chunks(3, c.heads, c.units);
    ASSERT_EQ(chunks.size(), 3u);
    const std::vector<uint8_t>& data = chunks[2];
    size_t named = 0;
    for (uint64_t i = 0; i < 64; ++i) {
      const uint32_t head = le32(data, 128 + 4 * i);
      EXPECT_TRUE(head == 0 || head == 560) << i << ": " << head;
      named += head == 560 ? 1 : 0;
    }
    EXPECT_EQ(named, c.named_heads);
    EXPECT_EQ(le32(data, 560), 0u) << "the chain ends at the entry";
    EXPECT_EQ(data[566] | data[567] << 8, static_cast<int>(c.name_units));
    PreparedTestChunk chunk(data, 2);
    ASSERT_EQ(chunk.context().string_cache.names.size(), 1u);
    const CachedName* name = chunk.context().string_cache.find(560);
    ASSERT_NE(name, nullptr);
    std::string text;  // U+3F61 in UTF-8, name_units times
    for (size_t i = 0; i < c.name_units; ++i) text += "\xE3\xBD\xA1";
    EXPECT_EQ(name->name, text);
    EXPECT_EQ(chunk.walk_rendered(), std::vector<std::string>{"#3 {\"" + text + "\":null}"});
  }
}

}  // namespace
}  // namespace quillmoor::testing

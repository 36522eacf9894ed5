// The fixtures every other test relies on: check the bytes the builder writes.
#include "tests/support/evtx_builder.h"

#include <gtest/gtest.h>

#include "reader/limits.h"
#include "reader/utils/byte_cursor.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// One empty chunk makes the file exactly header plus one chunk. The magic opens the file, the
// header size is at 40, the value 1 is at 42, and a CRC32 of the first 120 bytes is stored at 124.
TEST(EvtxBuilder, FileHeaderFieldsAndChecksum) {
  FileBuilder file;
  file.add_chunk(ChunkBuilder().build());
  auto bytes = file.build();
  ASSERT_EQ(bytes.size(), kFileHeaderSize + kChunkSize);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 8), std::string(kFileMagic, sizeof kFileMagic));
  EXPECT_EQ(load_le16(bytes.data() + 40), kFileHeaderSize);
  EXPECT_EQ(load_le16(bytes.data() + 42), 1);
  EXPECT_EQ(load_le32(bytes.data() + 124), crc32_of(bytes.data(), 120));
}

TEST(EvtxBuilder, NamesShareChainsAndLinkTails) {
  ChunkBuilder chunk;
  uint32_t a = chunk.name("Event");
  // name() returns the entry's offset in the chunk. A second request for the same string gets the
  // first entry back rather than a new one.
  EXPECT_EQ(chunk.name("Event"), a) << "a known name is written once";
  uint32_t b = chunk.name("System");
  auto c = chunk.build();
  // Inside an entry, the 16-bit character count sits at +6 and the UTF-16 text starts at +8.
  EXPECT_EQ(load_le16(c.data() + a + 6), 5);  // name_len
  EXPECT_EQ(load_le16(c.data() + a + 8), 'E');
  // Both entries are reachable from the header's 64 chain heads.
  int found = 0;
  for (int i = 0; i < kCommonStringOffsets; ++i) {
    // Each head at 128 + 4 × i starts a list linked through the first 4 bytes of every entry, and
    // 0 ends it. A count of 2 expects each of the two entries on exactly one chain.
    for (uint32_t e = load_le32(c.data() + 128 + 4 * i); e != 0; e = load_le32(c.data() + e)) {
      found += (e == a || e == b);
    }
  }
  EXPECT_EQ(found, 2);
}

TEST(EvtxBuilder, RecordHeaderAndChunkChecksums) {
  ChunkBuilder chunk;
  BinXml x(chunk, chunk.next_binxml_offset());
  x.fragment_header().open("Event").close_empty().eof();
  uint64_t at = chunk.add_record(7, 1234, x.bytes());
  auto c = chunk.build();
  EXPECT_EQ(at, kFirstRecordOffset);
  EXPECT_EQ(load_le32(c.data() + at), kRecordSignature);
  uint32_t size = load_le32(c.data() + at + 4);
  // The record size is the fixed minimum plus the BinXML bytes. The same size is repeated in the
  // record's last 4 bytes.
  EXPECT_EQ(size, kMinRecordSize + x.bytes().size());
  EXPECT_EQ(load_le32(c.data() + at + size - 4), size);
  // The chunk header takes the id just added at 24 and the offset just past the record at 48. At
  // 52 it holds a CRC32 over the record bytes.
  EXPECT_EQ(load_le64(c.data() + 24), 7u);
  EXPECT_EQ(load_le32(c.data() + 48), at + size);
  EXPECT_EQ(load_le32(c.data() + 52), crc32_of(c.data() + at, size));
}

TEST(EvtxBuilder, InlineTemplateNamesTheNextByte) {
  ChunkBuilder chunk;
  BinXml body(chunk, 0, true);
  body.fragment_header().open("Event").close_start().substitution(0, vt::String).end().eof();
  BinXml x(chunk, chunk.next_binxml_offset());
  x.template_instance_inline({}, body.bytes(), {Sub::string("hi")});
  const auto& b = x.bytes();
  uint64_t field_end = chunk.next_binxml_offset() + 10;
  // The instance's field at 6 points at the offset 10 bytes past where the instance starts, the
  // byte right after its head. There the definition follows inline, and its body size is read at
  // kTemplateDefinitionBodySizeOffset.
  EXPECT_EQ(load_le32(b.data() + 6), field_end);
  EXPECT_EQ(load_le32(b.data() + 10 + kTemplateDefinitionBodySizeOffset), body.bytes().size());
}

TEST(EvtxBuilder, FileTimeOfKnownDates) {
  EXPECT_EQ(filetime_of(1601, 1, 1), 0u);
  // FILETIME counts 100 ns ticks from its origin. The Unix epoch lies 11,644,473,600 seconds
  // later, times 10^7 ticks a second.
  EXPECT_EQ(filetime_of(1970, 1, 1), 116444736000000000ULL);
}

}  // namespace
}  // namespace quillmoor::testing

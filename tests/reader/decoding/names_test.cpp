/*
 * Tests for name decoding. read_name_reference is checked in its chunk and inline forms,
 * read_counted_name and decode_utf16_name turn UTF-16 units into UTF-8, and is_xml_name checks the
 * XML Name production. resolve_name finds names through the chunk's string cache, through a
 * per-chunk table of names read outside it, or by an inline read when the context has no chunk.
 * Byte layouts come from Bytes and ChunkBuilder. Errors are compared through their describe text,
 * which gives positions, needed bytes and available bytes.
 */
#include "reader/decoding/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/chunk_fixtures.h"
#include "tests/support/error_text.h"
#include "tests/support/evtx_builder.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// --- read_name_reference ---------------------------------------------------------------

TEST(ReadNameReference, ChunkFormReturnsTheOffset) {
  // The offset 0x1234 differs from the position after it (4), so no inline entry is skipped and
  // only the four offset bytes are consumed.
  Bytes b;
  b.u32(0x1234).u8(0xAA);
  ByteCursor cursor(b.data().data(), b.size());
  Result<uint32_t> offset = read_name_reference(cursor, NameForm::Chunk);
  ASSERT_TRUE(offset.ok());
  EXPECT_EQ(*offset, 0x1234u);
  EXPECT_EQ(cursor.position, 4u);
}

TEST(ReadNameReference, ChunkFormStepsOverAnInlineEntry) {
  // At position 6: name_offset = 10 (the byte after it), then an entry of 3 units.
  Bytes b;
  b.u32(0).u16(0).u32(10).u32(0).u16(0x55).u16(3).utf16("abc").u16(0).u8(0xAA);
  ByteCursor cursor(b.data().data(), b.size(), 6);
  Result<uint32_t> offset = read_name_reference(cursor, NameForm::Chunk);
  ASSERT_TRUE(offset.ok());
  EXPECT_EQ(*offset, 10u);
  // Entry start 10, plus 4 + 2 + 2 bytes before the units, 3 units of 2 bytes and a 2-byte NUL,
  // gives 26. The stored hash 0x55 is not checked against "abc", and 0xAA is left unread.
  EXPECT_EQ(cursor.position, 10u + 10 + 6);
}

TEST(ReadNameReference, InlineSkipMayEndExactlyAtTheDataEnd) {
  for (int extra : {0, -1}) {
    Bytes b;
    b.u32(4).u32(0).u16(0).u16(2).utf16("ab").u16(0);  // skip target = 4 + 10 + 4 = 18 = size
    std::vector<uint8_t> data = b.data();
    // With extra -1 the data is 17 bytes, so the skip target 18 is out of range; with 18 bytes the
    // cursor may stop exactly at the end.
    data.resize(data.size() + extra);
    ByteCursor cursor(data.data(), data.size());
    Result<uint32_t> offset = read_name_reference(cursor, NameForm::Chunk);
    if (extra == 0) {
      ASSERT_TRUE(offset.ok()) << describe(offset.error());
      EXPECT_EQ(cursor.position, 18u);
    } else {
      ASSERT_FALSE(offset.ok());
      EXPECT_EQ(describe(offset.error()), "OutOfRange{pos=18 len=17 \"Skip string\"}");
    }
  }
}

TEST(ReadNameReference, ChunkFormShortReads) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string error;  // empty: the entry is read in place
  };
  // Each error case stops one field further into the entry: the offset, the u32 at 4, the hash at
  // 8 and the unit count at 10. The message names the field that came up short.
  const std::vector<Case> cases = {
      {{4, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 'a', 0, 0, 0}, ""},  // control: offset 4, entry "a" in place
      {{1, 2, 3}, "ShortRead{pos=0 need=4 have=3 \"name_offset\"}"},
      {{4, 0, 0, 0, 1}, "ShortRead{pos=4 need=4 have=1 \"u32\"}"},
      {{4, 0, 0, 0, 0, 0, 0, 0, 1}, "ShortRead{pos=8 need=2 have=1 \"name_hash\"}"},
      {{4, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}, "ShortRead{pos=10 need=2 have=1 \"string_table_name_len\"}"},
  };
  for (const Case& c : cases) {
    ByteCursor cursor(c.bytes.data(), c.bytes.size());
    Result<uint32_t> offset = read_name_reference(cursor, NameForm::Chunk);
    if (c.error.empty()) {
      ASSERT_TRUE(offset.ok()) << describe(offset.error());
      EXPECT_EQ(*offset, 4u);
      EXPECT_EQ(cursor.position, c.bytes.size());
      continue;
    }
    ASSERT_FALSE(offset.ok());
    EXPECT_EQ(describe(offset.error()), c.error);
  }
}

// Inline (template resource) names: u16 hash, u16 count, units, u16 NUL.
std::vector<uint8_t> inline_name(std::string_view name, int hash_delta = 0, uint16_t nul = 0) {
  // The hash is h × 63 + unit over the UTF-16 units, kept to 16 bits; "ab" gives 97 × 63 + 98 =
  // 6209.
  uint16_t h = 0;
  for (uint16_t u : to_utf16(name)) h = static_cast<uint16_t>(h * 63 + u);
  Bytes b;
  // Two filler bytes come first, so the entry starts at 2; hash_delta spoils the stored hash and
  // nul sets the terminator unit.
  b.u16(0xEEEE).u16(static_cast<uint16_t>(h + hash_delta)).u16(static_cast<uint16_t>(to_utf16(name).size()));
  b.utf16(name).u16(nul);
  return b.data();
}

// The inline form returns the position where the entry starts and moves past its NUL. When both
// the hash and the terminator are wrong, the terminator error is reported, so that check comes
// first.
TEST(ReadNameReference, InlineFormChecksTerminatorThenHash) {
  std::vector<uint8_t> good = inline_name("Data");
  ByteCursor cursor(good.data(), good.size(), 2);
  Result<uint32_t> offset = read_name_reference(cursor, NameForm::Inline);
  ASSERT_TRUE(offset.ok()) << describe(offset.error());
  EXPECT_EQ(*offset, 2u);
  EXPECT_EQ(cursor.position, good.size());

  uint16_t h = 0;
  // For "Data" the ASCII characters equal the UTF-16 units, so this matches the stored hash before
  // hash_delta is added.
  for (char c : std::string("Data")) h = static_cast<uint16_t>(h * 63 + c);
  std::vector<uint8_t> bad_hash = inline_name("Data", 1);
  ByteCursor c2(bad_hash.data(), bad_hash.size(), 2);
  Result<uint32_t> mismatch = read_name_reference(c2, NameForm::Inline);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(describe(mismatch.error()), "NameHashMismatch{computed=" + std::to_string(h) +
                                            " stored=" + std::to_string(uint16_t(h + 1)) + " at 2}");

  std::vector<uint8_t> both_bad = inline_name("Data", 1, 7);
  ByteCursor c3(both_bad.data(), both_bad.size(), 2);
  Result<uint32_t> unterminated = read_name_reference(c3, NameForm::Inline);
  ASSERT_FALSE(unterminated.ok());
  EXPECT_EQ(describe(unterminated.error()), "NameNotTerminated{unit=7 at 2}");
}

TEST(ReadNameReference, InlineFormShortReads) {
  std::vector<uint8_t> full = inline_name("ab");  // 2 + 2 + 2 + 4 + 2 bytes
  // full is 12 bytes. Cutting at 3, 5, 9 and 11 leaves one byte of the hash, the count, the second
  // unit and the NUL in turn, and each error names that field.
  const std::vector<std::pair<size_t, std::string>> cases = {
      {3, "ShortRead{pos=2 need=2 have=1 \"wevt_inline_name_hash\"}"},
      {5, "ShortRead{pos=4 need=2 have=1 \"wevt_inline_name_character_count\"}"},
      {9, "ShortRead{pos=8 need=2 have=1 \"wevt_inline_name_code_unit\"}"},
      {11, "ShortRead{pos=10 need=2 have=1 \"wevt_inline_name_nul\"}"},
  };
  for (const auto& [size, error] : cases) {
    ByteCursor cursor(full.data(), size, 2);
    Result<uint32_t> offset = read_name_reference(cursor, NameForm::Inline);
    ASSERT_FALSE(offset.ok()) << size;
    EXPECT_EQ(describe(offset.error()), error);
  }
}

// --- read_counted_name and decode_utf16_name --------------------------------------------

TEST(ReadCountedName, DecodesUpToTheFirstNulIntoTheArena) {
  BumpArena arena(4096);
  struct Case {
    std::vector<uint16_t> units;
    bool terminator;
    std::string result;  // or the error
    uint64_t end;
  };
  // Each case writes four filler bytes, the count, the units and an optional NUL, then reads from
  // 4. All counted units are consumed, but the text stops at the first NUL: {'E','v',0,'x'} yields
  // "Ev" and ends at 4 + 2 + 8 + 2 = 16. Without a NUL the read fails after the units. Lone or
  // misordered surrogates fail, naming the offset where the count starts.
  const std::vector<Case> cases = {
      {{}, true, "", 4 + 4},
      {{'E', 'v', 0, 'x'}, true, "Ev", 4 + 12},
      {{0, 'x'}, true, "", 4 + 8},
      {{'a', 0xD83D, 0xDE00, 0x00E9}, true, "a\xF0\x9F\x98\x80\xC3\xA9", 4 + 12},
      {{}, false, "ShortRead{pos=6 need=2 have=0 \"name\"}", 0},
      {{'a', 'b'}, false, "ShortRead{pos=10 need=2 have=0 \"name\"}", 0},
      {{'a', 0xD800}, true, "IoFailure{invalid data: name at offset 4: invalid data}", 0},
      {{0xDC00, 'a'}, true, "IoFailure{invalid data: name at offset 4: invalid data}", 0},
      {{0xD800, 'a'}, true, "IoFailure{invalid data: name at offset 4: invalid data}", 0},
  };
  for (const Case& c : cases) {
    Bytes b;
    b.u32(0xFFFFFFFF).u16(static_cast<uint16_t>(c.units.size())).units(c.units);
    if (c.terminator) b.u16(0);
    ByteCursor cursor(b.data().data(), b.size(), 4);
    Result<std::string_view> name = read_counted_name(cursor, "name", arena);
    if (c.end == 0) {
      ASSERT_FALSE(name.ok()) << c.result;
      EXPECT_EQ(describe(name.error()), c.result);
      continue;
    }
    ASSERT_TRUE(name.ok()) << c.result << ": " << describe(name.error());
    EXPECT_EQ(std::string(*name), c.result);
    EXPECT_EQ(cursor.position, c.end) << "the cursor ends after the terminator";
  }
}

// With count 3 but only 2 units present, the units are read as one 6-byte block, so the error is
// need=6 have=4 at 2 rather than a per-unit read.
TEST(ReadCountedName, MissingUnitsAreAShortRead) {
  BumpArena arena(4096);
  Bytes b;
  b.u16(3).utf16("ab");
  ByteCursor cursor(b.data().data(), b.size());
  Result<std::string_view> name = read_counted_name(cursor, "wevt_inline_name", arena);
  ASSERT_FALSE(name.ok());
  EXPECT_EQ(describe(name.error()), "ShortRead{pos=2 need=6 have=4 \"wevt_inline_name\"}");
}

TEST(ReadCountedName, GrowsItsArenaTextForWideCharacters) {
  BumpArena arena(4096);
  // Three units of three UTF-8 bytes each outgrow the initial room of one byte per unit.
  std::vector<uint16_t> units = {0x4E2D, 0x6587, 0x540D};
  Bytes b;
  b.u16(3).units(units).u16(0);
  ByteCursor cursor(b.data().data(), b.size());
  Result<std::string_view> name = read_counted_name(cursor, "name", arena);
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(std::string(*name), "\xE4\xB8\xAD\xE6\x96\x87\xE5\x90\x8D");
}

TEST(DecodeUtf16Name, DecodesMinOfTwoKAndTheByteLength) {
  std::vector<uint16_t> units = {'N', 'a', 'm', 'e'};
  Bytes b;
  b.units(units);
  const uint8_t* p = b.data().data();
  std::string out = "stale";
  // The bytes decoded are min(2 × count, byte length): (6, 9) decodes 6 bytes, "Nam"; (7, 4) gives
  // 7, which is odd, so OddLength; (7, 3) gives 6. Each success replaces `out` rather than
  // appending to it.
  EXPECT_EQ(decode_utf16_name(p, 8, 4, out), NameDecodeError::None);
  EXPECT_EQ(out, "Name");
  EXPECT_EQ(decode_utf16_name(p, 8, 2, out), NameDecodeError::None);
  EXPECT_EQ(out, "Na");
  EXPECT_EQ(decode_utf16_name(p, 6, 9, out), NameDecodeError::None);
  EXPECT_EQ(out, "Nam");
  EXPECT_EQ(decode_utf16_name(p, 8, 0, out), NameDecodeError::None);
  EXPECT_EQ(out, "");
  EXPECT_EQ(decode_utf16_name(p, 7, 4, out), NameDecodeError::OddLength);
  EXPECT_EQ(decode_utf16_name(p, 7, 3, out), NameDecodeError::None) << "6 of 7 bytes are used";

  Bytes s;
  s.units({'a', 0xDBFF});
  // The trailing high surrogate matters only when it lies within the decoded units; with count 1,
  // just "a" is read.
  EXPECT_EQ(decode_utf16_name(s.data().data(), 4, 2, out), NameDecodeError::UnpairedSurrogate);
  EXPECT_EQ(decode_utf16_name(s.data().data(), 4, 1, out), NameDecodeError::None);
  EXPECT_EQ(out, "a");
}

// --- is_xml_name ---------------------------------------------------------------------------

TEST(IsXmlName, FollowsTheNameProduction) {
  // Letters, '_' and ':' may start a name; digits, '-', '.', U+00B7, combining marks and U+203F
  // may only follow. U+00D7 and U+00F7 are rejected, and U+10000 is allowed while U+F0000 is not.
  // Invalid, truncated, overlong and surrogate-encoding UTF-8 are all rejected.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a:b", true},
      {"_x", true},
      {"x-1.y", true},
      {":", true},
      {"EventData", true},
      {"", false},
      {"1x", false},
      {"-x", false},
      {".x", false},
      {"a b", false},
      {"a\tb", false},
      {"a/b", false},
      {"\xC3\xA9", true},          // U+00E9
      {"\xC3\x97", false},         // U+00D7
      {"\xC3\xB7", false},         // U+00F7
      {"a\xC2\xB7", true},         // letter, U+00B7
      {"\xC2\xB7" "a", false},     // U+00B7 first
      {"a\xCC\x80", true},         // combining grave accent after a letter
      {"\xCC\x80", false},         // ... but not first
      {"\xCD\xBE", false},         // U+037E
      {"\xE2\x80\xBF" "a", false},  // U+203F first
      {"a\xE2\x80\xBF", true},
      {"\xF0\x90\x80\x80", true},  // U+10000
      {"\xF3\xB0\x80\x80", false},  // U+F0000
      {"\xEF\xBF\xBD", true},      // U+FFFD
      {"\xEF\xBF\xBE", false},     // U+FFFE
      {"a\xFF", false},            // not UTF-8
      {"a\xC3", false},            // truncated sequence
      {"\xE0\x80\x80", false},     // overlong
      {"\xED\xA0\x80", false},     // encoded surrogate
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_xml_name(text), expected) << text;
}

TEST(IsXmlName, LongNamesCrossingTheWideAsciiCheck) {
  // Lengths around 8 and 64 bytes, with the offending byte at each place that matters.
  for (size_t length : {7u, 8u, 9u, 63u, 64u, 65u, 127u, 128u, 130u}) {
    std::string name(length, 'a');
    EXPECT_TRUE(is_xml_name(name)) << length;
    // The byte is replaced at index 1, in the middle and at the last index. The two-byte
    // replacements also make the name one byte longer, moving its length across 8, 64 and 128.
    for (size_t at : {size_t{1}, length / 2, length - 1}) {
      std::string spaced = name;
      spaced[at] = ' ';
      EXPECT_FALSE(is_xml_name(spaced)) << length << " space at " << at;
      std::string accented = name;
      accented.replace(at, 1, "\xC3\xA9");
      EXPECT_TRUE(is_xml_name(accented)) << length << " U+00E9 at " << at;
      std::string times = name;
      times.replace(at, 1, "\xC3\x97");
      EXPECT_FALSE(is_xml_name(times)) << length << " U+00D7 at " << at;
    }
  }
}

// --- resolve_name --------------------------------------------------------------------------

TEST(ResolveName, CacheHitLendsTheCachedText) {
  ChunkBuilder builder;
  uint32_t offset = builder.name("Provider");
  PreparedTestChunk chunk(builder);
  Result<std::string_view> name = resolve_name(chunk.record_context(), offset);
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, "Provider");
  EXPECT_EQ(name->data(), chunk.context().string_cache.find(offset)->name.data()) << "no copy";
}

// Names taken from the cache are still checked with is_xml_name on resolve, so an empty name, a
// leading digit and a leading dash each fail with NotXmlName and the offset.
TEST(ResolveName, CachedNamesThatAreNotXmlNamesFail) {
  ChunkBuilder builder;
  uint32_t empty = builder.name_units({});
  uint32_t digit = builder.name("1abc");
  uint32_t dash = builder.name("-x");
  PreparedTestChunk chunk(builder);
  for (auto [offset, text] : {std::pair{empty, ""}, std::pair{digit, "1abc"}, std::pair{dash, "-x"}}) {
    ASSERT_NE(chunk.context().string_cache.find(offset), nullptr);
    Result<std::string_view> name = resolve_name(chunk.record_context(), offset);
    ASSERT_FALSE(name.ok());
    EXPECT_EQ(describe(name.error()), "NotXmlName{\"" + std::string(text) + "\" at " + std::to_string(offset) + "}");
  }
}

// A name outside the string tables is read from the chunk on first use and stored in
// outside_names. The second call gets the same text pointer, and the string cache does not gain
// the entry.
TEST(ResolveName, MissReadsTheEntryOncePerChunkBesideTheStringCache) {
  ChunkBuilder builder;
  uint32_t offset = builder.name("Outside", /*in_table=*/false);
  PreparedTestChunk chunk(builder);
  ASSERT_EQ(chunk.context().string_cache.find(offset), nullptr);
  Result<std::string_view> first = resolve_name(chunk.record_context(), offset);
  Result<std::string_view> second = resolve_name(chunk.record_context(), offset);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, "Outside");
  EXPECT_EQ(*second, "Outside");
  EXPECT_EQ(first->data(), second->data()) << "read once, then served from the chunk's outside names";
  EXPECT_EQ(chunk.context().outside_names.size(), 1u);
  EXPECT_EQ(chunk.context().string_cache.find(offset), nullptr) << "the string cache holds the tables alone";
}

TEST(ResolveName, MissPathErrors) {
  ChunkBuilder builder;
  uint32_t surrogate = builder.name_units({'a', 0xD800}, /*in_table=*/false);
  uint32_t not_name = builder.name("a b", /*in_table=*/false);
  uint32_t good = builder.name("Good", /*in_table=*/false);
  PreparedTestChunk chunk(builder);
  const uint64_t length = chunk.size();
  struct Case {
    uint32_t offset;
    std::string error;  // or "name " and the name resolved
  };
  // On a miss the counted name is read at offset + 6, after a u32 and the hash, which is why the
  // surrogate error names surrogate + 6. Offsets above 0xFFFFFFF9 overflow that sum in 32 bits,
  // while 0xFFFFFFF9 + 6 = 4294967295 fits and is simply out of range. With length 65536, length -
  // 5 puts the cursor at 65537, which is out of range. length - 6 puts it exactly at the end,
  // which is allowed, and then the count read is short.
  const std::vector<Case> cases = {
      {good, "name Good"},  // control
      {surrogate, "IoFailure{invalid data: name at offset " + std::to_string(surrogate + 6) + ": invalid data}"},
      {not_name, "NotXmlName{\"a b\" at " + std::to_string(not_name) + "}"},
      {0xFFFFFFFA, "RecordModel: string table offset overflow"},
      {0xFFFFFFFF, "RecordModel: string table offset overflow"},
      {0xFFFFFFF9, "OutOfRange{pos=4294967295 len=65536 \"cursor.position\"}"},
      {static_cast<uint32_t>(length - 5), "OutOfRange{pos=65537 len=65536 \"cursor.position\"}"},
      {static_cast<uint32_t>(length - 6), "ShortRead{pos=65536 need=2 have=0 \"name\"}"},
  };
  for (int use = 0; use < 2; ++use) {  // a remembered failure is the same failure
    for (const Case& c : cases) {
      Result<std::string_view> name = resolve_name(chunk.record_context(), c.offset);
      EXPECT_EQ(name.ok() ? "name " + std::string(*name) : describe(name.error()), c.error) << "use " << use;
    }
  }
}

// Offsets whose offset + 6 would overflow still resolve when they are cached, so the overflow
// check applies only on a miss.
TEST(ResolveName, HighOffsetsResolveWhenCached) {
  PreparedTestChunk chunk(bare_chunk());
  chunk.context().string_cache.names[0xFFFFFFF9] = CachedName{"Low", true, nullptr};
  chunk.context().string_cache.names[0xFFFFFFFA] = CachedName{"High", true, nullptr};
  Result<std::string_view> low = resolve_name(chunk.record_context(), 0xFFFFFFF9);
  Result<std::string_view> high = resolve_name(chunk.record_context(), 0xFFFFFFFA);
  ASSERT_TRUE(low.ok());
  ASSERT_TRUE(high.ok());
  EXPECT_EQ(*low, "Low");
  EXPECT_EQ(*high, "High");
}

// This context spans only the inline bytes, with no chunk behind it, so names are read in the
// inline form; offset 2 is where inline_name puts the hash.
TEST(ResolveName, WithoutChunkContextReadsTheInlineName) {
  BumpArena arena(4096);
  std::vector<uint8_t> data = inline_name("Data");  // name at offset 2
  RecordContext outside_chunk{data.data(), data.size(), AnsiCodePage::Windows1252, &arena, nullptr, RecordBudget{}};
  Result<std::string_view> name = resolve_name(outside_chunk, 2);
  ASSERT_TRUE(name.ok()) << describe(name.error());
  EXPECT_EQ(*name, "Data");

  // data.size() - 2 leaves only the two hash bytes, so the read after them finds nothing at the
  // end of the data.
  const std::vector<std::pair<uint32_t, std::string>> errors = {
      {static_cast<uint32_t>(data.size() + 1),
       "OutOfRange{pos=" + std::to_string(data.size() + 1) + " len=" + std::to_string(data.size()) +
           " \"cursor.position\"}"},
      {static_cast<uint32_t>(data.size() - 1),
       "ShortRead{pos=" + std::to_string(data.size() - 1) + " need=2 have=1 \"wevt_inline_name_hash\"}"},
      {static_cast<uint32_t>(data.size() - 2),
       "ShortRead{pos=" + std::to_string(data.size()) + " need=2 have=0 \"wevt_inline_name\"}"},
  };
  for (const auto& [offset, error] : errors) {
    Result<std::string_view> bad = resolve_name(outside_chunk, offset);
    ASSERT_FALSE(bad.ok()) << offset;
    EXPECT_EQ(describe(bad.error()), error);
  }
}

}  // namespace
}  // namespace quillmoor::testing

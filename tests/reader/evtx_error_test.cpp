/*
 * Checks the one-line display() text that EvtxError gives for each variant. It also checks that
 * chunk errors and nested causes never leak into that text, and that moving an error keeps its
 * chain of boxed causes. Two helpers the messages rely on are tested on their own.
 * record_file_offset places a chunk-relative offset in the file and saturates at the largest
 * uint64_t. quote_name quotes and escapes a name. Each test is a table of cases run in a loop,
 * with a label or the inputs streamed into every failure message.
 */
#include "quillmoor/evtx_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "reader/limits.h"

using namespace quillmoor::internal;

namespace quillmoor {
namespace {

// The ceiling that record_file_offset returns whenever the true sum would not fit in 64 bits.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// Moves an error onto the heap, because the cause fields of RecordFailed and RecordUnreadable take
// a unique_ptr<EvtxError>.
std::unique_ptr<EvtxError> boxed(EvtxError e) { return std::make_unique<EvtxError>(std::move(e)); }

// Builds the owned ChunkError that a ChunkFailed carries, with the given variant and its second
// field left as nullopt.
std::unique_ptr<ChunkError> chunk_cause(ChunkError::Variant v) {
  return std::make_unique<ChunkError>(ChunkError{std::move(v), std::nullopt});
}

// One row of the display table. The error is built by a factory only when the row is checked, so
// the row holds a copyable std::function instead of an error whose causes are owned through
// unique_ptr.
struct DisplayCase {
  const char* label;
  std::function<EvtxError()> make;
  std::string text;
};

TEST(EvtxErrorDisplay, EveryVariantHasItsText) {
  // RecordUnreadable gets several rows because its text depends on whether a chunk index is known.
  // It prints offsets in lower-case hex without padding and adds the file offset: chunk 3, offset
  // 512 gives 4096 + 3 × 65536 + 512 = 0x31200, and chunk 1, offset 0xFABC gives 0x20abc.
  const std::vector<DisplayCase> cases = {
      {"ReadInput", [] { return EvtxError(EvtxError::ReadInput{"/no/such", IoError::from_errno(2)}); },
       "An error occurred while trying to read input."},
      {"SerializeOutput", [] { return EvtxError(EvtxError::SerializeOutput{"\xff", "invalid utf-8"}); },
       "An error occurred while trying to serialize binary xml to output."},
      {"Deserialize/ShortRead", [] { return EvtxError::short_read(10, 4, 2, "name_hash"); },
       "An error occurred while trying to deserialize evtx stream."},
      {"Deserialize/BadFileMagic",
       [] { return EvtxError(DeserializationError{DeserializationError::BadFileMagic{{'E', 'l', 'f'}}}); },
       "An error occurred while trying to deserialize evtx stream."},
      {"ChunkFailed",
       [] { return EvtxError(EvtxError::ChunkFailed{7, chunk_cause(ChunkError::IncompleteChunk{})}); },
       "Failed to parse chunk number 7"},
      {"RecordFailed",
       [] { return EvtxError(EvtxError::RecordFailed{4242, boxed(EvtxError::record_model("anything"))}); },
       "Failed to parse record number 4242"},
      {"RecordUnreadable/with chunk",
       [] { return EvtxError(EvtxError::RecordUnreadable{3, 512, boxed(EvtxError::short_read(512, 24, 0, "x"))}); },
       "Failed to read the record at offset 0x200 of chunk 3 (file offset 0x31200)"},
      {"RecordUnreadable/without chunk",
       [] { return EvtxError(EvtxError::RecordUnreadable{std::nullopt, 512, nullptr}); },
       "Failed to read the record at offset 0x200 of its chunk"},
      {"RecordUnreadable/offset zero",
       [] { return EvtxError(EvtxError::RecordUnreadable{0, 0, nullptr}); },
       "Failed to read the record at offset 0x0 of chunk 0 (file offset 0x1000)"},
      {"RecordUnreadable/offset zero without chunk",
       [] { return EvtxError(EvtxError::RecordUnreadable{std::nullopt, 0, nullptr}); },
       "Failed to read the record at offset 0x0 of its chunk"},
      {"RecordUnreadable/hex is lower case",
       [] { return EvtxError(EvtxError::RecordUnreadable{1, 0xFABC, nullptr}); },
       "Failed to read the record at offset 0xfabc of chunk 1 (file offset 0x20abc)"},
      {"RecordUnreadable/saturated file offset",
       [] { return EvtxError(EvtxError::RecordUnreadable{uint64_t{1} << 48, 16, nullptr}); },
       "Failed to read the record at offset 0x10 of chunk 281474976710656 (file offset 0xffffffffffffffff)"},
      {"Calculation", [] { return EvtxError(EvtxError::Calculation{"because (x: 1)"}); },
       "Calculation Error, reason: because (x: 1)"},
      {"Io", [] { return EvtxError(EvtxError::Io{IoError::from_errno(5)}); }, "An IO error occured."},
      {"NotXmlName", [] { return EvtxError(EvtxError::NotXmlName{"1abc", 620}); },
       "\"1abc\", the name at offset 620, is not an XML name"},
      {"NotXmlName/escaped", [] { return EvtxError(EvtxError::NotXmlName{"a\"b\n", 4294967295u}); },
       "\"a\\\"b\\n\", the name at offset 4294967295, is not an XML name"},
      {"RecordModel", [] { return EvtxError::record_model("unbalanced element stack"); },
       "Failed to create record model, reason: unbalanced element stack"},
      {"Unimplemented", [] { return EvtxError(EvtxError::Unimplemented{"EvtHandle(3)"}); },
       "Unimplemented: EvtHandle(3)"},
      {"RecordTooSmall", [] { return EvtxError(EvtxError::RecordTooSmall{28, 27}); },
       "Invalid EVTX record data size, should be equals or greater than 28, found `27`"},
  };
  for (const auto& c : cases) {
    // Texts are compared whole, so any change of wording, spelling included, fails here; the label
    // names the failing row.
    EXPECT_EQ(c.make().display(), c.text) << c.label;
  }
}

// Only the outermost variant's own text is shown, while the inner causes stay reachable through
// as<>().
TEST(EvtxErrorDisplay, CausesNeverShow) {
  // A ChunkFailed shows its index whatever the chunk error is.
  std::vector<ChunkError::Variant> causes;
  causes.emplace_back(ChunkError::IncompleteChunk{});
  causes.emplace_back(ChunkError::ChunkReadFailed{IoError::from_errno(5)});
  causes.emplace_back(ChunkError::ChunkSeekFailed{IoError::from_errno(22)});
  causes.emplace_back(ChunkError::InvalidChunkHeader{DeserializationError{DeserializationError::BadChunkMagic{}}});
  causes.emplace_back(ChunkError::HeaderChecksumMismatch{1, 2});
  causes.emplace_back(ChunkError::RecordsChecksumMismatch{3, 4});
  causes.emplace_back(ChunkError::FreeSpaceOutOfRange{9});
  // Each cause is moved into its ChunkFailed, which leaves the vector's elements moved-from; the
  // vector is not read again.
  for (auto& cause : causes) {
    EvtxError e(EvtxError::ChunkFailed{1, chunk_cause(std::move(cause))});
    EXPECT_EQ(e.display(), "Failed to parse chunk number 1");
  }

  // Nested causes: only the outermost variant speaks.
  EvtxError nested(EvtxError::RecordUnreadable{
      2, 0x48, boxed(EvtxError(EvtxError::RecordFailed{99, boxed(EvtxError::record_model("deep reason"))}))});
  // The file offset is 0x1000 + 2 × 0x10000 + 0x48 = 0x21048.
  EXPECT_EQ(nested.display(), "Failed to read the record at offset 0x48 of chunk 2 (file offset 0x21048)");
  // as<>() opens the outer variant so the test can follow the boxed cause one level down.
  const auto& inner = *nested.as<EvtxError::RecordUnreadable>().cause;
  EXPECT_EQ(inner.display(), "Failed to parse record number 99");
  EXPECT_EQ(inner.as<EvtxError::RecordFailed>().cause->display(), "Failed to create record model, reason: deep reason");

  // Moving keeps the whole chain.
  EvtxError moved = std::move(nested);
  // The record id two levels down survives the move, so ownership of the whole cause chain moves
  // with the outer error.
  EXPECT_EQ(moved.as<EvtxError::RecordUnreadable>().cause->as<EvtxError::RecordFailed>().record_id, 99u);
}

// record_file_offset computes kFileHeaderSize + chunk × kChunkSize + offset and returns kU64Max
// when either the product or the sum would overflow.
TEST(RecordFileOffset, ComputesAndSaturates) {
  struct Case {
    uint64_t chunk;
    uint64_t offset;
    uint64_t expected;
  };
  // The last chunk start that fits, and the room behind it before the sum saturates.
  const uint64_t last_start = kU64Max - kChunkSize + 1 + kFileHeaderSize;
  // With a 4096-byte header and 65536-byte chunks, room is 65535 − 4096 = 61439 bytes beyond the
  // last chunk start.
  const uint64_t room = kU64Max - last_start;
  // The rows bracket each overflow edge: adding room lands exactly on kU64Max, room + 1 saturates,
  // and room − 1 still sums. kMaxChunkIndex + 1, which is 2^48, already overflows in the
  // multiplication.
  const Case cases[] = {
      {0, 0, kFileHeaderSize},
      {3, kFirstRecordOffset, 201216},  // worked out by hand: 4096 + 3 × 65536 + 512
      {1, kChunkSize - 1, kFileHeaderSize + kChunkSize + kChunkSize - 1},
      // Largest chunk index below 2^48: the chunk start itself still fits.
      {kMaxChunkIndex, 0, last_start},
      {kMaxChunkIndex, room, kU64Max},
      {kMaxChunkIndex, room + 1, kU64Max},
      {kMaxChunkIndex, room - 1, kU64Max - 1},
      {0, kU64Max - kFileHeaderSize, kU64Max},
      {0, kU64Max - kFileHeaderSize + 1, kU64Max},
      {0, kU64Max, kU64Max},
      {kMaxChunkIndex + 1, 0, kU64Max},
      {kU64Max, 0, kU64Max},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record_file_offset(c.chunk, c.offset), c.expected) << "chunk " << c.chunk << " offset " << c.offset;
  }
}

TEST(QuoteName, EscapesLikeTheDebugForm) {
  struct Case {
    std::string name;
    std::string quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"Event", "\"Event\""},
      {"1abc", "\"1abc\""},
      {"with space", "\"with space\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},              // C1 control
      {"\xc2\xa0", "\"\\u{a0}\""},              // no-break space
      {"\xc2\xad", "\"\\u{ad}\""},              // soft hyphen (format)
      {"\xe2\x80\x8b", "\"\\u{200b}\""},        // zero-width space
      {"\xe2\x80\xa8", "\"\\u{2028}\""},        // line separator
      {"\xef\xbb\xbf", "\"\\u{feff}\""},        // byte order mark
      {"\xee\x80\x80", "\"\\u{e000}\""},        // private use
      {"\xef\xbf\xbe", "\"\\u{fffe}\""},        // noncharacter
      {"'single'", "\"'single'\""},             // single quotes stay
      {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},  // printable non-ASCII stays
      {"\xe4\xb8\xad", "\"\xe4\xb8\xad\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},  // a stray byte reads as U+FFFD
  };
  // The expected quoted form serves as the failure label, since the raw name may not print.
  for (const auto& c : cases) {
    EXPECT_EQ(quote_name(c.name), c.quoted) << "for " << c.quoted;
  }
}

}  // namespace
}  // namespace quillmoor

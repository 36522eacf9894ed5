/*
 * Turns EvtxError values into messages and deep-copies them. display visits the error variant with
 * one lambda per alternative. It relies on the decimal and hex helpers, on quote_name for names
 * that failed the XML-name check, and on record_file_offset to place a chunk-relative record
 * offset in the file. quote_name decodes UTF-8 leniently and escapes quotes, backslashes, common
 * controls and every code point is_printable rejects, so a damaged name still prints as one
 * readable line. copy_evtx_error rebuilds the alternatives that own their cause and copies the
 * rest.
 */
#include "quillmoor/evtx_error.h"

#include <charconv>
#include <type_traits>
#include <limits>

#include "common/unicode.h"
#include "reader/limits.h"

namespace quillmoor {
namespace {

// 24 bytes hold the 20 digits of the largest uint64_t.
void append_decimal(std::string& out, uint64_t value) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// "0x" and lower-case hex without leading zeros; zero is "0x0".
void append_hex(std::string& out, uint64_t value) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
  // Example: 255 becomes 0xff.
  out.append("0x");
  out.append(buffer, end);
}

// Decodes one UTF-8 sequence at text[i]. Malformed input yields U+FFFD and consumes one byte,
// so a damaged name still gets a readable quoted form.
char32_t next_code_point(std::string_view text, size_t& i) {
  uint32_t cp = 0;
  if (decode_utf8(text, i, cp)) return cp;
  // On failure exactly one byte is consumed, so the loop in quote_name always moves forward and
  // resumes at the next byte.
  ++i;
  return kReplacementCharacter;
}

// Control characters, format characters, separators other than the plain space, surrogates,
// private-use code points and noncharacters are escaped; everything else prints as it is.
bool is_printable(char32_t c) {
  // Rejects the C0 controls, DEL and the C1 controls.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  switch (c) {
    case 0x00A0: case 0x00AD: case 0x061C: case 0x06DD: case 0x070F: case 0x08E2: case 0x1680:
    case 0x180E: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF: case 0x110BD: case 0x110CD:
    case 0xE0001:
      return false;
    default:
      break;
  }
  struct Range { char32_t first, last; };
  static constexpr Range kHidden[] = {
      {0x0600, 0x0605},   {0x2000, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},
      {0x2066, 0x206F},   {0xD800, 0xDFFF},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},
      {0xFFF9, 0xFFFB},   {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const Range& r : kHidden) {
    if (c >= r.first && c <= r.last) return false;
  }
  // Example: 0x1FFFF & 0xFFFE is 0xFFFE, so U+1FFFF is escaped, while U+FFFD, the replacement for
  // malformed bytes, passes and prints as itself.
  return (c & 0xFFFE) != 0xFFFE;  // U+xFFFE and U+xFFFF of every plane
}

// Merges several lambdas into one visitor, so display can give each alternative its own overload.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string quote_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < name.size()) {
    char32_t c = next_code_point(name, i);
    switch (c) {
      // continue moves the while loop on to the next code point, skipping the printable check
      // below.
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\t': out.append("\\t"); continue;
      case '\r': out.append("\\r"); continue;
      case '\n': out.append("\\n"); continue;
      case '\0': out.append("\\0"); continue;
      default: break;
    }
    if (is_printable(c)) {
      append_utf8(out, c);
    } else {
      char buffer[8];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<uint32_t>(c), 16).ptr;
      out.append("\\u{");
      out.append(buffer, end);
      out.push_back('}');
    }
  }
  out.push_back('"');
  return out;
}

uint64_t record_file_offset(uint64_t chunk_index, uint64_t offset) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Indices past kMaxChunkIndex saturate to the maximum instead of computing a wrapped chunk
  // start.
  if (chunk_index > internal::kMaxChunkIndex) return kMax;
  // chunk_index < 2^48 keeps chunk start below 2^64; only the final add can overflow.
  uint64_t chunk_start = kFileHeaderSize + chunk_index * kChunkSize;
  // Compares offset with the room left rather than adding first, so an oversized offset returns
  // the maximum instead of wrapping.
  return offset > kMax - chunk_start ? kMax : chunk_start + offset;
}

std::string EvtxError::display() const {
  std::string out;
  std::visit(
      Overloaded{
          [&](const ReadInput&) { out = "An error occurred while trying to read input."; },
          [&](const SerializeOutput&) { out = "An error occurred while trying to serialize binary xml to output."; },
          [&](const Deserialize&) { out = "An error occurred while trying to deserialize evtx stream."; },
          [&](const ChunkFailed& e) {
            out = "Failed to parse chunk number ";
            append_decimal(out, e.chunk_index);
          },
          [&](const RecordFailed& e) {
            out = "Failed to parse record number ";
            append_decimal(out, e.record_id);
          },
          [&](const RecordUnreadable& e) {
            out = "Failed to read the record at offset ";
            append_hex(out, e.offset);
            // Without a chunk index no file offset can be computed, so only the chunk-relative
            // offset is shown.
            if (e.chunk_index) {
              out.append(" of chunk ");
              append_decimal(out, *e.chunk_index);
              out.append(" (file offset ");
              append_hex(out, record_file_offset(*e.chunk_index, e.offset));
              out.push_back(')');
            } else {
              out.append(" of its chunk");
            }
          },
          [&](const Calculation& e) { out = "Calculation Error, reason: " + e.reason; },
          [&](const Io&) { out = "An IO error occured."; },
          [&](const NotXmlName& e) {
            out = quote_name(e.name());
            out.append(", the name at offset ");
            append_decimal(out, e.offset);
            out.append(", is not an XML name");
          },
          [&](const RecordModel& e) { out = "Failed to create record model, reason: " + e.reason; },
          [&](const Unimplemented& e) { out = "Unimplemented: " + e.text; },
          [&](const RecordTooSmall& e) {
            out = "Invalid EVTX record data size, should be equals or greater than ";
            append_decimal(out, e.expected);
            out.append(", found `");
            append_decimal(out, e.found);
            out.push_back('`');
          },
      },
      v);
  return out;
}

// ChunkFailed, RecordFailed and RecordUnreadable own their cause through unique_ptr and so cannot
// be copied as they stand. ChunkFailed copy-constructs its ChunkError, the other two copy their
// cause recursively, and a null cause stays null. Every other alternative is copied by value.
EvtxError copy_evtx_error(const EvtxError& error) {
  return std::visit(
      [](const auto& v) -> EvtxError {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, EvtxError::ChunkFailed>) {
          return V{v.chunk_index, v.cause ? std::make_unique<ChunkError>(*v.cause) : nullptr};
        } else if constexpr (std::is_same_v<V, EvtxError::RecordFailed>) {
          return V{v.record_id, v.cause ? std::make_unique<EvtxError>(copy_evtx_error(*v.cause)) : nullptr};
        } else if constexpr (std::is_same_v<V, EvtxError::RecordUnreadable>) {
          return V{v.chunk_index, v.offset,
                   v.cause ? std::make_unique<EvtxError>(copy_evtx_error(*v.cause)) : nullptr};
        } else {
          return V(v);
        }
      },
      error.v);
}

}  // namespace quillmoor

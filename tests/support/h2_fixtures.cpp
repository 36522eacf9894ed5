/*
 * Prepares chunks the way the reader prepares them and renders parse results as exact text.
 * chunk_bytes or bare_chunk supply the bytes, and load_chunk wraps them with their header fields.
 * TestChunk runs prepare_chunk over them with fresh settings and caches and its own arena.
 * parse_at then parses one fragment at a chunk offset into a tree whose element list is allocated
 * in that arena, so a Parse must not outlive its TestChunk. The dump functions and describe turn
 * trees and errors into compact strings for assertions.
 */
#include "tests/support/h2_fixtures.h"

#include <cstdio>
#include <cstring>

#include "reader/binxml/plain_text.h"
#include "reader/binxml/value_variant.h"
#include "reader/evtx_chunk.h"

namespace quillmoor::testing::h2 {

std::vector<uint8_t> chunk_bytes(ChunkBuilder& builder) {
  // An offset still at 512 means no record was added; one zero byte goes in so the record area is
  // never empty.
  if (builder.next_record_offset() == 512) (void)builder.add_raw_record_bytes({0});
  if (builder.heap().empty()) (void)builder.heap_bytes({0});
  return builder.build();
}

std::vector<uint8_t> bare_chunk() {
  std::vector<uint8_t> bytes(65536, 0);
  // Copies 8 bytes: the seven letters and the literal's terminating NUL.
  std::memcpy(bytes.data(), "ElfChnk", 8);
  return bytes;
}

LoadedChunk load_chunk(std::vector<uint8_t> bytes, uint64_t index) {
  LoadedChunk chunk;
  chunk.chunk_index = index;
  // Shorter buffers skip the header read and keep the LoadedChunk's default fields.
  if (bytes.size() >= 512) read_chunk_header_fields(bytes.data(), chunk);
  // Moved only after the header read, which reads from bytes; moving first would leave it reading
  // an empty vector.
  chunk.data = std::move(bytes);
  return chunk;
}

// arena_ is declared before prepared_, so it is built before prepare_chunk receives it and is
// destroyed after the prepared chunk. load_chunk gives the chunk index 0.
TestChunk::TestChunk(std::vector<uint8_t> bytes) : arena_(64 * 1024) {
  prepared_ = prepare_chunk(std::make_shared<ParserSettings>(), std::make_shared<ParserCaches>(),
                            load_chunk(std::move(bytes)), 0, arena_);
}

Parse parse_at(TestChunk& chunk, uint64_t offset, uint64_t length, bool in_template, uint64_t depth) {
  Parse parse;
  parse.tree.elements = ArenaList<IrElement>(chunk.arena());
  // The fragment is read from chunk.data() + offset for length bytes, with the chunk's template
  // cache and the Parse's own fresh budget.
  parse.roots = std::make_unique<Result<FragmentRoots>>(parse_binxml_fragment(
      chunk.source(), chunk.data() + offset, length, &chunk.templates(), parse.tree, parse.budget, in_template, depth));
  return parse;
}

std::string Parse::dump() const {
  // A failed parse dumps as "error: " plus describe() of the error.
  if (!roots->ok()) return "error: " + describe(roots->error());
  return dump_roots(tree, roots->value());
}

namespace {

// Formats a scalar as its type name, a colon and the value. Signed integers come from v.i;
// unsigned ones and FileTime come from v.u in decimal; hex types print as 0x…. For example, a
// UInt16 of 5 becomes UInt16Type:5. Types without a case print the name alone.
std::string value_text(const BinXmlValue& v) {
  std::string name(value_type_name(v.type));
  char buffer[64];
  switch (v.type) {
    case BinXmlValueType::Int8Type:
    case BinXmlValueType::Int16Type:
    case BinXmlValueType::Int32Type:
    case BinXmlValueType::Int64Type:
      std::snprintf(buffer, sizeof buffer, ":%lld", static_cast<long long>(v.i));
      return name + buffer;
    case BinXmlValueType::UInt8Type:
    case BinXmlValueType::UInt16Type:
    case BinXmlValueType::UInt32Type:
    case BinXmlValueType::UInt64Type:
    case BinXmlValueType::FileTimeType:
      std::snprintf(buffer, sizeof buffer, ":%llu", static_cast<unsigned long long>(v.u));
      return name + buffer;
    case BinXmlValueType::HexInt32Type:
    case BinXmlValueType::HexInt64Type:
      std::snprintf(buffer, sizeof buffer, ":0x%llx", static_cast<unsigned long long>(v.u));
      return name + buffer;
    case BinXmlValueType::Real32Type:
      std::snprintf(buffer, sizeof buffer, ":%g", static_cast<double>(v.f32));
      return name + buffer;
    case BinXmlValueType::Real64Type:
      std::snprintf(buffer, sizeof buffer, ":%g", v.f64);
      return name + buffer;
    case BinXmlValueType::BoolType:
      return name + (v.b ? ":true" : ":false");
    case BinXmlValueType::GuidType:
    case BinXmlValueType::SidType:
    case BinXmlValueType::BinaryType:
    case BinXmlValueType::BinXmlType: {
      std::string hex = name + ":";
      // Byte-carrying types print every byte as two lowercase hex digits with no separators.
      for (uint64_t i = 0; i < v.bytes.len; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", v.bytes.ptr[i]);
        hex += buffer;
      }
      return hex;
    }
    case BinXmlValueType::SysTimeType: {
      const SysTime& t = v.systime;
      // Each field is printed unpadded, so an hour of 9 and a minute of 5 read 9:5.
      std::snprintf(buffer, sizeof buffer, ":%u-%u-%u(%u) %u:%u:%u.%u", t.year, t.month, t.day, t.day_of_week, t.hour,
                    t.minute, t.second, t.milliseconds);
      return name + buffer;
    }
    default:
      return name;
  }
}

std::string quoted_utf16(const IrText& text) {
  // UTF-8 text is marked with a u8 prefix; UTF-16 text is converted to UTF-8 for display.
  if (text.utf8) return "u8\"" + std::string(text.utf8_view()) + "\"";
  return "\"" + utf16_to_utf8(text.utf16()) + "\"";
}

std::string items_text(const IrTreeBody& tree, const ArenaList<IrItem>& items) {
  std::string out;
  for (uint64_t i = 0; i < items.length; ++i) {
    if (i > 0) out += ",";
    out += dump_item(tree, items[i]);
  }
  return out;
}

}  // namespace

std::string dump_item(const IrTreeBody& tree, const IrItem& item) {
  switch (item.kind) {
    case IrItemKind::Element:
      return dump_element(tree, item.element_id);
    case IrItemKind::Text:
      return "#" + quoted_utf16(item.text);
    case IrItemKind::Value:
      return value_text(item.value);
    case IrItemKind::EntityRef:
      return "&" + std::string(item.name.view()) + ";";
    case IrItemKind::CharRef:
      return "&#" + std::to_string(item.char_ref) + ";";
    case IrItemKind::CData:
      return "<![CDATA[" + quoted_utf16(item.text) + "]]>";
    case IrItemKind::PiTarget:
      return "<?" + std::string(item.name.view());
    case IrItemKind::PiData:
      return "?" + quoted_utf16(item.text);
    case IrItemKind::Placeholder:
      // An optional placeholder gets a trailing ?, e.g. %2? for optional index 2.
      return "%" + std::to_string(item.placeholder.index) + (item.placeholder.optional ? "?" : "");
  }
  return "?";
}

std::string dump_element(const IrTreeBody& tree, uint64_t id) {
  // An id past the element list yields a marker string instead of an out-of-range read.
  if (id >= tree.elements.length) return "<bad id " + std::to_string(id) + ">";
  const IrElement& e = tree.elements[id];
  // The element text runs name, @dependency, {attributes}, [children], then the / and ! flags in
  // that fixed order, e.g. Event{Id=UInt16Type:4}[System/].
  std::string out(e.name.view());
  if (e.has_dependency) out += "@" + std::to_string(e.dependency);
  if (!e.attributes.empty()) {
    out += "{";
    for (uint64_t i = 0; i < e.attributes.length; ++i) {
      if (i > 0) out += ";";
      out += std::string(e.attributes[i].name.view()) + "=" + items_text(tree, e.attributes[i].items);
    }
    out += "}";
  }
  if (!e.children.empty()) out += "[" + items_text(tree, e.children) + "]";
  if (e.closed_empty) out += "/";
  if (e.has_element_child) out += "!";
  return out;
}

std::string dump_roots(const IrTreeBody& tree, const FragmentRoots& roots) {
  // A fragment with no root element dumps as the empty string; further roots follow, each preceded
  // by a space.
  if (!roots.root) return "";
  std::string out = dump_element(tree, *roots.root);
  for (uint64_t id : roots.more_roots) out += " " + dump_element(tree, id);
  return out;
}

// Only RecordModel, NotXmlName and the listed Deserialize variants are spelled out. Other
// EvtxError variants and unlisted DeserializationError variants print their variant index. The
// snprintf cases truncate to 255 characters.
std::string describe(const EvtxError& error) {
  char buffer[256];
  if (error.is<EvtxError::RecordModel>()) return "RecordModel: " + error.as<EvtxError::RecordModel>().reason;
  if (error.is<EvtxError::NotXmlName>()) {
    const auto& e = error.as<EvtxError::NotXmlName>();
    return "NotXmlName{\"" + e.name + "\" at " + std::to_string(e.offset) + "}";
  }
  if (!error.is<EvtxError::Deserialize>()) return "EvtxError#" + std::to_string(error.v.index());
  const DeserializationError& d = error.as<EvtxError::Deserialize>().error;
  using D = DeserializationError;
  if (d.is<D::ShortRead>()) {
    const auto& e = d.as<D::ShortRead>();
    std::snprintf(buffer, sizeof buffer, "ShortRead{pos=%llu need=%llu have=%llu \"%s\"}",
                  static_cast<unsigned long long>(e.position), static_cast<unsigned long long>(e.needed),
                  static_cast<unsigned long long>(e.available), e.field);
    return buffer;
  }
  if (d.is<D::OutOfRange>()) {
    const auto& e = d.as<D::OutOfRange>();
    std::snprintf(buffer, sizeof buffer, "OutOfRange{pos=%llu len=%llu \"%s\"}",
                  static_cast<unsigned long long>(e.position), static_cast<unsigned long long>(e.data_length),
                  e.what);
    return buffer;
  }
  if (d.is<D::InvalidToken>()) {
    const auto& e = d.as<D::InvalidToken>();
    std::snprintf(buffer, sizeof buffer, "InvalidToken{0x%02x at %llu}", e.token,
                  static_cast<unsigned long long>(e.offset));
    return buffer;
  }
  if (d.is<D::InvalidValueType>()) {
    const auto& e = d.as<D::InvalidValueType>();
    std::snprintf(buffer, sizeof buffer, "InvalidValueType{0x%02x at %llu}", e.code,
                  static_cast<unsigned long long>(e.offset));
    return buffer;
  }
  if (d.is<D::UnimplementedValue>()) {
    const auto& e = d.as<D::UnimplementedValue>();
    return "UnimplementedValue{" + e.text + " at " + std::to_string(e.position) + "}";
  }
  if (d.is<D::IoFailure>()) {
    const auto& e = d.as<D::IoFailure>();
    // Only InvalidData is named; every other I/O error kind prints as other.
    return std::string("IoFailure{") + (e.error.kind == IoErrorKind::InvalidData ? "invalid data" : "other") + ": " +
           e.error.message + "}";
  }
  if (d.is<D::NameHashMismatch>()) {
    const auto& e = d.as<D::NameHashMismatch>();
    return "NameHashMismatch{computed=" + std::to_string(e.computed) + " stored=" + std::to_string(e.stored) +
           " at " + std::to_string(e.offset) + "}";
  }
  if (d.is<D::NameNotTerminated>()) {
    const auto& e = d.as<D::NameNotTerminated>();
    return "NameNotTerminated{unit=" + std::to_string(e.unit) + " at " + std::to_string(e.offset) + "}";
  }
  return "DeserializationError#" + std::to_string(d.v.index());
}

}  // namespace quillmoor::testing::h2

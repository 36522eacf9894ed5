/*
 * Turns reader results into strings that tests can compare. Error variants are flattened to one
 * line that includes their causes. JSON documents are written back as compact JSON, and records
 * become "#id json" or "error: chain". PreparedTestChunk holds the settings, caches and arena a
 * chunk is prepared with, walks its records through next_record, and hands the prepared chunk back
 * in its destructor. stream_file opens a file and drains a RecordStream with a chosen worker
 * count.
 */
#include "tests/support/h5_fixtures.h"

#include <cstdio>
#include <variant>

#include "reader/evtx_chunk.h"
#include "reader/record_stream.h"

namespace quillmoor::testing {

namespace {

// Each byte becomes two lower-case digits through "%02x". buf has room for the two digits and the
// terminator.
std::string hex_bytes(const uint8_t* p, size_t n) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    out += buf;
  }
  return out;
}

// The overload set for std::visit: it inherits each lambda's call operator, so each variant
// alternative picks the lambda taking its type. The deduction guide below lets Overload{...} be
// written without template arguments.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

void write_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
}

// Recurses through the document's nodes. A container's children are reached through first_child
// and then next_sibling, and size() gives how many to visit.
void write_value(std::string& out, const json::ValueRef& v) {
  switch (v.kind()) {
    case json::Kind::Null: out += "null"; return;
    case json::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case json::Kind::Int: out += std::to_string(v.as_i64()); return;
    case json::Kind::UInt: out += std::to_string(v.as_u64()); return;
    case json::Kind::Double: {
      char buf[64];
      // %.17g prints enough digits to tell any two doubles apart, so 0.1 prints as
      // 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", v.as_double());
      out += buf;
      return;
    }
    case json::Kind::String: write_string(out, v.as_string()); return;
    case json::Kind::Array: {
      out += '[';
      auto child = v.first_child();
      for (uint32_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        write_value(out, *child);
        child = child->next_sibling();
      }
      out += ']';
      return;
    }
    // Each member is a key node followed by its value node. Each step reads the key, takes its
    // next sibling as the value, and continues from the value's sibling. size() counts members,
    // not nodes.
    case json::Kind::Object: {
      out += '{';
      auto key = v.first_child();
      for (uint32_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        write_string(out, key->as_string());
        out += ':';
        json::ValueRef value = key->next_sibling();
        write_value(out, value);
        key = value.next_sibling();
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

// Each alternative becomes its name followed by its fields, separated by spaces. Signature and
// magic alternatives show the bytes found as hex: 4 bytes for a record signature, 8 for chunk and
// file magic.
std::string describe_deserialization(const DeserializationError& error) {
  using D = DeserializationError;
  return std::visit(
      Overload{
          [](const D::IoFailure& e) { return "IoFailure " + e.error.message; },
          [](const D::TextDecodeFailed& e) { return std::string("TextDecodeFailed ") + e.field + " " + e.message; },
          [](const D::InvalidToken& e) {
            return "InvalidToken " + std::to_string(e.token) + " " + std::to_string(e.offset);
          },
          [](const D::InvalidValueType& e) {
            return "InvalidValueType " + std::to_string(e.code) + " " + std::to_string(e.offset);
          },
          [](const D::ShortRead& e) {
            return "ShortRead " + std::to_string(e.position) + " " + std::to_string(e.needed) + " " +
                   std::to_string(e.available) + " " + e.field;
          },
          [](const D::OutOfRange& e) {
            return "OutOfRange " + std::to_string(e.position) + " " + std::to_string(e.data_length) + " " + e.what;
          },
          [](const D::NameHashMismatch& e) {
            return "NameHashMismatch " + std::to_string(e.computed) + " " + std::to_string(e.stored);
          },
          [](const D::NameNotTerminated& e) { return "NameNotTerminated " + std::to_string(e.unit); },
          [](const D::FileTimeOutOfRange& e) { return "FileTimeOutOfRange " + std::to_string(e.filetime); },
          [](const D::BadRecordSignature& e) { return "BadRecordSignature " + hex_bytes(e.found.data(), 4); },
          [](const D::BadChunkMagic& e) { return "BadChunkMagic " + hex_bytes(e.found.data(), 8); },
          [](const D::BadFileMagic& e) { return "BadFileMagic " + hex_bytes(e.found.data(), 8); },
          [](const D::UnimplementedValue& e) {
            return "UnimplementedValue " + std::to_string(e.position) + " " + e.text;
          },
      },
      error.v);
}

// InvalidChunkHeader wraps a DeserializationError and is spelled out through
// describe_deserialization. Alternatives without fields give only their name.
std::string describe_chunk_error(const ChunkError& error) {
  using C = ChunkError;
  return std::visit(Overload{
                        [](const C::IncompleteChunk&) { return std::string("IncompleteChunk"); },
                        [](const C::ChunkReadFailed& e) { return "ChunkReadFailed " + e.error.message; },
                        [](const C::ChunkSeekFailed& e) { return "ChunkSeekFailed " + e.error.message; },
                        [](const C::InvalidChunkHeader& e) {
                          return "InvalidChunkHeader " + describe_deserialization(e.error);
                        },
                        [](const C::HeaderChecksumMismatch&) { return std::string("HeaderChecksumMismatch"); },
                        [](const C::RecordsChecksumMismatch&) { return std::string("RecordsChecksumMismatch"); },
                        [](const C::FreeSpaceOutOfRange& e) {
                          return "FreeSpaceOutOfRange " + std::to_string(e.free_space_offset);
                        },
                    },
                    error.v);
}

// Starts from display() and adds detail for five kinds only. Deserialize, SerializeOutput and
// ChunkFailed get their inner error in brackets. RecordFailed and RecordUnreadable get " <- " and
// the recursive chain of their cause. A null cause adds nothing, which is where the chain stops.
std::string error_chain(const EvtxError& error) {
  std::string out = error.display();
  if (error.is<EvtxError::Deserialize>()) {
    out += " [" + describe_deserialization(error.as<EvtxError::Deserialize>().error) + "]";
  } else if (error.is<EvtxError::SerializeOutput>()) {
    out += " [" + error.as<EvtxError::SerializeOutput>().error + "]";
  } else if (error.is<EvtxError::ChunkFailed>()) {
    const auto& failed = error.as<EvtxError::ChunkFailed>();
    if (failed.cause) out += " [" + describe_chunk_error(*failed.cause) + "]";
  } else if (error.is<EvtxError::RecordFailed>()) {
    const auto& failed = error.as<EvtxError::RecordFailed>();
    if (failed.cause) out += " <- " + error_chain(*failed.cause);
  } else if (error.is<EvtxError::RecordUnreadable>()) {
    const auto& unreadable = error.as<EvtxError::RecordUnreadable>();
    if (unreadable.cause) out += " <- " + error_chain(*unreadable.cause);
  }
  return out;
}

// An empty document gives an empty string, not "null".
std::string compact_json(const json::Document& document) {
  std::string out;
  if (!document.empty()) write_value(out, document.root());
  return out;
}

// A failed record is reported through error_chain; a successful one gives its record_id and its
// document in compact form.
std::string describe(const RenderedRecord& record) {
  if (!record.ok()) return "error: " + error_chain(record.error());
  return "#" + std::to_string(record.record().record_id) + " " + compact_json(record.record().document);
}

// Naming "Event" here gives the string table its first entry before any record is added.
ChunkBuilder event_chunk() {
  ChunkBuilder chunk;
  chunk.name("Event");
  return chunk;
}

// The bytes are copied into the chunk's data, and the header fields are read from the caller's
// bytes, which hold the same content.
LoadedChunk loaded_chunk_from(const std::vector<uint8_t>& bytes, uint64_t chunk_index) {
  LoadedChunk chunk;
  chunk.chunk_index = chunk_index;
  chunk.data = bytes;
  read_chunk_header_fields(bytes.data(), chunk);
  return chunk;
}

// Each test chunk gets fresh default settings, new caches and a 64 KiB arena, so no state is
// shared between chunks. The members are set up before the body calls prepare_chunk with them.
PreparedTestChunk::PreparedTestChunk(const std::vector<uint8_t>& bytes, uint64_t chunk_index)
    : settings_(std::make_shared<ParserSettings>()), caches_(ParserCaches::create()), arena_(64 * 1024) {
  prepared_ = prepare_chunk(settings_, caches_, loaded_chunk_from(bytes, chunk_index), chunk_index, arena_);
}

// The prepared chunk is passed to release_chunk rather than being destroyed through its
// unique_ptr; after the move, prepared_ is empty.
PreparedTestChunk::~PreparedTestChunk() { release_chunk(std::move(prepared_)); }

// The guard caps the walk at 100000 calls, so a walk that never reaches RecordsEnd ends with "walk
// did not end" instead of hanging. An error is recorded and the loop asks for the next record
// anyway.
std::vector<std::string> PreparedTestChunk::walk() {
  std::vector<std::string> out;
  for (int guard = 0; guard < 100000; ++guard) {
    NextRecord next = next_record(iterator());
    if (std::holds_alternative<RecordsEnd>(next)) return out;
    if (auto* error = std::get_if<EvtxError>(&next)) {
      out.push_back("error: " + error_chain(*error));
    } else {
      out.push_back("raw #" + std::to_string(std::get<RawRecord>(next).record_id));
    }
  }
  out.push_back("walk did not end");
  return out;
}

// Same loop as walk, except each raw record is moved into render_record and the rendered result is
// described.
std::vector<std::string> PreparedTestChunk::walk_rendered() {
  std::vector<std::string> out;
  for (int guard = 0; guard < 100000; ++guard) {
    NextRecord next = next_record(iterator());
    if (std::holds_alternative<RecordsEnd>(next)) return out;
    if (auto* error = std::get_if<EvtxError>(&next)) {
      out.push_back("error: " + error_chain(*error));
    } else {
      out.push_back(describe(render_record(std::move(std::get<RawRecord>(next)))));
    }
  }
  out.push_back("walk did not end");
  return out;
}

// The settings are copied from the opened parser's, so worker_count is the only change. The loop
// runs until next_rendered_record returns an empty result.
std::vector<std::string> stream_file(const std::string& path, uint64_t worker_count) {
  auto opened = open_evtx_parser(path);
  if (!opened.ok()) return {"open: " + error_chain(opened.error())};
  auto settings = std::make_shared<ParserSettings>(*opened->parser->settings);
  settings->worker_count = worker_count;
  RecordStream stream(opened->cursor, settings);
  std::vector<std::string> out;
  while (auto record = stream.next_rendered_record()) out.push_back(describe(*record));
  return out;
}

}  // namespace quillmoor::testing

// Writes seed inputs for the fuzz targets: logs written with the test builder (every value
// type, templates, nested fragments, damaged records, the hostile logs) and, when a folder of
// real logs is given, pieces cut from them. scripts/run_fuzz.sh merges the seeds into
// fuzz/corpus, keeping only those that add coverage.
// Usage: make_fuzz_seeds OUT-DIR [REAL-LOGS-DIR]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quillmoor/evtx_record.h"
#include "quillmoor/record_stream.h"
#include "reader/limits.h"
#include "src/app/indented_json.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/file_fixtures.h"
#include "tests/support/hostile_logs.h"
#include "tests/support/sample_logs.h"
#include "tests/support/template_fixtures.h"

using namespace quillmoor::internal;

namespace {

namespace fs = std::filesystem;
using namespace quillmoor::testing;
using namespace std::string_literals;
using Chunk = std::vector<uint8_t>;

// Offsets of the first record's parts in a chunk whose first record is a fragment header
// followed by a template instance.
constexpr uint16_t kFirstFragment = 512 + 24;
constexpr uint16_t kFirstInstanceBody = kFirstFragment + 4 + 1;

const uint64_t kTime = filetime_of(2024, 3, 4, 5, 6, 7, 1234567);

void write(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Chunk trimmed(Chunk chunk) {
  while (chunk.size() > 512 && chunk.back() == 0) chunk.pop_back();
  return chunk;
}

// A template naming every value type through substitutions, and records filling it.
Chunk typed_values_chunk() {
  ChunkBuilder chunk(0x4000);
  const std::vector<Sub> values = {
      Sub::string("text"), Sub::ansi("ansi\xE9"), Sub::i8(-5), Sub::u8(200), Sub::i16(-300), Sub::u16(4624),
      Sub::i32(-70000), Sub::u32(70000), Sub::i64(-5000000000), Sub::u64(5000000000), Sub::f32(1.5f),
      Sub::f64(-2.25e300), Sub::boolean(1), Sub::binary({1, 2, 3}),
      Sub::guid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), Sub::filetime(kTime),
      Sub::systime({2024, 3, 1, 4, 5, 6, 7, 8}), Sub::sid(1, 5, {21, 1000}), Sub::hex32(0xBEEF),
      Sub::hex64(0xDEADBEEFULL), Sub::string_array({"a", "b"}), Sub::null(),
  };
  const uint32_t definition = add_template_body(chunk, [&](BinXml& t) {
    t.open("Event").close_start().open("System").close_start();
    t.open("EventID").close_start().substitution(5, vt::UInt16).end();
    t.open("Level").close_start().substitution(3, vt::UInt8).end().end();
    t.open("EventData").close_start();
    for (size_t i = 0; i < values.size(); ++i) {
      t.open("Data", true).attribute("Name").value_string("V" + std::to_string(i)).close_start();
      t.substitution(static_cast<uint16_t>(i), values[i].type, /*optional=*/i % 2 == 0).end();
    }
    t.end().end();
  });
  for (uint64_t id = 1; id <= 3; ++id) {
    BinXml r(chunk, chunk.next_binxml_offset());
    r.fragment_header().template_instance(definition, values).eof();
    chunk.add_record(id, kTime + id, r.bytes());
  }
  // A record of its own tokens: attributes, text, references, CDATA, a processing
  // instruction and a nested fragment.
  BinXml nested(chunk);
  nested.fragment_header().open("Inner", true).attribute("k").value_u32(7).close_empty().eof();
  BinXml r(chunk, chunk.next_binxml_offset());
  r.fragment_header().open("Event", true).attribute("xmlns").value_string("urn:x").close_start();
  r.open("UserData").close_start().open("Item").close_start().value_string("a & b").char_ref(0x41);
  r.entity_ref("amp").cdata("raw <text>").end();
  r.pi_target("target").pi_data("data");
  r.open("Blob").close_start().value_binxml(nested.bytes()).end();
  r.end().end().eof();
  chunk.add_record(4, kTime + 4, r.bytes());
  return chunk.build();
}

// Records around damage: a bad signature, a size copy that disagrees, garbage, a good record.
Chunk damaged_chunk() {
  ChunkBuilder chunk;
  BinXml good(chunk, chunk.next_binxml_offset());
  good.fragment_header().open("Event").close_start().open("A").close_start().value_u16(1).end().end().eof();
  chunk.add_record(1, kTime, good.bytes());
  chunk.add_raw_record_bytes({0x2A, 0x2A, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0});
  chunk.add_raw_record_bytes(std::vector<uint8_t>(24, 0xCC));
  BinXml again(chunk, chunk.next_binxml_offset());
  again.fragment_header().open("Event").close_empty().eof();
  chunk.add_record(3, kTime, again.bytes());
  return chunk.build();
}

std::vector<Chunk> builder_chunks() {
  std::vector<Chunk> chunks = {typed_values_chunk(), damaged_chunk()};
  for (auto hostile : {amplifying_chunks(1, 2), deeply_indented_chunks(1, 3, 40, 200),
                       broken_definition_chunks(1, 20)}) {
    chunks.push_back(hostile[0]);
  }
  return chunks;
}

std::vector<uint8_t> file_of(const std::vector<Chunk>& chunks) {
  FileBuilder file;
  for (const Chunk& c : chunks) file.add_chunk(c);
  return file.build();
}

// The indented text of the first records of a file, up to 64 KiB each, as the record
// document reader's seeds.
std::vector<std::string> documents_of(const std::string& path, size_t limit) {
  std::vector<std::string> texts;
  for_each_streamed_record(path, 1, [&](const quillmoor::RenderedRecord& record) {
    if (!record.ok() || texts.size() >= limit) return;
    std::string text = quillmoor::app::indented_json_text(record.record().document.root());
    if (text.size() <= 65536) texts.push_back(std::move(text));
  });
  return texts;
}

std::vector<uint8_t> with_prefix(std::vector<uint8_t> prefix, const Chunk& chunk) {
  prefix.insert(prefix.end(), chunk.begin(), chunk.end());
  return prefix;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUT-DIR [REAL-LOGS-DIR]\n", argv[0]);
    return 2;
  }
  const fs::path out(argv[1]);
  std::vector<Chunk> chunks = builder_chunks();
  std::vector<std::vector<uint8_t>> files = {file_of({chunks[0]}), file_of({chunks[1], chunks[0]}),
                                             file_of({chunks[2]}), file_of({chunks[3]}), file_of({chunks[4]})};
  std::vector<std::string> documents = {
      "{\"Event\":null}", "{\"a\":[1,-2,3.5e10,true,false,null,\"\\u00e9\\ud83d\\ude00\\n\"]}",
      "{\"Event\":{\"#attributes\":{\"x\":\"1\"},\"#text\":\"t\",\"A\":18446744073709551615,\"A_1\":-9223372036854775808}}",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[{}]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", "0.1e-400", "1e400"};
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = write_temp_file("seed.evtx", files[i]);
    for (std::string& text : documents_of(path, 4)) documents.push_back(std::move(text));
  }

  if (argc == 3) {
    // Pieces of real logs: the header and first chunk of every tenth file, and its chunks.
    const std::vector<fs::path> logs = evtx_files_under(argv[2]);
    for (size_t i = 0; i < logs.size(); i += 10) {
      const std::vector<uint8_t> bytes = read_file_bytes(logs[i].string());
      if (bytes.size() < quillmoor::kFileHeaderSize + quillmoor::kChunkSize) continue;
      files.emplace_back(bytes.begin(), bytes.begin() + quillmoor::kFileHeaderSize + quillmoor::kChunkSize);
      const auto first = bytes.begin() + quillmoor::kFileHeaderSize;
      chunks.push_back(trimmed(Chunk(first, first + quillmoor::kChunkSize)));
      for (std::string& text : documents_of(logs[i].string(), 2)) documents.push_back(std::move(text));
    }
  }

  for (size_t i = 0; i < files.size(); ++i) write(out / "open_evtx", "seed-" + std::to_string(i), files[i]);
  // The open's cost: small forms of the logs that once cost far more than their budget. The
  // nested shared instances are at a depth whose 2^20 paths an open must not follow.
  const std::vector<std::vector<Chunk>> costly = {
      overlong_name_count_chunks(1, 4, 0x0400), deep_template_chunks(1, 2, 60, 60),
      failing_tree_chunks(1, 4, 300), arena_beside_documents_chunks(2, 50, 300), cache_filling_chunks(1, 3, 40),
      nested_shared_instances_chunks(20), shared_value_block_chunks(1), string_cache_heads_chunks(1)};
  for (size_t i = 0; i < costly.size(); ++i) write(out / "open_cost", "seed-" + std::to_string(i), file_of(costly[i]));
  // The command's calls: a flags byte, the arguments up to a 0 byte ("$F" is the log's path),
  // then the log.
  const std::vector<std::string> calls = {
      "\0{\"path\":\"$F\"}"s, "\0{\"path\":\"$F\",\"extra\":[1]}"s,
      "\0{\"path\":\"$F.missing\"}"s, "\0{\"path\":7}"s,
      "\0{\"other\":\"$F\"}"s, "\0[\"$F\"]"s, "\1$F"s,
      "\2open_evtx\0{\"path\":\"$F\"}"s, "\2open\0{\"path\":\"$F\"}"s};
  for (size_t i = 0; i < calls.size(); ++i) {
    std::vector<uint8_t> call(calls[i].begin(), calls[i].end());
    call.push_back(0);
    // The calls rejected before any file is read carry no log.
    if (i < 2 || i == 7) call.insert(call.end(), files[0].begin(), files[0].end());
    write(out / "command", "seed-" + std::to_string(i), call);
  }
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk chunk = trimmed(chunks[i]);
    write(out / "chunk", "seed-" + std::to_string(i), chunk);
    write(out / "compiled_roads", "seed-" + std::to_string(i), chunk);
    const uint8_t lo = kFirstFragment & 0xFF, hi = kFirstFragment >> 8;
    write(out / "binxml_fragment", "seed-" + std::to_string(i), with_prefix({0, lo, hi}, chunk));
    const uint8_t ilo = kFirstInstanceBody & 0xFF, ihi = kFirstInstanceBody >> 8;
    write(out / "template_instance", "seed-" + std::to_string(i), with_prefix({ilo, ihi}, chunk));
  }
  for (size_t i = 0; i < documents.size(); ++i) {
    write(out / "record_document", "seed-" + std::to_string(i),
          std::vector<uint8_t>(documents[i].begin(), documents[i].end()));
  }
  std::printf("%zu files, %zu chunks, %zu documents\n", files.size(), chunks.size(), documents.size());
  return 0;
}

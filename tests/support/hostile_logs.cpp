/*
 * Builds EVTX chunks with ChunkBuilder that drive the reader toward its limits. They cover
 * thousands of large string substitutions, deep nesting, template bodies without an end, attribute
 * names read from inside long runs of one unit, and name counts that run to the chunk's end. They
 * also cover template instances whose values share one region, and records that fail partway
 * through a tree. Most generators take a chunk count and a number of records per chunk, and number
 * record ids from 1 across all chunks. Each chunk gets its own ChunkBuilder, whose argument is the
 * offset where the heap starts after the records. Limit constants from reader/limits.h size
 * several inputs.
 */
#include "tests/support/hostile_logs.h"

#include <algorithm>
#include <array>
#include <string>

#include "reader/limits.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/template_fixtures.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {

namespace {

// Every record carries this one time stamp, so records differ only where a generator makes them
// differ.
const uint64_t kTime = filetime_of(2024, 5, 1, 12);

// Appends `count` records, each one instance of the definition with these values; ids go on
// from `id`.
void add_instance_records(ChunkBuilder& chunk, uint32_t definition, const std::vector<Sub>& values, int count,
                          uint64_t& id) {
  // Each fragment is started at next_binxml_offset before add_record stores it, so it is built at
  // the offset its record data will take.
  for (int r = 0; r < count; ++r) {
    BinXml record(chunk, chunk.next_binxml_offset());
    record.fragment_header().template_instance(definition, values).eof();
    chunk.add_record(id++, kTime, record.bytes());
  }
}

}  // namespace

// Each record substitutes one 2000-character string 4000 times, so a small record renders to about
// 8 million characters (2000 × 4000).
std::vector<std::vector<uint8_t>> amplifying_chunks(int chunk_count, int records_per_chunk) {
  std::vector<std::vector<uint8_t>> chunks;
  const Sub value = Sub::string(std::string(2000, 'x'));
  uint64_t id = 1;
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(0xB000);
    const uint32_t definition = add_template_body(chunk, [](BinXml& body) {
      body.open("Event").close_start().open("Data").close_start();
      for (int i = 0; i < 4000; ++i) body.substitution(0, vt::String);
      body.end().end();
    });
    add_instance_records(chunk, definition, {value}, records_per_chunk, id);
    chunks.push_back(chunk.build());
  }
  return chunks;
}

// Event plus depth − 1 nested N elements makes depth open elements, and the depth end tokens close
// them all. For example, depth 3 with 2 leaves gives Event/N/N with two L elements in the
// innermost N.
std::vector<std::vector<uint8_t>> deeply_indented_chunks(int chunk_count, int records_per_chunk, int depth,
                                                         int leaves) {
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t id = 1;
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(0x3000);
    const uint32_t definition = add_template_body(chunk, [&](BinXml& body) {
      body.open("Event").close_start();
      for (int d = 1; d < depth; ++d) body.open("N").close_start();
      for (int i = 0; i < leaves; ++i) body.open("L").close_empty();
      for (int d = 0; d < depth; ++d) body.end();
    });
    add_instance_records(chunk, definition, {}, records_per_chunk, id);
    chunks.push_back(chunk.build());
  }
  return chunks;
}

std::vector<std::vector<uint8_t>> broken_definition_chunks(int chunk_count, int records_per_chunk) {
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t id = 1;
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(0x6800);
    BinXml body(chunk, 0, /*template_body=*/true);
    body.fragment_header().open("Event").close_start();
    // Leaves of 12 bytes each, and no end token for Event: the parse runs off the body.
    while (body.bytes().size() + 12 <= kBrokenDefinitionBodyBytes) body.open("L").close_empty();
    std::vector<uint8_t> bytes = body.bytes();
    bytes.resize(kBrokenDefinitionBodyBytes, 0x00);
    const uint32_t definition = chunk.add_template({}, bytes);
    add_instance_records(chunk, definition, {}, records_per_chunk, id);
    chunks.push_back(chunk.build());
  }
  return chunks;
}

namespace {

// `count` copies of one UTF-16 unit.
std::vector<uint8_t> unit_run(uint16_t unit, size_t count) {
  std::vector<uint8_t> run;
  run.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    run.push_back(static_cast<uint8_t>(unit));
    run.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return run;
}

// From the heap's next offset to the end of the chunk: the offset the run starts at.
uint32_t fill_rest_with(ChunkBuilder& chunk, uint16_t unit) {
  // heap_bytes({}) appends nothing and only reports the next heap offset. The run then fills the
  // halved remainder; for example, 4096 bytes left gives 2048 units.
  const uint32_t start = chunk.heap_bytes({});
  return chunk.heap_bytes(unit_run(unit, (kChunkSize - start) / 2));
}

}  // namespace

std::vector<std::vector<uint8_t>> outside_name_run_chunks(int chunk_count, int attributes) {
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t id = 1;
  // The record (5 bytes per attribute) comes first; the run starts right behind it.
  const uint32_t heap_start = (kFirstRecordOffset + 5 * attributes + 128 + 7) / 8 * 8;
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(heap_start);
    const uint32_t event = chunk.name("E");
    const uint32_t run = fill_rest_with(chunk, kOutsideNameRunUnit);
    BinXml record(chunk, chunk.next_binxml_offset());
    record.fragment_header().open_at(event, /*has_attributes=*/true);
    // Attribute i names the offset run + 2i, so each name starts one unit further into the same
    // run of kOutsideNameRunUnit.
    for (int i = 0; i < attributes; ++i) record.attribute_at(run + 2 * i);
    record.close_empty().eof();
    chunk.add_record(id++, kTime, record.bytes());
    chunks.push_back(chunk.build());
  }
  return chunks;
}

// The templates cycle through `distinct` name offsets by i % distinct. For example, 5 attributes
// with distinct 2 use run, run+2, run, run+2, run.
std::vector<std::vector<uint8_t>> many_name_offsets_chunks(int chunk_count, int attributes, int distinct,
                                                           uint16_t unit, int templates) {
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t id = 1;
  // `unit` is both the unit written into the run and the count read from it. For example, unit 3
  // gives 8 + 6 + 2 = 16 bytes per entry.
  const size_t name_bytes = 8 + 2 * size_t{unit} + 2;  // entry head, `unit` units, terminator
  // Records take under 64 bytes each.
  const uint32_t heap_start = std::max<uint32_t>(0x400, (kFirstRecordOffset + 64 * templates + 7) / 8 * 8);
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(heap_start);
    const uint32_t event = chunk.name("E");
    // The run is name_bytes plus 2 × distinct bytes long, so an entry read at any of the distinct
    // offsets still ends inside it.
    const uint32_t run = chunk.heap_bytes(unit_run(unit, distinct + name_bytes / 2));
    std::vector<uint32_t> definitions;
    for (int t = 0; t < templates; ++t) {
      const uint32_t n = static_cast<uint32_t>(c * templates + t);
      std::array<uint8_t, 16> guid{};
      // The first three guid bytes hold c × templates + t, so templates get distinct guids across
      // all chunks while that number stays below 2^24.
      for (int i = 0; i < 3; ++i) guid[i] = static_cast<uint8_t>(n >> (8 * i));
      BinXml body(chunk, 0, /*template_body=*/true);
      body.fragment_header().open_at(event, /*has_attributes=*/true);
      for (int i = 0; i < attributes; ++i) body.attribute_at(run + 2 * static_cast<uint32_t>(i % distinct));
      body.close_empty().eof();
      definitions.push_back(chunk.add_template(guid, body.bytes()));
    }
    // One record per template, in the order the definitions were added.
    for (uint32_t definition : definitions) add_instance_records(chunk, definition, {}, 1, id);
    chunks.push_back(chunk.build());
  }
  return chunks;
}

// Each record's outer template substitutes the same nested instance `instances` times. Each nested
// instance expands to an element with `attributes` attributes, so the node count grows with
// instances × attributes while the record stays small.
std::vector<std::vector<uint8_t>> node_dense_chunks(int chunk_count, int records_per_chunk, int instances,
                                                    int attributes) {
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t id = 1;
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(0x7800);
    const uint32_t dense = add_template_body(chunk, [&](BinXml& body) {
      body.open("E", /*has_attributes=*/true);
      for (int a = 0; a < attributes; ++a) body.attribute("A").value_u8(0);
      body.close_empty();
    });
    const uint32_t outer = add_template_body(chunk, [&](BinXml& body) {
      body.open("Event").close_start();
      // Each instance in an element of its own: siblings of one name would make an array.
      for (int k = 0; k < instances; ++k) {
        // Substitution index k is read from values[k], so D0 through D(instances − 1) each get one
        // copy of the nested instance.
        body.open("D" + std::to_string(k)).close_start().substitution(static_cast<uint16_t>(k), vt::BinXml).end();
      }
      body.end();
    });
    BinXml nested(chunk, 0);
    nested.fragment_header().template_instance(dense, {}).eof();
    const std::vector<Sub> values(static_cast<size_t>(instances), Sub::binxml(nested.bytes()));
    add_instance_records(chunk, outer, values, records_per_chunk, id);
    chunks.push_back(chunk.build());
  }
  return chunks;
}

// Builds one chunk. The first `records` records substitute 2000 'x' characters `repeats` times;
// then short_records records substitute "y". Ids continue from the long records into the short
// ones.
std::vector<std::vector<uint8_t>> long_string_chunks(int records, int repeats, int short_records) {
  ChunkBuilder chunk(0x4800);
  const uint32_t definition = add_template_body(chunk, [&](BinXml& body) {
    body.open("Event").close_start();
    for (int i = 0; i < repeats; ++i) body.substitution(0, vt::String);
    body.end();
  });
  uint64_t id = 1;
  add_instance_records(chunk, definition, {Sub::string(std::string(2000, 'x'))}, records, id);
  add_instance_records(chunk, definition, {Sub::string("y")}, short_records, id);
  return {chunk.build()};
}

namespace {

// The four low bytes hold n little-endian, and the last byte is set to a fixed value.
std::array<uint8_t, 16> guid_of(uint32_t n) {
  std::array<uint8_t, 16> guid{};
  for (int i = 0; i < 4; ++i) guid[i] = static_cast<uint8_t>(n >> (8 * i));
  guid[15] = 0x25;
  return guid;
}

}  // namespace

std::vector<std::vector<uint8_t>> overlong_name_count_chunks(int chunk_count, int templates,
                                                             uint16_t claimed_units) {
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t id = 1;
  uint32_t n = 0;
  // The heap starts past 64 bytes per template record, counted from the first record offset and
  // rounded up to 8.
  const uint32_t heap_start = (kFirstRecordOffset + 64 * static_cast<uint32_t>(templates) + 7) / 8 * 8;
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(heap_start);
    const uint32_t event = chunk.name("E");
    // Next (two units), hash, count, 'A', NUL, with a period of three units: the entry at
    // run + 6 i has its count field where the one before has its NUL.
    std::vector<uint8_t> run;
    // Writes kCommonStringOffsets + 2 repeats of the three units (claimed_units, 'A', 0), 6 bytes
    // per repeat, so the laid-over entries at 6-byte steps all stay inside the run.
    for (int i = 0; i < kCommonStringOffsets + 2; ++i) {
      for (uint16_t unit : {claimed_units, uint16_t{'A'}, uint16_t{0}}) {
        run.push_back(static_cast<uint8_t>(unit));
        run.push_back(static_cast<uint8_t>(unit >> 8));
      }
    }
    const uint32_t at = chunk.heap_bytes(run) + 6;  // the first entry whose count is claimed_units
    // The entry of "E" heads the first chain, one of the laid-over entries each other chain.
    std::array<uint32_t, kCommonStringOffsets> heads{};
    heads[0] = event;
    // Chain i > 0 starts at at + 6i; for example, heads[2] is at + 12. Each head is one of the
    // overlapping entries.
    for (int i = 1; i < kCommonStringOffsets; ++i) heads[i] = at + 6 * static_cast<uint32_t>(i);
    // Replaces the builder's table of common string offsets with these heads.
    chunk.string_offsets = heads;
    std::vector<uint32_t> definitions;
    for (int t = 0; t < templates; ++t) {
      BinXml body(chunk, 0, /*template_body=*/true);
      body.fragment_header().open_at(event, /*has_attributes=*/true);
      // Each template names one attribute per laid-over head, so resolving a template reads every
      // entry whose count claims claimed_units.
      for (int i = 1; i < kCommonStringOffsets; ++i) body.attribute_at(heads[i]);
      body.close_empty().eof();
      definitions.push_back(chunk.add_template(guid_of(n++), body.bytes()));
    }
    for (uint32_t definition : definitions) add_instance_records(chunk, definition, {}, 1, id);
    chunks.push_back(chunk.build());
  }
  return chunks;
}

namespace {

// The records fill the chunk up to here; names and templates take the rest.
constexpr uint32_t kTreesHeapStart = 0xE000;

// Each record opens Event, adds `leaves` empty L elements, then writes byte 0x7F where a token
// should be. Parsing therefore fails only after the leaves have been built.
void add_failing_tree_records(ChunkBuilder& chunk, int count, int leaves, uint64_t& id) {
  for (int r = 0; r < count; ++r) {
    BinXml record(chunk, chunk.next_binxml_offset());
    record.fragment_header().open("Event").close_start();
    for (int i = 0; i < leaves; ++i) record.open("L").close_empty();
    record.raw({0x7F});  // no token
    chunk.add_record(id++, kTime, record.bytes());
  }
}

}  // namespace

std::vector<std::vector<uint8_t>> failing_tree_chunks(int chunk_count, int records_per_chunk, int leaves) {
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t id = 1;
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(kTreesHeapStart);
    add_failing_tree_records(chunk, records_per_chunk, leaves, id);
    chunks.push_back(chunk.build());
  }
  return chunks;
}

// In one chunk, each round adds a record with a large string substitution followed by a failing
// tree record.
std::vector<std::vector<uint8_t>> arena_beside_documents_chunks(int records, int repeats, int leaves) {
  ChunkBuilder chunk(kTreesHeapStart);
  const uint32_t definition = add_template_body(chunk, [&](BinXml& body) {
    body.open("Event").close_start();
    for (int i = 0; i < repeats; ++i) body.substitution(0, vt::String);
    body.end();
  });
  uint64_t id = 1;
  for (int r = 0; r < records; ++r) {
    add_instance_records(chunk, definition, {Sub::string(std::string(2000, 'x'))}, 1, id);
    add_failing_tree_records(chunk, 1, leaves, id);
  }
  return {chunk.build()};
}

// Each record gets its own template with a fresh guid from the running n, so every record across
// all chunks uses a distinct template. Each template has `statics` empty elements and one D
// element with a substituted string.
std::vector<std::vector<uint8_t>> cache_filling_chunks(int chunk_count, int records_per_chunk, int statics) {
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t id = 1;
  uint32_t n = 0;
  const Sub value = Sub::string("v");
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(0x1000);
    for (int r = 0; r < records_per_chunk; ++r) {
      const uint32_t definition = add_template_body(
          chunk,
          [&](BinXml& body) {
            body.open("Event").close_start();
            for (int i = 0; i < statics; ++i) body.open("S" + std::to_string(i)).close_empty();
            body.open("D").close_start().substitution(0, vt::String).end();
            body.end();
          },
          guid_of(n++));
      add_instance_records(chunk, definition, {value}, 1, id);
    }
    chunks.push_back(chunk.build());
  }
  return chunks;
}

std::vector<uint32_t> add_long_count_names(ChunkBuilder& chunk, int count) {
  std::vector<uint32_t> offsets;
  for (int i = 0; i < count; ++i) {
    // The letter cycles through 'A'..'Z' then 'a'..'z' by i % 52; for example, i = 27 gives 'b'.
    const uint16_t letter = static_cast<uint16_t>(i % 52 < 26 ? 'A' + i % 52 : 'a' + i % 52 - 26);
    const uint32_t offset = chunk.name_units({letter});
    // The count runs to the chunk's end, terminator included: the entry still fits.
    const uint32_t units = (kChunkSize - offset - 10) / 2;
    // Byte 6 of the entry, measured in the heap buffer, is the count field. It is overwritten
    // little-endian, replacing the count name_units wrote.
    const size_t at = offset - chunk.heap_start() + 6;
    chunk.heap()[at] = static_cast<uint8_t>(units);
    chunk.heap()[at + 1] = static_cast<uint8_t>(units >> 8);
    offsets.push_back(offset);
  }
  return offsets;
}

// Each chunk holds `templates` templates, one record each. Each template nests depth elements with
// `leaves` leaves and a UInt32 substitution in the innermost element. The guid combines the low
// bytes of t and c with a fixed byte.
std::vector<std::vector<uint8_t>> deep_template_chunks(int chunk_count, int templates, int depth, int leaves) {
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t id = 1;
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(0x1000);
    for (int t = 0; t < templates; ++t) {
      const std::array<uint8_t, 16> guid = {static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8),
                                            static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), 0xDE};
      const uint32_t definition = add_template_body(
          chunk,
          [&](BinXml& body) {
            body.open("Event").close_start();
            for (int d = 1; d < depth; ++d) body.open("N").close_start();
            for (int i = 0; i < leaves; ++i) body.open("L").close_empty();
            body.substitution(0, vt::UInt32);
            for (int d = 0; d < depth; ++d) body.end();
          },
          guid);
      add_instance_records(chunk, definition, {Sub::u32(static_cast<uint32_t>(t))}, 1, id);
    }
    chunks.push_back(chunk.build());
  }
  return chunks;
}

// The template holds fragments + 1 D elements, each substituting a BinXml value. The first
// `records` records put the bad fragment in the last slot, so rendering fails only after the good
// fragments before it. The next good_records records use good fragments throughout.
std::vector<uint8_t> failing_tree_chunk(int records, int good_records, int fragments, int leaves) {
  ChunkBuilder chunk(0xC000);
  const uint32_t definition = add_template_body(chunk, [&](BinXml& body) {
    body.open("Event").close_start();
    for (int k = 0; k <= fragments; ++k) {
      body.open("D" + std::to_string(k)).close_start().substitution(static_cast<uint16_t>(k), vt::BinXml).end();
    }
    body.end();
  });
  BinXml good(chunk, 0);
  good.fragment_header().open("F").close_start();
  for (int i = 0; i < leaves; ++i) good.open("L").close_empty();
  good.end().eof();
  BinXml bad(chunk, 0);
  bad.fragment_header().open("F").close_start().token(0x7F).end().eof();  // 0x7F is no token
  std::vector<Sub> values(static_cast<size_t>(fragments) + 1, Sub::binxml(good.bytes()));
  uint64_t id = 1;
  values.back() = Sub::binxml(bad.bytes());
  add_instance_records(chunk, definition, values, records, id);
  // Puts a good fragment back into the last slot for the records that should succeed.
  values.back() = Sub::binxml(good.bytes());
  add_instance_records(chunk, definition, values, good_records, id);
  return chunk.build();
}

namespace {

// A template instance token and its header: template id 1, the definition, and one descriptor
// per (size, type); the values are left to what follows.
void instance_head(Bytes& out, uint32_t definition, const std::vector<std::pair<uint16_t, uint8_t>>& descriptors) {
  // Token 0x0C, a byte of 1, template id 1, the definition offset and the descriptor count: 14
  // bytes. Each descriptor is a size, a type and a zero byte: 4 bytes.
  out.u8(0x0C).u8(0x01).u32(1).u32(definition).u32(static_cast<uint32_t>(descriptors.size()));
  for (const auto& [size, type] : descriptors) out.u16(size).u8(type).u8(0);
}

// Each level holds two instances, so each instance of a pair takes half a level's bytes.
constexpr uint16_t kPairInstanceBytes = kNestedSharedLevelBytes / 2;

}  // namespace

// Builds one record whose template instances nest `depth` levels deep. At each level both
// instances of a pair read their values from the same bytes that follow them.
std::vector<std::vector<uint8_t>> nested_shared_instances_chunks(int depth) {
  const uint32_t levels = static_cast<uint32_t>(std::max(depth, 1));
  constexpr uint16_t kLeafBytes = 4;  // two UInt16 values under the deepest pair
  const uint32_t record_bytes = kMinRecordSize + 4 + 30 + levels * kNestedSharedLevelBytes + kLeafBytes + 1;
  // The heap starts right after this single record, rounded up to 8.
  ChunkBuilder chunk((kFirstRecordOffset + record_bytes + 7) / 8 * 8);
  const uint32_t definition = add_template_body(chunk, [](BinXml& body) {
    body.open("E").close_start();
    body.open("A").close_start().substitution(1, vt::BinXml).end();
    body.open("B").close_start().substitution(2, vt::BinXml).end();
    body.end();
  });
  BinXml record(chunk, chunk.next_binxml_offset());
  record.fragment_header();
  Bytes& out = record.out();
  // The record's own instance: the first pair as values 1 and 2, then a null over the rest so
  // that the instance ends right before the end of the fragment.
  const uint16_t rest = static_cast<uint16_t>((levels - 1) * kNestedSharedLevelBytes + kLeafBytes);
  instance_head(out, definition,
                {{0, vt::Null}, {kPairInstanceBytes, vt::BinXml}, {kPairInstanceBytes, vt::BinXml}, {rest, vt::Null}});
  for (uint32_t level = 1; level <= levels; ++level) {
    const bool last = level == levels;
    const std::pair<uint16_t, uint8_t> value = last ? std::pair<uint16_t, uint8_t>{2, vt::UInt16}
                                                    : std::pair<uint16_t, uint8_t>{kPairInstanceBytes, vt::BinXml};
    // The first steps over the second; the second's values start right behind it.
    instance_head(out, definition, {{kPairInstanceBytes, vt::Null}, value, value});
    instance_head(out, definition, {{0, vt::Null}, value, value});
  }
  // The two UInt16 values that the deepest pair reads.
  out.u16(1).u16(2);
  record.eof();
  uint64_t id = 1;
  chunk.add_record(id, kTime, record.bytes());
  return {chunk.build()};
}

// Builds one record from a node template with f children, each substituting a BinXml value, and a
// leaf template holding one empty L. The instances nest `levels` deep, with f instances per level.
std::vector<std::vector<uint8_t>> fanned_shared_instances_chunks(int fan, int levels) {
  const int f = std::max(fan, 1);
  const int last = std::max(levels, 1);
  ChunkBuilder chunk(0x8000);
  const uint32_t node = add_template_body(chunk, [f](BinXml& body) {
    body.open("E").close_start();
    for (int i = 1; i <= f; ++i) {
      body.open("C" + std::to_string(i)).close_start().substitution(static_cast<uint16_t>(i), vt::BinXml).end();
    }
    body.end();
  });
  const uint32_t leaf = add_template_body(chunk, [](BinXml& body) { body.open("L").close_empty(); });
  // An instance's bytes before its values: token, a byte, id, definition, count, descriptors.
  const uint16_t node_bytes = static_cast<uint16_t>(14 + 4 * (f + 1));
  constexpr uint16_t kLeafBytes = 14;
  // Instances at the last level are leaves, which have no descriptors and take 14 bytes.
  auto level_value = [&](int level) { return level == last ? kLeafBytes : node_bytes; };
  // The values a node instance reads from where its level ends: a null over `skip` bytes, then
  // the F instances of the next level.
  auto node_values = [&](uint16_t skip, int next_level) {
    std::vector<std::pair<uint16_t, uint8_t>> values{{skip, vt::Null}};
    for (int i = 0; i < f; ++i) values.push_back({level_value(next_level), vt::BinXml});
    return values;
  };

  BinXml record(chunk, chunk.next_binxml_offset());
  record.fragment_header();
  Bytes& out = record.out();
  // The root reads level 1 as its values, then a null over the levels behind it, so that the
  // instance ends where the fragment does.
  std::vector<std::pair<uint16_t, uint8_t>> root = node_values(0, 1);
  uint32_t rest = 0;
  // The bytes of every level after the first: f × level_value per level. For example, f = 2 and
  // last = 3 give 2 × 26 + 2 × 14 = 80.
  for (int level = 2; level <= last; ++level) rest += static_cast<uint32_t>(f) * level_value(level);
  root.push_back({static_cast<uint16_t>(rest), vt::Null});
  instance_head(out, node, root);
  for (int level = 1; level <= last; ++level) {
    for (int j = 0; j < f; ++j) {
      if (level == last) {
        instance_head(out, leaf, {});
      } else {
        // The j-th instance of a level skips the f − j − 1 instances after it, so every instance
        // at a level reads the same next-level instances as its values. For example, with f = 3,
        // instance 0 skips 2 × node_bytes.
        instance_head(out, node, node_values(static_cast<uint16_t>((f - j - 1) * node_bytes), level + 1));
      }
    }
  }
  record.eof();
  chunk.add_record(1, kTime, record.bytes());
  return {chunk.build()};
}

// Each record is a bare template instance whose definition is written inline right behind its
// header. The definition's size stretches to one shared block of `values` null descriptors in the
// heap, so all records of a chunk end their definitions at that same block.
std::vector<std::vector<uint8_t>> shared_value_block_chunks(int chunk_count, int records_per_chunk, int values) {
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t id = 1;
  const uint32_t heap_start =
      (kFirstRecordOffset + kSharedValueBlockRecordBytes * static_cast<uint32_t>(records_per_chunk) + 7) / 8 * 8;
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(heap_start);
    Bytes block;
    block.u32(static_cast<uint32_t>(values));
    // The block is a u32 count followed by one 4-byte null descriptor per value.
    for (int v = 0; v < values; ++v) block.u16(0).u8(vt::Null).u8(0);
    const uint32_t block_at = chunk.heap_bytes(block.data());
    for (int r = 0; r < records_per_chunk; ++r) {
      const uint64_t at = chunk.next_binxml_offset();
      // The instance header is 10 bytes (token, a byte, id, definition offset), so the inline
      // definition starts at at + 10.
      const uint32_t definition = static_cast<uint32_t>(at + 10);  // the byte after the offset
      Bytes x;
      x.u8(0x0C).u8(0x01).u32(1).u32(definition);
      x.u32(0);  // next definition
      for (uint8_t b : guid_of(static_cast<uint32_t>(id))) x.u8(b);
      // Data begins 24 bytes into the definition, after next (4), guid (16) and size (4). The size
      // is the distance from there to block_at, so the body ends where the block starts.
      x.u32(block_at - (definition + 24));  // the definition's size: its end is the block
      chunk.add_record(id++, kTime, x.data());
    }
    chunks.push_back(chunk.build());
  }
  return chunks;
}

// Each chunk holds one record naming an element by the offset of an entry that is not in the
// string table. `heads` slots of the common offsets table point at that one entry, whose name is
// `count` copies of kOutsideNameRunUnit.
std::vector<std::vector<uint8_t>> string_cache_heads_chunks(int chunk_count, int heads, int units) {
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t id = 1;
  // The record: fragment header, an element named by offset, close-empty and end of fragment.
  constexpr uint32_t kRecordBytes = kMinRecordSize + 4 + 9 + 1 + 1;
  constexpr uint32_t kHeapStart = (kFirstRecordOffset + kRecordBytes + 7) / 8 * 8;
  // The most units an entry can hold between the heap start and the chunk's end, keeping 10 bytes
  // for its head and terminator.
  constexpr int kMostUnits = (kChunkSize - kHeapStart - 10) / 2;
  const int count = std::clamp(units, 1, kMostUnits);
  for (int c = 0; c < chunk_count; ++c) {
    ChunkBuilder chunk(kHeapStart);
    const uint32_t entry = chunk.name_units(std::vector<uint16_t>(static_cast<size_t>(count), kOutsideNameRunUnit), /*in_table=*/false);
    std::array<uint32_t, kCommonStringOffsets> table{};
    // Only the first `heads` slots point at the entry, capped at kCommonStringOffsets; the rest
    // stay 0.
    for (int i = 0; i < std::min(heads, kCommonStringOffsets); ++i) table[i] = entry;
    chunk.string_offsets = table;
    BinXml record(chunk, chunk.next_binxml_offset());
    record.fragment_header().open_at(entry).close_empty().eof();
    chunk.add_record(id++, kTime, record.bytes());
    chunks.push_back(chunk.build());
  }
  return chunks;
}

}  // namespace quillmoor::testing

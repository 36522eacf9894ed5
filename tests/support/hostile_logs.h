// Small, well-formed logs built to make a reader do far more work than their size suggests.
// Each is a list of chunks; FileBuilder or write_chunk_file turns them into a file.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/evtx_builder.h"

namespace quillmoor::testing {

// Records that repeat one 2,000-character substitution value through a template that names
// it 4,000 times in one element: about 8 MB of text per 4 KB record, 64 MiB per chunk.
std::vector<std::vector<uint8_t>> amplifying_chunks(int chunk_count, int records_per_chunk = 9);

// A template that nests `depth` elements around `leaves` empty leaves; records are bare
// instances of it. The compact text is small, its indented form costs leaves × depth.
std::vector<std::vector<uint8_t>> deeply_indented_chunks(int chunk_count, int records_per_chunk = 160,
                                                         int depth = 480, int leaves = 3500);

// A template definition of about 38 KB whose end token is missing, named by
// `records_per_chunk` small instance records: every one of them fails.
std::vector<std::vector<uint8_t>> broken_definition_chunks(int chunk_count, int records_per_chunk = 540);
// Body bytes of that definition.
inline constexpr uint32_t kBrokenDefinitionBodyBytes = 38'000;

// A run of one repeated UTF-16 unit (U+3F61) fills the chunk's unused space, so every even
// offset near its start reads as a name of 16,225 units (its count field is one of the units)
// that the string tables do not hold. One record per chunk: an element with `attributes`
// value-less attributes, each naming a different such offset.
std::vector<std::vector<uint8_t>> outside_name_run_chunks(int chunk_count, int attributes = 4600);
inline constexpr uint16_t kOutsideNameRunUnit = 0x3F61;

// `templates` definitions per chunk, each with its own GUID, whose root has `attributes`
// value-less attributes naming `distinct` different offsets in turn: every even offset of a run
// of `unit` units, each a name of `unit` characters (58 for ':', 16,225 for
// kOutsideNameRunUnit) outside the string tables. One record instantiates each.
std::vector<std::vector<uint8_t>> many_name_offsets_chunks(int chunk_count, int attributes = 8000,
                                                           int distinct = 7000, uint16_t unit = ':',
                                                           int templates = 1);

// Records of `instances` instances of one template whose element has `attributes` attributes
// of value 0, each instance a substitution value of the record's own template, in an element
// of its own: node-dense
// text ("A":0 six bytes a member, two document nodes) from a few bytes per instance.
std::vector<std::vector<uint8_t>> node_dense_chunks(int chunk_count, int records_per_chunk = 14, int instances = 70,
                                                    int attributes = 3800);

// `records` records in one chunk, each one string of `repeats` times a 2,000-character value:
// 16 MB strings from a 68 KB file by default. Then `short_records` records of the same template
// whose value is one character: `repeats` characters each.
std::vector<std::vector<uint8_t>> long_string_chunks(int records = 4, int repeats = 8000, int short_records = 0);

// Second round: patterns that cost far more than the file's budget unless every loop is
// charged to the open's meters. Small by default; the arguments scale them.

// String-table entries laid over each other every 6 bytes, each the head of one of the
// chunk's chains: each names "A" (a NUL follows), while its count field claims `claimed_units`
// units. `templates` definitions per chunk, each of its own GUID, name them all; one record
// instantiates each.
std::vector<std::vector<uint8_t>> overlong_name_count_chunks(int chunk_count, int templates = 4,
                                                             uint16_t claimed_units = 0x0800);

// Records of `leaves` empty elements followed by a byte that is no token: each builds its
// tree from its own tokens, about 12 bytes a node, and then fails. failing_tree_chunk below
// builds its trees from a template's BinXML values instead, and can put good records after.
std::vector<std::vector<uint8_t>> failing_tree_chunks(int chunk_count, int records_per_chunk = 4, int leaves = 1000);

// One chunk: records of a long string that succeed (`repeats` times a 2,000-character value)
// between records that build a tree of `leaves` elements and fail.
std::vector<std::vector<uint8_t>> arena_beside_documents_chunks(int records = 2, int repeats = 400,
                                                                int leaves = 1500);

// Every record instantiates a definition of its own GUID, whose literal holds `statics` static
// elements around one string substitution: each fills the file-wide template caches, whatever
// becomes of its record.
std::vector<std::vector<uint8_t>> cache_filling_chunks(int chunk_count, int records_per_chunk = 6,
                                                              int statics = 100);

// `count` one-character string-table entries (A–Z, then a–z, in turn) one behind the other in
// the string tables, each with a count field that reaches the end of the chunk: its name is one
// unit long, its count covers every entry and byte behind it. Returns their offsets, for tests
// that hash names themselves; overlong_name_count_chunks makes whole logs of such names.
std::vector<uint32_t> add_long_count_names(ChunkBuilder& chunk, int count);

// Chunks of `templates` definitions (each with its own GUID) that nest `depth` elements around
// `leaves` empty leaves and then a substitution, each instantiated by one record: every compile
// finds where values go at the bottom of a chain of `depth` elements.
std::vector<std::vector<uint8_t>> deep_template_chunks(int chunk_count, int templates = 8, int depth = 480,
                                                       int leaves = 0);

// One chunk of `records` records that each fail once their trees are built: a template
// instance whose first `fragments` values are BinXML fragments of `leaves` empty elements each,
// parsed into the record's tree, and whose last value is a fragment with an invalid token.
// Then `good_records` instances of the same template whose last value is a good fragment too:
// unlike failing_tree_chunks, the chunk keeps a definition the failed records parsed.
std::vector<uint8_t> failing_tree_chunk(int records, int good_records = 0, int fragments = 2, int leaves = 200);

// Third round: patterns whose cost escapes meters charged only where each loop was known to be.

// One chunk, one record: `depth` levels of template instances, each level two instances of 26
// bytes (a pair) whose values run past them. The first instance of a pair starts its values
// with a null of 26 bytes that steps over the second, so both read the same two values: the
// pair of the next level. Expansion that follows every value walks 2^depth paths; at the bottom
// each instance holds two UInt16 values. All instances name one definition,
// <E><A>%1</A><B>%2</B></E>.
std::vector<std::vector<uint8_t>> nested_shared_instances_chunks(int depth);
// Bytes of one level (a pair of instances).
inline constexpr uint32_t kNestedSharedLevelBytes = 52;

// One chunk, one record: a bare instance of <E><C1>%1</C1>…<CF>%F</CF></E> (F = `fan`) whose F
// values are the F instances of level 1, and `levels` levels of F instances each. Every
// instance of a level starts its values with a null that steps over the rest of its level, so
// all F of them read the same F values: the instances of the next level. The last level's
// instances are of <L/>, with no values. The root takes 4F + 22 bytes, each level but the last
// F x (4F + 18) and the last 14F (5,782 bytes for F = 12 and 8 levels), and the record leads to
// F^levels paths from its root to the last level.
std::vector<std::vector<uint8_t>> fanned_shared_instances_chunks(int fan, int levels);

// Records of 62 bytes, each one template instance whose definition is inline: the definition's
// size makes stepping over it land on one block of `values` null values in the chunk's heap,
// the same block for every record. Each record reads the whole block and then fails on its
// definition, whose body starts at the record's closing size field (0x3E is no token).
std::vector<std::vector<uint8_t>> shared_value_block_chunks(int chunk_count, int records_per_chunk = 528,
                                                            int values = 8000);
inline constexpr uint32_t kSharedValueBlockRecordBytes = 62;

// `heads` of the chunk's 64 string-table heads name one entry of `units` units
// (kOutsideNameRunUnit, three bytes each in UTF-8), so building the chunk's name cache decodes
// that entry once per head. One record per chunk, an
// element of that name; the entry fills the rest of the chunk, so `units` is cut to the 32,483
// that fit behind the record.
std::vector<std::vector<uint8_t>> string_cache_heads_chunks(int chunk_count, int heads = 64, int units = 32480);

}  // namespace quillmoor::testing

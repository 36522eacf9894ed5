// Small, well-formed logs built to make a reader do far more work than their size suggests.
// Each is a list of chunks; FileBuilder or write_chunk_file turns them into a file.
#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace quillmoor::testing

// Which compiled template renders a template definition of a chunk: answered once per chunk
// from its CompiledTemplateStore, and shared between the chunks of a file through the
// file-wide caches when the body and the names it refers to are the same.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "reader/compiled/compiled_file_caches.h"
#include "reader/compiled/compiled_form.h"
#include "reader/decoding/template_definition.h"
#include "reader/chunk_context.h"

namespace quillmoor::internal {

// How the definition is obtained when it has to be compiled.
struct GivenDefinition {
  std::shared_ptr<const TemplateDefinition> definition;
  bool has_array_value = false;
};

// The store index of the compiled form for `key`, or none (the tree road). Never fails: header,
// scan and name errors only choose between sharing, compiling for this chunk alone, and none.
[[nodiscard]] std::optional<uint64_t> load_compiled_template(ChunkContext& chunk, CompiledTemplateKey key,
                                                             CompiledTemplateStore& store,
                                                             const GivenDefinition& source);

// The names a template body at [body_start, body_end) of the chunk refers to outside itself, or
// none when its tokens cannot be scanned (an embedded BinXML value, an invalid token or type,
// a truncated field). No read passes the body's end.
// Each offset is listed once, in the order first met; `counts`, when given, gets the references
// met and the comparisons spent making them a set.
struct NameScanCounts {
  uint64_t references = 0;
  uint64_t comparisons = 0;
};
[[nodiscard]] std::optional<TemplateNameRefs> scan_template_names(const uint8_t* data, uint64_t data_length,
                                                                  uint64_t body_start, uint64_t body_end,
                                                                  NameScanCounts* counts = nullptr,
                                                                  WorkMeter* meter = nullptr);

// [offset + 6, offset + 8 + 2n): the count and units of the string-table entry at offset, or
// none when the entry does not fit the data.
struct ByteSpan {
  uint64_t start = 0;
  uint64_t end = 0;
};
[[nodiscard]] std::optional<ByteSpan> read_string_entry_span(const uint8_t* data, uint64_t data_length,
                                                             uint32_t offset);

// The units of the name the string-table entry at offset stands for, as far as a name is read:
// from offset + 8 up to its first NUL unit within its count. None when the entry with its
// terminator does not fit the data (the name cannot be read). Costs the name's length, however
// far the count field reaches.
[[nodiscard]] std::optional<ByteSpan> read_entry_name_span(const uint8_t* data, uint64_t data_length,
                                                           uint32_t offset);

// A keyed hash of the names at these offsets, in order, each with its length: two lists that
// read as the same names hash alike, whatever lies behind a name's NUL. None when one entry
// cannot be read. `bytes_hashed`, when given, grows by the name bytes hashed. `meter`, in both,
// pays for the bytes read (none: they are free).
[[nodiscard]] std::optional<uint64_t> hash_outside_names(const uint8_t* data, uint64_t data_length,
                                                         const std::vector<uint32_t>& offsets, uint64_t key,
                                                         uint64_t* bytes_hashed = nullptr,
                                                         WorkMeter* meter = nullptr);

}  // namespace quillmoor::internal

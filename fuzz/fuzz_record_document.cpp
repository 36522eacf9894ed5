// The record document reader: the direct reader (with its fallback) against the JSON library
// alone. Both must accept the same texts and build the same documents.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/unicode.h"
#include "fuzz/fuzz_support.h"
#include "json/document.h"
#include "src/app/indented_json.h"

using namespace quillmoor::internal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmoor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The reader is given valid UTF-8 only: the renderer checks its text first.
  if (!is_valid_utf8(text)) return 0;
  const json::ParseResult direct = json::Document::parse(text);
  const json::ParseResult library = json::Document::parse_with_library(text);
  if (direct.ok() != library.ok()) fuzz::fail("the direct reader and the JSON library disagree on a text");
  if (!direct.ok()) return 0;
  if (app::indented_json_text(direct->root()) != app::indented_json_text(library->root())) {
    fuzz::fail("the direct reader and the JSON library build different documents");
  }
  return 0;
}

// The BinXML token loop: walks one fragment and appends its elements to a record tree.
#pragma once

#include <cstdint>
#include <optional>

#include "reader/binxml/ir.h"
#include "reader/chunk_context.h"
#include "reader/evtx_error.h"

namespace quillmoor {

// The fragment's top-level elements: the first, then the others in document order.
struct FragmentRoots {
  std::optional<uint64_t> root;
  ArenaList<uint64_t> more_roots;
};

// An element whose start has been read and not yet closed.
struct PendingElement {
  Utf8Ref name;
  ArenaList<IrAttribute> attributes;
  ArenaList<IrItem> current_value;
  BumpArena* arena = nullptr;
  bool has_current_attribute = false;
  Utf8Ref current_attribute;
  bool has_dependency = false;
  uint16_t dependency = 0;
};

// The state of one fragment's token loop.
struct FragmentParser {
  std::optional<uint64_t> root;
  std::optional<PendingElement> pending;
  BinXmlSource source;
  ChunkTemplateCache* templates = nullptr;
  IrTreeBody* tree = nullptr;
  RecordBudget* budget = nullptr;
  ArenaList<uint64_t> open_elements;
  ArenaList<uint64_t> more_roots;
  uint64_t depth = 0;
  bool in_template_definition = false;

  // Attaches an element index to the innermost open element, or at top level.
  Status attach_element(uint64_t index);
};

Result<FragmentRoots> parse_binxml_fragment(const BinXmlSource& source, const uint8_t* fragment, uint64_t length,
                                            ChunkTemplateCache* templates, IrTreeBody& tree, RecordBudget& budget,
                                            bool in_template_definition, uint64_t depth);

}  // namespace quillmoor

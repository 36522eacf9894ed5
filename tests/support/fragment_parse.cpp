#include "tests/support/fragment_parse.h"

#include "tests/support/error_text.h"
#include "tests/support/tree_dump.h"

namespace quillmoor::testing {

Parse parse_at(PreparedTestChunk& chunk, uint64_t offset, uint64_t length, bool in_template, uint64_t depth) {
  Parse parse;
  parse.tree.elements = ArenaList<IrElement>(chunk.arena());
  parse.roots = std::make_unique<Result<FragmentRoots>>(parse_binxml_fragment(
      chunk.source(), chunk.data() + offset, length, &chunk.templates(), parse.tree, parse.budget, in_template, depth));
  return parse;
}

std::string Parse::dump() const {
  if (!roots->ok()) return "error: " + describe(roots->error());
  return dump_roots(tree, roots->value());
}

}  // namespace quillmoor::testing

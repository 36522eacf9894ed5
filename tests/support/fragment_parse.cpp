/*
 * Runs parse_binxml_fragment over bytes inside a prepared test chunk and keeps the tree, the
 * budget left afterwards and the result together in one Parse for assertions.
 */
#include "tests/support/fragment_parse.h"

#include "tests/support/error_text.h"
#include "tests/support/tree_dump.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {

Parse parse_at(PreparedTestChunk& chunk, uint64_t offset, uint64_t length, bool in_template, uint64_t depth) {
  Parse parse;
  // The element list lives in the chunk's arena, so a Parse must not outlive its chunk.
  parse.tree.elements = ArenaList<IrElement>(chunk.arena());
  RecordContext context = chunk.record_context();
  parse.roots = std::make_unique<Result<FragmentRoots>>(
      parse_binxml_fragment(context, chunk.data() + offset, length, parse.tree,
                            in_template ? FragmentMode::TemplateDefinition : FragmentMode::Plain, depth));
  // This is copied after the parse, so a test sees the budget as the parse left it.
  parse.budget = context.budget;
  return parse;
}

std::string Parse::dump() const {
  // Errors become text, so failing and passing cases compare as one string.
  if (!roots->ok()) return "error: " + describe(roots->error());
  return dump_roots(tree, roots->value());
}

}  // namespace quillmoor::testing

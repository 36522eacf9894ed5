// The template model: the System facts that message lookups read (provider, level, task,
// opcode, keywords, record id, qualifiers), taken once from a template definition as numbers,
// texts or the substitutions that will hold them.
#pragma once

#include "reader/compiled/compiled_form.h"
#include "reader/decoding/ir.h"

namespace quillmoor::internal {

// The model of the tree whose root is `root`: NotApplicable when the root is not named Event,
// has a RenderingInfo child or has no System child; Absent when a placeholder stands among
// other items where one value is read (or where a later attribute of the same name could take
// its place); Present otherwise.
[[nodiscard]] TemplateModel build_template_model(const IrTree& tree, const IrElement& root);

}  // namespace quillmoor::internal

// The template compiler: a template definition's element tree turned once into JSON text with
// splice ops that give, for every record they accept, the text the tree renderer gives.
#pragma once

#include <cstdint>
#include <optional>

#include "reader/binxml/compiled_form.h"
#include "reader/binxml/template_definition.h"

namespace quillmoor {

// The compiled form of `definition` for one root flag (1: {"root name": value}, 0: the bare
// value), or none when it is not compilable. Refused without any charge when the definition
// holds an array value or attributes are rendered as separate members. Otherwise the attempt
// costs the chunk's compile budget (saturating at 0): a template its size, a refusal the text
// and ops it had made.
[[nodiscard]] std::optional<CompiledTemplate> compile_template_model(const TemplateDefinition& definition,
                                                                     bool has_array_value, uint8_t root_flag,
                                                                     bool separate_attributes,
                                                                     uint64_t& compile_budget);

// True when an attribute of the element holds a placeholder, a child item is a placeholder, or
// a child element carries a dependency or passes the same test. False: the element is static.
[[nodiscard]] bool subtree_has_placeholder(const IrTree& tree, const IrElement& element);

}  // namespace quillmoor

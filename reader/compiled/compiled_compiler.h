// The template compiler: a template definition's element tree turned once into JSON text with
// splice ops that give, for every record they accept, the text the tree renderer gives.
#pragma once

#include <cstdint>
#include <optional>

#include "reader/compiled/compiled_form.h"
#include "reader/decoding/template_definition.h"

namespace quillmoor::internal {

// What a template is compiled for.
struct TemplateCompileOptions {
  bool has_array_value = false;      // the definition holds an array value: not compilable
  uint8_t root_flag = 1;             // 1: {"root name": value}, 0: the bare value
  bool separate_attributes = false;  // attributes rendered as separate members: not compilable
  bool message_data = false;         // message data is configured: build the template model
};

// What compiles spent; read by tests.
struct CompileCounts {
  uint64_t placeholder_steps = 0;  // elements and items looked at to find where values go
};

// The compiled form of `definition`, or none when it is not compilable. Refused without any
// charge when the definition holds an array value or attributes are rendered as separate
// members. Otherwise the attempt costs the chunk's compile budget (saturating at 0): a template
// its size, a refusal the text and ops it had made. `counts`, when given, grows by the work done.
[[nodiscard]] std::optional<CompiledTemplate> compile_template_model(const TemplateDefinition& definition,
                                                                     const TemplateCompileOptions& options,
                                                                     uint64_t& compile_budget,
                                                                     CompileCounts* counts = nullptr);

}  // namespace quillmoor::internal

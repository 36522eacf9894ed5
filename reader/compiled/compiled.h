// The compiled road of record rendering: a record made of one template instance is rendered by
// splicing its values into the precompiled JSON text of its template (and of the templates of
// the instances nested in its values). The text is the tree road's, byte for byte; whatever the
// compiled forms cannot express makes find_compiled_template answer none, and the record takes
// the tree road. render_record (render_record.h) is the only caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/compiled/compiled_form.h"
#include "reader/decoding/expansion.h"
#include "reader/rendering/json_render.h"
#include "reader/chunk_context.h"

namespace quillmoor::internal {

// What render_record hands to both calls; the record's instances are read only.
struct CompiledRenderContext {
  const ExpandedInstance* root = nullptr;
  const NestedInstanceTable* nested = nullptr;
  // One slot per nested instance, all unresolved when the record starts.
  std::vector<NestedTemplateSlot>* scratch = nullptr;
  uint64_t output_limit = 0;
  uint64_t nodes_left = 0;  // neither call reads or changes it
};

// A compiled template of the chunk's store that fits the instance.
struct CompiledTemplateMatch {
  uint64_t store_index = 0;
  std::optional<uint64_t> instance_index;  // none: the record's own instance
};

// The compiled form for an instance (none: the record's root), or none when the record must
// take the tree road. Never fails. Resolves the scratch slots of the nested instances it uses.
[[nodiscard]] std::optional<CompiledTemplateMatch> find_compiled_template(
    CompiledRenderContext& context, std::optional<uint64_t> instance_index, uint64_t depth,
    uint16_t template_context, uint8_t root_flag, ChunkContext& chunk, CompiledTemplateStore& store);

// Appends the instance's whole JSON text to output, or fails with a message (the output then
// holds a partial text). Relies on the slots find_compiled_template resolved.
RenderStatus render_compiled_template(const CompiledTemplateMatch& match, const CompiledTemplateStore& store,
                                      CompiledRenderContext& context, std::string& number_scratch,
                                      std::string& output);

}  // namespace quillmoor::internal

// The compiled road of record rendering: records made of one template instance rendered by
// splicing their values into the precompiled JSON text of their template.
//
// Until templates are compiled, find_compiled_template answers none for every record, and
// every record takes the tree road. render_record (evtx_record.h) is the only caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "reader/binxml/expansion.h"
#include "reader/binxml/json_render.h"
#include "reader/chunk_context.h"

namespace quillmoor {

// What render_record hands to both calls; the record's instances are read only.
struct CompiledRenderContext {
  const ExpandedInstance* root = nullptr;
  const NestedInstanceTable* nested = nullptr;
  uint64_t output_limit = 0;
  uint64_t nodes_left = 0;  // neither call reads or changes it
};

// A compiled template of the chunk's store that fits the instance.
struct CompiledTemplateMatch {
  uint64_t store_index = 0;
  std::optional<uint64_t> instance_index;  // none: the record's own instance
};

// The compiled form for an instance (none: the record's root), or none when the record must
// take the tree road. Never fails.
[[nodiscard]] std::optional<CompiledTemplateMatch> find_compiled_template(
    CompiledRenderContext& context, std::optional<uint64_t> instance_index, uint64_t depth,
    uint16_t template_context, uint8_t root_flag, ChunkContext& chunk, CompiledTemplateStore& store);

// Appends the instance's whole JSON text to output, or fails with a message (the output then
// holds a partial text).
RenderStatus render_compiled_template(const CompiledTemplateMatch& match, const CompiledTemplateStore& store,
                                      CompiledRenderContext& context, std::string& number_scratch,
                                      std::string& output);

}  // namespace quillmoor

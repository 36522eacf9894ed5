// No template is compiled yet: every record is rendered from its element tree.
#include "reader/binxml/compiled.h"

namespace quillmoor {

std::optional<CompiledTemplateMatch> find_compiled_template(CompiledRenderContext&, std::optional<uint64_t>,
                                                            uint64_t, uint16_t, uint8_t, ChunkContext&,
                                                            CompiledTemplateStore&) {
  return std::nullopt;
}

RenderStatus render_compiled_template(const CompiledTemplateMatch&, const CompiledTemplateStore&,
                                      CompiledRenderContext&, std::string&, std::string&) {
  // Unreachable while find_compiled_template answers none; the record falls back to its tree.
  return RenderStatus::message("no compiled template");
}

}  // namespace quillmoor

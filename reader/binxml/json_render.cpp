// Placeholder until this layer is built.
#include "reader/binxml/json_render.h"
namespace quillmoor {
RenderStatus render_element_json(JsonRenderContext&, const IrElement&, bool, bool, bool) { return RenderStatus::message("not built yet"); }
}

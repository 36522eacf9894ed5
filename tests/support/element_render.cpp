/*
 * Renders one element of a hand-built tree by copying the run's options into a fresh render
 * context and calling render_element_json; the context stays in the result so tests can inspect
 * its counters after the run.
 */
#include "tests/support/element_render.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {

Rendered render(IrTreeMaker& maker, uint64_t id, const RenderOptions& o) {
  Rendered r;
  JsonRenderContext& ctx = r.ctx;
  ctx.output_limit = o.output_limit;
  ctx.node_budget = o.node_budget;
  ctx.count_nodes = o.count_nodes;
  ctx.tree = &maker.tree();
  ctx.depth = o.depth;
  ctx.names_may_collide = o.names_may_collide;
  const IrElement& e = maker.tree().element(id);
  bool in_eventdata = e.name_view() == "EventData" || e.name_view() == "UserData";
  RenderStatus s = render_element_json(ctx, e, ElementRendering{in_eventdata, o.omit_attributes, o.empty_as_empty_string});
  // A failure becomes "error: " plus the status text.
  r.text = s.ok() ? ctx.output : "error: " + s.text();
  return r;
}

std::string render_text(IrTreeMaker& maker, uint64_t id, const RenderOptions& options) {
  return render(maker, id, options).text;
}

}  // namespace quillmoor::testing

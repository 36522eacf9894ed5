// One element of a hand-made tree rendered as JSON, with the options of one run, so a test
// states the tree and asserts the exact JSON text.
#pragma once

#include <cstdint>
#include <string>

#include "reader/rendering/json_render.h"
#include "reader/limits.h"
#include "tests/support/ir_tree_maker.h"

namespace quillmoor::testing {

using namespace internal;

// Rendering options of one run; the defaults are those of a record.
struct RenderOptions {
  bool count_nodes = false;
  bool names_may_collide = false;
  uint64_t node_budget = kRecordNodeBudget;
  uint64_t output_limit = kRecordOutputLimit;
  uint16_t depth = 0;
  bool omit_attributes = false;
  bool empty_as_empty_string = false;
};

// The JSON value of one element, or "error: <message>", with the context after the run.
// in_eventdata follows the element's name as the member loop decides it.
struct Rendered {
  std::string text;
  JsonRenderContext ctx;
};
Rendered render(IrTreeMaker& maker, uint64_t id, const RenderOptions& options = {});
std::string render_text(IrTreeMaker& maker, uint64_t id, const RenderOptions& options = {});

}  // namespace quillmoor::testing

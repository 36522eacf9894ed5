// The JSON text of a record's element tree, written in one pass into a byte buffer.
//
// Every function appends to ctx.output and never clears it. On a message the buffer holds a
// partial text and the record is abandoned; depth and budgets are then left as they are.
// The tree (ctx.tree) and everything it points to must outlive the call; the renderer keeps
// nothing after it returns. The template compiler reuses the helpers below for the static
// parts of templates, so their output must stay byte for byte what render_element_json writes.
#pragma once

#include "reader/rendering/json_scalars.h"
#include "reader/rendering/render_context.h"

namespace quillmoor::internal {

// How one element is written. data_section: the element is EventData or UserData (Data rules
// for its children); omit_attributes: its attributes are ignored; empty_as_empty_string: an
// element without content is "" instead of null.
struct ElementRendering {
  bool data_section = false;
  bool omit_attributes = false;
  bool empty_as_empty_string = false;
};
// An ordinary element, and the value of one Data element of a data section.
inline constexpr ElementRendering kOrdinaryElement{false, false, false};
inline constexpr ElementRendering kDataSectionElement{true, false, false};
inline constexpr ElementRendering kDataValue{false, true, true};

// Writes the element's JSON value.
RenderStatus render_element_json(JsonRenderContext& ctx, const IrElement& element, ElementRendering how);

}  // namespace quillmoor::internal

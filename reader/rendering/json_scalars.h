// Scalars of the record document: text values, bare numbers, attribute members and member
// keys, plus the item predicates the element renderer and the template compiler share. Their
// output must stay byte for byte what render_element_json writes around them.
#pragma once

#include <cstdint>
#include <string_view>

#include "reader/rendering/render_context.h"

namespace quillmoor::internal {

struct KeyTable;

// Some attribute is non-empty. Deducts the item counts of the attributes it examines from the
// node budget (saturating) when node counting is on.
[[nodiscard]] bool has_nonempty_attributes(JsonRenderContext& ctx, const ArenaList<IrAttribute>& attributes);
// "#attributes":{…} when some attribute is non-empty; `wrote` tells whether it was written.
RenderStatus write_attributes_member(JsonRenderContext& ctx, const ArenaList<IrAttribute>& attributes, bool& wrote);
// The members of the non-empty attributes, comma-separated, names as they are.
RenderStatus write_attribute_members(JsonRenderContext& ctx, const ArenaList<IrAttribute>& attributes, bool& wrote);
// The items as one JSON scalar: bare number or boolean when they qualify, else a JSON string.
RenderStatus write_text_value(JsonRenderContext& ctx, IrItems items, bool mixed_content);
// Writes the items as a bare integer or true/false when they qualify; `wrote` tells whether.
RenderStatus render_bare_scalar(JsonRenderContext& ctx, IrItems items, bool mixed_content, bool& wrote);
// The concatenated, escaped text of the items, without the enclosing quotes.
RenderStatus render_text_items(JsonRenderContext& ctx, IrItems items, bool mixed_content);
// "name": or "name_N": when index is not 0. The name is written as it is.
void write_member_key(JsonRenderContext& ctx, std::string_view name, uint32_t index);
// The key of a named Data element: its escaped Name text, made unique through `table` when
// one is given (index receives N, 0 without a table).
RenderStatus write_data_name_key(JsonRenderContext& ctx, IrItems name_items, KeyTable* table, uint32_t& index);
// 1 + the following sibling elements (non-element items skipped) that are Data with a first
// Name attribute whose items equal name_items and no other non-empty attribute.
[[nodiscard]] uint64_t count_same_name_data_run(const IrTree& tree, IrItems name_items, IrItems following);
// Some attribute not named exactly Name is non-empty.
[[nodiscard]] bool has_other_nonempty_attributes(const ArenaList<IrAttribute>& attributes);
// A non-empty text or CDATA item, a non-empty value, an entity or character reference, or a
// substitution placeholder.
[[nodiscard]] bool is_content_item(const IrItem& item);
[[nodiscard]] bool has_content_item(IrItems items);
// The first attribute named exactly Name, or nullptr.
[[nodiscard]] const IrAttribute* first_name_attribute(const IrElement& element);
// Same length and, position by position, the same kind and content (floats compare
// numerically, so a NaN never matches).
[[nodiscard]] bool item_lists_equal(IrItems a, IrItems b);

}  // namespace quillmoor::internal

// The JSON text of a record's element tree, written in one pass into a byte buffer.
//
// Every function appends to ctx.output and never clears it. On a message the buffer holds a
// partial text and the record is abandoned; depth and budgets are then left as they are.
// The tree (ctx.tree) and everything it points to must outlive the call; the renderer keeps
// nothing after it returns. The template compiler reuses the helpers below for the static
// parts of templates, so their output must stay byte for byte what render_element_json writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "reader/binxml/ir.h"
#include "reader/limits.h"

namespace quillmoor {

struct KeyTable;

// Success, or a message (a fixed text or a formatted one) that fails the record.
class [[nodiscard]] RenderStatus {
 public:
  RenderStatus() = default;
  static RenderStatus success() { return RenderStatus(); }
  static RenderStatus message(std::string text) {
    RenderStatus s;
    s.failed_ = true;
    s.message_ = std::move(text);
    return s;
  }
  bool ok() const { return !failed_; }
  const std::string& text() const { return message_; }
  std::string take_message() { return std::move(message_); }

 private:
  bool failed_ = false;
  std::string message_;
};

// Returns a failed RenderStatus from the enclosing function.
#define QM_TRY_RENDER(expr)                            \
  do {                                                 \
    ::quillmoor::RenderStatus qm_render_status_ = (expr); \
    if (!qm_render_status_.ok()) return qm_render_status_; \
  } while (0)

struct JsonRenderContext {
  std::string output;
  std::string number_scratch;
  uint64_t output_limit = 0;
  uint64_t node_budget = 0;
  bool count_nodes = false;
  const IrTree* tree = nullptr;
  uint16_t depth = 0;
  bool separate_attributes = false;
  bool names_may_collide = false;

  // Takes items from the node budget (down to zero) when nodes are counted.
  void charge_items(uint64_t items) {
    if (count_nodes) node_budget = node_budget > items ? node_budget - items : 0;
  }
};

// The renderer's fixed messages.
inline constexpr std::string_view kMsgNestedTooDeeply = "rendered elements nested too deeply";
inline constexpr std::string_view kMsgElementInText = "unexpected element node in text context";
inline constexpr std::string_view kMsgUnresolvedPlaceholder = "unresolved placeholder in tree";
inline constexpr std::string_view kMsgUnknownElement = "element item outside the element table";

using IrItems = std::span<const IrItem>;
inline IrItems items_of(const ArenaList<IrItem>& list) { return IrItems(list.ptr, list.length); }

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
// The element of an id, or nullptr when the id is outside the table (or there is no table).
[[nodiscard]] inline const IrElement* element_by_id(const IrTree* tree, uint64_t id) {
  return tree != nullptr && id < tree->element_count() ? &tree->element(id) : nullptr;
}

// A non-empty text or CDATA item, a non-empty value, an entity or character reference, or a
// substitution placeholder.
[[nodiscard]] bool is_content_item(const IrItem& item);
[[nodiscard]] bool has_content_item(IrItems items);
// The first attribute named exactly Name, or nullptr.
[[nodiscard]] const IrAttribute* first_name_attribute(const IrElement& element);
// Same length and, position by position, the same kind and content (floats compare
// numerically, so a NaN never matches).
[[nodiscard]] bool item_lists_equal(IrItems a, IrItems b);

}  // namespace quillmoor

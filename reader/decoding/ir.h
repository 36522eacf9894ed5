// The element tree of a record: elements addressed by index, their attributes and items.
// Every list lives in the chunk's arena; texts point into the chunk data, the string cache,
// the arena or a template definition, all of which outlive the tree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "reader/decoding/value_variant.h"
#include "reader/utils/arena_list.h"

namespace quillmoor::internal {

// Text of a text, CDATA or PI-data item: UTF-16LE slice of the chunk data, or UTF-8 text.
struct IrText {
  bool utf8 = false;
  const uint8_t* ptr = nullptr;
  uint64_t len = 0;        // bytes
  uint64_t num_chars = 0;  // UTF-16: units before the first NUL unit; UTF-8: unused (= len)

  static IrText from_utf16(const Utf16LeSlice& s) { return IrText{false, s.bytes, s.byte_len, s.num_chars}; }
  static IrText from_utf8(std::string_view s) {
    return IrText{true, reinterpret_cast<const uint8_t*>(s.data()), s.size(), s.size()};
  }
  Utf16LeSlice utf16() const { return Utf16LeSlice{ptr, len, num_chars}; }
  std::string_view utf8_view() const { return {reinterpret_cast<const char*>(ptr), static_cast<size_t>(len)}; }
  bool is_empty() const { return utf8 ? len == 0 : (num_chars == 0 || len == 0); }
};

enum class IrItemKind : uint8_t {
  Element,
  Text,
  Value,
  EntityRef,
  CharRef,
  CData,
  PiTarget,
  PiData,
  Placeholder,
};

struct IrItem {
  IrItemKind kind = IrItemKind::Text;
  union {
    uint64_t element_id;  // Element
    IrText text;          // Text, CData, PiData
    BinXmlValue value;    // Value
    Utf8Ref name;         // EntityRef, PiTarget
    uint16_t char_ref;    // CharRef
    struct {
      uint16_t index;
      bool optional;
    } placeholder;        // Placeholder
  };

  IrItem() : element_id(0) {}
  static IrItem element(uint64_t id) { IrItem it; it.kind = IrItemKind::Element; it.element_id = id; return it; }
  static IrItem of_text(IrText t) { IrItem it; it.kind = IrItemKind::Text; it.text = t; return it; }
  static IrItem cdata(IrText t) { IrItem it; it.kind = IrItemKind::CData; it.text = t; return it; }
  static IrItem pi_data(IrText t) { IrItem it; it.kind = IrItemKind::PiData; it.text = t; return it; }
  static IrItem of_value(const BinXmlValue& v) { IrItem it; it.kind = IrItemKind::Value; it.value = v; return it; }
  static IrItem entity_ref(std::string_view n) { IrItem it; it.kind = IrItemKind::EntityRef; it.name = {n.data(), n.size()}; return it; }
  static IrItem pi_target(std::string_view n) { IrItem it; it.kind = IrItemKind::PiTarget; it.name = {n.data(), n.size()}; return it; }
  static IrItem of_char_ref(uint16_t c) { IrItem it; it.kind = IrItemKind::CharRef; it.char_ref = c; return it; }
  static IrItem of_placeholder(uint16_t index, bool optional) {
    IrItem it; it.kind = IrItemKind::Placeholder; it.placeholder = {index, optional}; return it;
  }
};

struct IrAttribute {
  Utf8Ref name;
  ArenaList<IrItem> items;
};

struct IrElement {
  Utf8Ref name;
  ArenaList<IrAttribute> attributes;
  ArenaList<IrItem> children;
  bool has_dependency = false;
  uint16_t dependency = 0;
  bool has_element_child = false;
  bool closed_empty = false;

  std::string_view name_view() const { return name.view(); }
};

// A tree without its root: the element table and the three flags. Builders append to it.
struct IrTreeBody {
  ArenaList<IrElement> elements;
  bool count_nodes = false;        // the renderer charges nodes while rendering
  bool has_fragments = false;      // a BinXML value was parsed into this tree as a fragment
  bool names_may_collide = false;  // Data elements may share names: unique keys and runs
};

struct IrTree {
  uint64_t root = 0;
  IrTreeBody body;

  const IrElement& element(uint64_t id) const { return body.elements[id]; }
  uint64_t element_count() const { return body.elements.length; }
};

// The element an item stands for; nullptr for any other item or an id outside the table.
[[nodiscard]] inline const IrElement* child_element(const IrTree& tree, const IrItem& item) {
  if (item.kind != IrItemKind::Element || item.element_id >= tree.element_count()) return nullptr;
  return &tree.element(item.element_id);
}

// Whether some item is a substitution placeholder.
[[nodiscard]] inline bool has_placeholder(std::span<const IrItem> items) {
  for (const IrItem& item : items) {
    if (item.kind == IrItemKind::Placeholder) return true;
  }
  return false;
}

// The first attribute of that name. None (given up) when it holds a placeholder and a later
// attribute of the same name follows, for the record's value might then be either; nullptr
// when there is no such attribute.
[[nodiscard]] inline std::optional<const IrAttribute*> first_attribute(const IrElement& element,
                                                                      std::string_view name) {
  const IrAttribute* first = nullptr;
  for (const IrAttribute& attribute : element.attributes) {
    if (attribute.name.view() != name) continue;
    if (first == nullptr) {
      first = &attribute;
      continue;
    }
    if (has_placeholder(std::span<const IrItem>(first->items.ptr, first->items.length))) return std::nullopt;
    return first;  // further ones change nothing
  }
  return first;
}

// A value item copying the value (types without payload copy only the type).
IrItem value_to_ir_item(const BinXmlValue& value);
// A copy of a tree body with new arena lists for every element's attributes, items and children.
IrTreeBody new_ir_builder(const IrTreeBody& source, BumpArena& arena);
// Hand an element's lists, or a whole element list with its elements' lists, back to the arena.
void drop_ir_element(IrElement& element);
void drop_ir_element_table(ArenaList<IrElement>& elements);

}  // namespace quillmoor::internal

// Small operations on element trees shared by every builder: value items, copying a tree's
// lists for a new builder, and handing lists back to the arena.
#include "reader/decoding/ir.h"

namespace quillmoor::internal {
namespace {

template <class T>
ArenaList<T> copy_list(const ArenaList<T>& source, BumpArena& arena) {
  ArenaList<T> out = ArenaList<T>::with_capacity(arena, source.length);
  for (const T& item : source) out.push(item);
  return out;
}

}  // namespace

IrItem value_to_ir_item(const BinXmlValue& value) {
  if (!has_payload(value.type)) return IrItem::of_value(BinXmlValue::of_type(value.type));
  return IrItem::of_value(value);
}

IrTreeBody new_ir_builder(const IrTreeBody& source, BumpArena& arena) {
  IrTreeBody out;
  out.elements = ArenaList<IrElement>::with_capacity(arena, source.elements.length);
  for (const IrElement& element : source.elements) {
    IrElement copy = element;
    copy.attributes = ArenaList<IrAttribute>::with_capacity(arena, element.attributes.length);
    for (const IrAttribute& attribute : element.attributes) {
      copy.attributes.push(IrAttribute{attribute.name, copy_list(attribute.items, arena)});
    }
    copy.children = copy_list(element.children, arena);
    out.elements.push(copy);
  }
  out.count_nodes = source.count_nodes;
  out.has_fragments = source.has_fragments;
  out.names_may_collide = source.names_may_collide;
  return out;
}

void drop_ir_element(IrElement& element) {
  // Newest allocations first, so that as many as possible go back to the arena.
  element.children.drop();
  for (uint64_t i = element.attributes.length; i > 0; --i) element.attributes[i - 1].items.drop();
  element.attributes.drop();
}

void drop_ir_element_table(ArenaList<IrElement>& elements) {
  for (uint64_t i = elements.length; i > 0; --i) drop_ir_element(elements[i - 1]);
  elements.drop();
}

}  // namespace quillmoor::internal

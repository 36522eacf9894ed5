/*
 * Builds an IrTree by hand: element() appends an element to one flat list and returns its index as
 * its id, child() and add() link ids in parent-child order, and item(), items() and attribute()
 * append content. Every name and text is first copied into store_, so callers may pass temporary
 * strings, and every list draws on arena_.
 */
#include "tests/support/ir_tree_maker.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {

// The element list is bound to the arena before any element() call pushes into it.
IrTreeMaker::IrTreeMaker() { tree_.body.elements = ArenaList<IrElement>(arena_); }

uint64_t IrTreeMaker::element(std::string_view name) {
  std::string_view kept = store_.text(name);
  IrElement e;
  e.name = Utf8Ref{kept.data(), kept.size()};
  e.attributes = ArenaList<IrAttribute>(arena_);
  e.children = ArenaList<IrItem>(arena_);
  tree_.body.elements.push(e);
  // Ids are positions in the list: the first element made is 0, the third is 2.
  return tree_.body.elements.length - 1;
}

IrTreeMaker& IrTreeMaker::child(uint64_t parent, uint64_t c) {
  at(parent).children.push(IrItem::element(c));
  // Only element items set this flag; item() appending text or values leaves it unchanged.
  at(parent).has_element_child = true;
  return *this;
}

uint64_t IrTreeMaker::add(uint64_t parent, std::string_view name) {
  uint64_t id = element(name);
  child(parent, id);
  return id;
}

IrTreeMaker& IrTreeMaker::item(uint64_t e, const IrItem& it) {
  at(e).children.push(it);
  return *this;
}

IrTreeMaker& IrTreeMaker::items(uint64_t e, std::initializer_list<IrItem> list) {
  for (const IrItem& it : list) item(e, it);
  return *this;
}

IrTreeMaker& IrTreeMaker::attribute(uint64_t e, std::string_view name, std::initializer_list<IrItem> list) {
  std::string_view kept = store_.text(name);
  IrAttribute a;
  a.name = Utf8Ref{kept.data(), kept.size()};
  a.items = ArenaList<IrItem>(arena_);
  for (const IrItem& it : list) a.items.push(it);
  at(e).attributes.push(a);
  return *this;
}

IrItem IrTreeMaker::text(std::string_view utf8) { return IrItem::of_text(IrText::from_utf8(store_.text(utf8))); }
IrItem IrTreeMaker::text16(std::string_view utf8) { return IrItem::of_text(IrText::from_utf16(store_.utf16(utf8))); }
IrItem IrTreeMaker::cdata(std::string_view utf8) { return IrItem::cdata(IrText::from_utf8(store_.text(utf8))); }
IrItem IrTreeMaker::entity(std::string_view name) { return IrItem::entity_ref(store_.text(name)); }

TemplateDefinition IrTreeMaker::definition(uint64_t root) const {
  TemplateDefinition d;
  d.root = root;
  d.body = tree_.body;
  return d;
}

}  // namespace quillmoor::testing

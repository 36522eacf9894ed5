// Element trees made by hand in an arena the maker owns, so a test states a tree directly and
// asserts what rendering, template statistics or the record builder make of it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "reader/decoding/ir.h"
#include "reader/decoding/template_definition.h"
#include "reader/utils/bump_arena.h"
#include "tests/support/binxml_values.h"

namespace quillmoor::testing {

using namespace internal;

// Elements by id, items appended in document order. Names and texts live in the maker.
class IrTreeMaker {
 public:
  IrTreeMaker();
  IrTreeMaker(const IrTreeMaker&) = delete;
  IrTreeMaker& operator=(const IrTreeMaker&) = delete;

  uint64_t element(std::string_view name);
  // Appends an element item for `child` to `parent` (sets parent's has-element-child flag).
  IrTreeMaker& child(uint64_t parent, uint64_t child);
  // Creates an element named `name` as the next child of `parent` and returns its id.
  uint64_t add(uint64_t parent, std::string_view name);
  IrTreeMaker& item(uint64_t element, const IrItem& item);
  IrTreeMaker& items(uint64_t element, std::initializer_list<IrItem> items);
  IrTreeMaker& attribute(uint64_t element, std::string_view name, std::initializer_list<IrItem> items);

  // Items over bytes this maker owns.
  IrItem text(std::string_view utf8);      // UTF-8 text item
  IrItem text16(std::string_view utf8);    // UTF-16 text item
  IrItem cdata(std::string_view utf8);     // UTF-8 CDATA item
  IrItem value(const BinXmlValue& value) { return IrItem::of_value(value); }
  IrItem entity(std::string_view name);

  // The tree as a template definition rooted at `root` (sharing the maker's lists).
  TemplateDefinition definition(uint64_t root) const;

  IrTree& tree() { return tree_; }
  IrTreeBody& body() { return tree_.body; }
  IrElement& at(uint64_t id) { return tree_.body.elements[id]; }
  ByteStore& store() { return store_; }
  BumpArena& arena() { return arena_; }

 private:
  BumpArena arena_;
  IrTree tree_;
  ByteStore store_;
};

}  // namespace quillmoor::testing

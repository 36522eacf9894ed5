// Fixtures for the rendering tests: typed values over test-owned bytes, and element trees
// built directly in a BumpArena, so a test states the tree and asserts the exact JSON text.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "reader/binxml/ir.h"
#include "reader/binxml/json_render.h"
#include "reader/limits.h"
#include "reader/utils/bump_arena.h"

namespace quillmoor::testing::h4 {

// Owns the bytes values and items point to; everything stays valid while the store lives.
class ByteStore {
 public:
  // UTF-16LE bytes of the text (units as given by the UTF-8 text).
  Utf16LeSlice utf16(std::string_view utf8);
  // Raw units; num_chars defaults to the unit count.
  Utf16LeSlice units(const std::vector<uint16_t>& units);
  Utf16LeSlice units(const std::vector<uint16_t>& units, uint64_t num_chars);
  const uint8_t* bytes(const std::vector<uint8_t>& bytes);
  std::string_view text(std::string_view text);
  template <class T>
  const T* array(const std::vector<T>& elements) {
    blocks_.emplace_back(elements.size() * sizeof(T) + 1);
    std::memcpy(blocks_.back().data(), elements.data(), elements.size() * sizeof(T));
    return reinterpret_cast<const T*>(blocks_.back().data());
  }

  BinXmlValue string(std::string_view utf8);
  BinXmlValue ansi(std::string_view text);
  BinXmlValue binary(const std::vector<uint8_t>& bytes);
  BinXmlValue guid(const std::vector<uint8_t>& bytes16);
  BinXmlValue sid(const std::vector<uint8_t>& bytes);
  template <class T>
  BinXmlValue array_value(BinXmlValueType type, const std::vector<T>& elements) {
    BinXmlValue v = BinXmlValue::of_type(type);
    v.array.ptr = array(elements);
    v.array.count = elements.size();
    return v;
  }

 private:
  // Blocks are 8-byte aligned (std::max_align_t storage), and never move.
  struct Block {
    explicit Block(size_t n) : storage((n + 7) / 8 + 1) {}
    uint8_t* data() { return reinterpret_cast<uint8_t*>(storage.data()); }
    std::vector<uint64_t> storage;
  };
  std::deque<Block> blocks_;
  std::deque<std::string> texts_;
};

BinXmlValue i_value(BinXmlValueType type, int64_t v);
BinXmlValue u_value(BinXmlValueType type, uint64_t v);
BinXmlValue real32(float v);
BinXmlValue real64(double v);
BinXmlValue boolean(bool v);
BinXmlValue filetime(uint64_t v);
BinXmlValue systime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
                    uint16_t milliseconds, uint16_t day_of_week = 0);

// An element tree built by hand: elements by id, items appended in document order.
class TreeMaker {
 public:
  TreeMaker();
  TreeMaker(const TreeMaker&) = delete;
  TreeMaker& operator=(const TreeMaker&) = delete;

  uint64_t element(std::string_view name);
  // Appends an element item for `child` to `parent` (sets parent's has-element-child flag).
  TreeMaker& child(uint64_t parent, uint64_t child);
  // Creates an element named `name` as the next child of `parent` and returns its id.
  uint64_t add(uint64_t parent, std::string_view name);
  TreeMaker& item(uint64_t element, const IrItem& item);
  TreeMaker& items(uint64_t element, std::initializer_list<IrItem> items);
  TreeMaker& attribute(uint64_t element, std::string_view name, std::initializer_list<IrItem> items);

  // Items over bytes this maker owns.
  IrItem text(std::string_view utf8);      // UTF-8 text item
  IrItem text16(std::string_view utf8);    // UTF-16 text item
  IrItem cdata(std::string_view utf8);     // UTF-8 CDATA item
  IrItem value(const BinXmlValue& value) { return IrItem::of_value(value); }
  IrItem entity(std::string_view name);

  IrTree& tree() { return tree_; }
  IrElement& at(uint64_t id) { return tree_.body.elements[id]; }
  ByteStore& store() { return store_; }
  BumpArena& arena() { return arena_; }

 private:
  BumpArena arena_;
  IrTree tree_;
  ByteStore store_;
};

// Rendering options of one test run; defaults are those of a record.
struct RenderOptions {
  bool count_nodes = false;
  bool names_may_collide = false;
  uint64_t node_budget = kRecordNodeBudget;
  uint64_t output_limit = kRecordOutputLimit;
  uint16_t depth = 0;
  bool omit_attributes = false;
  bool empty_as_empty_string = false;
};

// The JSON value of one element, or "error: <message>". in_eventdata follows the element's
// name as the member loop decides it.
struct Rendered {
  std::string text;
  JsonRenderContext ctx;
};
Rendered render(TreeMaker& maker, uint64_t id, const RenderOptions& options = {});
std::string render_text(TreeMaker& maker, uint64_t id, const RenderOptions& options = {});

}  // namespace quillmoor::testing::h4

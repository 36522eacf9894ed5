// Expands an element holding array values into one copy per array item, every combination
// when it holds several arrays, the first array varying slowest.

#include <optional>
#include <vector>

#include "reader/decoding/array_expansion.h"

namespace quillmoor::internal {
namespace {

using VT = BinXmlValueType;

IrItem signed_item(VT type, int64_t i) {
  BinXmlValue v = BinXmlValue::of_type(type);
  v.i = i;
  return value_to_ir_item(v);
}

IrItem unsigned_item(VT type, uint64_t u) {
  BinXmlValue v = BinXmlValue::of_type(type);
  v.u = u;
  return value_to_ir_item(v);
}

// The p-th item of an array value as a scalar item, or none for an empty string entry.
std::optional<IrItem> array_item(const BinXmlValue& array, uint64_t p) {
  BinXmlValue v;
  switch (array.type) {
    case VT::StringArrayType: {
      const Utf16LeSlice s = load_element<Utf16LeSlice>(array.array.ptr, p);
      if (s.num_chars == 0 || s.byte_len == 0) return std::nullopt;
      return IrItem::of_text(IrText::from_utf16(s));
    }
    case VT::AnsiStringArrayType: {
      const Utf8Ref s = load_element<Utf8Ref>(array.array.ptr, p);
      if (s.len == 0) return std::nullopt;
      return IrItem::of_text(IrText::from_utf8(s.view()));
    }
    case VT::Int8ArrayType: return signed_item(VT::Int8Type, load_element<int8_t>(array.array.ptr, p));
    case VT::UInt8ArrayType: return unsigned_item(VT::UInt8Type, load_element<uint8_t>(array.array.ptr, p));
    case VT::Int16ArrayType: return signed_item(VT::Int16Type, load_element<int16_t>(array.array.ptr, p));
    case VT::UInt16ArrayType: return unsigned_item(VT::UInt16Type, load_element<uint16_t>(array.array.ptr, p));
    case VT::Int32ArrayType: return signed_item(VT::Int32Type, load_element<int32_t>(array.array.ptr, p));
    case VT::UInt32ArrayType: return unsigned_item(VT::UInt32Type, load_element<uint32_t>(array.array.ptr, p));
    case VT::Int64ArrayType: return signed_item(VT::Int64Type, load_element<int64_t>(array.array.ptr, p));
    case VT::UInt64ArrayType: return unsigned_item(VT::UInt64Type, load_element<uint64_t>(array.array.ptr, p));
    case VT::FileTimeArrayType: return unsigned_item(VT::FileTimeType, load_element<uint64_t>(array.array.ptr, p));
    case VT::HexInt32ArrayType: return unsigned_item(VT::HexInt32Type, load_element<uint32_t>(array.array.ptr, p));
    case VT::HexInt64ArrayType: return unsigned_item(VT::HexInt64Type, load_element<uint64_t>(array.array.ptr, p));
    case VT::Real32ArrayType:
      v.type = VT::Real32Type;
      v.f32 = load_element<float>(array.array.ptr, p);
      break;
    case VT::Real64ArrayType:
      v.type = VT::Real64Type;
      v.f64 = load_element<double>(array.array.ptr, p);
      break;
    case VT::BoolArrayType:
      v.type = VT::BoolType;
      v.b = load_element<bool>(array.array.ptr, p);
      break;
    case VT::GuidArrayType:
      v.type = VT::GuidType;
      v.bytes = {static_cast<const uint8_t*>(array.array.ptr) + 16 * p, 16};
      break;
    case VT::SysTimeArrayType:
      v.type = VT::SysTimeType;
      v.systime = load_element<SysTime>(array.array.ptr, p);
      break;
    case VT::SidArrayType: {
      const SidRef& sid = load_element<SidRef>(array.array.ptr, p);
      v.type = VT::SidType;
      v.bytes = {sid.bytes, sid.len};
      break;
    }
    default: return std::nullopt;
  }
  return value_to_ir_item(v);
}

// A copy of `items` in the arena; with `at` given, the item there becomes `replacement`, or
// disappears without one.
ArenaList<IrItem> copy_items(const ArenaList<IrItem>& items, BumpArena& arena, std::optional<uint64_t> at = {},
                             const std::optional<IrItem>& replacement = {}) {
  auto out = ArenaList<IrItem>::with_capacity(arena, items.length);
  for (uint64_t i = 0; i < items.length; ++i) {
    if (at != i) {
      out.push(items[i]);
    } else if (replacement) {
      out.push(*replacement);
    }
  }
  return out;
}

// Where an element's first expandable array sits: a child position, or an attribute item.
struct ArrayPlace {
  bool in_attribute;
  uint64_t attribute;
  uint64_t item;
};

std::optional<ArrayPlace> find_array(const IrElement& element) {
  for (uint64_t i = 0; i < element.children.length; ++i) {
    if (is_expandable_array_item(element.children[i])) return ArrayPlace{false, 0, i};
  }
  for (uint64_t a = 0; a < element.attributes.length; ++a) {
    const ArenaList<IrItem>& items = element.attributes[a].items;
    for (uint64_t i = 0; i < items.length; ++i) {
      if (is_expandable_array_item(items[i])) return ArrayPlace{true, a, i};
    }
  }
  return std::nullopt;
}

// Appends one copy of element `id` per item of its first array; false when it holds none.
Result<bool> expand_first_array(IrTreeBody& tree, BumpArena& arena, uint64_t id, RecordBudget& budget,
                                std::vector<uint64_t>& copies) {
  const IrElement element = tree.elements[id];  // by value: appending copies may move the table
  const std::optional<ArrayPlace> place = find_array(element);
  if (!place) return false;
  const BinXmlValue& array = place->in_attribute ? element.attributes[place->attribute].items[place->item].value
                                                 : element.children[place->item].value;
  const uint64_t n = array.array.count;
  uint64_t cost = element.attributes.length + element.children.length + 1;
  for (const IrAttribute& attribute : element.attributes) cost += attribute.items.length;
  if (n > UINT64_MAX / cost) return EvtxError::record_model(std::string(kMsgTooManyNodes));
  QM_TRY(budget.consume(n * cost));
  if (n > 1) {
    tree.names_may_collide = true;
    // The copies share their child elements, which are then rendered once per copy.
    if (element.has_element_child) tree.count_nodes = true;
  }
  tree.elements.reserve_more(n);
  for (uint64_t p = 0; p < n; ++p) {
    const std::optional<IrItem> item = array_item(array, p);
    IrElement copy = element;
    copy.attributes = ArenaList<IrAttribute>::with_capacity(arena, element.attributes.length);
    for (uint64_t a = 0; a < element.attributes.length; ++a) {
      const IrAttribute& attribute = element.attributes[a];
      const bool holds_array = place->in_attribute && place->attribute == a;
      copy.attributes.push(IrAttribute{attribute.name, holds_array
                                                           ? copy_items(attribute.items, arena, place->item, item)
                                                           : copy_items(attribute.items, arena)});
    }
    copy.children = place->in_attribute ? copy_items(element.children, arena)
                                        : copy_items(element.children, arena, place->item, item);
    copies.push_back(tree.elements.length);
    tree.elements.push(copy);
  }
  return true;
}

}  // namespace

Result<std::optional<ArenaList<uint64_t>>> build_ir_children(IrTreeBody& tree, BumpArena& arena, uint64_t id,
                                                             RecordBudget& budget) {
  if (id >= tree.elements.length) return EvtxError::record_model("invalid element id");
  std::vector<uint64_t> copies;
  QM_TRY_ASSIGN(bool expanded, expand_first_array(tree, arena, id, budget, copies));
  if (!expanded) return std::optional<ArenaList<uint64_t>>();
  // A copy may hold a further array; expanding copies depth first, in order, makes the first
  // array vary slowest. The work list holds the copies still to look at, next one last.
  auto result = ArenaList<uint64_t>::with_capacity(arena, copies.size());
  std::vector<uint64_t> work(copies.rbegin(), copies.rend());
  while (!work.empty()) {
    const uint64_t next = work.back();
    work.pop_back();
    copies.clear();
    QM_TRY_ASSIGN(bool again, expand_first_array(tree, arena, next, budget, copies));
    if (!again) {
      result.push(next);
      continue;
    }
    work.insert(work.end(), copies.rbegin(), copies.rend());
  }
  return std::optional<ArenaList<uint64_t>>(result);
}

}  // namespace quillmoor::internal

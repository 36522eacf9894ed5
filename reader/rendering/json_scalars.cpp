// Scalars of the record document: text values, bare numbers, attribute members and member
// keys, plus the item predicates the element renderer and the template compiler share.
#include <cstring>

#include "reader/rendering/json_scalars.h"

#include "common/unicode.h"
#include "reader/rendering/key_table.h"
#include "reader/rendering/text_escape.h"
#include "reader/rendering/value_render.h"

namespace quillmoor::internal {
namespace {

[[gnu::cold]] RenderStatus fail(std::string_view message) { return RenderStatus::message(std::string(message)); }

// Only the enum range from Int8Type to UInt64Type and BoolType are written unquoted; every other
// value type ends up as a JSON string.
inline bool is_bare_type(BinXmlValueType t) {
  return (t >= BinXmlValueType::Int8Type && t <= BinXmlValueType::UInt64Type) || t == BinXmlValueType::BoolType;
}

// An attribute whose items have no content counts as absent everywhere in the renderer.
bool is_nonempty_attribute(const IrAttribute& attribute) { return has_content_item(items_of(attribute.items)); }

// Entity references of the five predefined entities stand for their character.
void write_entity_ref(std::string& out, std::string_view name) {
  // quot becomes \" because the character lands inside a JSON string; the other four need no JSON
  // escape.
  if (name == "lt") out.push_back('<');
  else if (name == "gt") out.push_back('>');
  else if (name == "amp") out.push_back('&');
  else if (name == "quot") out.append("\\\"");
  else if (name == "apos") out.push_back('\'');
  else {
    // Names come from the file; escaping keeps a malformed one from breaking the document
    // (an XML name passes unchanged).
    out.push_back('&');
    escape_utf8_text(out, name, kEscapeJson);
    out.push_back(';');
  }
}

void write_char_ref(std::string& out, uint16_t code) {
  char buf[kMaxUtf8Width];
  // A lone surrogate cannot be encoded as UTF-8, so it is written as the replacement character.
  const size_t n = encode_utf8(is_surrogate(code) ? kReplacementCharacter : code, buf);
  escape_utf8_text(out, std::string_view(buf, n), kEscapeJson);
}

// The encoding flag is part of equality, so the same text held once as UTF-8 and once as UTF-16
// compares unequal.
bool texts_equal(const IrText& a, const IrText& b) {
  return a.utf8 == b.utf8 && a.len == b.len && a.num_chars == b.num_chars &&
         (a.len == 0 || std::memcmp(a.ptr, b.ptr, a.len) == 0);
}

// memcmp is skipped when the length is zero, so empty inputs with null pointers never reach it.
bool bytes_equal(const uint8_t* a, uint64_t alen, const uint8_t* b, uint64_t blen) {
  return alen == blen && (alen == 0 || std::memcmp(a, b, alen) == 0);
}

// Bytes per element of the fixed-width array types (0 for the others).
size_t fixed_element_width(BinXmlValueType type) {
  using T = BinXmlValueType;
  switch (type) {
    case T::Int8ArrayType: case T::UInt8ArrayType: case T::BoolArrayType: return 1;
    case T::Int16ArrayType: case T::UInt16ArrayType: return 2;
    case T::Int32ArrayType: case T::UInt32ArrayType: case T::HexInt32ArrayType: return 4;
    case T::Int64ArrayType: case T::UInt64ArrayType: case T::HexInt64ArrayType: case T::FileTimeArrayType: return 8;
    case T::GuidArrayType: case T::SysTimeArrayType: return 16;
    default: return 0;
  }
}

// Element-wise equality of two arrays of the same type.
bool arrays_equal(const BinXmlValue& a, const BinXmlValue& b) {
  using T = BinXmlValueType;
  const uint64_t n = a.array.count;
  if (n != b.array.count) return false;
  if (n == 0) return true;
  // Integers, booleans, GUIDs and times have no padding: their bytes are their value.
  if (size_t width = fixed_element_width(a.type)) return std::memcmp(a.array.ptr, b.array.ptr, width * n) == 0;
  for (uint64_t i = 0; i < n; ++i) {
    bool same = true;
    switch (a.type) {
      case T::StringArrayType: {
        auto x = load_element<Utf16LeSlice>(a.array.ptr, i);
        auto y = load_element<Utf16LeSlice>(b.array.ptr, i);
        same = x.num_chars == y.num_chars && bytes_equal(x.bytes, x.byte_len, y.bytes, y.byte_len);
        break;
      }
      case T::AnsiStringArrayType:
        same = load_element<Utf8Ref>(a.array.ptr, i).view() == load_element<Utf8Ref>(b.array.ptr, i).view();
        break;
      case T::SidArrayType: {
        auto x = load_element<SidRef>(a.array.ptr, i);
        auto y = load_element<SidRef>(b.array.ptr, i);
        same = bytes_equal(x.bytes, x.len, y.bytes, y.len);
        break;
      }
      // Floats compare with ==, so NaN never equals itself and 0.0 equals -0.0.
      case T::Real32ArrayType: same = load_element<float>(a.array.ptr, i) == load_element<float>(b.array.ptr, i); break;
      case T::Real64ArrayType: same = load_element<double>(a.array.ptr, i) == load_element<double>(b.array.ptr, i); break;
      default: return true;  // array types without elements
    }
    if (!same) return false;
  }
  return true;
}

bool values_equal(const BinXmlValue& a, const BinXmlValue& b) {
  using T = BinXmlValueType;
  // Values of different types are unequal even when they would render the same text.
  if (a.type != b.type) return false;
  switch (a.type) {
    case T::StringType:
      return a.str.num_chars == b.str.num_chars && bytes_equal(a.str.bytes, a.str.byte_len, b.str.bytes, b.str.byte_len);
    case T::AnsiStringType: return a.ansi.view() == b.ansi.view();
    case T::Int8Type: case T::Int16Type: case T::Int32Type: case T::Int64Type: return a.i == b.i;
    case T::UInt8Type: case T::UInt16Type: case T::UInt32Type: case T::UInt64Type: case T::SizeTType:
    case T::HexInt32Type: case T::HexInt64Type: case T::FileTimeType: return a.u == b.u;
    case T::Real32Type: return a.f32 == b.f32;
    case T::Real64Type: return a.f64 == b.f64;
    case T::BoolType: return a.b == b.b;
    case T::GuidType: return std::memcmp(a.bytes.ptr, b.bytes.ptr, 16) == 0;
    case T::BinaryType: case T::BinXmlType: case T::SidType:
      return bytes_equal(a.bytes.ptr, a.bytes.len, b.bytes.ptr, b.bytes.len);
    case T::SysTimeType: return std::memcmp(&a.systime, &b.systime, sizeof(SysTime)) == 0;
    // Any two values of one of these types count as equal, whatever their contents.
    case T::NullType: case T::EvtHandle: case T::EvtXmlType: case T::BinaryArrayType: case T::SizeTArrayType:
    case T::EvtHandleArray: case T::BinXmlArrayType: case T::EvtXmlArrayType: return true;
    default: return arrays_equal(a, b);
  }
}

bool items_equal(const IrItem& a, const IrItem& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    // Element items compare by id, not by content, so two separate but identical elements are
    // unequal.
    case IrItemKind::Element: return a.element_id == b.element_id;
    case IrItemKind::Text:
    case IrItemKind::CData:
    case IrItemKind::PiData: return texts_equal(a.text, b.text);
    case IrItemKind::Value: return values_equal(a.value, b.value);
    case IrItemKind::EntityRef:
    case IrItemKind::PiTarget: return a.name.view() == b.name.view();
    case IrItemKind::CharRef: return a.char_ref == b.char_ref;
    case IrItemKind::Placeholder:
      return a.placeholder.index == b.placeholder.index && a.placeholder.optional == b.placeholder.optional;
  }
  return false;
}

}  // namespace

// Placeholders and references count as content even though their final text is not known here;
// elements and processing instructions never do.
bool is_content_item(const IrItem& item) {
  switch (item.kind) {
    case IrItemKind::Text:
    case IrItemKind::CData: return !item.text.is_empty();
    case IrItemKind::Value: return !is_empty_value(item.value);
    case IrItemKind::EntityRef:
    case IrItemKind::CharRef:
    case IrItemKind::Placeholder: return true;
    case IrItemKind::Element:
    case IrItemKind::PiTarget:
    case IrItemKind::PiData: return false;
  }
  return false;
}

bool has_content_item(IrItems items) {
  for (const IrItem& item : items) {
    if (is_content_item(item)) return true;
  }
  return false;
}

// Only the first attribute named exactly "Name" is returned; later ones are ignored.
const IrAttribute* first_name_attribute(const IrElement& element) {
  for (const IrAttribute& a : element.attributes) {
    if (a.name.view() == "Name") return &a;
  }
  return nullptr;
}

bool item_lists_equal(IrItems a, IrItems b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!items_equal(a[i], b[i])) return false;
  }
  return true;
}

// Items are charged attribute by attribute up to and including the first attribute with content,
// which ends the scan.
bool has_nonempty_attributes(JsonRenderContext& ctx, const ArenaList<IrAttribute>& attributes) {
  for (const IrAttribute& a : attributes) {
    ctx.charge_items(a.items.length);
    if (is_nonempty_attribute(a)) return true;
  }
  return false;
}

// Every attribute named Name is passed over, not just the first one.
bool has_other_nonempty_attributes(const ArenaList<IrAttribute>& attributes) {
  for (const IrAttribute& a : attributes) {
    if (a.name.view() != "Name" && is_nonempty_attribute(a)) return true;
  }
  return false;
}

// Nothing is written, and wrote stays false, unless some attribute has content; the caller writes
// any comma before the member.
RenderStatus write_attributes_member(JsonRenderContext& ctx, const ArenaList<IrAttribute>& attributes, bool& wrote) {
  wrote = false;
  if (!has_nonempty_attributes(ctx, attributes)) return RenderStatus::success();
  ctx.output.append("\"#attributes\":{");
  bool any = false;
  QM_TRY_RENDER(write_attribute_members(ctx, attributes, any));
  ctx.output.push_back('}');
  wrote = true;
  return RenderStatus::success();
}

// Each attribute is charged again here, and empty ones are skipped. Keys use index 0, so attribute
// names are written without a number.
RenderStatus write_attribute_members(JsonRenderContext& ctx, const ArenaList<IrAttribute>& attributes, bool& wrote) {
  wrote = false;
  for (const IrAttribute& a : attributes) {
    ctx.charge_items(a.items.length);
    if (!is_nonempty_attribute(a)) continue;
    if (wrote) {
      if (ctx.output.size() > ctx.output_limit) return fail(kMsgOutputTooLarge);
      ctx.output.push_back(',');
    }
    wrote = true;
    write_member_key(ctx, a.name.view(), 0);
    QM_TRY_RENDER(write_text_value(ctx, items_of(a.items), false));
  }
  return RenderStatus::success();
}

// A lone integer or boolean is written bare; anything else is written as a quoted string.
RenderStatus write_text_value(JsonRenderContext& ctx, IrItems items, bool mixed_content) {
  bool bare = false;
  QM_TRY_RENDER(render_bare_scalar(ctx, items, mixed_content, bare));
  if (bare) return RenderStatus::success();
  ctx.output.push_back('"');
  QM_TRY_RENDER(render_text_items(ctx, items, mixed_content));
  ctx.output.push_back('"');
  return RenderStatus::success();
}

// Without mixed content the list must be exactly one Value item. With mixed content, elements,
// processing instructions, empty text and empty values are ignored. Any non-empty text or
// reference, or a second non-empty value, means a string. For example, [Element, UInt32 5] with
// mixed content gives bare 5.
RenderStatus render_bare_scalar(JsonRenderContext& ctx, IrItems items, bool mixed_content, bool& wrote) {
  wrote = false;
  const IrItem* single = nullptr;
  if (!mixed_content) {
    if (items.size() != 1 || items[0].kind != IrItemKind::Value) return RenderStatus::success();
    single = &items[0];
  } else {
    for (const IrItem& item : items) {
      switch (item.kind) {
        case IrItemKind::Element:
        case IrItemKind::PiTarget:
        case IrItemKind::PiData: continue;
        case IrItemKind::Text:
        case IrItemKind::CData:
          if (item.text.is_empty()) continue;
          return RenderStatus::success();
        case IrItemKind::Value:
          if (is_empty_value(item.value)) continue;
          if (single != nullptr) return RenderStatus::success();
          single = &item;
          continue;
        case IrItemKind::EntityRef:
        case IrItemKind::CharRef: return RenderStatus::success();
        // A placeholder that reaches rendering was never substituted, so the record fails.
        case IrItemKind::Placeholder: return fail(kMsgUnresolvedPlaceholder);
      }
    }
    if (single == nullptr) return RenderStatus::success();
  }
  // A single value of a type that is not bare leaves wrote false, and write_text_value quotes it.
  if (!is_bare_type(single->value.type)) return RenderStatus::success();
  QM_TRY_RENDER(render_value(ctx.number_scratch, ctx.output, single->value, kEscapeJson));
  wrote = true;
  return RenderStatus::success();
}

RenderStatus render_text_items(JsonRenderContext& ctx, IrItems items, bool mixed_content) {
  std::string& out = ctx.output;
  for (const IrItem& item : items) {
    // The limit is checked before each item, so a long item list stops soon after the text passes
    // the limit.
    if (out.size() > ctx.output_limit) return fail(kMsgOutputTooLarge);
    switch (item.kind) {
      case IrItemKind::Text:
      case IrItemKind::CData:
        if (item.text.utf8) escape_utf8_text(out, item.text.utf8_view(), kEscapeJson);
        else escape_utf16_text(out, item.text.ptr, item.text.len, item.text.num_chars, kEscapeJson);
        break;
      case IrItemKind::Value: QM_TRY_RENDER(render_value(ctx.number_scratch, out, item.value, kEscapeJson)); break;
      case IrItemKind::EntityRef: write_entity_ref(out, item.name.view()); break;
      case IrItemKind::CharRef: write_char_ref(out, item.char_ref); break;
      case IrItemKind::PiTarget:
      case IrItemKind::PiData: break;
      case IrItemKind::Element:
        // An element inside a text value is an error unless the caller said the content is mixed.
        if (!mixed_content) return fail(kMsgElementInText);
        break;
      case IrItemKind::Placeholder: return fail(kMsgUnresolvedPlaceholder);
    }
  }
  return RenderStatus::success();
}

// The name is appended unescaped; a nonzero index is appended after it to keep repeated keys
// unique.
void write_member_key(JsonRenderContext& ctx, std::string_view name, uint32_t index) {
  std::string& out = ctx.output;
  out.push_back('"');
  out.append(name);
  if (index != 0) append_name_index(out, index);
  out.append("\":");
}

// The Name text is escaped into the output first, and that escaped text is what the table looks
// up, so uniqueness is judged on the JSON key as written.
RenderStatus write_data_name_key(JsonRenderContext& ctx, IrItems name_items, KeyTable* table, uint32_t& index) {
  index = 0;
  ctx.output.push_back('"');
  const size_t text_start = ctx.output.size();
  QM_TRY_RENDER(render_text_items(ctx, name_items, false));
  if (table != nullptr) {
    std::string_view written(ctx.output.data() + text_start, ctx.output.size() - text_start);
    index = next_key_index(*table, written, false);
    if (index != 0) append_name_index(ctx.output, index);
  }
  ctx.output.append("\":");
  return RenderStatus::success();
}

// The run ends at the first following element that is not a Data element with attributes, whose
// Name differs or is missing, or that has other non-empty attributes. Text between runs does not
// end it. For example, Data(x), text, Data(x), Data(y) gives 2.
uint64_t count_same_name_data_run(const IrTree& tree, IrItems name_items, IrItems following) {
  uint64_t count = 1;
  for (const IrItem& item : following) {
    if (item.kind != IrItemKind::Element) continue;
    const IrElement* e = element_by_id(&tree, item.element_id);
    if (e == nullptr || e->name_view() != "Data" || e->attributes.empty()) break;
    const IrAttribute* name = first_name_attribute(*e);
    if (name == nullptr || !item_lists_equal(items_of(name->items), name_items) ||
        has_other_nonempty_attributes(e->attributes)) {
      break;
    }
    ++count;
  }
  return count;
}

}  // namespace quillmoor::internal

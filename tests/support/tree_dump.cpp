/*
 * Renders decoded element trees, their items, values and substitution slots as one-line strings
 * that tests compare exactly. dump_element and dump_item call each other through items_text, so a
 * whole tree prints from its root id. describe_value picks a format by value type, sending numeric
 * arrays through numbers and scalars through scalar_text. UTF-16 text is converted to UTF-8 before
 * printing, and byte payloads print as hex.
 */
#include "tests/support/tree_dump.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "reader/rendering/plain_text.h"
#include "reader/decoding/value_variant.h"
#include "tests/support/hex_text.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {

namespace {

using VT = BinXmlValueType;

// A text item's text in quotes; UTF-8 text is marked "u8".
std::string quoted_text(const IrText& text) {
  // UTF-8 text prints as stored with a u8 mark, and all other text is converted from UTF-16 first.
  if (text.utf8) return "u8\"" + std::string(text.utf8_view()) + "\"";
  return "\"" + utf16_to_utf8(text.utf16()) + "\"";
}

// A string value's text in quotes, with its byte length and character count.
std::string quoted_slice(const Utf16LeSlice& s) {
  // The byte and character counts come from the slice's own fields, not from the converted text.
  return "\"" + utf16_to_utf8(s) + "\"(" + std::to_string(s.byte_len) + "B," + std::to_string(s.num_chars) + "c)";
}

// Reads n elements of T with memcpy, so p need not be aligned. On a little-endian host, uint16
// bytes 01 00 02 00 with n=2 give "[1,2]", and n=0 gives "[]".
template <class T>
std::string numbers(const void* p, uint64_t n) {
  std::string out = "[";
  for (uint64_t i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + i * sizeof(T), sizeof(T));
    if constexpr (std::is_same_v<T, bool>) {
      out += v ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
      char buffer[32];
      // %g uses the shorter of fixed and exponent form, so 1.5 prints "1.5" and 1e20 prints
      // "1e+20".
      std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
      out += buffer;
    } else {
      out += std::to_string(v);
    }
  }
  return out + "]";
}

// Values without a string, byte or array payload: the type name and the number, if any.
std::string scalar_text(const BinXmlValue& v) {
  std::string name(value_type_name(v.type));
  char buffer[64];
  switch (v.type) {
    case VT::Int8Type:
    case VT::Int16Type:
    case VT::Int32Type:
    case VT::Int64Type:
      // Signed types are read from v.i and widened to long long, so an Int8 of -1 prints ":-1".
      std::snprintf(buffer, sizeof buffer, ":%lld", static_cast<long long>(v.i));
      return name + buffer;
    case VT::UInt8Type:
    case VT::UInt16Type:
    case VT::UInt32Type:
    case VT::UInt64Type:
    // A FileTime prints as its raw unsigned count, not as a date.
    case VT::FileTimeType:
      std::snprintf(buffer, sizeof buffer, ":%llu", static_cast<unsigned long long>(v.u));
      return name + buffer;
    case VT::HexInt32Type:
    case VT::HexInt64Type:
      // Hex types print in lowercase without padding, so 31 gives ":0x1f".
      std::snprintf(buffer, sizeof buffer, ":0x%llx", static_cast<unsigned long long>(v.u));
      return name + buffer;
    case VT::Real32Type:
      std::snprintf(buffer, sizeof buffer, ":%g", static_cast<double>(v.f32));
      return name + buffer;
    case VT::Real64Type:
      std::snprintf(buffer, sizeof buffer, ":%g", v.f64);
      return name + buffer;
    case VT::BoolType:
      return name + (v.b ? ":true" : ":false");
    case VT::SysTimeType: {
      const SysTime& t = v.systime;
      // The fields are printed without zero padding, as year-month-day(day_of_week)
      // hour:minute:second.milliseconds, for example "2026-1-5(1) 9:4:0.7".
      std::snprintf(buffer, sizeof buffer, ":%u-%u-%u(%u) %u:%u:%u.%u", t.year, t.month, t.day, t.day_of_week, t.hour,
                    t.minute, t.second, t.milliseconds);
      return name + buffer;
    }
    default:
      // Any other type prints its name alone.
      return name;
  }
}

// Items are joined by commas, and element items recurse through dump_item into dump_element.
std::string items_text(const IrTreeBody& tree, const ArenaList<IrItem>& items) {
  std::string out;
  for (uint64_t i = 0; i < items.length; ++i) {
    if (i > 0) out += ",";
    out += dump_item(tree, items[i]);
  }
  return out;
}

}  // namespace

std::string describe_value(const BinXmlValue& v) {
  const std::string name(value_type_name(v.type));
  // The count is read for every type, but only the array cases use it.
  const uint64_t n = v.array.count;
  switch (v.type) {
    case VT::StringType: return name + quoted_slice(v.str);
    case VT::AnsiStringType: return name + "\"" + std::string(v.ansi.view()) + "\"";
    case VT::BinaryType:
    case VT::BinXmlType:
    case VT::GuidType:
    // These four types share one format: the hex of v.bytes.
    case VT::SidType: return name + ":" + hex_bytes(v.bytes.ptr, v.bytes.len);
    case VT::StringArrayType: {
      std::string out = name + "[";
      for (uint64_t i = 0; i < n; ++i) {
        if (i > 0) out += ",";
        out += quoted_slice(static_cast<const Utf16LeSlice*>(v.array.ptr)[i]);
      }
      return out + "]";
    }
    case VT::AnsiStringArrayType: {
      std::string out = name + "[";
      for (uint64_t i = 0; i < n; ++i) {
        if (i > 0) out += ",";
        out += "\"" + std::string(static_cast<const Utf8Ref*>(v.array.ptr)[i].view()) + "\"";
      }
      return out + "]";
    }
    case VT::SidArrayType: {
      std::string out = name + "[";
      for (uint64_t i = 0; i < n; ++i) {
        if (i > 0) out += ",";
        const SidRef& sid = static_cast<const SidRef*>(v.array.ptr)[i];
        out += hex_bytes(sid.bytes, sid.len);
      }
      return out + "]";
    }
    case VT::Int8ArrayType: return name + numbers<int8_t>(v.array.ptr, n);
    case VT::UInt8ArrayType: return name + numbers<uint8_t>(v.array.ptr, n);
    case VT::Int16ArrayType: return name + numbers<int16_t>(v.array.ptr, n);
    case VT::UInt16ArrayType: return name + numbers<uint16_t>(v.array.ptr, n);
    case VT::Int32ArrayType: return name + numbers<int32_t>(v.array.ptr, n);
    case VT::UInt32ArrayType:
    case VT::HexInt32ArrayType: return name + numbers<uint32_t>(v.array.ptr, n);
    case VT::Int64ArrayType: return name + numbers<int64_t>(v.array.ptr, n);
    case VT::UInt64ArrayType:
    case VT::FileTimeArrayType:
    case VT::HexInt64ArrayType: return name + numbers<uint64_t>(v.array.ptr, n);
    case VT::Real32ArrayType: return name + numbers<float>(v.array.ptr, n);
    case VT::Real64ArrayType: return name + numbers<double>(v.array.ptr, n);
    case VT::BoolArrayType: return name + numbers<bool>(v.array.ptr, n);
    // All GUIDs print as one hex run of 16*n bytes, with no separator between elements.
    case VT::GuidArrayType: return name + "[" + hex_bytes(static_cast<const uint8_t*>(v.array.ptr), 16 * n) + "]";
    case VT::SysTimeArrayType: {
      std::string out = name + "[";
      for (uint64_t i = 0; i < n; ++i) {
        const SysTime& t = static_cast<const SysTime*>(v.array.ptr)[i];
        // Array elements print only the date and milliseconds, unlike the scalar SysTime, which
        // also prints the time of day.
        out += (i > 0 ? "," : "") + std::to_string(t.year) + "-" + std::to_string(t.month) + "-" +
               std::to_string(t.day) + "." + std::to_string(t.milliseconds);
      }
      return out + "]";
    }
    // Every type not handled above, including scalars, falls to scalar_text.
    default: return scalar_text(v);
  }
}

std::string describe_values(const std::vector<BinXmlValue>& values) {
  std::string out;
  // An empty vector gives "", and a single value gets no separator.
  for (size_t i = 0; i < values.size(); ++i) out += (i > 0 ? " | " : "") + describe_value(values[i]);
  return out;
}

std::string describe_slot(const SubstitutionSlot& slot) {
  switch (slot.kind) {
    case SubstitutionSlot::Kind::Value: return describe_value(slot.value);
    // Only the index into the nested table is printed, not the nested instance's contents.
    case SubstitutionSlot::Kind::NestedInstance: return "nested#" + std::to_string(slot.nested_index);
    case SubstitutionSlot::Kind::ElementIds: {
      std::string out = "ids[";
      for (uint64_t i = 0; i < slot.element_ids.length; ++i) {
        out += (i > 0 ? "," : "") + std::to_string(slot.element_ids[i]);
      }
      return out + "]";
    }
  }
  // Reached only when kind holds a value outside the three enumerators.
  return "?";
}

std::string describe_slots(const SubstitutionSlots& slots) {
  std::string out;
  for (size_t i = 0; i < slots.size(); ++i) out += (i > 0 ? " | " : "") + describe_slot(slots[i]);
  return out;
}

std::string dump_item(const IrTreeBody& tree, const IrItem& item) {
  switch (item.kind) {
    case IrItemKind::Element:
      return dump_element(tree, item.element_id);
    case IrItemKind::Text:
      return "#" + quoted_text(item.text);
    case IrItemKind::Value:
      return describe_value(item.value);
    case IrItemKind::EntityRef:
      return "&" + std::string(item.name.view()) + ";";
    case IrItemKind::CharRef:
      return "&#" + std::to_string(item.char_ref) + ";";
    case IrItemKind::CData:
      return "<![CDATA[" + quoted_text(item.text) + "]]>";
    case IrItemKind::PiTarget:
      return "<?" + std::string(item.name.view());
    case IrItemKind::PiData:
      return "?" + quoted_text(item.text);
    case IrItemKind::Placeholder:
      // An optional placeholder gets a trailing "?", so optional index 3 prints "%3?".
      return "%" + std::to_string(item.placeholder.index) + (item.placeholder.optional ? "?" : "");
  }
  return "?";
}

std::string dump_element(const IrTreeBody& tree, uint64_t id) {
  // An out-of-range id prints a marker instead of being indexed, so a tree with a bad child id
  // still dumps.
  if (id >= tree.elements.length) return "<bad id " + std::to_string(id) + ">";
  const IrElement& e = tree.elements[id];
  std::string out(e.name.view());
  // Suffixes follow in a fixed order: name, @dependency, {attributes}, [children], "/", then "!".
  // For example, Data@4{Name=…}[%4?].
  if (e.has_dependency) out += "@" + std::to_string(e.dependency);
  if (!e.attributes.empty()) {
    out += "{";
    for (uint64_t i = 0; i < e.attributes.length; ++i) {
      if (i > 0) out += ";";
      out += std::string(e.attributes[i].name.view()) + "=" + items_text(tree, e.attributes[i].items);
    }
    out += "}";
  }
  if (!e.children.empty()) out += "[" + items_text(tree, e.children) + "]";
  if (e.closed_empty) out += "/";
  if (e.has_element_child) out += "!";
  return out;
}

std::string dump_roots(const IrTreeBody& tree, const FragmentRoots& roots) {
  // With no root the result is empty, even if more_roots has entries.
  if (!roots.root) return "";
  std::string out = dump_element(tree, *roots.root);
  for (uint64_t id : roots.more_roots) out += " " + dump_element(tree, id);
  return out;
}

}  // namespace quillmoor::testing

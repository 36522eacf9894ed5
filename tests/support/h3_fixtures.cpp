/*
 * Supplies the template tests with hand-written instance bytes, text forms of what is read back,
 * trees built without parsing, and the full record path. instance_body writes bytes whose
 * descriptors may disagree with their values; read_instance and read_instance_at feed such bytes
 * to read_template_instance and describe the values. TreeMaker appends elements, items and
 * attributes to an arena-backed tree and owns the bytes of the names and texts it creates.
 * build_record runs recognition, expansion and IR building in order over a TestChunk and keeps the
 * first failure as text.
 */
#include "tests/support/h3_fixtures.h"

#include <cstdio>
#include <cstring>

#include "reader/binxml/plain_text.h"
#include "reader/binxml/tree_builder.h"
#include "reader/binxml/value_variant.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::testing::h3 {

// The layout is byte 0x01, then template id, definition offset and value count as u32. Next comes
// one 4-byte descriptor per value (u16 size, u8 type, zero byte), then all value bytes. One 2-byte
// Sub gives 13 + 4 + 2 = 19 bytes.
std::vector<uint8_t> instance_body(uint32_t definition_offset, const std::vector<Sub>& values, uint32_t template_id) {
  Bytes out;
  out.u8(0x01).u32(template_id).u32(definition_offset).u32(static_cast<uint32_t>(values.size()));
  // A set size replaces only the descriptor's size, so a test can make the descriptor disagree
  // with the bytes that follow.
  for (const Sub& s : values) out.u16(s.size.value_or(static_cast<uint16_t>(s.bytes.size()))).u8(s.type).u8(0);
  for (const Sub& s : values) out.raw(s.bytes);
  return out.data();
}

namespace {

using VT = BinXmlValueType;

std::string quoted_utf16(const Utf16LeSlice& s) {
  // Appends the slice's byte length and character count, so tests also check how the slice was
  // measured.
  return "\"" + utf16_to_utf8(s) + "\"(" + std::to_string(s.byte_len) + "B," + std::to_string(s.num_chars) + "c)";
}

std::string hex(const uint8_t* p, uint64_t n) {
  std::string out;
  // Two hex digits and snprintf's NUL fit in four bytes.
  char buffer[4];
  for (uint64_t i = 0; i < n; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", p[i]);
    out += buffer;
  }
  return out;
}

template <class T>
std::string numbers(const void* p, uint64_t n) {
  std::string out = "[";
  for (uint64_t i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    T v;
    // Copied out with memcpy, so the array needs no alignment for T.
    std::memcpy(&v, static_cast<const uint8_t*>(p) + i * sizeof(T), sizeof(T));
    if constexpr (std::is_same_v<T, bool>) {
      out += v ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
      out += buffer;
    } else {
      // std::to_string promotes int8_t and uint8_t to int, so small integers print as numbers
      // rather than characters.
      out += std::to_string(v);
    }
  }
  return out + "]";
}

}  // namespace

std::string describe_value(const BinXmlValue& v) {
  const std::string name(value_type_name(v.type));
  // Read for every type but used only by the array cases.
  const uint64_t n = v.array.count;
  switch (v.type) {
    case VT::StringType: return name + quoted_utf16(v.str);
    case VT::AnsiStringType: return name + "\"" + std::string(v.ansi.view()) + "\"";
    case VT::BinaryType:
    case VT::BinXmlType:
    case VT::GuidType:
    case VT::SidType: return name + ":" + hex(v.bytes.ptr, v.bytes.len);
    case VT::StringArrayType: {
      std::string out = name + "[";
      for (uint64_t i = 0; i < n; ++i) {
        if (i > 0) out += ",";
        out += quoted_utf16(static_cast<const Utf16LeSlice*>(v.array.ptr)[i]);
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
        out += hex(sid.bytes, sid.len);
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
    // GUIDs are taken as 16 bytes each and printed as one unbroken hex run.
    case VT::GuidArrayType: return name + "[" + hex(static_cast<const uint8_t*>(v.array.ptr), 16 * n) + "]";
    case VT::SysTimeArrayType: {
      std::string out = name + "[";
      for (uint64_t i = 0; i < n; ++i) {
        const SysTime& t = static_cast<const SysTime*>(v.array.ptr)[i];
        // Only year, month, day and milliseconds are shown; day of week and time of day are left
        // out.
        out += (i > 0 ? "," : "") + std::to_string(t.year) + "-" + std::to_string(t.month) + "-" +
               std::to_string(t.day) + "." + std::to_string(t.milliseconds);
      }
      return out + "]";
    }
    // Scalar types fall back to h2's dump_item, which touches the tree only for element items, so
    // an empty body is enough here.
    default: {
      IrTreeBody none;
      return h2::dump_item(none, IrItem::of_value(v));
    }
  }
}

std::string describe_values(const std::vector<BinXmlValue>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) out += (i > 0 ? " | " : "") + describe_value(values[i]);
  return out;
}

std::string describe_slot(const SubstitutionSlot& slot) {
  switch (slot.kind) {
    case SubstitutionSlot::Kind::Value: return describe_value(slot.value);
    case SubstitutionSlot::Kind::NestedInstance: return "nested#" + std::to_string(slot.nested_index);
    case SubstitutionSlot::Kind::ElementIds: {
      std::string out = "ids[";
      for (uint64_t i = 0; i < slot.element_ids.length; ++i) {
        out += (i > 0 ? "," : "") + std::to_string(slot.element_ids[i]);
      }
      return out + "]";
    }
  }
  return "?";
}

std::string describe_slots(const std::vector<SubstitutionSlot>& slots) {
  std::string out;
  for (size_t i = 0; i < slots.size(); ++i) out += (i > 0 ? " | " : "") + describe_slot(slots[i]);
  return out;
}

InstanceRead read_instance_at(const std::vector<uint8_t>& data, uint64_t offset, BumpArena& arena) {
  ByteCursor cursor(data.data(), data.size(), offset);
  Result<TemplateInstance> result = read_template_instance(cursor, AnsiCodePage::Windows1252, arena);
  InstanceRead read;
  // The cursor position is recorded before the success check, so a failed read also reports where
  // reading stopped.
  read.end = cursor.position;
  if (!result.ok()) {
    read.text = "error: " + h2::describe(result.error());
    return read;
  }
  read.text = describe_values(result->values);
  // The identity fields are set only on success; a failed read keeps their defaults.
  read.guid = result->template_guid;
  read.template_id = result->template_id;
  read.definition_offset = result->definition_offset;
  return read;
}

InstanceRead read_instance(const std::vector<uint8_t>& body, BumpArena& arena) {
  // Sixteen 0xEE bytes precede the body so it starts at a nonzero offset; the buffer ends exactly
  // at the body's last byte.
  std::vector<uint8_t> data(16, 0xEE);
  data.insert(data.end(), body.begin(), body.end());
  return read_instance_at(data, 16, arena);
}

uint64_t TreeMaker::element(std::string_view name) {
  // The name is copied into a heap vector held by texts_. Its buffer stays put as texts_ grows, so
  // the Utf8Ref stays valid while the maker lives.
  auto* stored = new std::vector<uint8_t>(name.begin(), name.end());
  texts_.emplace_back(stored);
  IrElement e;
  e.name = Utf8Ref{reinterpret_cast<const char*>(stored->data()), stored->size()};
  e.attributes = ArenaList<IrAttribute>(arena_);
  e.children = ArenaList<IrItem>(arena_);
  body.elements.push(e);
  // Ids are list indices in creation order, starting at 0.
  return body.elements.length - 1;
}

TreeMaker& TreeMaker::child(uint64_t parent, uint64_t child) {
  body.elements[parent].has_element_child = true;
  return item(parent, IrItem::element(child));
}

TreeMaker& TreeMaker::item(uint64_t parent, const IrItem& item) {
  body.elements[parent].children.push(item);
  return *this;
}

TreeMaker& TreeMaker::text(uint64_t parent, std::string_view ascii) { return item(parent, utf16(ascii)); }

TreeMaker& TreeMaker::attribute(uint64_t parent, std::string_view name, const std::vector<IrItem>& items) {
  auto* stored = new std::vector<uint8_t>(name.begin(), name.end());
  texts_.emplace_back(stored);
  IrAttribute a;
  a.name = Utf8Ref{reinterpret_cast<const char*>(stored->data()), stored->size()};
  a.items = ArenaList<IrItem>(arena_);
  for (const IrItem& it : items) a.items.push(it);
  body.elements[parent].attributes.push(a);
  return *this;
}

TreeMaker& TreeMaker::depends_on(uint64_t id, uint16_t index) {
  body.elements[id].has_dependency = true;
  // Sets the flag and the index that dump_element prints after @.
  body.elements[id].dependency = index;
  return *this;
}

IrItem TreeMaker::utf16(std::string_view ascii) {
  // Each char is widened to one UTF-16 unit, which matches UTF-16 only for ASCII input.
  std::vector<uint16_t> units(ascii.begin(), ascii.end());
  return utf16_units(units);
}

IrItem TreeMaker::utf16_units(const std::vector<uint16_t>& units) {
  auto* stored = new std::vector<uint8_t>(Bytes().units(units).data());
  texts_.emplace_back(stored);
  // The character count stops at the first NUL unit while the byte length covers all units, so
  // units with an embedded NUL give differing counts.
  const uint64_t chars = count_units_before_nul(stored->data(), units.size());
  return IrItem::of_text(IrText{false, stored->data(), stored->size(), chars});
}

std::string BuiltRecord::dump() const {
  // A record with no root dumps as "error: " plus the recorded failure text.
  if (!root) return "error: " + error;
  return h2::dump_element(tree, *root);
}

BuiltRecord build_record(h2::TestChunk& chunk, uint64_t offset, uint64_t length, RecordBudget budget) {
  BuiltRecord out;
  out.budget = budget;
  // The tree's element list is allocated in the chunk's arena, so the result must not outlive the
  // chunk.
  out.tree.elements = ArenaList<IrElement>(chunk.arena());
  Result<SingleInstanceResult> single =
      try_parse_template_instance_record(chunk.data() + offset, length, chunk.context());
  if (!single.ok()) {
    out.error = h2::describe(single.error());
    return out;
  }
  // Recognition can succeed with an alternative other than a TemplateInstance; that case is
  // reported as a failure here.
  auto* instance = std::get_if<TemplateInstance>(&single.value());
  if (instance == nullptr) {
    out.error = "not a single instance";
    return out;
  }
  // Expansion starts at depth 0 and fills out.nested; out.budget, copied from the argument, goes
  // to both expansion and IR building.
  Result<ExpandedInstance> expanded = expand_template_instance(std::move(*instance), chunk.context(), chunk.templates(),
                                                               out.tree, &out.nested, 0, out.budget);
  if (!expanded.ok()) {
    out.error = h2::describe(expanded.error());
    return out;
  }
  // Stored in out before IR building, which reads the expanded instance together with the nested
  // table.
  out.expanded = std::move(expanded.value());
  Result<uint64_t> root = build_record_ir(*out.expanded, out.nested, chunk.arena(), out.tree, out.budget);
  if (!root.ok()) {
    out.error = h2::describe(root.error());
    return out;
  }
  out.root = root.value();
  return out;
}

}  // namespace quillmoor::testing::h3

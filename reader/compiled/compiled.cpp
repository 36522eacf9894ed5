// Finding the compiled forms of a record's instances and checking its values against what they
// assume; then running the ops, which copy literal text and write the values in place.
#include "reader/compiled/compiled.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "reader/compiled/compiled_loading.h"
#include "reader/rendering/key_table.h"
#include "reader/rendering/text_escape.h"
#include "reader/rendering/value_render.h"
#include "reader/limits.h"

namespace quillmoor::internal {
namespace {

using VT = BinXmlValueType;
using Kind = SubstitutionSlot::Kind;

// Used both when a nested slot was never resolved by find_compiled_template and when a
// substitution holds element ids, which this road cannot render.
constexpr std::string_view kMsgUnresolvedNested = "unresolved nested instance in compiled JSON";

// Turns a message into a failed render status, which callers pass up through QM_TRY_RENDER.
[[gnu::cold]] RenderStatus fail(std::string_view message) { return RenderStatus::message(std::string(message)); }

// A compiled template whose indices disagree with its store or context stops the process, instead
// of giving a render error the record could recover from.
[[noreturn, gnu::cold]] void inconsistent(const char* what) {
  std::fprintf(stderr, "quillmoor: compiled template inconsistency: %s\n", what);
  std::abort();
}

// Relies on the enum's order: every type from StringArrayType upward counts as an array.
bool is_array_type(VT type) { return type >= VT::StringArrayType; }

// These types are written without quotes in JSON: the integer range Int8Type through UInt64Type,
// and BoolType.
bool is_bare_type(VT t) { return (t >= VT::Int8Type && t <= VT::UInt64Type) || t == VT::BoolType; }

// No index means the record's root instance. Otherwise the index picks an entry of the nested
// table, and an index past its end aborts.
const ExpandedInstance& instance_of(const CompiledRenderContext& context, std::optional<uint64_t> index) {
  if (!index) return *context.root;
  if (*index >= context.nested->size()) inconsistent("nested instance index");
  return (*context.nested)[*index];
}

// Absent only for an in-range plain value of NullType. A substitution past the values' end is not
// absent, so optional literals around it are still written.
bool is_absent(const SubstitutionSlots& values, uint16_t s) {
  return s < values.size() && values[s].kind == Kind::Value && values[s].value.type == VT::NullType;
}

// An ordinary value as a JSON value: integers and booleans bare, everything else quoted.
RenderStatus write_plain_value(const BinXmlValue& value, std::string& scratch, std::string& out) {
  // A UInt8 of 5 becomes `5`, while a string or GUID is wrapped in quotes around its escaped text.
  if (is_bare_type(value.type)) return render_value(scratch, out, value, kEscapeJson);
  out.push_back('"');
  QM_TRY_RENDER(render_value(scratch, out, value, kEscapeJson));
  out.push_back('"');
  return RenderStatus::success();
}

// Whether a substitution gives content: a nested instance, a fragment, or a non-empty value.
bool has_content(const SubstitutionSlots& values, uint16_t s) {
  // A substitution past the end has no content. A nested instance or element-id slot counts as
  // content without being looked into.
  if (s >= values.size()) return false;
  const SubstitutionSlot& slot = values[s];
  return slot.kind != Kind::Value || !is_empty_value(slot.value);
}

// Walks one compiled template's ops and appends to out_. It recurses through run() for each nested
// instance that write_value or write_nested_member meets, so the output of nested templates lands
// in place inside the parent's.
class OpRunner {
 public:
  OpRunner(const CompiledTemplateStore& store, CompiledRenderContext& context, std::string& scratch, std::string& out)
      : store_(store), context_(context), scratch_(scratch), out_(out) {}

  RenderStatus run(uint64_t store_index, std::optional<uint64_t> instance_index);

 private:
  const CompiledTemplate& template_at(uint64_t index) const {
    if (index >= store_.templates.size()) inconsistent("store index");
    return *store_.templates[index];
  }
  // Scratch slot k is filled by find_compiled_template for nested instance k. An unresolved one
  // returns null, and the caller fails with kMsgUnresolvedNested.
  const NestedTemplateSlot* resolved_slot(uint64_t k) const {
    const std::vector<NestedTemplateSlot>& slots = *context_.scratch;
    if (k >= slots.size()) inconsistent("scratch slot");
    return slots[k].resolved ? &slots[k] : nullptr;
  }
  // Copies the half-open range [start, end) of the template's literal text; a range outside it
  // aborts.
  void append(const CompiledTemplate& t, LiteralRange r) {
    if (r.start > r.end || r.end > t.literal.size()) inconsistent("literal range");
    out_.append(t.literal, r.start, r.end - r.start);
  }
  RenderStatus write_value(const SubstitutionSlot& slot, const CompiledTemplate& t, LiteralRange alternative);
  RenderStatus write_substituted_element(const CompiledTemplate& t, const CompiledOp& op,
                                         const SubstitutionSlots& values);
  RenderStatus write_nested_member(const CompiledTemplate& t, const CompiledOp& op,
                                   const SubstitutionSlots& values);

  const CompiledTemplateStore& store_;
  CompiledRenderContext& context_;
  std::string& scratch_;
  std::string& out_;
};

RenderStatus OpRunner::write_value(const SubstitutionSlot& slot, const CompiledTemplate& t, LiteralRange alternative) {
  switch (slot.kind) {
    case Kind::Value: {
      const BinXmlValue& value = slot.value;
      // One string is written as `"a"`, two or more as `["a","b"]`, and a count of 0 writes
      // nothing.
      if (value.type == VT::StringArrayType) {
        // Each string as the tree road's copies of the Data element would show it.
        const auto* strings = static_cast<const Utf16LeSlice*>(value.array.ptr);
        const uint64_t n = value.array.count;
        if (n >= 2) out_.push_back('[');
        for (uint64_t i = 0; i < n; ++i) {
          if (i > 0) out_.push_back(',');
          out_.push_back('"');
          escape_utf16_text(out_, strings[i].bytes, strings[i].byte_len, strings[i].num_chars, kEscapeJson);
          out_.push_back('"');
        }
        if (n >= 2) out_.push_back(']');
        return RenderStatus::success();
      }
      // An empty value writes the alternative literal range in place of any value text.
      if (is_empty_value(value)) {
        append(t, alternative);
        return RenderStatus::success();
      }
      return write_plain_value(value, scratch_, out_);
    }
    // A nested instance becomes an object keyed by its template's root name, like {"Root":…}. Its
    // nested_index serves both as the scratch slot and as the instance index for run().
    case Kind::NestedInstance: {
      const NestedTemplateSlot* nested = resolved_slot(slot.nested_index);
      if (nested == nullptr) return fail(kMsgUnresolvedNested);
      out_ += "{\"";
      out_ += template_at(nested->store_index).root_name;
      out_ += "\":";
      QM_TRY_RENDER(run(nested->store_index, slot.nested_index));
      out_.push_back('}');
      return RenderStatus::success();
    }
    case Kind::ElementIds: return fail(kMsgUnresolvedNested);
  }
  return RenderStatus::success();
}

// Chooses one of three shapes. The literal op.first is written when neither attributes nor text
// have content, the bare value when only text does, and otherwise an object holding "#attributes"
// and, if present, "#text".
RenderStatus OpRunner::write_substituted_element(const CompiledTemplate& t, const CompiledOp& op,
                                                 const SubstitutionSlots& values) {
  if (op.list_start > op.list_end || op.list_end > t.attribute_parts.size()) inconsistent("attribute parts");
  const AttributePart* parts = t.attribute_parts.data() + op.list_start;
  const size_t part_count = op.list_end - op.list_start;
  bool attributes = false;
  // Attributes count as present as soon as one static member is found, or one substituted member
  // has content.
  for (size_t p = 0; p < part_count && !attributes; ++p) {
    attributes = parts[p].kind == AttributeKind::StaticMember || has_content(values, parts[p].substitution);
  }
  // Text is written only when op.flag is set and its substitution has content.
  const bool text = op.flag != 0 && has_content(values, op.substitution);
  // Called only for substitutions has_content accepted, so s is within values. A nested instance
  // or element ids in this position fail with kMsgUnresolvedPlaceholder.
  auto write_text = [&](uint16_t s) -> RenderStatus {
    const SubstitutionSlot& slot = values[s];
    if (slot.kind != Kind::Value) {
      out_.push_back('"');
      return fail(kMsgUnresolvedPlaceholder);
    }
    return write_plain_value(slot.value, scratch_, out_);
  };
  if (!attributes) {
    if (!text) {
      append(t, op.first);
      return RenderStatus::success();
    }
    return write_text(op.substitution);
  }
  out_ += "{\"#attributes\":{";
  bool any = false;
  for (size_t p = 0; p < part_count; ++p) {
    const AttributePart& part = parts[p];
    // Substituted members without content are left out, and commas go only between members
    // actually written.
    if (part.kind == AttributeKind::SubstitutedMember && !has_content(values, part.substitution)) continue;
    if (any) out_.push_back(',');
    any = true;
    // The part's literal text comes first, followed by its value when the member is substituted.
    append(t, part.text);
    if (part.kind == AttributeKind::SubstitutedMember) QM_TRY_RENDER(write_text(part.substitution));
  }
  out_.push_back('}');
  if (text) {
    out_ += ",\"#text\":";
    QM_TRY_RENDER(write_text(op.substitution));
  }
  out_.push_back('}');
  return RenderStatus::success();
}

RenderStatus OpRunner::write_nested_member(const CompiledTemplate& t, const CompiledOp& op,
                                           const SubstitutionSlots& values) {
  // A substitution past the end, or a plain value, writes nothing.
  if (op.substitution >= values.size()) return RenderStatus::success();
  const SubstitutionSlot& slot = values[op.substitution];
  if (slot.kind == Kind::Value) return RenderStatus::success();  // only empty values get here
  if (slot.kind == Kind::ElementIds) return fail(kMsgUnresolvedNested);
  const NestedTemplateSlot* nested = resolved_slot(slot.nested_index);
  if (nested == nullptr) return fail(kMsgUnresolvedNested);
  const std::string& root_name = template_at(nested->store_index).root_name;
  if (op.list_start > op.list_end || op.list_end > t.sibling_names.size()) inconsistent("sibling names");
  uint32_t n = 0;
  // The first sibling entry whose name equals the nested root name gives that root's count. A
  // nonzero count is appended to the key by append_name_index, so repeated siblings get distinct
  // keys.
  for (uint32_t i = op.list_start; i < op.list_end; ++i) {
    if (t.text(t.sibling_names[i].name) == root_name) {
      n = t.sibling_names[i].count;
      break;
    }
  }
  // op.flag asks for a leading comma, placing this member after earlier ones.
  if (op.flag != 0) out_.push_back(',');
  out_.push_back('"');
  out_ += root_name;
  if (n != 0) append_name_index(out_, n);
  out_ += "\":";
  return run(nested->store_index, slot.nested_index);
}

RenderStatus OpRunner::run(uint64_t store_index, std::optional<uint64_t> instance_index) {
  // The limit is checked only on entering a template, including each nested one, so the ops of a
  // single template run without checking it.
  if (out_.size() > context_.output_limit) return fail(kMsgOutputTooLarge);
  const CompiledTemplate& t = template_at(store_index);
  const SubstitutionSlots& values = instance_of(context_, instance_index).values;
  const size_t count = t.ops.size();
  for (size_t i = 0; i < count; ++i) {
    const CompiledOp& op = t.ops[i];
    switch (op.code) {
      case OpCode::CopyLiteral: append(t, op.first); break;
      // An absent value skips the next op.skip ops: at i = 3 with skip 2, the loop's ++i resumes
      // at op 6.
      case OpCode::OptionalMember:
        if (is_absent(values, op.substitution)) {
          i += op.skip;
        } else {
          append(t, op.first);
        }
        break;
      // When every dependency is absent, op.first is written and op.skip ops are skipped;
      // otherwise op.second is written. An empty dependency range counts as all absent.
      case OpCode::OptionalObject: {
        if (op.list_start > op.list_end || op.list_end > t.dependency_ids.size()) inconsistent("dependency range");
        bool all_absent = true;
        for (uint32_t d = op.list_start; d < op.list_end && all_absent; ++d) {
          all_absent = is_absent(values, t.dependency_ids[d]);
        }
        if (all_absent) {
          append(t, op.first);
          i += op.skip;
        } else {
          append(t, op.second);
        }
        break;
      }
      // Writes a comma unless the output is empty or ends with '{', so the first member of an
      // object gets none.
      case OpCode::DeferredComma:
        if (out_.empty() || out_.back() != '{') out_.push_back(',');
        break;
      // A flagged absent value writes nothing, not even op.first. A substitution past the end
      // writes op.first and then op.second as its alternative.
      case OpCode::SubstitutionValue:
        if (op.flag != 0 && is_absent(values, op.substitution)) break;
        append(t, op.first);
        if (op.substitution >= values.size()) {
          append(t, op.second);
        } else {
          QM_TRY_RENDER(write_value(values[op.substitution], t, op.second));
        }
        break;
      case OpCode::SubstitutedElement: QM_TRY_RENDER(write_substituted_element(t, op, values)); break;
      case OpCode::NestedInstanceMember: QM_TRY_RENDER(write_nested_member(t, op, values)); break;
    }
  }
  return RenderStatus::success();
}

// A string array is allowed only at a position that fits in 16 bits and appears in the template's
// string_array_slots.
bool string_array_allowed(const CompiledTemplate& t, uint64_t p) {
  return p <= 0xFFFF && std::find(t.string_array_slots.begin(), t.string_array_slots.end(), p) !=
                            t.string_array_slots.end();
}

}  // namespace

// Finds or loads the compiled form keyed by definition offset, template context and root flag. It
// then checks the values against what that form assumes, resolving nested instances recursively
// into scratch. Any mismatch returns none, and the record is left to the tree road.
std::optional<CompiledTemplateMatch> find_compiled_template(CompiledRenderContext& context,
                                                            std::optional<uint64_t> instance_index, uint64_t depth,
                                                            uint16_t template_context, uint8_t root_flag,
                                                            ChunkContext& chunk, CompiledTemplateStore& store) {
  // Bounds the recursion below, where each nested instance calls this with depth + 1.
  if (depth > kMaxCompiledNesting) return std::nullopt;
  const ExpandedInstance& instance = instance_of(context, instance_index);
  const CompiledTemplateKey key{instance.definition_offset, template_context, root_flag};
  const std::optional<uint64_t> found =
      load_compiled_template(chunk, key, store, GivenDefinition{instance.definition, instance.stats.has_array_value});
  if (!found) return std::nullopt;
  const CompiledTemplate& t = *store.templates[*found];
  const SubstitutionSlots& values = instance.values;

  // Non-array values pass this check. Binary, SizeT and any other non-string arrays reject the
  // record. A string array passes only with at least one item, at a slot the template allows.
  if (instance.has_array_substitution) {
    for (uint64_t p = 0; p < values.size(); ++p) {
      if (values[p].kind != SubstitutionSlot::Kind::Value) continue;
      const BinXmlValue& v = values[p].value;
      if (!is_array_type(v.type) || v.type == VT::BinaryArrayType || v.type == VT::SizeTArrayType) {
        if (is_array_type(v.type)) return std::nullopt;
        continue;
      }
      if (v.type != VT::StringArrayType) return std::nullopt;
      if (v.array.count == 0 || !string_array_allowed(t, p)) return std::nullopt;
    }
  }
  for (const ValueSlot& slot : t.value_slots) {
    if (slot.substitution >= values.size()) continue;
    const SubstitutionSlot& value = values[slot.substitution];
    // Element ids cannot be written by the ops, and a nested index beyond the scratch table cannot
    // be resolved.
    if (value.kind == Kind::ElementIds) return std::nullopt;
    if (value.kind != Kind::NestedInstance) continue;
    const uint64_t k = value.nested_index;
    if (k >= context.scratch->size()) return std::nullopt;
    // Each nested instance is matched and rendered once. One met again is shared by values
    // whose bytes overlap, and following every path to it would cost the fan-out to the power
    // of the nesting, uncharged: the tree takes such a record, counting what it renders twice.
    if ((*context.scratch)[k].resolved) return std::nullopt;
    // A nested instance is matched with its slot's context and root flag 0. On success its scratch
    // entry records the store index that write_value and write_nested_member later read.
    auto nested = find_compiled_template(context, k, depth + 1, slot.context, 0, chunk, store);
    if (!nested) return std::nullopt;
    (*context.scratch)[k] = NestedTemplateSlot{true, nested->store_index, k};
  }
  for (const PresenceCheck& check : t.presence_checks) {
    if (check.substitution >= values.size()) continue;
    const SubstitutionSlot& value = values[check.substitution];
    // A PlainValue check rejects any nested or element-id slot. Any other check kind rejects a
    // plain value with content.
    if (check.kind == PresenceKind::PlainValue ? value.kind != Kind::Value
                                               : value.kind == Kind::Value && !is_empty_value(value.value)) {
      return std::nullopt;
    }
  }
  // A nested instance whose template root is named Data rejects the record when it stands in a
  // data-section member.
  for (uint16_t s : t.data_section_members) {
    if (s >= values.size() || values[s].kind != Kind::NestedInstance) continue;
    const NestedTemplateSlot& slot = (*context.scratch)[values[s].nested_index];
    if (store.templates[slot.store_index]->root_name == "Data") return std::nullopt;
  }
  return CompiledTemplateMatch{*found, instance_index};
}

// Builds one runner over the given output and runs the matched template for the matched instance;
// nested instances are reached through the scratch slots that find_compiled_template filled.
RenderStatus render_compiled_template(const CompiledTemplateMatch& match, const CompiledTemplateStore& store,
                                      CompiledRenderContext& context, std::string& number_scratch,
                                      std::string& output) {
  OpRunner runner(store, context, number_scratch, output);
  return runner.run(match.store_index, match.instance_index);
}

}  // namespace quillmoor::internal

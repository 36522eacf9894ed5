// The template compiler. It walks a definition's tree with the renderer's own rules: static
// subtrees are rendered once by render_element_json into the literal, and wherever a record's
// values change the text it emits an op. Wherever the text would depend on the values in a way
// the ops cannot say, it gives up, and the template's records keep the tree road.
//
// Output written by the compiler stays pending until the next flush turns it into a
// CopyLiteral; side literals (null, "", member texts, sibling names) are written right after a
// flush and skipped by literal_start, so only ops reach them.
#include "reader/compiled/compiled_compiler.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/rendering/json_render.h"
#include "reader/rendering/key_table.h"
#include "reader/compiled/dynamic_elements.h"
#include "reader/compiled/member_name_tables.h"
#include "reader/compiled/template_model.h"
#include "reader/limits.h"

namespace quillmoor::internal {
namespace {

// How far the compiler got with a piece of the tree: on GaveUp the template keeps the tree road.
enum class Outcome : uint8_t { Done, GaveUp };

bool gave_up(Outcome outcome) { return outcome == Outcome::GaveUp; }

// Names are compared exactly and case-sensitively; only an element named Data, and the two section
// names below, bring in the Data rules.
bool is_data(const IrElement& e) { return e.name_view() == "Data"; }
bool opens_data_section(const IrElement& e) {
  const std::string_view n = e.name_view();
  return n == "EventData" || n == "UserData";
}

bool is_placeholder(const IrItem& item) { return item.kind == IrItemKind::Placeholder; }

// Static text among an element's children: content of its own, not a placeholder.
bool is_static_text(const IrItem& item) { return !is_placeholder(item) && is_content_item(item); }

// What decides how an object element is written, read before any of it is.
struct ObjectFacts {
  bool optional_object = false;     // all children are elements with a dependency, no attribute shows
  bool named_data = false;          // in a data section, some Data child is named by its Name
  std::vector<uint64_t> data_list;  // the Data children written as one unnamed group
};

// Tracks what the current object already holds, so the next member knows its comma. member_written
// means an unconditional member is in the text, so a literal comma is enough. optional_written
// alone means only optional members came before, whose presence is known only at render time, so a
// DeferredComma op is left instead.
struct MemberSeparator {
  bool member_written = false;
  bool optional_written = false;
};

// Walks one definition. r_.output collects all literal text, t_ collects the ops and side tables
// that point into it, and literal_start marks where the pending text, not yet covered by an op,
// begins.
class Compiler {
 public:
  // The context matches a record render at depth 0 with attributes written inline, so static
  // subtrees rendered here come out as the tree road writes them; the output limit is the compiled
  // template's own.
  Compiler(const TemplateDefinition& definition) : tree_(definition), dynamic_(definition, definition.root) {
    r_.output.reserve(512);
    r_.output_limit = kCompiledTemplateOutputLimit;
    r_.node_budget = kRecordNodeBudget;
    r_.count_nodes = definition.body.count_nodes;
    r_.tree = &definition;
    r_.depth = 0;
    r_.separate_attributes = false;
    r_.names_may_collide = true;
    t_.ops.reserve(32);
  }

  std::string& out() { return r_.output; }
  CompiledTemplate& result() { return t_; }
  uint64_t placeholder_steps() const { return dynamic_.steps; }
  // Output before this offset is already covered by an op or is a side literal; flush turns
  // [literal_start, size) into one CopyLiteral.
  uint64_t literal_start = 0;

  Outcome compile_element(const IrElement& e, bool data_section);

  // Adds nothing when no text is pending, so flushing twice in a row makes no empty CopyLiteral.
  void flush() {
    if (literal_start < out().size()) t_.ops.push_back(copy_op(literal_start, out().size()));
    literal_start = out().size();
  }
  // Text that ops point at but never copy in sequence: it is appended after a flush and
  // literal_start jumps past it. Example: with 10 bytes written and flushed, side_literal("null")
  // returns {10, 14} and literal_start becomes 14.
  LiteralRange side_literal(std::string_view text) {
    flush();
    const size_t start = out().size();
    out().append(text);
    literal_start = out().size();
    return range(start, out().size());
  }

 private:
  static LiteralRange range(size_t start, size_t end) {
    return LiteralRange{static_cast<uint32_t>(start), static_cast<uint32_t>(end)};
  }
  static CompiledOp copy_op(size_t start, size_t end) {
    CompiledOp op;
    op.code = OpCode::CopyLiteral;
    op.first = range(start, end);
    return op;
  }
  const IrElement* element(uint64_t id) const { return element_by_id(&tree_, id); }
  // Checked before each child and inside loops, so a template whose text grows past the compiled
  // limit gives up early; compile_template_model checks the final size again.
  bool over_limit() { return out().size() > r_.output_limit; }

  // Flushes first, so the placeholder op follows all earlier text. The returned index is what
  // finish_optional_member or finish_optional_object rewrites once the member's own ops have been
  // appended behind it.
  size_t begin_optional_op() {
    flush();
    CompiledOp op;
    op.code = OpCode::OptionalMember;
    t_.ops.push_back(op);
    return t_.ops.size() - 1;
  }
  // The last op, when it is a CopyLiteral, becomes the key of the value op that follows.
  LiteralRange take_key() {
    // The text flushed just before a value op is the member's key, with any comma, so the op holds
    // it and writes it itself; an empty range when the previous op is not a CopyLiteral.
    if (!t_.ops.empty() && t_.ops.back().code == OpCode::CopyLiteral) {
      const LiteralRange key = t_.ops.back().first;
      t_.ops.pop_back();
      return key;
    }
    return LiteralRange{};
  }
  // The CopyLiteral right after op i, removed, as the text that op writes; {0, 0} without one.
  LiteralRange take_literal_after(size_t i) {
    std::vector<CompiledOp>& ops = t_.ops;
    if (i + 1 >= ops.size() || ops[i + 1].code != OpCode::CopyLiteral) return LiteralRange{};
    const LiteralRange text = ops[i + 1].first;
    ops.erase(ops.begin() + static_cast<ptrdiff_t>(i + 1));
    return text;
  }
  // When the member turned into exactly one SubstitutionValue on the dependency's own substitution
  // (its key already moved in by take_key), the placeholder is erased and the value op flagged.
  // Otherwise the placeholder becomes an OptionalMember covering every op after it: placeholder at
  // 4 with 9 ops left gives skip 4.
  void finish_optional_member(size_t i, uint16_t d) {
    flush();
    std::vector<CompiledOp>& ops = t_.ops;
    if (ops.size() == i + 2 && ops[i + 1].code == OpCode::SubstitutionValue && ops[i + 1].substitution == d) {
      ops[i + 1].flag = 1;  // the member collapses into its value op
      ops.erase(ops.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
    const LiteralRange text = take_literal_after(i);
    CompiledOp& op = ops[i];
    op.code = OpCode::OptionalMember;
    op.substitution = d;
    op.skip = static_cast<uint32_t>(ops.size() - i - 1);
    op.first = text;
  }
  // Turns the placeholder into an OptionalObject: first is the null side literal, second the
  // opening text taken from behind it, skip the ops of the body, and [list_start, list_end) the
  // children's dependencies in dependency_ids.
  void finish_optional_object(size_t i, uint32_t dep_start, uint32_t dep_end, LiteralRange null_text) {
    flush();
    std::vector<CompiledOp>& ops = t_.ops;
    const LiteralRange open = take_literal_after(i);
    CompiledOp& op = ops[i];
    op.code = OpCode::OptionalObject;
    op.skip = static_cast<uint32_t>(ops.size() - i - 1);
    op.list_start = dep_start;
    op.list_end = dep_end;
    op.first = null_text;
    op.second = open;
  }
  // Nothing is written before the first member. Because an optional member's separator is written
  // after begin_optional_op, its comma lands in the text that take_literal_after moves into the
  // op.
  void write_member_separator(MemberSeparator& sep, bool optional) {
    if (sep.member_written) {
      out().push_back(',');
    } else if (sep.optional_written) {
      flush();
      CompiledOp op;
      op.code = OpCode::DeferredComma;
      t_.ops.push_back(op);
    }
    if (optional) sep.optional_written = true;
    else sep.member_written = true;
  }
  // second is the text written in place of an absent value, null or an empty string; first is the
  // key taken from the last CopyLiteral.
  void append_value_op(uint16_t s, LiteralRange alternative) {
    CompiledOp op;
    op.code = OpCode::SubstitutionValue;
    op.substitution = s;
    op.second = alternative;
    op.first = take_key();
    t_.ops.push_back(op);
  }

  Outcome compile_leaf_value(uint16_t s);
  Outcome compile_substituted_element(const IrElement& e, bool has_text, uint16_t t);
  Outcome compile_data_value(const IrElement& d, bool string_arrays_allowed);
  Outcome compile_unnamed_data_group(MemberSeparator& sep, const IrElement& first, const std::vector<uint64_t>& data);
  // An element with element children as a JSON object: first the facts that decide whether
  // and how (read_object_facts, no output), then the members (emit_object).
  Outcome compile_object(const IrElement& e, bool data_section);
  std::optional<ObjectFacts> read_object_facts(const IrElement& e, bool data_section);
  Outcome emit_object(const IrElement& e, bool data_section, const ObjectFacts& facts);
  Outcome compile_element_member(const IrElement& c, MemberSeparator& sep, KeyTable& keys,
                                 SiblingNameTable& siblings);
  Outcome compile_named_data(const IrElement& d, IrItems following, MemberSeparator& sep, KeyTable& keys,
                             DataNameTable& data_names);
  Outcome compile_nested_member(uint16_t s, bool data_section, const MemberSeparator& sep, bool named_data,
                                const SiblingNameTable& siblings);

  const TemplateDefinition& tree_;
  const DynamicElements dynamic_;
  JsonRenderContext r_;
  CompiledTemplate t_;
};

// An element with one placeholder child and nothing else, outside a data section: its value is the
// substitution, with null as the alternative, and the flush leaves the member key as the last
// CopyLiteral for take_key.
Outcome Compiler::compile_leaf_value(uint16_t s) {
  flush();
  const LiteralRange null_text = side_literal("null");
  t_.value_slots.push_back(ValueSlot{s, 0});
  append_value_op(s, null_text);
  return Outcome::Done;
}

// An element with attributes and either no children or one placeholder child. Each attribute with
// items and content becomes an AttributePart in [parts_start, list_end): a static one is rendered
// here in full, key and value, into a range literal_start skips; a placeholder attribute keeps
// only its key and substitution, and each gets a presence check.
Outcome Compiler::compile_substituted_element(const IrElement& e, bool has_text, uint16_t t) {
  flush();
  const uint32_t parts_start = static_cast<uint32_t>(t_.attribute_parts.size());
  for (const IrAttribute& a : e.attributes) {
    if (over_limit()) return Outcome::GaveUp;
    const IrItems items = items_of(a.items);
    if (items.empty()) continue;
    if (!has_placeholder(items)) {
      if (!has_content_item(items)) continue;
      const size_t start = out().size();
      write_member_key(r_, a.name.view(), 0);
      bool bare = false;
      if (!render_bare_scalar(r_, items, false, bare).ok()) return Outcome::GaveUp;
      if (!bare) {
        out().push_back('"');
        if (!render_text_items(r_, items, false).ok()) return Outcome::GaveUp;
        out().push_back('"');
      }
      t_.attribute_parts.push_back(AttributePart{AttributeKind::StaticMember, 0, range(start, out().size())});
      literal_start = out().size();
      continue;
    }
    // A placeholder mixed with other items in one attribute would need text the ops cannot splice,
    // so the template gives up.
    if (items.size() != 1) return Outcome::GaveUp;
    const uint16_t s = items[0].placeholder.index;
    const size_t start = out().size();
    write_member_key(r_, a.name.view(), 0);
    t_.attribute_parts.push_back(AttributePart{AttributeKind::SubstitutedMember, s, range(start, out().size())});
    literal_start = out().size();
    t_.presence_checks.push_back(PresenceCheck{PresenceKind::PlainValue, s});
  }
  if (has_text) t_.presence_checks.push_back(PresenceCheck{PresenceKind::PlainValue, t});
  CompiledOp op;
  op.code = OpCode::SubstitutedElement;
  // flag tells whether a text substitution follows the attributes; first is the null side literal.
  op.flag = has_text ? 1 : 0;
  op.substitution = has_text ? t : 0;
  op.first = side_literal("null");
  op.list_start = parts_start;
  op.list_end = static_cast<uint32_t>(t_.attribute_parts.size());
  t_.ops.push_back(op);
  return Outcome::Done;
}

// A static Data is rendered whole with the Data value rules. A dynamic one must be exactly one
// placeholder, written with an empty string as its alternative; only a Data alone in its group may
// take a string array.
Outcome Compiler::compile_data_value(const IrElement& d, bool string_arrays_allowed) {
  if (!dynamic_.is_dynamic(d)) {
    return render_element_json(r_, d, kDataValue).ok() ? Outcome::Done : Outcome::GaveUp;
  }
  const IrItems children = items_of(d.children);
  if (children.size() != 1 || !is_placeholder(children[0])) return Outcome::GaveUp;
  const uint16_t s = children[0].placeholder.index;
  flush();
  const LiteralRange empty_string = side_literal("\"\"");
  t_.value_slots.push_back(ValueSlot{s, 0});
  if (string_arrays_allowed) t_.string_array_slots.push_back(s);
  append_value_op(s, empty_string);
  return Outcome::Done;
}

// All unnamed Data children of a section become one member "Data":{"#text":...}: one Data gives
// its value directly, ids [7, 9] give [v7,v9] in document order. Optionality follows the first
// Data; read_object_facts refused groups of two or more with any optional Data, so an optional
// group has one.
Outcome Compiler::compile_unnamed_data_group(MemberSeparator& sep, const IrElement& first,
                                             const std::vector<uint64_t>& data) {
  const bool optional = first.has_dependency;
  const size_t i = optional ? begin_optional_op() : 0;
  write_member_separator(sep, optional);
  out().append("\"Data\":{\"#text\":");
  if (data.size() == 1) {
    if (gave_up(compile_data_value(first, true))) return Outcome::GaveUp;
  } else {
    out().push_back('[');
    if (over_limit()) return Outcome::GaveUp;
    for (size_t k = 0; k < data.size(); ++k) {
      if (k > 0) {
        if (over_limit()) return Outcome::GaveUp;
        out().push_back(',');
      }
      const IrElement* d = element(data[k]);
      if (d == nullptr || gave_up(compile_data_value(*d, false))) return Outcome::GaveUp;
    }
    out().push_back(']');
  }
  out().push_back('}');
  if (optional) finish_optional_member(i, first.dependency);
  return Outcome::Done;
}

// A Data child in a section where some Data is named. A Name is usable when it has content and no
// placeholder; more than one attribute, or a run of more than one Data sharing this name among the
// following items, is refused.
Outcome Compiler::compile_named_data(const IrElement& d, IrItems following, MemberSeparator& sep, KeyTable& keys,
                                     DataNameTable& data_names) {
  const IrAttribute* name = first_name_attribute(d);
  const bool usable = name != nullptr && has_content_item(items_of(name->items)) && !has_placeholder(items_of(name->items));
  if (!usable) {
    // Without a usable Name the element is written only when it has content: refuse that case.
    return d.attributes.empty() && d.children.empty() ? Outcome::Done : Outcome::GaveUp;
  }
  if (d.attributes.length > 1) return Outcome::GaveUp;
  const IrItems name_items = items_of(name->items);
  if (count_same_name_data_run(tree_, name_items, following) > 1) return Outcome::GaveUp;
  write_member_separator(sep, false);
  uint32_t index = 0;
  // Skips the opening quote of the key write_data_name_key is about to write, after the separator.
  const size_t text_start = out().size() + 1;
  if (!write_data_name_key(r_, name_items, &keys, index).ok()) return Outcome::GaveUp;
  // The rendered name without quotes, suffix and colon.
  size_t text_end = out().size() - 2;
  // With an index suffix the name ends at the last underscore. Example: "Foo_1": written from
  // offset 20 gives text_start 21, text_end 26, then the underscore at 24, so text is Foo.
  if (index != 0) text_end = out().rfind('_', text_end);
  const std::string text = out().substr(text_start, text_end - text_start);
  // Counts the Data of this name seen so far; the index the key writer chose must equal that
  // count. The second Data named Foo must get index 1, otherwise the template gives up.
  uint32_t& seen = data_names.get(name_items, text);
  const uint32_t n = seen++;
  if (index != n) return Outcome::GaveUp;
  return compile_data_value(d, false);
}

// A placeholder child stands for a nested instance written inside this object at render time. It
// is refused among named Data, after any optional member, or when a sibling name repeats or
// already ends in an index suffix; the sibling names are kept as side literals for the op, and
// flag says whether an unconditional member precedes.
Outcome Compiler::compile_nested_member(uint16_t s, bool data_section, const MemberSeparator& sep, bool named_data,
                                        const SiblingNameTable& siblings) {
  if (named_data || sep.optional_written) return Outcome::GaveUp;
  for (const SiblingNameTable::Entry& e : siblings.entries()) {
    if (e.count > 1 || ends_with_index_suffix(e.name)) return Outcome::GaveUp;
  }
  flush();
  const uint32_t names_start = static_cast<uint32_t>(t_.sibling_names.size());
  for (const SiblingNameTable::Entry& e : siblings.entries()) {
    t_.sibling_names.push_back(SiblingName{side_literal(e.name), e.count});
  }
  t_.presence_checks.push_back(PresenceCheck{PresenceKind::NestedOrEmpty, s});
  t_.value_slots.push_back(ValueSlot{s, 0});
  if (data_section) t_.data_section_members.push_back(s);
  CompiledOp op;
  op.code = OpCode::NestedInstanceMember;
  op.flag = sep.member_written ? 1 : 0;
  op.substitution = s;
  op.list_start = names_start;
  op.list_end = static_cast<uint32_t>(t_.sibling_names.size());
  t_.ops.push_back(op);
  return Outcome::Done;
}

// None for an element without child elements, with both a placeholder and static text among its
// children, or with a placeholder in an attribute. optional_object needs every child item to be an
// element with a dependency and the element to show no nonempty attribute.
std::optional<ObjectFacts> Compiler::read_object_facts(const IrElement& e, bool data_section) {
  const IrItems children = items_of(e.children);
  bool has_element = false, has_static_text = false, has_child_placeholder = false;
  for (const IrItem& item : children) {
    if (item.kind == IrItemKind::Element) has_element = true;
    else if (is_placeholder(item)) has_child_placeholder = true;
    else if (is_static_text(item)) has_static_text = true;
  }
  bool attribute_placeholder = false;
  for (const IrAttribute& a : e.attributes) attribute_placeholder |= has_placeholder(items_of(a.items));
  if (!has_element || (has_child_placeholder && has_static_text) || attribute_placeholder) return std::nullopt;

  ObjectFacts facts;
  // Optional object: every child element carries a dependency.
  bool all_optional = true;
  for (const IrItem& item : children) {
    if (item.kind != IrItemKind::Element) continue;
    const IrElement* c = element(item.element_id);
    if (c == nullptr) return std::nullopt;
    all_optional &= c->has_dependency;
  }
  if (all_optional) {
    for (const IrItem& item : children) {
      if (item.kind != IrItemKind::Element) return std::nullopt;
    }
    facts.optional_object = !has_nonempty_attributes(r_, e.attributes);
  }

  // Named Data mixed with optional Data, and an unnamed group of two or more with an optional
  // Data, are both refused, since the ops cannot express either.
  bool some_data_optional = false;
  if (data_section && !children.empty()) {
    for (const IrItem& item : children) {
      if (item.kind != IrItemKind::Element) continue;
      const IrElement* c = element(item.element_id);
      if (c == nullptr) return std::nullopt;
      if (!is_data(*c)) continue;
      some_data_optional |= c->has_dependency;
      const IrAttribute* name = first_name_attribute(*c);
      if (name == nullptr) continue;
      if (has_placeholder(items_of(name->items))) return std::nullopt;
      if (has_content_item(items_of(name->items))) facts.named_data = true;
    }
    if (facts.named_data && some_data_optional) return std::nullopt;
  }
  if (data_section && !facts.named_data) {
    for (const IrItem& item : children) {
      if (item.kind != IrItemKind::Element) continue;
      const IrElement* c = element(item.element_id);
      if (c != nullptr && is_data(*c)) facts.data_list.push_back(item.element_id);
    }
    if (facts.data_list.size() >= 2 && some_data_optional) return std::nullopt;
  }
  return facts;
}

// Each child element becomes a member keyed by its name; the key index must equal the count of
// earlier siblings with that name. A repeated name is refused when any occurrence of it is
// optional, whether the current one or an earlier one.
Outcome Compiler::compile_element_member(const IrElement& c, MemberSeparator& sep, KeyTable& keys,
                                         SiblingNameTable& siblings) {
  SiblingNameTable::Entry& entry = siblings.get(c.name_view());
  const uint32_t n = entry.count++;
  const uint32_t index = key_index(keys, c.name_view());
  if (index != n) return Outcome::GaveUp;
  if (n > 0 && (c.has_dependency || entry.optional)) return Outcome::GaveUp;
  entry.optional |= c.has_dependency;
  const size_t i = c.has_dependency ? begin_optional_op() : 0;
  write_member_separator(sep, c.has_dependency);
  write_member_key(r_, c.name_view(), index);
  if (gave_up(compile_element(c, opens_data_section(c)))) return Outcome::GaveUp;
  if (c.has_dependency) finish_optional_member(i, c.dependency);
  return Outcome::Done;
}

// Attributes are written inline first; the loop then writes each child. Nothing may follow a
// nested instance, static text is refused, and an optional object's op covers everything from its
// placeholder to the closing brace.
Outcome Compiler::emit_object(const IrElement& e, bool data_section, const ObjectFacts& facts) {
  const IrItems children = items_of(e.children);
  const size_t object_op = facts.optional_object ? begin_optional_op() : 0;
  out().push_back('{');
  MemberSeparator sep;
  if (!e.attributes.empty()) {
    bool wrote = false;
    if (!write_attributes_member(r_, e.attributes, wrote).ok()) return Outcome::GaveUp;
    sep.member_written = wrote;
  }
  KeyTable keys;
  // Reserves the #attributes key before named Data choose their keys, so their indices count it as
  // the key writer would.
  if (sep.member_written && facts.named_data) next_key_index(keys, "#attributes", false);

  SiblingNameTable siblings;
  DataNameTable data_names;
  bool nested_written = false;
  bool data_group_written = false;
  for (size_t k = 0; k < children.size(); ++k) {
    if (over_limit()) return Outcome::GaveUp;
    const IrItem& item = children[k];
    if (item.kind == IrItemKind::Element) {
      if (nested_written) return Outcome::GaveUp;
      const IrElement* c = element(item.element_id);
      if (c == nullptr) return Outcome::GaveUp;
      Outcome outcome = Outcome::Done;
      if (!data_section || !is_data(*c)) {
        outcome = compile_element_member(*c, sep, keys, siblings);
      } else if (facts.named_data) {
        outcome = compile_named_data(*c, children.subspan(k + 1), sep, keys, data_names);
      } else if (!data_group_written) {
        data_group_written = true;
        outcome = compile_unnamed_data_group(sep, *c, facts.data_list);
      }
      if (gave_up(outcome)) return Outcome::GaveUp;
      continue;
    }
    if (is_placeholder(item)) {
      if (nested_written) return Outcome::GaveUp;
      if (gave_up(compile_nested_member(item.placeholder.index, data_section, sep, facts.named_data, siblings))) {
        return Outcome::GaveUp;
      }
      nested_written = true;
      continue;
    }
    if (is_static_text(item)) return Outcome::GaveUp;
    // Empty text, CDATA and values and processing instructions write nothing.
  }
  out().push_back('}');

  if (facts.optional_object) {
    flush();
    const LiteralRange null_text = side_literal("null");
    const uint32_t dep_start = static_cast<uint32_t>(t_.dependency_ids.size());
    for (const IrItem& item : children) {
      const IrElement* c = element(item.element_id);  // all items are elements here
      if (c != nullptr && c->has_dependency) t_.dependency_ids.push_back(c->dependency);
    }
    finish_optional_object(object_op, dep_start, static_cast<uint32_t>(t_.dependency_ids.size()), null_text);
  }
  return Outcome::Done;
}

Outcome Compiler::compile_object(const IrElement& e, bool data_section) {
  const std::optional<ObjectFacts> facts = read_object_facts(e, data_section);
  if (!facts) return Outcome::GaveUp;
  return emit_object(e, data_section, *facts);
}

// Static elements go whole into the pending literal. A dynamic element without children works only
// with a placeholder attribute; one placeholder child becomes a substituted element when an
// attribute shows, is refused in a data section, else becomes a leaf value; anything else must be
// an object.
Outcome Compiler::compile_element(const IrElement& e, bool data_section) {
  if (!dynamic_.is_dynamic(e)) {
    return render_element_json(r_, e, data_section ? kDataSectionElement : kOrdinaryElement).ok() ? Outcome::Done : Outcome::GaveUp;
  }
  bool attribute_placeholder = false;
  bool attributes_present = false;
  for (const IrAttribute& a : e.attributes) {
    const IrItems items = items_of(a.items);
    if (has_placeholder(items)) attribute_placeholder = attributes_present = true;
    else if (has_content_item(items)) attributes_present = true;
  }
  const IrItems children = items_of(e.children);
  if (children.empty()) return attribute_placeholder ? compile_substituted_element(e, false, 0) : Outcome::GaveUp;
  if (children.size() == 1 && is_placeholder(children[0])) {
    const uint16_t s = children[0].placeholder.index;
    if (attributes_present) return compile_substituted_element(e, true, s);
    if (data_section) return Outcome::GaveUp;
    return compile_leaf_value(s);
  }
  return compile_object(e, data_section);
}

// Each substitution the ops write as a value, in any order.
std::vector<uint16_t> written_substitutions(const CompiledTemplate& t) {
  std::vector<uint16_t> written;
  for (const CompiledOp& op : t.ops) {
    switch (op.code) {
      case OpCode::SubstitutionValue:
      case OpCode::NestedInstanceMember: written.push_back(op.substitution); break;
      case OpCode::SubstitutedElement:
        for (uint32_t p = op.list_start; p < op.list_end; ++p) {
          if (t.attribute_parts[p].kind == AttributeKind::SubstitutedMember) {
            written.push_back(t.attribute_parts[p].substitution);
          }
        }
        if (op.flag != 0) written.push_back(op.substitution);
        break;
      default: break;
    }
  }
  return written;
}

// Stops at 0 instead of wrapping: 100 minus 130 gives 0.
uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

// None for an array value, separate attributes or a missing root. A refusal after compiling still
// charges compile_budget with the text written plus 32 per op; success charges t.size().
std::optional<CompiledTemplate> compile_template_model(const TemplateDefinition& definition,
                                                       const TemplateCompileOptions& options, uint64_t& compile_budget,
                                                       CompileCounts* counts) {
  if (options.has_array_value || options.separate_attributes) return std::nullopt;
  const uint8_t root_flag = options.root_flag;
  const IrElement* root = element_by_id(&definition, definition.root);
  if (root == nullptr) return std::nullopt;
  Compiler c(definition);
  if (counts != nullptr) counts->placeholder_steps += c.placeholder_steps();
  // The tree road renders a record's root with the ordinary rules, whatever its name; a nested
  // root named EventData or UserData is a member of its parent and keeps the Data rules.
  const bool data_section = root_flag == 0 && opens_data_section(*root);
  // Root flag 1 wraps the whole text as {"RootName":...}, closed after the checks below.
  if (root_flag == 1) {
    c.out() += "{\"";
    c.out().append(root->name_view());
    c.out() += "\":";
  }
  CompiledTemplate& t = c.result();
  auto refuse = [&]() -> std::optional<CompiledTemplate> {
    compile_budget = saturating_sub(compile_budget, c.out().size() + 32 * t.ops.size());
    return std::nullopt;
  };
  if (gave_up(c.compile_element(*root, data_section))) return refuse();
  if (c.out().size() > kCompiledTemplateOutputLimit) return refuse();
  std::vector<uint16_t> written = written_substitutions(t);
  std::sort(written.begin(), written.end());
  // Sorting makes duplicates adjacent, so a substitution written by two ops is found: [3, 1, 3]
  // becomes [1, 3, 3] and is refused.
  if (std::adjacent_find(written.begin(), written.end()) != written.end()) return refuse();
  if (root_flag == 1) c.out().push_back('}');
  // The closing brace is pushed before this last flush so the final CopyLiteral includes it.
  c.flush();

  // Ops refer to the literal only by offsets, so moving the buffer keeps them valid.
  t.literal = std::move(c.out());
  t.literal.shrink_to_fit();
  t.ops.shrink_to_fit();
  t.dependency_ids.shrink_to_fit();
  t.value_slots.shrink_to_fit();
  t.presence_checks.shrink_to_fit();
  t.string_array_slots.shrink_to_fit();
  t.attribute_parts.shrink_to_fit();
  t.sibling_names.shrink_to_fit();
  t.data_section_members.shrink_to_fit();
  t.root_name = std::string(root->name_view());
  if (options.message_data) t.model = build_template_model(definition, *root);
  compile_budget = saturating_sub(compile_budget, t.size());
  return std::move(t);
}

}  // namespace quillmoor::internal

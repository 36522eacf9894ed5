// Builds a record's elements from a template definition and its substitution values, with an
// explicit work stack; elements holding arrays are handed to build_ir_children.

#include "reader/decoding/tree_builder.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "reader/decoding/array_expansion.h"

namespace quillmoor::internal {
namespace {

using VT = BinXmlValueType;

// Substitution values as the builder sees them; nested references already resolved.
struct Slots {
  const SubstitutionSlot* ptr;
  uint64_t count;
};

// One element being built: its source in the definition and the lists it is getting.
struct WorkEntry {
  const IrElement* source = nullptr;
  uint64_t next_child = 0;
  ArenaList<IrAttribute> attributes;
  ArenaList<IrItem> children;
  bool has_element_child = false;
  bool has_array = false;  // a non-empty expandable array among its attribute or child items

  void drop_lists() {
    for (uint64_t i = attributes.length; i > 0; --i) attributes[i - 1].items.drop();
    children.drop();
    attributes.drop();
  }
};

// Starts an entry and fills its attributes; an attribute that gets no item is left out.
Result<WorkEntry> open_entry(const IrElement& source, Slots slots, BumpArena& arena, RecordBudget& budget) {
  WorkEntry entry;
  entry.source = &source;
  entry.attributes = ArenaList<IrAttribute>::with_capacity(arena, source.attributes.length);
  entry.children = ArenaList<IrItem>::with_capacity(arena, source.children.length);
  for (const IrAttribute& attribute : source.attributes) {
    auto items = ArenaList<IrItem>::with_capacity(arena, attribute.items.length);
    Status status;
    for (const IrItem& item : attribute.items) {
      status = substitute_value(item, slots.ptr, slots.count, budget, items);
      if (!status.ok()) break;
    }
    for (uint64_t i = 0; status.ok() && i < items.length; ++i) {
      if (items[i].kind == IrItemKind::Element) status = EvtxError::record_model("element node inside attribute value");
      if (is_expandable_array_item(items[i])) entry.has_array = true;
    }
    if (!status.ok()) {
      items.drop();
      entry.drop_lists();
      return status.take_error();
    }
    if (items.empty()) {
      items.drop();
    } else {
      entry.attributes.push(IrAttribute{attribute.name, items});
    }
  }
  return entry;
}

// An element with a dependency is left out, with its subtree, when that value is NullType.
bool dependency_absent(const IrElement& element, Slots slots) {
  if (!element.has_dependency || element.dependency >= slots.count) return false;
  const SubstitutionSlot& slot = slots.ptr[element.dependency];
  return slot.kind == SubstitutionSlot::Kind::Value && slot.value.type == VT::NullType;
}

Result<uint64_t> build_elements(const TemplateDefinition& definition, Slots slots, BumpArena& arena, IrTreeBody& tree,
                                RecordBudget& budget, std::vector<WorkEntry>& stack) {
  const ArenaList<IrElement>& source = definition.body.elements;
  if (definition.root >= source.length) return EvtxError::record_model("invalid template element id");
  QM_TRY_ASSIGN(WorkEntry root, open_entry(source[definition.root], slots, arena, budget));
  stack.push_back(root);
  for (;;) {
    WorkEntry& entry = stack.back();
    if (entry.next_child < entry.source->children.length) {
      const IrItem& item = entry.source->children[entry.next_child++];
      if (item.kind == IrItemKind::Element) {
        if (item.element_id >= source.length) return EvtxError::record_model("invalid template element id");
        const IrElement& child = source[item.element_id];
        if (dependency_absent(child, slots)) continue;
        QM_TRY_ASSIGN(WorkEntry opened, open_entry(child, slots, arena, budget));
        stack.push_back(opened);
        continue;
      }
      const uint64_t first_new = entry.children.length;
      QM_TRY(substitute_value(item, slots.ptr, slots.count, budget, entry.children));
      for (uint64_t i = first_new; i < entry.children.length; ++i) {
        if (entry.children[i].kind == IrItemKind::Element) entry.has_element_child = true;
        if (is_expandable_array_item(entry.children[i])) entry.has_array = true;
      }
      continue;
    }

    const WorkEntry done = entry;
    stack.pop_back();
    IrElement element;
    element.name = done.source->name;
    element.attributes = done.attributes;
    element.children = done.children;
    element.has_element_child = done.has_element_child;
    element.closed_empty = done.source->closed_empty;
    const uint64_t id = tree.elements.length;
    tree.elements.push(element);
    if (stack.empty()) return id;  // the root is never expanded by array

    WorkEntry& parent = stack.back();
    parent.has_element_child = true;
    if (!done.has_array) {
      parent.children.push(IrItem::element(id));
      continue;
    }
    QM_TRY_ASSIGN(std::optional<ArenaList<uint64_t>> copies, build_ir_children(tree, arena, id, budget));
    if (!copies) {
      parent.children.push(IrItem::element(id));
      continue;
    }
    parent.children.reserve_more(copies->length);
    for (uint64_t copy : *copies) parent.children.push(IrItem::element(copy));
  }
}

// Which substitution indices below slot_count the elements reachable from the definition's
// root place. A nested instance only these name is built: a value the template never places
// does not fail the record, as on the compiled road.
std::vector<bool> placed_substitutions(const TemplateDefinition& definition, uint64_t slot_count) {
  const ArenaList<IrElement>& elements = definition.body.elements;
  std::vector<bool> placed(slot_count, false);
  std::vector<bool> seen(elements.length, false);
  std::vector<uint64_t> pending;
  auto visit = [&](const IrItem& item) {
    if (item.kind == IrItemKind::Placeholder && item.placeholder.index < slot_count) {
      placed[item.placeholder.index] = true;
    } else if (item.kind == IrItemKind::Element && item.element_id < elements.length && !seen[item.element_id]) {
      seen[item.element_id] = true;
      pending.push_back(item.element_id);
    }
  };
  visit(IrItem::element(definition.root));
  while (!pending.empty()) {
    const IrElement& element = elements[pending.back()];
    pending.pop_back();
    for (const IrAttribute& attribute : element.attributes) {
      for (const IrItem& item : attribute.items) visit(item);
    }
    for (const IrItem& item : element.children) visit(item);
  }
  return placed;
}

// `nested_limit` bounds the table entries this instance may refer to: a table built by
// expansion only refers backwards, so a reference at or past the limit can only come from a
// damaged table and is left unresolved (it then fails as an unsupported value).
// `built` holds the root element of each nested entry built so far (kNotBuilt before): an
// entry that several values share is built once and its elements shared, as a substitution
// used twice shares them, rather than built again for every path that leads to it.
constexpr uint64_t kNotBuilt = UINT64_MAX;

Result<uint64_t> build_instance(const ExpandedInstance& instance, const NestedInstanceTable& nested,
                                uint64_t nested_limit, uint64_t* built, BumpArena& arena, IrTreeBody& tree,
                                RecordBudget& budget) {
  if (instance.definition == nullptr) return EvtxError::record_model("invalid template element id");
  QM_TRY(budget.consume(instance.stats.node_count));
  if (instance.stats.has_repeated_substitution) tree.count_nodes = true;
  if (instance.stats.data_names_may_collide) tree.names_may_collide = true;

  Slots slots{instance.values.data(), instance.values.size()};
  const bool has_nested = std::any_of(instance.values.begin(), instance.values.end(), [](const SubstitutionSlot& s) {
    return s.kind == SubstitutionSlot::Kind::NestedInstance;
  });
  if (has_nested) {
    const std::vector<bool> placed = placed_substitutions(*instance.definition, slots.count);
    SubstitutionSlot* resolved = arena.allocate_array<SubstitutionSlot>(slots.count);
    for (uint64_t i = 0; i < slots.count; ++i) {
      const SubstitutionSlot& slot = slots.ptr[i];
      resolved[i] = slot;
      if (slot.kind != SubstitutionSlot::Kind::NestedInstance || slot.nested_index >= nested_limit || !placed[i]) {
        continue;
      }
      uint64_t root = built[slot.nested_index];
      if (root == kNotBuilt) {
        QM_TRY_ASSIGN(root, build_instance(nested[slot.nested_index], nested, slot.nested_index, built, arena, tree,
                                           budget));
        built[slot.nested_index] = root;
      }
      resolved[i].kind = SubstitutionSlot::Kind::ElementIds;
      resolved[i].element_ids = arena_slice_with_first(arena, root, nullptr, 0);
    }
    slots.ptr = resolved;
  }

  tree.elements.reserve_more(instance.definition->body.elements.length);
  std::vector<WorkEntry> stack;
  stack.reserve(8);
  Result<uint64_t> root = build_elements(*instance.definition, slots, arena, tree, budget, stack);
  if (!root.ok()) {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) it->drop_lists();
  }
  return root;
}

}  // namespace

Result<uint64_t> build_record_ir(RecordContext& context, const ExpandedInstance& instance,
                                 const NestedInstanceTable& nested, IrTreeBody& tree) {
  uint64_t* built = context.arena->allocate_array<uint64_t>(nested.size());
  std::fill(built, built + nested.size(), kNotBuilt);
  return build_instance(instance, nested, nested.size(), built, *context.arena, tree, context.budget);
}

Status substitute_value(const IrItem& item, const SubstitutionSlot* slots, uint64_t slot_count, RecordBudget& budget,
                        ArenaList<IrItem>& target) {
  if (item.kind != IrItemKind::Placeholder) {
    target.push(item.kind == IrItemKind::Value ? value_to_ir_item(item.value) : item);
    return Status::success();
  }
  const uint16_t index = item.placeholder.index;
  if (index >= slot_count) return Status::success();
  const SubstitutionSlot& slot = slots[index];
  switch (slot.kind) {
    case SubstitutionSlot::Kind::Value: {
      const BinXmlValue& value = slot.value;
      if (item.placeholder.optional && is_empty_value(value)) return Status::success();
      switch (value.type) {
        case VT::BinXmlType: return EvtxError::record_model("unsupported BinXML value in template substitution");
        case VT::EvtXmlType: return EvtxError::record_model("Unimplemented - EvtXml");
        case VT::EvtHandle: return EvtxError::record_model("unsupported BinXML value in tree");
        case VT::StringType: target.push(IrItem::of_text(IrText::from_utf16(value.str))); break;
        case VT::AnsiStringType: target.push(IrItem::of_text(IrText::from_utf8(value.ansi.view()))); break;
        default: target.push(value_to_ir_item(value)); break;
      }
      return Status::success();
    }
    case SubstitutionSlot::Kind::NestedInstance:
      return EvtxError::record_model("unsupported BinXML value in template substitution");
    case SubstitutionSlot::Kind::ElementIds: {
      QM_TRY(budget.consume(slot.element_ids.length));
      target.reserve_more(slot.element_ids.length);
      for (uint64_t id : slot.element_ids) target.push(IrItem::element(id));
      return Status::success();
    }
  }
  return Status::success();
}

Status handle_template_instance(FragmentParser& parser, TemplateInstance instance) {
  QM_TRY(check_template_instance_place(parser));
  RecordContext& context = *parser.context;
  // Without a nested table every BinXML value of the instance is parsed as a fragment.
  QM_TRY_ASSIGN(ExpandedInstance expanded, expand_template_instance(context, std::move(instance), *parser.tree,
                                                                    /*nested=*/nullptr, parser.depth));
  const NestedInstanceTable no_nested;
  QM_TRY_ASSIGN(uint64_t root, build_record_ir(context, expanded, no_nested, *parser.tree));
  return parser.attach_element(root);
}

}  // namespace quillmoor::internal

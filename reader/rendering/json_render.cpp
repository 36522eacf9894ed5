// Elements of the record document: the choice between null, scalar and object, the object's
// "#attributes" and "#text" members, its child members with unique keys, and the Data rules
// of EventData and UserData.
#include "reader/rendering/json_render.h"

#include "reader/rendering/key_table.h"
#include "reader/limits.h"

namespace quillmoor::internal {
namespace {

// Marked cold because it runs only on the failure path; the message is copied into a fresh string
// each time.
[[gnu::cold]] RenderStatus fail(std::string_view message) { return RenderStatus::message(std::string(message)); }

// Compares the element name exactly, case included; attributes play no part, so any element named
// Data inside a data section follows the Data rules.
inline bool is_data(const IrElement& e) { return e.name_view() == "Data"; }

// A child with one of these two names is rendered with kDataSectionElement, and that is what
// switches the Data rules on for its own children.
inline bool opens_data_section(const IrElement& e) {
  std::string_view n = e.name_view();
  return n == "EventData" || n == "UserData";
}

// Data values (kDataValue) come out as "" when they have no content; every other empty element
// comes out as null.
inline void write_empty(std::string& out, bool empty_as_empty_string) {
  if (empty_as_empty_string) out.append("\"\"");
  else out.append("null");
}

// Looks only at this item list; callers combine it with has_element_child, which the list alone
// may not reflect.
bool has_element_item(IrItems items) {
  for (const IrItem& item : items) {
    if (item.kind == IrItemKind::Element) return true;
  }
  return false;
}

// Named Data mode: some Data child whose first Name attribute has content.
bool detect_named_data(JsonRenderContext& ctx, IrItems children) {
  for (const IrItem& item : children) {
    if (item.kind != IrItemKind::Element) continue;
    const IrElement* child = element_by_id(ctx.tree, item.element_id);
    if (child == nullptr || !is_data(*child)) continue;
    const IrAttribute* name = first_name_attribute(*child);
    if (name == nullptr) continue;
    // The scan charges each Name attribute's items to the budget and stops at the first Data whose
    // Name has content, so Data children after that one are not charged here.
    ctx.charge_items(name->items.length);
    if (has_content_item(items_of(name->items))) return true;
  }
  return false;
}

// Writes the comma between members of one object.
struct MemberSeparator {
  // Becomes true once a member is written; render_object sets it directly after the "#attributes"
  // member, because write_attributes_member writes no separator of its own.
  bool any = false;
  void next(std::string& out) {
    if (any) out.push_back(',');
    any = true;
  }
};

// Outside named Data mode every Data child of the object goes into one member,
// "Data":{"#text":V}, with V a single value or an array of all of them in document order.
RenderStatus write_unnamed_data_member(JsonRenderContext& ctx, const IrElement& first, IrItems following) {
  std::string& out = ctx.output;
  out.append("\"Data\":{\"#text\":");
  // This first pass only decides between a single value and an array: any later Data sibling means
  // an array. For example, children Data, Foo, Data give "Data":{"#text":[V1,V2]}, and
  // render_object writes Foo as its own member.
  bool several = false;
  for (const IrItem& item : following) {
    if (item.kind != IrItemKind::Element) continue;
    const IrElement* e = element_by_id(ctx.tree, item.element_id);
    if (e == nullptr) return fail(kMsgUnknownElement);
    if (is_data(*e)) {
      several = true;
      break;
    }
  }
  if (!several) {
    QM_TRY_RENDER(render_element_json(ctx, first, kDataValue));
  } else {
    out.push_back('[');
    if (out.size() > ctx.output_limit) return fail(kMsgOutputTooLarge);
    QM_TRY_RENDER(render_element_json(ctx, first, kDataValue));
    for (const IrItem& item : following) {
      if (item.kind != IrItemKind::Element) continue;
      const IrElement* e = element_by_id(ctx.tree, item.element_id);
      if (e == nullptr) return fail(kMsgUnknownElement);
      if (!is_data(*e)) continue;
      // The limit is checked before each further value, so a long run of Data elements stops as
      // soon as the text passes the limit.
      if (out.size() > ctx.output_limit) return fail(kMsgOutputTooLarge);
      out.push_back(',');
      QM_TRY_RENDER(render_element_json(ctx, *e, kDataValue));
    }
    out.push_back(']');
  }
  out.push_back('}');
  return RenderStatus::success();
}

// One Data child in named Data mode. `skip` receives the number of following sibling elements
// already written as part of a run.
RenderStatus write_named_data(JsonRenderContext& ctx, KeyTable& table, MemberSeparator& sep, const IrElement& data,
                              IrItems following, uint64_t& skip) {
  std::string& out = ctx.output;
  const IrAttribute* name = first_name_attribute(data);
  // A Data child becomes a member keyed by its Name only if the Name has content and no other
  // attribute has content; any other Data child drops to the ordinary-member branch below.
  if (name != nullptr && has_content_item(items_of(name->items)) && !has_other_nonempty_attributes(data.attributes)) {
    ctx.charge_items(name->items.length);
    sep.next(out);
    uint32_t index = 0;
    // Without possible collisions no key table is consulted, index stays 0, and the key is the
    // Name text alone.
    if (!ctx.names_may_collide) {
      QM_TRY_RENDER(write_data_name_key(ctx, items_of(name->items), nullptr, index));
      return render_element_json(ctx, data, kDataValue);
    }
    // The run is this Data plus the following Data siblings with an equal Name. For example, three
    // consecutive Data Name="x" give run 3, written as "x":[v1,v2,v3] with skip 2.
    const uint64_t run = count_same_name_data_run(*ctx.tree, items_of(name->items), following);
    QM_TRY_RENDER(write_data_name_key(ctx, items_of(name->items), &table, index));
    if (run == 1) return render_element_json(ctx, data, kDataValue);
    out.push_back('[');
    QM_TRY_RENDER(render_element_json(ctx, data, kDataValue));
    uint64_t left = run - 1;
    // Non-element items between run members are passed over without using up `left`, matching how
    // count_same_name_data_run counts.
    for (const IrItem& item : following) {
      if (left == 0) break;
      if (item.kind != IrItemKind::Element) continue;
      if (out.size() > ctx.output_limit) return fail(kMsgOutputTooLarge);
      out.push_back(',');
      // count_same_name_data_run has resolved these ids already.
      QM_TRY_RENDER(render_element_json(ctx, ctx.tree->element(item.element_id), kDataValue));
      --left;
    }
    out.push_back(']');
    skip = run - 1;
    return RenderStatus::success();
  }
  // A Data child without a usable Name is written under its element name only if it has some
  // content; a Data child with no content at all produces no member.
  const bool has_element_content = data.has_element_child || has_element_item(items_of(data.children));
  bool has_nonempty_attribute = false;
  for (const IrAttribute& a : data.attributes) has_nonempty_attribute |= has_content_item(items_of(a.items));
  if (has_nonempty_attribute || has_content_item(items_of(data.children)) || has_element_content) {
    sep.next(out);
    write_member_key(ctx, data.name_view(), key_index(table, data.name_view()));
    return render_element_json(ctx, data, kOrdinaryElement);
  }
  return RenderStatus::success();
}

RenderStatus render_object(JsonRenderContext& ctx, const IrElement& element, bool in_eventdata, bool attributes_considered,
                           bool has_text) {
  const IrItems children = items_of(element.children);
  // Depth fails only when there are element children to descend into, so an object at the maximum
  // depth that holds only text still renders. The decrement below happens only on success.
  if (ctx.depth >= kMaxRenderDepth && has_element_item(children)) return fail(kMsgNestedTooDeeply);
  ++ctx.depth;
  const bool named_data = in_eventdata && !children.empty() && detect_named_data(ctx, children);
  // Element names are XML names and cannot collide with "#attributes" or "#text". Data Name texts
  // can, so in named mode with collisions possible these two keys are entered in the table first,
  // and a Data named "#text" is then numbered by the table.
  const bool reserve_keys = named_data && ctx.names_may_collide;

  std::string& out = ctx.output;
  out.push_back('{');
  KeyTable table;
  MemberSeparator sep;
  if (attributes_considered) {
    bool wrote = false;
    QM_TRY_RENDER(write_attributes_member(ctx, element.attributes, wrote));
    if (wrote) {
      sep.any = true;
      if (reserve_keys) next_key_index(table, "#attributes", false);
    }
  }
  // Text next to child elements becomes the "#text" member; mixed_content=true lets the element
  // items in the list be passed over.
  if (has_text) {
    sep.next(out);
    if (reserve_keys) next_key_index(table, "#text", false);
    out.append("\"#text\":");
    QM_TRY_RENDER(write_text_value(ctx, children, true));
  }

  bool data_member_written = false;
  uint64_t skip = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    const IrItem& item = children[i];
    if (item.kind != IrItemKind::Element) continue;
    const IrElement* child = element_by_id(ctx.tree, item.element_id);
    if (child == nullptr) return fail(kMsgUnknownElement);
    // The node charge and the limit check come before the skip test, so each element of a named
    // run is charged exactly once, here, even though write_named_data writes it.
    if (ctx.count_nodes) {
      const uint64_t charge = 1 + child->attributes.length + child->children.length;
      if (ctx.node_budget < charge) return fail(kMsgTooManyNodes);
      ctx.node_budget -= charge;
    }
    if (out.size() > ctx.output_limit) return fail(kMsgOutputTooLarge);
    if (skip != 0) {
      --skip;
      continue;
    }
    // In a data section each Data child is either a named member or part of the single "Data"
    // member made at the first Data child; later Data children write nothing here because
    // write_unnamed_data_member has already written them.
    if (in_eventdata && is_data(*child)) {
      if (named_data) {
        QM_TRY_RENDER(write_named_data(ctx, table, sep, *child, children.subspan(i + 1), skip));
      } else if (!data_member_written) {
        data_member_written = true;
        sep.next(out);
        QM_TRY_RENDER(write_unnamed_data_member(ctx, *child, children.subspan(i + 1)));
      }
      continue;
    }
    sep.next(out);
    // The key table adds an index to a repeated sibling name so that every key in the object stays
    // unique.
    write_member_key(ctx, child->name_view(), key_index(table, child->name_view()));
    QM_TRY_RENDER(render_element_json(ctx, *child, opens_data_section(*child) ? kDataSectionElement : kOrdinaryElement));
  }
  out.push_back('}');
  --ctx.depth;
  return RenderStatus::success();
}

}  // namespace

RenderStatus render_element_json(JsonRenderContext& ctx, const IrElement& element, ElementRendering how) {
  const bool in_eventdata = how.data_section;
  const bool empty_as_empty_string = how.empty_as_empty_string;
  const IrItems children = items_of(element.children);
  // kDataValue sets omit_attributes, so the attributes of a Data element, Name included, never
  // appear in its value.
  const bool attributes_considered = !how.omit_attributes && !element.attributes.empty();

  // A leaf with one item and no attributes: most elements of a record. Same text as the
  // general rule below, without the scan.
  if (!attributes_considered && !element.has_element_child && children.size() == 1 &&
      children[0].kind != IrItemKind::Element) {
    // A single item that is not content (empty text, empty value, processing instruction) renders
    // as an empty element.
    if (!is_content_item(children[0])) {
      write_empty(ctx.output, empty_as_empty_string);
      return RenderStatus::success();
    }
    return write_text_value(ctx, children, false);
  }

  // The loop ends once both flags are known; has_element may already be set by has_element_child.
  bool has_element = element.has_element_child;
  bool has_text = false;
  for (const IrItem& item : children) {
    if (has_element && has_text) break;
    if (item.kind == IrItemKind::Element) has_element = true;
    else if (!has_text && is_content_item(item)) has_text = true;
  }
  // Checking for non-empty attributes charges their items to the budget; only attributes with
  // content force an object.
  const bool attributes_rendered = attributes_considered && has_nonempty_attributes(ctx, element.attributes);
  // For example, <A x="">hi</A> has only an empty attribute and no element child, so it renders as
  // "hi", not as an object.
  if (has_element || attributes_rendered) {
    return render_object(ctx, element, in_eventdata, attributes_considered, has_text);
  }
  if (has_text) return write_text_value(ctx, children, false);
  write_empty(ctx.output, empty_as_empty_string);
  return RenderStatus::success();
}

}  // namespace quillmoor::internal

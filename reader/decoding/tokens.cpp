// The BinXML token loop. One pass over the fragment, dispatching on the token byte through a
// 256-entry table; elements go into the record's shared element table, text stays a slice of
// the chunk data and names come from the chunk's string cache.
#include "reader/decoding/tokens.h"

#include <array>
#include <cstdint>
#include <utility>

#include "reader/cursor_error.h"
#include "reader/decoding/names.h"
#include "reader/decoding/template_instance.h"
#include "reader/decoding/token_codes.h"
#include "reader/decoding/value_variant.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::internal {
namespace {

using namespace token;

// Builds the RecordModel error used for every parser-state and structure refusal in this file;
// byte-level faults go through short_read or DeserializationError instead.
EvtxError model(const char* reason) { return EvtxError::record_model(reason); }

// Name references are read in chunk form whenever the record has a chunk and in inline form
// otherwise; every read_name_reference call below passes this choice.
NameForm name_form(const FragmentParser& p) { return p.context->chunk != nullptr ? NameForm::Chunk : NameForm::Inline; }

// Closes the pending start into an element; an attribute that got no value is not kept.
IrElement finish_pending(PendingElement& pending) {
  // The last attribute is kept only if it collected at least one item; otherwise its unused value
  // list is dropped.
  if (pending.has_current_attribute && !pending.current_value.empty()) {
    pending.attributes.push(IrAttribute{pending.current_attribute, pending.current_value});
  } else {
    pending.current_value.drop();
  }
  // The pending start's attribute list is carried into the element as it stands, so callers reset
  // the pending start afterwards instead of dropping its lists.
  IrElement element;
  element.name = pending.name;
  element.attributes = pending.attributes;
  element.children = ArenaList<IrItem>(*pending.arena);
  element.has_dependency = pending.has_dependency;
  element.dependency = pending.dependency;
  return element;
}

// The index is the element's position before the push: a tree holding 3 elements gives index 3,
// and children refer to the element by that number.
uint64_t append_element(IrTreeBody& tree, const IrElement& element) {
  const uint64_t index = tree.elements.length;
  tree.elements.push(element);
  return index;
}

// --- token handlers ----------------------------------------------------------------------

using TokenHandler = Status (*)(FragmentParser&, ByteCursor&, uint8_t token);

// Fields are read in wire order: a u16 dependency (template bodies only), 4 skipped data-size
// bytes, the name reference, and for the 0x41 form 4 more skipped bytes of attribute-list size.
Status open_start_element(FragmentParser& p, ByteCursor& c, uint8_t token) {
  // 0xFFFF marks "no dependency"; outside template bodies nothing is read, so the marker stays.
  uint16_t dependency = 0xFFFF;
  if (p.in_template_definition && !c.read_u16(dependency)) {
    return short_read(c, 2, "open_start_element_dependency_identifier");
  }
  if (!c.skip(4)) return short_read(c, 4, "open_start_element_data_size");
  QM_TRY_ASSIGN(uint32_t name_offset, read_name_reference(c, name_form(p)));
  if (token == with_more_data(kOpenStartElement) && !c.skip(4)) return short_read(c, 4, "open_start_element_attribute_list_data_size");
  // A second start before the first was closed by close-start or close-empty is refused.
  if (p.pending) return model("open start - Bad parser state");
  QM_TRY_ASSIGN(std::string_view name, resolve_name(*p.context, name_offset));
  // Any element read outside a template body marks the tree's names as possibly colliding;
  // template-built elements leave that flag to the tree builder.
  if (!p.in_template_definition) p.tree->names_may_collide = true;

  PendingElement& pending = p.pending.emplace();
  pending.name = Utf8Ref{name.data(), name.size()};
  pending.arena = p.context->arena;
  pending.attributes = ArenaList<IrAttribute>(*p.context->arena);
  pending.current_value = ArenaList<IrItem>(*p.context->arena);
  // For example, 0xFFFF gives has_dependency false and dependency 0, while 3 gives true and 3.
  pending.has_dependency = dependency != 0xFFFF;
  pending.dependency = pending.has_dependency ? dependency : 0;
  return Status::success();
}

Status close_start(FragmentParser& p, ByteCursor&, uint8_t) { return p.close_start_element(); }
Status close_empty(FragmentParser& p, ByteCursor&, uint8_t) { return p.close_empty_element(); }

// Elements are attached to their parent only when they close, after all their own children have
// been added.
Status close_element(FragmentParser& p, ByteCursor&, uint8_t) {
  if (p.open_elements.empty()) return model("close element - Bad parser state");
  // A pending start is left alone: this token closes the enclosing element.
  const uint64_t index = p.open_elements.back();
  p.open_elements.pop();
  return p.attach_element(index);
}

Status value(FragmentParser& p, ByteCursor& c, uint8_t) {
  // read_value_token reads the typed value; handle_value decides whether it becomes text, a nested
  // fragment or a value item.
  QM_TRY_ASSIGN(BinXmlValue v, read_value_token(c));
  return p.handle_value(v);
}

Status attribute(FragmentParser& p, ByteCursor& c, uint8_t) {
  QM_TRY_ASSIGN(uint32_t name_offset, read_name_reference(c, name_form(p)));
  return p.handle_attribute(name_offset);
}

// CDATA and PI data: u16 unit count, then the units; all are kept, the text ends at a NUL.
Status read_unit_text(ByteCursor& c, const char* field, IrText& out) {
  // n counts UTF-16 units, so 2 * n bytes follow; n = 5 reads 10 bytes, and widening to 64 bits
  // keeps 2 * n exact up to n = 65535.
  uint16_t n = 0;
  if (!c.read_u16(n)) return short_read(c, 2, field);
  // The pointer is taken before the read so that it addresses the first unit; with n = 0 nothing
  // is read and the text is empty.
  const uint8_t* units = c.here();
  if (n > 0 && !c.read_bytes(2 * uint64_t{n}, units)) return short_read(c, 2 * uint64_t{n}, field);
  // The byte length covers all n units, while the last field counts the units before the first
  // NUL, so "ab", NUL, "c" gives 8 bytes and 2 units.
  out = IrText{false, units, 2 * uint64_t{n}, count_units_before_nul(units, n)};
  return Status::success();
}

Status cdata(FragmentParser& p, ByteCursor& c, uint8_t) {
  IrText text;
  QM_TRY(read_unit_text(c, "cdata", text));
  return p.append_child_item(IrItem::cdata(text));
}

Status pi_data(FragmentParser& p, ByteCursor& c, uint8_t) {
  IrText text;
  QM_TRY(read_unit_text(c, "pi_data", text));
  return p.append_child_item(IrItem::pi_data(text));
}

Status char_ref(FragmentParser& p, ByteCursor& c, uint8_t) {
  uint16_t code = 0;
  // A character reference carries only its u16 code.
  if (!c.read_u16(code)) return short_read(c, 2, "char_ref");
  return p.append_child_item(IrItem::of_char_ref(code));
}

Status entity_ref(FragmentParser& p, ByteCursor& c, uint8_t) {
  QM_TRY_ASSIGN(uint32_t name_offset, read_name_reference(c, name_form(p)));
  QM_TRY_ASSIGN(std::string_view name, resolve_name(*p.context, name_offset));
  return p.append_child_item(IrItem::entity_ref(name));
}

Status pi_target(FragmentParser& p, ByteCursor& c, uint8_t) {
  QM_TRY_ASSIGN(uint32_t name_offset, read_name_reference(c, name_form(p)));
  QM_TRY_ASSIGN(std::string_view name, resolve_name(*p.context, name_offset));
  return p.append_child_item(IrItem::pi_target(name));
}

Status template_instance(FragmentParser& p, ByteCursor& c, uint8_t) {
  // Read whole even where it is refused, so that the error names the instance, not its bytes.
  QM_TRY_ASSIGN(TemplateInstance instance, read_template_instance(c, p.context->ansi_codepage, *p.context->arena));
  // The place is checked only after the whole instance has been read.
  QM_TRY(check_template_instance_place(p));
  // The place check has already refused a null chunk; the chunk's handler pointer itself may still
  // be null and is tested next.
  const TemplateInstanceHandler place = p.context->chunk->template_instances;
  if (place == nullptr) return model("template instance requires an EVTX chunk context");
  return place(p, std::move(instance));
}

Status substitution(FragmentParser& p, ByteCursor& c, uint8_t token) {
  // A substitution is a u16 slot index and a u8 value type; the type is checked before the mode,
  // so a bad type byte is reported as InvalidValueType even outside a template.
  uint16_t index = 0;
  uint8_t code = 0;
  if (!c.read_u16(index)) return short_read(c, 2, "u16");
  if (!c.read_u8(code)) return short_read(c, 1, "u8");
  if (!is_valid_value_type_code(code)) {
    return DeserializationError{DeserializationError::InvalidValueType{code, c.position}};
  }
  if (!p.in_template_definition) return model("substitution outside template definition");
  // Only 0x0E marks the placeholder optional, and the tree builder then drops an empty value for
  // it.
  return p.append_child_item(IrItem::of_placeholder(index, token == kOptionalSubstitution));
}

// The header is a fixed kFragmentHeaderSize of 4 bytes: the token and three bytes that are skipped
// without being checked.
Status fragment_header(FragmentParser&, ByteCursor& c, uint8_t) {
  if (!c.skip(1)) return short_read(c, 1, "fragment_header_major_version");
  if (!c.skip(1)) return short_read(c, 1, "fragment_header_minor_version");
  if (!c.skip(1)) return short_read(c, 1, "fragment_header_flags");
  return Status::success();
}

Status invalid_token(FragmentParser&, ByteCursor& c, uint8_t token) {
  // position - 1 is the offset of the token byte itself, since the cursor has already passed it.
  return DeserializationError{DeserializationError::InvalidToken{token, static_cast<uint32_t>(c.position - 1)}};
}

// The more-data form is accepted on open-start-element and the value, attribute, CDATA and
// reference tokens only; the end of the fragment has no handler.
constexpr std::array<TokenHandler, 256> make_token_table() {
  // Every byte starts refused; set fills each code and, for codes that take it, the 0x40 form, so
  // kValue fills both 0x05 and 0x45.
  std::array<TokenHandler, 256> table{};
  for (auto& entry : table) entry = &invalid_token;
  auto set = [&table](uint8_t code, TokenHandler handler) {
    table[code] = handler;
    if (takes_more_data(code)) table[with_more_data(code)] = handler;
  };
  set(kEndOfFragment, nullptr);
  set(kOpenStartElement, &open_start_element);
  set(kCloseStartElement, &close_start);
  set(kCloseEmptyElement, &close_empty);
  set(kCloseElement, &close_element);
  set(kValue, &value);
  set(kAttribute, &attribute);
  set(kCData, &cdata);
  set(kCharRef, &char_ref);
  set(kEntityRef, &entity_ref);
  set(kPiTarget, &pi_target);
  set(kPiData, &pi_data);
  set(kTemplateInstance, &template_instance);
  set(kNormalSubstitution, &substitution);
  set(kOptionalSubstitution, &substitution);
  set(kFragmentHeader, &fragment_header);
  return table;
}
// Built at compile time, so dispatch is a single array lookup per token.
constexpr std::array<TokenHandler, 256> kTokenHandlers = make_token_table();

// Every byte that is a token has its handler; every other byte is refused.
constexpr bool table_matches_token_codes() {
  // Both directions are checked: each byte that token_of accepts has a handler other than
  // invalid_token (the end token's is nullptr), and each other byte is refused.
  for (int byte = 0; byte < 256; ++byte) {
    const bool is_token = token_of(static_cast<uint8_t>(byte)) != kNoToken;
    const bool refused = kTokenHandlers[byte] == &invalid_token;
    if (is_token == refused) return false;
  }
  return true;
}
static_assert(table_matches_token_codes());

// Lists of a failed or finished parse go back to the arena when they are on top of it.
void release_state(FragmentParser& p) {
  // The value list is dropped before the attribute list, the reverse of the order in which
  // open_start_element made them.
  if (p.pending) {
    p.pending->current_value.drop();
    p.pending->attributes.drop();
  }
  p.open_elements.drop();
}

}  // namespace

// --- FragmentParser ----------------------------------------------------------------------

Status FragmentParser::attach_element(uint64_t index) {
  // A child element becomes an item of the innermost open element, which is then flagged as having
  // element children.
  if (!open_elements.empty()) {
    const uint64_t parent = open_elements.back();
    // Guards the lookup into the element table, because open indices are not otherwise checked
    // against the tree's length.
    if (parent >= tree->elements.length) return model("invalid parent element id");
    IrElement& element = tree->elements[parent];
    element.has_element_child = true;
    element.children.push(IrItem::element(index));
    return Status::success();
  }
  // The first top-level element becomes the root; later ones go to more_roots in document order.
  if (!root) {
    root = index;
  } else {
    more_roots.push(index);
  }
  return Status::success();
}

Status FragmentParser::close_start_element() {
  // Tested first, so that no more than this many elements are ever open at once.
  if (open_elements.length >= kMaxOpenElements) return model("BinXML elements nested too deeply");
  if (!pending) return model("close start - Bad parser state");
  // The element is appended at close-start, before any element inside it, so it gets a lower index
  // than all of them.
  const uint64_t index = append_element(*tree, finish_pending(*pending));
  pending.reset();
  // It stays open to receive children until its close-element token pops it.
  open_elements.push(index);
  return Status::success();
}

Status FragmentParser::close_empty_element() {
  if (!pending) return model("close empty - Bad parser state");
  // An empty element is finished and attached at once and never goes on the open stack.
  IrElement element = finish_pending(*pending);
  element.closed_empty = true;
  pending.reset();
  return attach_element(append_element(*tree, element));
}

Status FragmentParser::handle_attribute(uint32_t name_offset) {
  // The name is resolved before the state check, so a bad name reference fails with the name error
  // even when no start is pending.
  QM_TRY_ASSIGN(std::string_view name, resolve_name(*context, name_offset));
  if (!pending) return model("attribute - Bad parser state");
  PendingElement& p = *pending;
  // A fresh value list is made because the attribute just pushed keeps the old one.
  if (p.has_current_attribute && !p.current_value.empty()) {
    p.attributes.push(IrAttribute{p.current_attribute, p.current_value});
    p.current_value = ArenaList<IrItem>(*p.arena);
  }
  // An attribute without items is not kept; its empty value list serves the next one.
  p.has_current_attribute = true;
  p.current_attribute = Utf8Ref{name.data(), name.size()};
  return Status::success();
}

Status FragmentParser::handle_value(const BinXmlValue& v) {
  // Strings become UTF-16 text items, nested BinXML is parsed in place, handles and EvtXml are
  // refused, and every other type is kept as a value item.
  switch (v.type) {
    case BinXmlValueType::StringType:
      return append_child_item(IrItem::of_text(IrText::from_utf16(v.str)));
    case BinXmlValueType::BinXmlType:
      if (pending) return model("nested BinXML inside attribute value");
      // An empty BinXML value adds nothing; it is not parsed, which also avoids the "empty BinXML
      // slice" refusal.
      if (v.bytes.len == 0) return Status::success();
      return parse_embedded_binxml(v.bytes.ptr, v.bytes.len);
    case BinXmlValueType::EvtHandle:
      return model("unsupported BinXML value in tree");
    case BinXmlValueType::EvtXmlType:
      return model("Unimplemented - EvtXml");
    default:
      return append_child_item(IrItem::of_value(v));
  }
}

Status FragmentParser::append_child_item(const IrItem& item) {
  // With no pending start, the item goes to the innermost open element as a child.
  if (!pending) {
    if (open_elements.empty()) return model("value outside of element");
    const uint64_t parent = open_elements.back();
    if (parent >= tree->elements.length) return model("invalid parent element id");
    IrElement& element = tree->elements[parent];
    if (item.kind == IrItemKind::Element) element.has_element_child = true;
    element.children.push(item);
    return Status::success();
  }
  // Inside a start, items form the current attribute's value.
  if (item.kind == IrItemKind::Element) return model("element inside attribute value");
  // Items ahead of the start's first attribute token belong to nothing and are dropped.
  if (pending->has_current_attribute) pending->current_value.push(item);
  return Status::success();
}

Status FragmentParser::parse_embedded_binxml(const uint8_t* bytes, uint64_t length) {
  // The tree is marked as holding embedded fragments even if the nested parse then fails.
  tree->has_fragments = true;
  // A nested fragment is ordinary BinXML even inside a template body.
  QM_TRY_ASSIGN(FragmentRoots nested,
                parse_binxml_fragment(*context, bytes, length, *tree, FragmentMode::Plain, depth + 1));
  // The nested fragment's top-level elements are attached in document order, to the current open
  // element or to this fragment's top level.
  if (nested.root) {
    QM_TRY(attach_element(*nested.root));
    for (uint64_t index : nested.more_roots) QM_TRY(attach_element(index));
  }
  // Their indices have already been copied into parents, so the nested list is no longer needed.
  nested.more_roots.drop();
  return Status::success();
}

Status check_template_instance_place(const FragmentParser& parser) {
  // The order of the tests decides which reason is reported when several apply.
  if (parser.in_template_definition) return EvtxError::record_model("template instance inside template definition");
  if (parser.pending) return EvtxError::record_model("template instance inside attribute value");
  if (parser.context->chunk == nullptr) {
    return EvtxError::record_model("template instance requires an EVTX chunk context");
  }
  return Status::success();
}

// --- the loop ----------------------------------------------------------------------------

Result<FragmentRoots> parse_binxml_fragment(RecordContext& context, const uint8_t* fragment, uint64_t length,
                                            IrTreeBody& tree, FragmentMode mode, uint64_t depth) {
  // depth grows by one for each nested BinXML value, bounding the recursion through
  // parse_embedded_binxml.
  if (depth > kMaxFragmentDepth) return model("BinXML fragments nested too deeply");
  if (length == 0) return model("empty BinXML slice");
  if (!contains(context, fragment, length)) return model("BinXML slice is outside base data buffer");

  BumpArena& arena = *context.arena;
  // The arena is set only on first use, so elements appended by earlier fragments keep their list.
  if (tree.elements.arena == nullptr) tree.elements.arena = &arena;
  FragmentParser p;
  p.context = &context;
  p.tree = &tree;
  p.open_elements = ArenaList<uint64_t>(arena);
  p.more_roots = ArenaList<uint64_t>(arena);
  p.depth = depth;
  p.in_template_definition = mode == FragmentMode::TemplateDefinition;

  const uint64_t start = context.offset_of(fragment);
  const uint64_t loop_end = start + length;
  // The cursor covers the whole data from the fragment's start, which lets a token that starts
  // before loop_end read past it.
  ByteCursor cursor = context.cursor_at(start);
  // The loop ends when the position reaches loop_end or when an end-of-fragment token is read.
  while (cursor.position < loop_end) {
    uint8_t token = 0;
    if (!cursor.read_u8(token)) {
      release_state(p);
      p.more_roots.drop();
      return short_read(cursor, 1, "token");
    }
    const TokenHandler handler = kTokenHandlers[token];
    if (handler == nullptr) break;  // end of fragment; what follows is not ours
    Status status = handler(p, cursor, token);
    if (!status.ok()) {
      release_state(p);
      p.more_roots.drop();
      return status.take_error();
    }
  }

  // Both are read before release_state, because it drops the pending start's lists.
  const bool unfinished = p.pending.has_value();
  const bool unbalanced = !p.open_elements.empty();
  release_state(p);
  if (unfinished || unbalanced) {
    p.more_roots.drop();
    return model(unfinished ? "unfinished element start" : "unbalanced element stack");
  }
  // Ownership of the more_roots list passes to the caller.
  return FragmentRoots{p.root, p.more_roots};
}

}  // namespace quillmoor::internal

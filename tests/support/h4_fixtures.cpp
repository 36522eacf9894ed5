/*
 * Builds rendering-test inputs. ByteStore copies test bytes and text into blocks held in deques,
 * and hands out pointers and typed BinXmlValues over those copies; deque elements stay in place
 * when more are appended, so the pointers stay valid. TreeMaker appends elements to the tree's
 * element list in its own arena and links children by their index in that list. It keeps names and
 * text in its ByteStore. render copies the options into a fresh JsonRenderContext, points it at
 * the maker's tree and renders one element, turning a failed status into "error: " plus its text.
 */
#include "tests/support/h4_fixtures.h"

#include "tests/support/evtx_builder.h"

namespace quillmoor::testing::h4 {

Utf16LeSlice ByteStore::units(const std::vector<uint16_t>& u) { return units(u, u.size()); }

// Each unit is written low byte first, so {0x0041} gives bytes 41 00. The byte length is always
// twice the unit count. num_chars is passed through unchanged, so a test can claim a character
// count that differs from the units.
Utf16LeSlice ByteStore::units(const std::vector<uint16_t>& u, uint64_t num_chars) {
  std::vector<uint8_t> b;
  for (uint16_t unit : u) {
    b.push_back(static_cast<uint8_t>(unit));
    b.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return Utf16LeSlice{bytes(b), b.size(), num_chars};
}

Utf16LeSlice ByteStore::utf16(std::string_view utf8) { return units(to_utf16(utf8)); }

// Every call appends a new block, even for repeated or empty input. Empty input copies nothing and
// returns the data of a block that still holds one 8-byte word, since Block rounds n up to words
// and adds one.
const uint8_t* ByteStore::bytes(const std::vector<uint8_t>& b) {
  blocks_.emplace_back(b.size());
  if (!b.empty()) std::memcpy(blocks_.back().data(), b.data(), b.size());
  return blocks_.back().data();
}

// texts_ is a deque, so the returned view keeps pointing into its stored string while later texts
// are added.
std::string_view ByteStore::text(std::string_view t) {
  texts_.emplace_back(t);
  return texts_.back();
}

BinXmlValue ByteStore::string(std::string_view utf8) {
  BinXmlValue v = BinXmlValue::of_type(BinXmlValueType::StringType);
  v.str = utf16(utf8);
  return v;
}

// The text is stored as given, with no conversion, and the value points at the stored copy rather
// than at the argument.
BinXmlValue ByteStore::ansi(std::string_view t) {
  BinXmlValue v = BinXmlValue::of_type(BinXmlValueType::AnsiStringType);
  std::string_view kept = text(t);
  v.ansi = Utf8Ref{kept.data(), kept.size()};
  return v;
}

namespace {
// binary, guid and sid share this helper and differ only in the type tag. The length is the
// input's size, whatever that is.
BinXmlValue bytes_value(ByteStore& store, BinXmlValueType type, const std::vector<uint8_t>& b) {
  BinXmlValue v = BinXmlValue::of_type(type);
  v.bytes.ptr = store.bytes(b);
  v.bytes.len = b.size();
  return v;
}
}  // namespace

BinXmlValue ByteStore::binary(const std::vector<uint8_t>& b) { return bytes_value(*this, BinXmlValueType::BinaryType, b); }
BinXmlValue ByteStore::guid(const std::vector<uint8_t>& b) { return bytes_value(*this, BinXmlValueType::GuidType, b); }
BinXmlValue ByteStore::sid(const std::vector<uint8_t>& b) { return bytes_value(*this, BinXmlValueType::SidType, b); }

BinXmlValue i_value(BinXmlValueType type, int64_t x) {
  BinXmlValue v = BinXmlValue::of_type(type);
  v.i = x;
  return v;
}

BinXmlValue u_value(BinXmlValueType type, uint64_t x) {
  BinXmlValue v = BinXmlValue::of_type(type);
  v.u = x;
  return v;
}

BinXmlValue real32(float x) {
  BinXmlValue v = BinXmlValue::of_type(BinXmlValueType::Real32Type);
  v.f32 = x;
  return v;
}

BinXmlValue real64(double x) {
  BinXmlValue v = BinXmlValue::of_type(BinXmlValueType::Real64Type);
  v.f64 = x;
  return v;
}

BinXmlValue boolean(bool x) {
  BinXmlValue v = BinXmlValue::of_type(BinXmlValueType::BoolType);
  v.b = x;
  return v;
}

BinXmlValue filetime(uint64_t x) { return u_value(BinXmlValueType::FileTimeType, x); }

// The aggregate takes day_of_week third, ahead of day, so the arguments are reordered here. The
// header gives day_of_week a default of 0.
BinXmlValue systime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
                    uint16_t milliseconds, uint16_t day_of_week) {
  BinXmlValue v = BinXmlValue::of_type(BinXmlValueType::SysTimeType);
  v.systime = SysTime{year, month, day_of_week, day, hour, minute, second, milliseconds};
  return v;
}

// The element list must be bound to the arena before element() can push into it.
TreeMaker::TreeMaker() { tree_.body.elements = ArenaList<IrElement>(arena_); }

// Ids are positions in the element list, handed out 0, 1, 2, … in creation order. A new element
// has no parent until child or add links it.
uint64_t TreeMaker::element(std::string_view name) {
  std::string_view kept = store_.text(name);
  IrElement e;
  e.name = Utf8Ref{kept.data(), kept.size()};
  e.attributes = ArenaList<IrAttribute>(arena_);
  e.children = ArenaList<IrItem>(arena_);
  tree_.body.elements.push(e);
  return tree_.body.elements.length - 1;
}

TreeMaker& TreeMaker::child(uint64_t parent, uint64_t c) {
  at(parent).children.push(IrItem::element(c));
  at(parent).has_element_child = true;
  return *this;
}

uint64_t TreeMaker::add(uint64_t parent, std::string_view name) {
  uint64_t id = element(name);
  child(parent, id);
  return id;
}

// Unlike child, this appends any item without touching has_element_child, so an element item added
// here leaves the flag as it was.
TreeMaker& TreeMaker::item(uint64_t e, const IrItem& it) {
  at(e).children.push(it);
  return *this;
}

TreeMaker& TreeMaker::items(uint64_t e, std::initializer_list<IrItem> list) {
  for (const IrItem& it : list) item(e, it);
  return *this;
}

// The items are copied into a new arena list in the order given, and the attribute is appended
// after any the element already has.
TreeMaker& TreeMaker::attribute(uint64_t e, std::string_view name, std::initializer_list<IrItem> list) {
  std::string_view kept = store_.text(name);
  IrAttribute a;
  a.name = Utf8Ref{kept.data(), kept.size()};
  a.items = ArenaList<IrItem>(arena_);
  for (const IrItem& it : list) a.items.push(it);
  at(e).attributes.push(a);
  return *this;
}

// Each helper first keeps its text in the store, so the item's view outlives the caller's
// argument. text16 converts the text to UTF-16 units.
IrItem TreeMaker::text(std::string_view utf8) { return IrItem::of_text(IrText::from_utf8(store_.text(utf8))); }
IrItem TreeMaker::text16(std::string_view utf8) { return IrItem::of_text(IrText::from_utf16(store_.utf16(utf8))); }
IrItem TreeMaker::cdata(std::string_view utf8) { return IrItem::cdata(IrText::from_utf8(store_.text(utf8))); }
IrItem TreeMaker::entity(std::string_view name) { return IrItem::entity_ref(store_.text(name)); }

// The tree pointer set below is what lets the renderer resolve child ids back to elements.
Rendered render(TreeMaker& maker, uint64_t id, const RenderOptions& o) {
  Rendered r;
  JsonRenderContext& ctx = r.ctx;
  ctx.output_limit = o.output_limit;
  ctx.node_budget = o.node_budget;
  ctx.count_nodes = o.count_nodes;
  ctx.tree = &maker.tree();
  ctx.depth = o.depth;
  ctx.names_may_collide = o.names_may_collide;
  const IrElement& e = maker.tree().element(id);
  // Event-data mode applies only when this element's own name is exactly "EventData" or
  // "UserData". For example, rendering a "Data" element directly passes false.
  bool in_eventdata = e.name_view() == "EventData" || e.name_view() == "UserData";
  RenderStatus s = render_element_json(ctx, e, in_eventdata, o.omit_attributes, o.empty_as_empty_string);
  // On failure r.text keeps only the status text, but r.ctx is still returned with whatever state
  // the render left in it.
  r.text = s.ok() ? ctx.output : "error: " + s.text();
  return r;
}

std::string render_text(TreeMaker& maker, uint64_t id, const RenderOptions& options) {
  return render(maker, id, options).text;
}

}  // namespace quillmoor::testing::h4

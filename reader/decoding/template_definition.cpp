// Reads a template definition's header, parses its body once per chunk and computes the facts
// (node count, arrays, repeated substitutions, Data name layout) the tree builder relies on.

#include "reader/decoding/template_definition.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "reader/chunk_context.h"
#include "reader/cursor_error.h"
#include "reader/decoding/tokens.h"
#include "reader/limits.h"

namespace quillmoor::internal {
namespace {

// Unsigned addition wraps exactly when the sum comes out smaller than `a`, so that case is
// clamped: UINT64_MAX-1 plus 5 wraps to 3, which is below `a`, and yields UINT64_MAX. Node totals
// therefore stop at the maximum instead of wrapping.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

// Nodes an element adds by itself: the element, its attributes, their items and its children.
uint64_t own_nodes(const IrElement& e) {
  // An element counts one node for itself, one per attribute and one per child item, plus one per
  // attribute item. With 2 attributes of 1 item each and 3 children, that is 1+2+3+2 = 8.
  uint64_t n = 1 + e.attributes.length + e.children.length;
  for (const IrAttribute& a : e.attributes) n += a.items.length;
  return n;
}

// Checks the header at offset o and parses the body.
Result<TemplateDefinition> read_definition(RecordContext& context, uint64_t o, uint64_t depth) {
  const uint8_t* data = context.data;
  const uint64_t length = context.length;
  // Bytes left from `position` to the end of the chunk data, or 0 past the end; this is the count
  // the short-read errors report.
  auto available = [length](uint64_t position) { return position < length ? length - position : 0; };
  if (length < o) return EvtxError::out_of_range(o, length, "cursor.position");
  if (o + 4 > length) return EvtxError::short_read(o, 4, available(o), "next_template_offset");
  const uint64_t guid_at = o + kTemplateDefinitionGuidOffset;
  const uint64_t size_at = o + kTemplateDefinitionBodySizeOffset;
  // The size field starts after the GUID, so if that start lies past the end the GUID cannot be
  // whole, and the GUID is the field reported.
  if (size_at > length) return EvtxError::short_read(guid_at, 16, available(guid_at), "template_guid");
  if (o + kTemplateDefinitionHeaderSize > length) {
    return EvtxError::short_read(size_at, 4, available(size_at), "template_data_size");
  }
  ByteCursor header = context.cursor_at(size_at);
  uint32_t size = 0;
  if (!header.read_u32(size)) return short_read(header, 4, "template_data_size");
  // The body end is computed in 64 bits, so `body + body_length` cannot wrap for any u32 size.
  const uint64_t body_length = size;
  const uint64_t body = o + kTemplateDefinitionHeaderSize;
  if (body + body_length > length) return EvtxError::record_model("template data out of bounds");
  ChunkTemplateCache& cache = context.chunk->templates;
  // The budget is compared by subtraction because `body_bytes_parsed` never exceeds the budget, so
  // it cannot underflow. With 10 bytes left, an 11-byte body is refused.
  if (body_length > kChunkDefinitionParseBudget - cache.body_bytes_parsed) {
    return EvtxError::record_model(std::string(kMsgDefinitionParseBudgetSpent));
  }
  // The body is charged before the parse, so a body that then fails still uses up budget.
  cache.body_bytes_parsed += body_length;
  // The body's parse pays for what it reads.
  return check_single_root(context, data + body, body_length, depth);
}

// Names of the named Data children seen so far: a short list first, a hash set beyond it.
class NameSet {
 public:
  // False when the name was there already.
  bool insert(std::string_view name) {
    // While the set is empty, only the fixed list is searched, linearly over at most 16 names.
    if (overflow_.empty()) {
      for (size_t i = 0; i < count_; ++i) {
        if (list_[i] == name) return false;
      }
      if (count_ < list_.size()) {
        list_[count_++] = name;
        return true;
      }
      // The 17th distinct name moves the 16 listed names into the set; from then on the set alone
      // answers, and the stale list is never read again.
      overflow_.insert(list_.begin(), list_.end());
    }
    return overflow_.insert(name).second;
  }

 private:
  std::array<std::string_view, 16> list_{};
  size_t count_ = 0;
  std::unordered_set<std::string_view> overflow_;
};

// A Name value that cannot collide after rendering: one non-empty UTF-16 text that does not
// start with '#' and holds no surrogate unit. Its bytes go to `text`.
bool plain_name_text(const IrAttribute& name, std::string_view& text) {
  if (name.name.view() != "Name" || name.items.length != 1) return false;
  const IrItem& item = name.items[0];
  if (item.kind != IrItemKind::Text || item.text.utf8 || item.text.is_empty()) return false;
  // The byte count takes the smaller of the declared characters times two and the stored length,
  // so reads stay within `len`. For example, 5 chars with len 8 gives 8 bytes, 4 units.
  const uint64_t bytes = std::min(2 * item.text.num_chars, item.text.len);
  const uint64_t units = bytes / 2;
  if (units > 0 && load_le16(item.text.ptr) == '#') return false;
  for (uint64_t i = 0; i < units; ++i) {
    const uint16_t unit = load_le16(item.text.ptr + 2 * i);
    if (unit >= 0xD800 && unit <= 0xDFFF) return false;
  }
  // The view holds the raw UTF-16LE bytes, and NameSet compares them bytewise, so equal bytes mean
  // equal names.
  text = std::string_view(reinterpret_cast<const char*>(item.text.ptr), bytes);
  return true;
}

// Nodes and depth of the tree below the root, by an explicit stack: nested fragments can
// make a definition deeper than the body parse alone allows.
Result<uint64_t> tree_nodes(const TemplateDefinition& definition) {
  const ArenaList<IrElement>& elements = definition.body.elements;
  struct Done {
    uint64_t nodes = 0;
    uint64_t depth = 0;
    bool done = false;
  };
  struct Frame {
    uint64_t id;
    uint64_t next_child = 0;
    uint64_t child_nodes = 0;
    uint64_t child_depth = 0;
    bool has_child = false;
  };
  // `memo` is indexed by element id; `done` lets a subtree reached again add its stored totals
  // without being walked a second time.
  std::vector<Done> memo(elements.length);
  std::vector<Frame> stack;
  stack.push_back(Frame{definition.root});
  auto add_child = [&](Frame& parent, uint64_t child) {
    parent.child_nodes = saturating_add(parent.child_nodes, memo[child].nodes);
    parent.child_depth = std::max(parent.child_depth, memo[child].depth);
    parent.has_child = true;
  };
  while (!stack.empty()) {
    // `frame` is fetched again on every pass because `push_back` below can reallocate the stack.
    Frame& frame = stack.back();
    const IrElement& element = elements[frame.id];
    if (frame.next_child < element.children.length) {
      const IrItem& item = element.children[frame.next_child++];
      // Non-element items and out-of-range ids add nothing here, since `own_nodes` already counts
      // each child item once.
      if (item.kind != IrItemKind::Element || item.element_id >= elements.length) continue;
      if (memo[item.element_id].done) {
        add_child(frame, item.element_id);
        continue;
      }
      // The path from the root would get one link longer than allowed; this also ends a cycle.
      if (stack.size() > kMaxTemplateTreeDepth) return EvtxError::record_model("BinXML elements nested too deeply");
      stack.push_back(Frame{item.element_id});
      continue;
    }
    Done& result = memo[frame.id];
    // A leaf has depth 0, and a parent is one deeper than its deepest child. A root whose only
    // child is a leaf therefore has depth 1.
    result.nodes = saturating_add(own_nodes(element), frame.child_nodes);
    result.depth = frame.has_child ? frame.child_depth + 1 : 0;
    result.done = true;
    const uint64_t id = frame.id;
    stack.pop_back();
    // The finished id is folded into its parent, which is now at the back of the stack.
    if (!stack.empty()) add_child(stack.back(), id);
  }
  // A memoized subtree joins a path without pushing frames, so the depth through it is checked
  // here rather than by the stack bound.
  if (memo[definition.root].depth > kMaxTemplateTreeDepth) {
    return EvtxError::record_model("BinXML elements nested too deeply");
  }
  return memo[definition.root].nodes;
}

}  // namespace

Result<TemplateLookup> get_template_definition(RecordContext& context, uint32_t offset, uint64_t depth) {
  ChunkTemplateCache& cache = context.chunk->templates;
  // A hit returns the shared definition and a copy of its stats without any parse or budget
  // charge.
  if (auto it = cache.entries.find(offset); it != cache.entries.end()) {
    return TemplateLookup{it->second.definition, it->second.stats};
  }
  // The body is parsed at the caller's depth, which can change the outcome.
  const uint64_t failure_key = uint64_t{offset} | (depth << 32);
  if (auto it = cache.failures.find(failure_key); it != cache.failures.end()) return copy_evtx_error(it->second);
  // On failure the arena is rewound to the mark taken before the parse, freeing what the parse
  // allocated, and a copy of the error is stored for later lookups.
  auto fail = [&](EvtxError error, BumpArena::Mark mark) -> EvtxError {
    context.arena->rewind(mark);
    cache.failures.emplace(failure_key, copy_evtx_error(error));
    return error;
  };

  const BumpArena::Mark mark = context.arena->mark();
  Result<TemplateDefinition> parsed = read_definition(context, offset, depth);
  if (!parsed.ok()) return fail(parsed.take_error(), mark);
  TemplateDefinition& definition = parsed.value();
  Result<TemplateStats> stats = compute_template_stats(definition);
  if (!stats.ok()) return fail(stats.take_error(), mark);
  // Entries are never removed, so the shared pointer stays valid as long as the chunk does.
  auto shared = std::make_shared<const TemplateDefinition>(std::move(definition));
  cache.entries.emplace(offset, TemplateCacheEntry{shared, stats.value()});
  context.chunk->keep_arena();  // the definition lasts as long as the chunk
  return TemplateLookup{std::move(shared), stats.value()};
}

Result<TemplateDefinition> check_single_root(RecordContext& context, const uint8_t* body, uint64_t body_length,
                                             uint64_t depth) {
  IrTreeBody tree;
  // The element table is reserved from the body length, with at least kMinElementReserve entries.
  tree.elements = ArenaList<IrElement>::with_capacity(
      *context.arena, std::max(kMinElementReserve, body_length / kBytesPerElementEstimate));
  Result<FragmentRoots> parsed =
      parse_binxml_fragment(context, body, body_length, tree, FragmentMode::TemplateDefinition, depth);
  if (!parsed.ok()) {
    drop_ir_element_table(tree.elements);
    return parsed.take_error();
  }
  FragmentRoots& roots = parsed.value();
  // Zero roots and extra roots each get their own refusal; exactly one root leaves `refusal` null.
  const char* refusal = !roots.root                 ? "missing root element"
                        : !roots.more_roots.empty() ? "multiple root elements"
                                                    : nullptr;
  // The extra-root list is released whatever the outcome, before any early return.
  roots.more_roots.drop();
  if (refusal != nullptr) {
    drop_ir_element_table(tree.elements);
    return EvtxError::record_model(refusal);
  }
  TemplateDefinition definition;
  definition.root = *roots.root;
  definition.body = tree;
  return definition;
}

Result<TemplateStats> compute_template_stats(const TemplateDefinition& definition) {
  TemplateStats stats;
  // Only indices below kTrackedSubstitutionIndices are tracked; any other index is counted as
  // repeated at once.
  std::bitset<kTrackedSubstitutionIndices> seen;
  auto visit = [&](const IrItem& item) {
    if (item.kind == IrItemKind::Placeholder) {
      const uint16_t index = item.placeholder.index;
      // Placeholders 0, 1, 0 set bits 0 and 1, then the second 0 sets the repeat flag.
      if (index < kTrackedSubstitutionIndices && !seen.test(index)) {
        seen.set(index);
      } else {
        stats.has_repeated_substitution = true;
      }
    } else if (item.kind == IrItemKind::Value && is_expandable_array_type(item.value.type) &&
               item.value.array.count != 0) {
      stats.has_array_value = true;
    }
  };
  const ArenaList<IrElement>& elements = definition.body.elements;
  for (const IrElement& element : elements) {
    // This sums over the whole element table; without nested fragments that sum is the node count.
    stats.node_count += own_nodes(element);
    for (const IrItem& item : element.children) visit(item);
    for (const IrAttribute& attribute : element.attributes) {
      for (const IrItem& item : attribute.items) visit(item);
    }
    const std::string_view name = element.name_view();
    // Once one EventData or UserData may collide the flag stays true, and later such elements are
    // not examined.
    if (!stats.data_names_may_collide && (name == "EventData" || name == "UserData")) {
      stats.data_names_may_collide = data_layout_may_collide(element, elements);
    }
  }
  // With nested fragments the walk from the root replaces the flat sum and also enforces the depth
  // limit; the root id is bounds-checked first because `tree_nodes` indexes by it.
  if (definition.body.has_fragments && definition.root < elements.length) {
    QM_TRY_ASSIGN(stats.node_count, tree_nodes(definition));
  }
  return stats;
}

bool data_layout_may_collide(const IrElement& element, const ArenaList<IrElement>& elements) {
  bool named = false;
  bool other = false;
  NameSet names;
  for (const IrItem& item : element.children) {
    // A placeholder child can expand to any content at instance time, so no layout can be assumed.
    if (item.kind == IrItemKind::Placeholder) return true;
    if (item.kind != IrItemKind::Element || item.element_id >= elements.length) continue;
    const IrElement& child = elements[item.element_id];
    // Elements other than Data, and Data without attributes, mark the layout as mixed rather than
    // failing on their own.
    if (child.name_view() != "Data" || child.attributes.empty()) {
      other = true;
      continue;
    }
    std::string_view text;
    if (child.attributes.length > 1 || !plain_name_text(child.attributes[0], text)) return true;
    // A repeated plain name collides directly.
    if (!names.insert(text)) return true;
    named = true;
  }
  // Named Data alone, or other elements alone, stay apart. Data Name="A" beside a bare Data
  // element returns true.
  return named && other;
}

}  // namespace quillmoor::internal

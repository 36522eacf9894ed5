// The BinXML token loop: walks one fragment (a record body, a template body, or BinXML nested
// in a value) and appends its elements to a record tree.
//
// Lifetimes: every list made here lives in the context's arena, and names and text items point
// into the chunk data, the chunk's string cache or the arena; the tree is valid only while the
// chunk is being processed.
#pragma once

#include <cstdint>
#include <optional>

#include "quillmoor/evtx_error.h"
#include "reader/chunk_context.h"
#include "reader/decoding/ir.h"

namespace quillmoor::internal {

// The fragment's top-level elements: the first, then the others in document order.
struct FragmentRoots {
  std::optional<uint64_t> root;
  ArenaList<uint64_t> more_roots;
};

// An element whose start has been read and not yet closed by a close-start or close-empty token.
struct PendingElement {
  Utf8Ref name;
  ArenaList<IrAttribute> attributes;   // finished attributes, in document order
  ArenaList<IrItem> current_value;     // items of the attribute being read
  BumpArena* arena = nullptr;
  bool has_current_attribute = false;  // false until the first attribute token
  Utf8Ref current_attribute;
  bool has_dependency = false;         // template definitions only; 0xFFFF means none
  uint16_t dependency = 0;
};

// How a fragment's tokens are read: as ordinary BinXML, or as a template body (substitution
// placeholders allowed, dependency identifiers read, template instances refused).
enum class FragmentMode : uint8_t { Plain, TemplateDefinition };

// The state of one fragment's token loop; lives for one parse_binxml_fragment call.
struct FragmentParser {
  std::optional<uint64_t> root;
  std::optional<PendingElement> pending;
  RecordContext* context = nullptr;
  IrTreeBody* tree = nullptr;
  ArenaList<uint64_t> open_elements;  // innermost last
  ArenaList<uint64_t> more_roots;
  uint64_t depth = 0;  // 0 for a record's own fragment
  bool in_template_definition = false;

  // Attaches an element index to the innermost open element (as a child-element item), or at
  // top level as the root or one of the more roots. Fails with "invalid parent element id"
  // when the innermost open index is not in the tree.
  Status attach_element(uint64_t index);

  // Token handlers; each failure ends the fragment. Every one fails with RecordModel "… - Bad
  // parser state" (or "value outside of element") when no element start or open element is
  // there to take the token, and besides:
  // RecordModel "BinXML elements nested too deeply" past kMaxOpenElements open elements.
  Status close_start_element();
  // attach_element's error.
  Status close_empty_element();
  // resolve_name's error for the attribute's name.
  Status handle_attribute(uint32_t name_offset);
  // RecordModel "nested BinXML inside attribute value", "unsupported BinXML value in tree" (a
  // handle), "Unimplemented - EvtXml"; a BinXML value's parse errors.
  Status handle_value(const BinXmlValue& value);
  // RecordModel "invalid parent element id", "element inside attribute value".
  Status append_child_item(const IrItem& item);
  // parse_binxml_fragment's errors one fragment deeper, then attach_element's.
  Status parse_embedded_binxml(const uint8_t* bytes, uint64_t length);
};

// Whether [bytes, bytes + length) lies inside the context's data. Compared as addresses: the
// pointer may come from anywhere.
[[nodiscard]] inline bool contains(const RecordContext& context, const uint8_t* bytes, uint64_t length) {
  const auto base = reinterpret_cast<uintptr_t>(context.data);
  const auto start = reinterpret_cast<uintptr_t>(bytes);
  if (start < base) return false;
  const uint64_t offset = start - base;
  return offset <= context.length && length <= context.length - offset;
}

// Success where a template instance may stand; else its refusal, a RecordModel: "template
// instance inside template definition", "… inside attribute value" (inside an element start),
// "… requires an EVTX chunk context".
Status check_template_instance_place(const FragmentParser& parser);

// Parses the fragment [fragment, fragment + length), which must lie inside context.data, and
// appends its elements to tree. Reads run to the end of the chunk data, not of the fragment,
// so a token starting inside the fragment is read whole. Fails with RecordModel "BinXML fragments
// nested too deeply" past kMaxFragmentDepth, "empty BinXML slice", "BinXML slice is outside base
// data buffer", "unfinished element start" or "unbalanced element stack" at the fragment's end;
// ShortRead "token" when the data ends before a token; and with the first error of a token's
// reader or handler (InvalidToken for an unknown token byte). On failure the elements already
// appended stay in the tree and the caller discards it.
Result<FragmentRoots> parse_binxml_fragment(RecordContext& context, const uint8_t* fragment, uint64_t length,
                                            IrTreeBody& tree, FragmentMode mode, uint64_t depth);

}  // namespace quillmoor::internal

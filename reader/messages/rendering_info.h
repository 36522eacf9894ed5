// The RenderingInfo element: a record's message, level, task, opcode and keyword names looked
// up in the message data of the parser settings and added to its element tree before it is
// rendered, as the last child of "Event".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "reader/decoding/ir.h"
#include "reader/rendering/plain_text.h"
#include "reader/messages/guid_text.h"
#include "reader/messages/message_archive.h"
#include "reader/messages/provider_catalog.h"
#include "reader/utils/bump_arena.h"

namespace quillmoor::internal {

// What the lookups need from "System". Fields a mode does not read stay zero.
struct RecordSystemFields {
  std::vector<uint64_t> content_elements;  // EventData and UserData children of Event (catalog mode)
  PlainText provider_name;
  std::variant<std::monostate, Guid, PlainText> provider_guid;  // catalog mode
  uint64_t keywords = 0;
  uint64_t event_record_id = 0;  // archive mode
  uint16_t event_id = 0;         // catalog mode
  uint16_t qualifiers = 0;
  uint16_t task = 0;
  uint8_t version = 0;  // catalog mode
  uint8_t level = 0;
  uint8_t opcode = 0;
};

// None when the root is not "Event", already has a "RenderingInfo" child, or (archive mode)
// has no "System" child.
std::optional<RecordSystemFields> read_system_fields(const IrTree& tree, bool catalog_mode);

struct RenderingInfoValues {
  std::vector<std::string_view> keywords;
  std::optional<std::string_view> message;
  std::optional<std::string_view> level;
  std::optional<std::string_view> task;
  std::optional<std::string_view> opcode;
};

// Adds the RenderingInfo element and its children to the element table (children first) and
// returns its index. The texts must outlive the tree.
uint64_t build_rendering_info_element(const RenderingInfoValues& values, ArenaList<IrElement>& elements,
                                      BumpArena& arena);

// Adds at most one RenderingInfo element to the tree: from the archive when it knows the
// record's provider, else from the catalog. Never fails; without a match the tree stays as it is.
void render_rendering_info(const MessageArchive* archive, const ProviderCatalog* catalog, IrTree& tree,
                           uint64_t header_record_id, BumpArena& arena);

// The names used when the provider names none.
std::optional<std::string_view> standard_level_name(uint8_t level);
std::optional<std::string_view> standard_task_name(uint16_t task);
std::optional<std::string_view> standard_opcode_name(uint8_t opcode);
std::optional<std::string_view> standard_keyword_name(unsigned bit);

}  // namespace quillmoor::internal

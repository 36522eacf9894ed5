// The built-in knowledge base of notable Windows events: what an event means and why a
// reviewer should care. Constant data for the whole run; nothing is read from disk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmoor::app {

struct KnowledgeEntry {
  std::string_view channel;      // "Security", "System" or "Application"
  uint16_t event_id;
  std::string_view title;        // what the event means
  std::string_view explanation;  // why it matters
};

inline constexpr size_t kKnowledgeBaseSize = 66;

// 37 Security entries, then 23 System, then 6 Application. Event ids are unique.
extern const std::array<KnowledgeEntry, kKnowledgeBaseSize> kKnowledgeBase;

// The entry for event_id, preferring one whose channel matches byte for byte; falls back to
// any entry with that id. nullptr when the table does not list the id. The pointer is static.
const KnowledgeEntry* find_reference(uint16_t event_id, std::string_view channel);

}  // namespace quillmoor::app

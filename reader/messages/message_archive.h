// Message data of one log, as a log's own rendered messages and names would be kept beside
// it: names per provider, a default provider, a message id per record and the message texts.
// Built in code (by a loader or a test), then shared read-only by every chunk of an open.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "reader/messages/keyed_entries.h"
#include "reader/messages/text_key_map.h"
#include "reader/utils/seeded_hash.h"

namespace quillmoor::internal {

// Names of one provider. An empty stored name counts as no name. Texts are stored as valid
// UTF-8 (invalid sequences become U+FFFD).
class ArchiveProvider {
 public:
  static uint32_t opcode_key(uint8_t opcode, uint16_t task) { return uint32_t{opcode} << 16 | task; }

  ArchiveProvider& set_level(uint8_t level, std::string_view name);
  ArchiveProvider& set_task(uint16_t task, std::string_view name);
  ArchiveProvider& set_opcode(uint32_t key, std::string_view name);
  ArchiveProvider& set_keyword(unsigned bit, std::string_view name);  // bit 0-63; others ignored

  std::optional<std::string_view> level(uint8_t level) const { return named(levels_, level); }
  std::optional<std::string_view> task(uint16_t task) const { return named(tasks_, task); }
  std::optional<std::string_view> opcode(uint32_t key) const { return named(opcodes_, key); }
  std::optional<std::string_view> keyword(unsigned bit) const;

 private:
  using NameMap = std::unordered_map<uint32_t, std::string, SeededIntHash>;
  static std::optional<std::string_view> named(const NameMap& names, uint32_t key);
  NameMap levels_, tasks_, opcodes_;
  std::array<std::string, 64> keywords_;
};

class MessageArchive {
 public:
  // The provider stored under this exact name, created empty when new.
  ArchiveProvider& add_provider(std::string_view name);
  ArchiveProvider& set_default_provider();
  // The entry of the record at `key` (a record position, or an event record id), stored with
  // the event record id it belongs to and its message id (none: the record has no message).
  void add_record(uint32_t key, uint64_t event_record_id, std::optional<uint32_t> message_id);
  void add_message(uint32_t message_id, std::string_view text);

  // Exact name first, then the name with A-Z lower-cased.
  const ArchiveProvider* find_provider(std::string_view name) const;
  const ArchiveProvider* default_provider() const { return default_ ? &*default_ : nullptr; }
  // The record's message id from the entry at its position (header record id − 1) when that
  // entry belongs to its event record id, else from the entry stored under the event record id.
  std::optional<uint32_t> record_message_id(uint64_t header_record_id, uint64_t event_record_id) const;
  std::optional<std::string_view> message_text(uint32_t message_id) const;

 private:
  struct RecordEntry {
    uint64_t event_record_id = 0;
    std::optional<uint32_t> message_id;
  };
  TextKeyMap<ArchiveProvider> providers_;
  std::optional<ArchiveProvider> default_;
  KeyedEntries<RecordEntry> records_;
  KeyedEntries<std::string> messages_;
};

}  // namespace quillmoor::internal

// Message data organised by provider, as providers' message files describe their events:
// message tables, providers by GUID with their events and names, legacy sources by name, and
// the tables that "%%N" parameter references are looked up in. Built in code (by a loader or
// a test), then shared read-only by every chunk of an open.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reader/messages/guid_text.h"
#include "reader/messages/text_key_map.h"
#include "reader/utils/seeded_hash.h"

namespace quillmoor::internal {

// Message id → text. Texts are stored as valid UTF-8 (invalid sequences become U+FFFD).
class MessageTable {
 public:
  MessageTable& add(uint32_t message_id, std::string_view text);
  const std::string* find(uint32_t message_id) const;

 private:
  std::unordered_map<uint32_t, std::string, SeededIntHash> texts_;
};

// One definition of an event: the System values it applies to, its message, and two type
// codes per substitution. A pair whose first code is not 16 and whose second is 16-19 marks
// a number that the message shows in hexadecimal.
struct EventDefinition {
  uint8_t level = 0;
  uint8_t opcode = 0;
  uint16_t task = 0;
  uint64_t keywords = 0;
  uint32_t message_id = 0;
  std::vector<std::array<uint8_t, 2>> type_codes;
};

// A provider's message tables (indexes into the catalog's table list) and the message ids
// of its events and names.
struct CatalogProvider {
  static uint32_t opcode_key(uint8_t opcode, uint16_t task) { return uint32_t{opcode} << 16 | task; }

  std::vector<uint32_t> message_tables;
  std::unordered_map<uint64_t, uint32_t, SeededIntHash> levels;    // level → message id
  std::unordered_map<uint64_t, uint32_t, SeededIntHash> tasks;     // task → message id
  std::unordered_map<uint64_t, uint32_t, SeededIntHash> opcodes;   // opcode_key → message id
  std::unordered_map<uint64_t, uint32_t, SeededIntHash> keywords;  // one-bit mask → message id

  // Definitions of an event are kept in the order added; the first that fits is used.
  CatalogProvider& add_event(uint16_t event_id, uint8_t version, EventDefinition definition);
  const std::vector<EventDefinition>* find_event(uint16_t event_id, uint8_t version) const;

 private:
  std::unordered_map<uint64_t, std::vector<EventDefinition>, SeededIntHash> events_;
};

class ProviderCatalog {
 public:
  // Appends a table and returns its index in the table list.
  uint32_t add_table(MessageTable table);
  void set_parameter_tables(std::vector<uint32_t> tables) { parameter_tables_ = std::move(tables); }
  CatalogProvider& add_provider(const Guid& guid);
  // A legacy source (an event log source without a provider GUID), found by its name with A-Z
  // lower-cased.
  void add_legacy_source(std::string_view name, std::vector<uint32_t> tables);

  // The catalog takes part only when it holds a provider or a legacy source.
  bool has_sources() const { return !providers_.empty() || !legacy_sources_.empty(); }
  bool has_providers() const { return !providers_.empty(); }
  const CatalogProvider* find_provider(const Guid& guid) const;
  const std::vector<uint32_t>* find_legacy_source(std::string_view name) const;
  const std::vector<uint32_t>& parameter_tables() const { return parameter_tables_; }

  // The text of the first table, in list order, that holds the id. An index naming no table
  // is passed over, as if that table did not hold the id.
  std::optional<std::string_view> find_message_text(std::span<const uint32_t> tables, uint32_t message_id) const;

 private:
  std::vector<MessageTable> tables_;
  std::vector<uint32_t> parameter_tables_;
  std::unordered_map<Guid, CatalogProvider, GuidHash> providers_;
  TextKeyMap<std::vector<uint32_t>> legacy_sources_;
};

}  // namespace quillmoor::internal

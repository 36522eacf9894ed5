/*
 * Implements the catalog's lookups as thin wrappers over hash maps: each find returns a pointer
 * into its map, or null or none when the key is absent. Events are keyed by id and version packed
 * into one integer, and legacy sources by their name lower-cased, so lookups ignore A-Z case.
 * find_message_text walks a list of table indexes in the given order.
 */
#include "reader/messages/provider_catalog.h"

#include <utility>

namespace quillmoor::internal {
namespace {

// The id sits above the 8-bit version, so no two pairs collide: event 4624 version 2 gives 4624 *
// 256 + 2 = 1183746.
uint64_t event_key(uint16_t event_id, uint8_t version) { return uint64_t{event_id} << 8 | version; }

}  // namespace

MessageTable& MessageTable::add(uint32_t message_id, std::string_view text) {
  // Adding an id a second time replaces the earlier text.
  texts_[message_id] = valid_utf8(text);
  return *this;
}

const std::string* MessageTable::find(uint32_t message_id) const {
  auto it = texts_.find(message_id);
  return it == texts_.end() ? nullptr : &it->second;
}

CatalogProvider& CatalogProvider::add_event(uint16_t event_id, uint8_t version, EventDefinition definition) {
  events_[event_key(event_id, version)].push_back(std::move(definition));
  return *this;
}

const std::vector<EventDefinition>* CatalogProvider::find_event(uint16_t event_id, uint8_t version) const {
  auto it = events_.find(event_key(event_id, version));
  return it == events_.end() ? nullptr : &it->second;
}

uint32_t ProviderCatalog::add_table(MessageTable table) {
  tables_.push_back(std::move(table));
  // The index is the list size minus one; tables are only ever appended, so earlier indexes keep
  // naming the same table.
  return static_cast<uint32_t>(tables_.size() - 1);
}

CatalogProvider& ProviderCatalog::add_provider(const Guid& guid) { return providers_[guid]; }

void ProviderCatalog::add_legacy_source(std::string_view name, std::vector<uint32_t> tables) {
  legacy_sources_[ascii_lower(name)] = std::move(tables);
}

const CatalogProvider* ProviderCatalog::find_provider(const Guid& guid) const {
  auto it = providers_.find(guid);
  return it == providers_.end() ? nullptr : &it->second;
}

const std::vector<uint32_t>* ProviderCatalog::find_legacy_source(std::string_view name) const {
  auto it = legacy_sources_.find(ascii_lower(name));
  return it == legacy_sources_.end() ? nullptr : &it->second;
}

std::optional<std::string_view> ProviderCatalog::find_message_text(std::span<const uint32_t> tables,
                                                                   uint32_t message_id) const {
  for (uint32_t index : tables) {
    if (index >= tables_.size()) continue;
    if (const std::string* text = tables_[index].find(message_id)) return std::string_view(*text);
  }
  return std::nullopt;
}

}  // namespace quillmoor::internal

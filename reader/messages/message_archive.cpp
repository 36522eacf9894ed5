/*
 * Stores and looks up the names and message texts of a MessageArchive. Each setter turns its text
 * into valid UTF-8 and returns the provider so calls can be chained, and each name lookup treats a
 * stored empty string as no name. Records and message texts live in KeyedEntries keyed by 32-bit
 * numbers, and providers live in a TextKeyMap. A provider is found by its exact name first, then
 * by its lower-cased name. record_message_id trusts a position entry only when its stored event
 * record id matches the record's, and otherwise falls back to the entry keyed by the event record
 * id.
 */
#include "reader/messages/message_archive.h"

namespace quillmoor::internal {

ArchiveProvider& ArchiveProvider::set_level(uint8_t level, std::string_view name) {
  // operator[] creates the entry or overwrites it, so setting the same level twice keeps the last
  // name.
  levels_[level] = valid_utf8(name);
  return *this;
}

ArchiveProvider& ArchiveProvider::set_task(uint16_t task, std::string_view name) {
  tasks_[task] = valid_utf8(name);
  return *this;
}

ArchiveProvider& ArchiveProvider::set_opcode(uint32_t key, std::string_view name) {
  opcodes_[key] = valid_utf8(name);
  return *this;
}

ArchiveProvider& ArchiveProvider::set_keyword(unsigned bit, std::string_view name) {
  // Bits 64 and above are dropped silently, since keywords_ has only 64 slots.
  if (bit < keywords_.size()) keywords_[bit] = valid_utf8(name);
  return *this;
}

std::optional<std::string_view> ArchiveProvider::keyword(unsigned bit) const {
  if (bit >= keywords_.size() || keywords_[bit].empty()) return std::nullopt;
  return keywords_[bit];
}

std::optional<std::string_view> ArchiveProvider::named(const NameMap& names, uint32_t key) {
  auto it = names.find(key);
  // A stored empty string reads as absent, so set_level(x, "") hides any earlier name for x.
  if (it == names.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

ArchiveProvider& MessageArchive::add_provider(std::string_view name) {
  auto it = providers_.find(name);
  // An existing provider is returned as it is, so later setters add to it rather than replace it.
  if (it != providers_.end()) return it->second;
  return providers_.emplace(std::string(name), ArchiveProvider()).first->second;
}

ArchiveProvider& MessageArchive::set_default_provider() {
  // Every call after the first returns the same provider, with its names kept.
  if (!default_) default_.emplace();
  return *default_;
}

void MessageArchive::add_record(uint32_t key, uint64_t event_record_id, std::optional<uint32_t> message_id) {
  // put replaces an earlier entry under the same key, so the last add_record for a key wins.
  records_.put(key, RecordEntry{event_record_id, message_id});
}

void MessageArchive::add_message(uint32_t message_id, std::string_view text) {
  messages_.put(message_id, valid_utf8(text));
}

const ArchiveProvider* MessageArchive::find_provider(std::string_view name) const {
  auto it = providers_.find(name);
  // The fallback only finds providers stored under an already lower-cased name: a provider stored
  // as "foo" is found by "FOO", but one stored as "Foo" is not.
  if (it == providers_.end()) it = providers_.find(ascii_lower(name));
  return it == providers_.end() ? nullptr : &it->second;
}

std::optional<uint32_t> MessageArchive::record_message_id(uint64_t header_record_id,
                                                          uint64_t event_record_id) const {
  const RecordEntry* entry = nullptr;
  // Header id 0 is skipped so that header_record_id - 1 cannot wrap, and keys above UINT32_MAX are
  // skipped so the cast cannot truncate. Header id 1 maps to key 0.
  if (header_record_id != 0 && header_record_id - 1 <= UINT32_MAX) {
    entry = records_.find(static_cast<uint32_t>(header_record_id - 1));
    // A position entry that belongs to another event record id is discarded. For example, with
    // header 5 and event 1005, key 4 is used only if it stores 1005; otherwise key 1005 is tried.
    if (entry != nullptr && entry->event_record_id != event_record_id) entry = nullptr;
  }
  if (entry == nullptr && event_record_id <= UINT32_MAX) entry = records_.find(static_cast<uint32_t>(event_record_id));
  // An entry stored without a message id gives nullopt, the same as no entry at all.
  return entry == nullptr ? std::nullopt : entry->message_id;
}

std::optional<std::string_view> MessageArchive::message_text(uint32_t message_id) const {
  const std::string* text = messages_.find(message_id);
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace quillmoor::internal

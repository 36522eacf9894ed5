// Builds the RenderingInfo element of a record from message data: first from a log's own
// message archive (names as stored), then from a provider catalog (formatted messages and
// the standard names where a provider names nothing).
#include "reader/messages/rendering_info.h"

#include <array>
#include <bit>
#include <limits>
#include <span>

#include "reader/messages/message_format.h"

namespace quillmoor::internal {
namespace {

using ItemSpan = std::span<const IrItem>;

// The items of the first attribute of that name; none when it is missing, or when it still
// holds a placeholder and a later attribute of the same name exists.
std::optional<ItemSpan> attribute_items(const IrElement& element, std::string_view name) {
  const std::optional<const IrAttribute*> first = first_attribute(element, name);
  // A missing attribute and a null pointer from first_attribute both give none, so callers handle
  // one case.
  if (!first || *first == nullptr) return std::nullopt;
  return ItemSpan((*first)->items.ptr, (*first)->items.length);
}

template <class T>
T number_of(const IrItem* items, uint64_t count) {
  const auto value = value_to_index(items, count);
  // A value that does not parse, or does not fit T, gives 0 rather than a truncated number: Level
  // 300 read as uint8_t gives 0, not 44.
  return value && *value <= std::numeric_limits<T>::max() ? static_cast<T>(*value) : T{0};
}
template <class T>
T number_of(ItemSpan items) {
  return number_of<T>(items.data(), items.size());
}

// The copy is sized for exactly one more item, and the new element's index becomes the root's last
// child.
void append_to_root(IrTree& tree, uint64_t info, BumpArena& arena) {
  IrElement& root = tree.body.elements[tree.root];
  // The root's item list may share storage with the list it was copied from; write to our own.
  auto children = ArenaList<IrItem>::with_capacity(arena, root.children.length + 1);
  for (const IrItem& item : root.children) children.push(item);
  children.push(IrItem::element(info));
  root.children = children;
  // The flag is set because a RenderingInfo element is now among the root's children.
  root.has_element_child = true;
}

IrElement text_element(std::string_view name, std::string_view text, BumpArena& arena) {
  IrElement element;
  // The name is held by pointer and length, so the text behind it must outlive the tree; callers
  // pass string literals.
  element.name = Utf8Ref{name.data(), name.size()};
  element.attributes = ArenaList<IrAttribute>(arena);
  element.children = ArenaList<IrItem>::with_capacity(arena, 1);
  element.children.push(IrItem::of_text(IrText::from_utf8(text)));
  return element;
}

IrElement parent_element(std::string_view name, ArenaList<IrItem> children, BumpArena& arena) {
  IrElement element;
  element.name = Utf8Ref{name.data(), name.size()};
  element.attributes = ArenaList<IrAttribute>(arena);
  // The list is taken as given, and has_element_child is set without checking it; every caller
  // passes element items only.
  element.children = children;
  element.has_element_child = true;
  return element;
}

// --- the archive -------------------------------------------------------------------------

std::optional<std::string_view> nonempty(std::optional<std::string_view> text) {
  // An empty archive text counts as none, so no empty Message element is built.
  return text && !text->empty() ? text : std::nullopt;
}

template <class Lookup>
std::optional<std::string_view> provider_or_default(const ArchiveProvider& provider, const ArchiveProvider* fallback,
                                                    Lookup lookup) {
  // The default provider is asked only when the record's provider gives none.
  if (auto name = lookup(provider)) return name;
  return fallback != nullptr ? lookup(*fallback) : std::nullopt;
}

// System is read outside catalog mode, so the event record id is read but the version and GUID are
// not. Nothing is added when the record has no System, already has RenderingInfo, or names a
// provider the archive lacks.
void archive_road(const MessageArchive& archive, IrTree& tree, uint64_t header_record_id, BumpArena& arena) {
  const auto fields = read_system_fields(tree, /*catalog_mode=*/false);
  if (!fields) return;
  const ArchiveProvider* provider = archive.find_provider(fields->provider_name.view());
  if (provider == nullptr) return;
  const ArchiveProvider* fallback = archive.default_provider();

  RenderingInfoValues values;
  // Opcode names are looked up only for records without qualifiers. The task-specific key is tried
  // in the provider and then the default, and only then the task-0 key.
  if (fields->qualifiers == 0) {
    const uint32_t with_task = ArchiveProvider::opcode_key(fields->opcode, fields->task);
    const uint32_t without_task = ArchiveProvider::opcode_key(fields->opcode, 0);
    values.opcode = provider_or_default(*provider, fallback, [&](const ArchiveProvider& p) { return p.opcode(with_task); });
    if (!values.opcode) {
      values.opcode =
          provider_or_default(*provider, fallback, [&](const ArchiveProvider& p) { return p.opcode(without_task); });
    }
  }
  // Clearing the lowest set bit each round walks bits from low to high: keywords
  // 0x8000000000000005 visit bits 0, 2 and 63. Bits with no name are left out.
  for (uint64_t bits = fields->keywords; bits != 0; bits &= bits - 1) {
    const unsigned bit = static_cast<unsigned>(std::countr_zero(bits));
    if (auto name = provider_or_default(*provider, fallback, [&](const ArchiveProvider& p) { return p.keyword(bit); })) {
      values.keywords.push_back(*name);
    }
  }
  // The record's message id is keyed by the chunk header's record id and the record's own
  // EventRecordID.
  if (auto id = archive.record_message_id(header_record_id, fields->event_record_id)) {
    values.message = nonempty(archive.message_text(*id));
  }
  values.level = provider_or_default(*provider, fallback, [&](const ArchiveProvider& p) { return p.level(fields->level); });
  values.task = provider_or_default(*provider, fallback, [&](const ArchiveProvider& p) { return p.task(fields->task); });
  append_to_root(tree, build_rendering_info_element(values, tree.body.elements, arena), arena);
}

// --- the catalog -------------------------------------------------------------------------

struct ResolvedProvider {
  const CatalogProvider* provider = nullptr;          // found by GUID
  const std::vector<uint32_t>* legacy_tables = nullptr;  // found by name among legacy sources
};

ResolvedProvider resolve_provider(const ProviderCatalog& catalog, const RecordSystemFields& fields) {
  ResolvedProvider resolved;
  if (catalog.has_providers()) {
    std::optional<Guid> guid;
    // The GUID may be a binary value or text to parse; text that does not parse leaves no GUID,
    // and a name lookup follows.
    if (const Guid* value = std::get_if<Guid>(&fields.provider_guid)) guid = *value;
    if (const PlainText* text = std::get_if<PlainText>(&fields.provider_guid)) guid = parse_guid_text(text->view());
    if (guid) resolved.provider = catalog.find_provider(*guid);
  }
  // Legacy sources are tried only when no provider matched by GUID, so a provider in the catalog
  // always takes precedence over a same-named legacy source.
  if (resolved.provider == nullptr) resolved.legacy_tables = catalog.find_legacy_source(fields.provider_name.view());
  return resolved;
}

const EventDefinition* matching_definition(const CatalogProvider& provider, const RecordSystemFields& fields) {
  const std::vector<EventDefinition>* definitions = provider.find_event(fields.event_id, fields.version);
  if (definitions == nullptr || definitions->empty()) return nullptr;
  // All four System values must equal the definition's. When none match, the first definition
  // added is used, so a known event id and version still get a message id.
  for (const EventDefinition& d : *definitions) {
    if (d.level == fields.level && d.opcode == fields.opcode && d.task == fields.task && d.keywords == fields.keywords) {
      return &d;
    }
  }
  return &definitions->front();
}

// The trimmed text of a name's message id, when the provider lists the key and a table holds it.
std::optional<std::string_view> provider_name_text(const ProviderCatalog& catalog, const CatalogProvider& provider,
                                                   const std::unordered_map<uint64_t, uint32_t, SeededIntHash>& ids,
                                                   uint64_t key) {
  auto it = ids.find(key);
  if (it == ids.end()) return std::nullopt;
  auto text = catalog.find_message_text(provider.message_tables, it->second);
  if (!text) return std::nullopt;
  // Trimming keeps trailing line breaks and NULs of the table text out of the names.
  return trim_message_end(*text);
}

void catalog_road(const ProviderCatalog& catalog, IrTree& tree, BumpArena& arena) {
  if (!catalog.has_sources()) return;
  // In catalog mode a record without System still goes on, with its fields left at their defaults,
  // and its content elements are kept.
  const auto fields = read_system_fields(tree, /*catalog_mode=*/true);
  if (!fields) return;
  const ResolvedProvider resolved = resolve_provider(catalog, *fields);
  const CatalogProvider* provider = resolved.provider;
  if (provider == nullptr && resolved.legacy_tables == nullptr) return;

  RenderingInfoValues values;
  std::optional<uint32_t> message_id;
  const EventDefinition* definition = nullptr;
  if (provider != nullptr) {
    definition = matching_definition(*provider, *fields);
    if (definition != nullptr) message_id = definition->message_id;
  } else {
    // A legacy message id puts the qualifiers above the event id: qualifiers 0x8000 with event id
    // 7036 give 0x80001B7C.
    message_id = uint32_t{fields->qualifiers} << 16 | fields->event_id;
  }
  // The check above guarantees that one of the two is non-null.
  const std::vector<uint32_t>& tables = provider != nullptr ? provider->message_tables : *resolved.legacy_tables;
  if (message_id) {
    if (auto text = catalog.find_message_text(tables, *message_id)) {
      // One object per thread, refilled for each record so its buffers keep their capacity. The
      // formatted message is placed in the arena, so nothing built here points into it once the
      // next record refills it.
      thread_local InsertionParameters parameters;
      collect_insertion_parameters(tree, fields->content_elements, parameters);
      // Type codes apply only to parameters from one plain EventData whose count equals the
      // definition's substitutions. Any UserData, or three parameters against four pairs, formats
      // without codes.
      const bool codes_apply = definition != nullptr && parameters.plain_event_data &&
                               parameters.values.size() == definition->type_codes.size();
      values.message =
          format_message(*text, parameters.values, codes_apply ? &definition->type_codes : nullptr, catalog, arena);
    }
  }

  // Names come from the provider's tables first and fall back to the standard names. Legacy
  // sources only ever get standard names.
  if (provider != nullptr) values.level = provider_name_text(catalog, *provider, provider->levels, fields->level);
  if (!values.level) values.level = standard_level_name(fields->level);
  if (provider != nullptr) values.task = provider_name_text(catalog, *provider, provider->tasks, fields->task);
  if (!values.task) values.task = standard_task_name(fields->task);
  // A record with nonzero qualifiers gets no Opcode element at all.
  if (fields->qualifiers == 0) {
    if (provider != nullptr) {
      uint64_t key = CatalogProvider::opcode_key(fields->opcode, fields->task);
      // Whether the key is listed decides, not whether its text exists. A listed task-specific key
      // whose text no table holds goes straight to the standard name and skips the task-0 key.
      if (!provider->opcodes.contains(key)) key = CatalogProvider::opcode_key(fields->opcode, 0);
      values.opcode = provider_name_text(catalog, *provider, provider->opcodes, key);
    }
    if (!values.opcode) values.opcode = standard_opcode_name(fields->opcode);
  }
  for (uint64_t bits = fields->keywords; bits != 0; bits &= bits - 1) {
    const unsigned bit = static_cast<unsigned>(std::countr_zero(bits));
    std::optional<std::string_view> name;
    // Provider keyword ids are keyed by the one-bit mask. Bit 52 with no provider name falls to
    // standard index 52 - 48 = 4, Audit Failure.
    if (provider != nullptr) name = provider_name_text(catalog, *provider, provider->keywords, uint64_t{1} << bit);
    if (!name) name = standard_keyword_name(bit);
    if (name) values.keywords.push_back(*name);
  }
  append_to_root(tree, build_rendering_info_element(values, tree.body.elements, arena), arena);
}

// Reads one child of System into the fields.
void read_system_child(const IrElement& child, bool catalog_mode, RecordSystemFields& fields) {
  // Numbers that fail to parse or overflow their field become 0. Only catalog mode reads Version
  // and the event id, only the archive mode reads EventRecordID, and both read the qualifiers.
  const std::string_view name = child.name_view();
  const IrItem* items = child.children.ptr;
  const uint64_t count = child.children.length;
  if (name == "Task") {
    fields.task = number_of<uint16_t>(items, count);
  } else if (name == "Level") {
    fields.level = number_of<uint8_t>(items, count);
  } else if (name == "Opcode") {
    fields.opcode = number_of<uint8_t>(items, count);
  } else if (name == "Keywords") {
    fields.keywords = number_of<uint64_t>(items, count);
  } else if (name == "Version") {
    if (catalog_mode) fields.version = number_of<uint8_t>(items, count);
  } else if (name == "EventRecordID") {
    if (!catalog_mode) fields.event_record_id = number_of<uint64_t>(items, count);
  } else if (name == "EventID") {
    if (catalog_mode) fields.event_id = number_of<uint16_t>(items, count);
    const auto qualifiers = attribute_items(child, "Qualifiers");
    fields.qualifiers = qualifiers ? number_of<uint16_t>(*qualifiers) : uint16_t{0};
  } else if (name == "Provider") {
    const auto provider_name = attribute_items(child, "Name");
    fields.provider_name = provider_name ? items_plain_text(provider_name->data(), provider_name->size())
                                         : PlainText::borrowed("");
    // The archive road looks providers up by name only, so the GUID is read only in catalog mode.
    if (!catalog_mode) return;
    const auto guid = attribute_items(child, "Guid");
    // A missing or empty attribute gives no GUID. A single binary GUID value of at least 16 bytes
    // is taken as bytes, and anything else is kept as text for resolve_provider to parse.
    if (!guid || guid->empty()) {
      fields.provider_guid = std::monostate{};
    } else if (guid->size() == 1 && (*guid)[0].kind == IrItemKind::Value &&
               (*guid)[0].value.type == BinXmlValueType::GuidType && (*guid)[0].value.bytes.len >= 16) {
      fields.provider_guid = Guid::from_bytes((*guid)[0].value.bytes.ptr);
    } else {
      fields.provider_guid = items_plain_text(guid->data(), guid->size());
    }
  }
}

// Standard names are indexed by the value itself: level 4 is Information, and opcode 2 is Stop.
constexpr std::array<std::string_view, 6> kLevelNames = {"Log Always", "Critical", "Error",
                                                         "Warning",    "Information", "Verbose"};
constexpr std::array<std::string_view, 10> kOpcodeNames = {"Info",    "Start", "Stop",    "DCStart", "DCStop",
                                                           "Extension", "Reply", "Resume", "Suspend", "Send"};
// Opcode 240 lies outside the table and is named on its own.
constexpr uint8_t kReceiveOpcode = 240;
// Standard keyword names cover bits 48 through 55, one per entry of kKeywordNames.
constexpr unsigned kFirstStandardKeywordBit = 48;
constexpr std::array<std::string_view, 8> kKeywordNames = {"Response Time", "WDI Context",   "WDI Diag",
                                                           "SQM",           "Audit Failure", "Audit Success",
                                                           "Correlation Hint", "Classic"};

}  // namespace

// The root's children are scanned once, and a RenderingInfo child anywhere gives none, so a record
// is never enriched twice. Only the first System is read. In catalog mode the ids of EventData and
// UserData children are kept in document order.
std::optional<RecordSystemFields> read_system_fields(const IrTree& tree, bool catalog_mode) {
  if (tree.root >= tree.element_count()) return std::nullopt;
  const IrElement& root = tree.element(tree.root);
  if (root.name_view() != "Event") return std::nullopt;
  RecordSystemFields fields;
  fields.provider_name = PlainText::borrowed("");
  const IrElement* system = nullptr;
  for (const IrItem& item : root.children) {
    const IrElement* child = child_element(tree, item);
    if (child == nullptr) continue;
    const std::string_view name = child->name_view();
    if (name == "RenderingInfo") return std::nullopt;
    if (name == "System" && system == nullptr) system = child;
    if (catalog_mode && (name == "EventData" || name == "UserData")) fields.content_elements.push_back(item.element_id);
  }
  // Without System the archive road has no provider name, so it gets none.
  if (system == nullptr) {
    if (!catalog_mode) return std::nullopt;
    return fields;
  }
  for (const IrItem& item : system->children) {
    if (const IrElement* child = child_element(tree, item)) read_system_child(*child, catalog_mode, fields);
  }
  return fields;
}

// Each child is pushed into the shared element list before its parent. The returned RenderingInfo
// index is therefore the last one pushed. Children come in the order Message, Level, Task, Opcode,
// Keywords, each only when present, and five slots hold them all.
uint64_t build_rendering_info_element(const RenderingInfoValues& values, ArenaList<IrElement>& elements,
                                      BumpArena& arena) {
  auto children = ArenaList<IrItem>::with_capacity(arena, 5);
  auto add = [&](const IrElement& element) {
    elements.push(element);
    // The index of the element just pushed is the list length minus one.
    return elements.length - 1;
  };
  const std::pair<std::string_view, const std::optional<std::string_view>*> named[] = {
      {"Message", &values.message}, {"Level", &values.level}, {"Task", &values.task}, {"Opcode", &values.opcode}};
  for (const auto& [name, text] : named) {
    if (*text) children.push(IrItem::element(add(text_element(name, **text, arena))));
  }
  if (!values.keywords.empty()) {
    auto keywords = ArenaList<IrItem>::with_capacity(arena, values.keywords.size());
    for (std::string_view keyword : values.keywords) {
      keywords.push(IrItem::element(add(text_element("Keyword", keyword, arena))));
    }
    children.push(IrItem::element(add(parent_element("Keywords", keywords, arena))));
  }
  return add(parent_element("RenderingInfo", children, arena));
}

void render_rendering_info(const MessageArchive* archive, const ProviderCatalog* catalog, IrTree& tree,
                           uint64_t header_record_id, BumpArena& arena) {
  // A record the archive enriched has a RenderingInfo child, which the catalog leaves alone.
  if (archive != nullptr) archive_road(*archive, tree, header_record_id, arena);
  if (catalog != nullptr) catalog_road(*catalog, tree, arena);
}

std::optional<std::string_view> standard_level_name(uint8_t level) {
  if (level < kLevelNames.size()) return kLevelNames[level];
  return std::nullopt;
}

std::optional<std::string_view> standard_task_name(uint16_t task) {
  // Task 0 is the only task with a standard name.
  if (task == 0) return "None";
  return std::nullopt;
}

std::optional<std::string_view> standard_opcode_name(uint8_t opcode) {
  if (opcode < kOpcodeNames.size()) return kOpcodeNames[opcode];
  if (opcode == kReceiveOpcode) return "Receive";
  return std::nullopt;
}

std::optional<std::string_view> standard_keyword_name(unsigned bit) {
  // A bit below 48 or above 55 has no standard name.
  if (bit >= kFirstStandardKeywordBit && bit < kFirstStandardKeywordBit + kKeywordNames.size()) {
    return kKeywordNames[bit - kFirstStandardKeywordBit];
  }
  return std::nullopt;
}

}  // namespace quillmoor::internal

// The lookups of the two kinds of message data: providers by name and the default provider,
// per-record message ids by position or event record id, message texts by id; providers by
// GUID, legacy sources, events, and message texts through a table list.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "reader/messages/message_archive.h"
#include "reader/messages/provider_catalog.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

std::string or_none(std::optional<std::string_view> text) { return text ? std::string(*text) : "<none>"; }
std::string or_none(std::optional<uint32_t> id) { return id ? std::to_string(*id) : "<none>"; }

TEST(MessageArchive, ProviderByExactThenLowerCasedName) {
  MessageArchive archive;
  archive.add_provider("Exact-Name").set_level(4, "exact");
  archive.add_provider("lower-name").set_level(4, "lower");
  archive.add_provider("\xC3\x84name").set_level(4, "umlaut");
  EXPECT_EQ(or_none(archive.find_provider("Exact-Name")->level(4)), "exact");
  EXPECT_EQ(or_none(archive.find_provider("LOWER-Name")->level(4)), "lower");
  EXPECT_EQ(archive.find_provider("exact-name"), nullptr);  // stored names are not lower-cased
  EXPECT_EQ(archive.find_provider("\xC3\xA4NAME"), nullptr);  // only A-Z are folded
  EXPECT_NE(archive.find_provider("\xC3\x84NAME"), nullptr);
  EXPECT_EQ(archive.default_provider(), nullptr);
  archive.set_default_provider().set_task(1, "default");
  EXPECT_EQ(or_none(archive.default_provider()->task(1)), "default");
}

TEST(MessageArchive, EmptyOrUnknownNamesAreNoNames) {
  ArchiveProvider provider;
  provider.set_level(2, "").set_task(7, "Seven").set_opcode(ArchiveProvider::opcode_key(1, 7), "Start")
      .set_keyword(53, "Audit Success").set_keyword(64, "ignored").set_keyword(3, "");
  EXPECT_EQ(or_none(provider.level(2)), "<none>");
  EXPECT_EQ(or_none(provider.level(3)), "<none>");
  EXPECT_EQ(or_none(provider.task(7)), "Seven");
  EXPECT_EQ(or_none(provider.opcode(0x10007)), "Start");
  EXPECT_EQ(or_none(provider.opcode(0x10000)), "<none>");
  EXPECT_EQ(or_none(provider.keyword(53)), "Audit Success");
  EXPECT_EQ(or_none(provider.keyword(3)), "<none>");
  EXPECT_EQ(or_none(provider.keyword(64)), "<none>");
}

TEST(MessageArchive, RecordMessageIdByPositionWhenItsRecordIdAgreesElseByRecordId) {
  MessageArchive archive;
  archive.add_record(0, 100, 10);            // position 0 belongs to event record 100
  archive.add_record(1, 101, std::nullopt);  // position 1: event record 101 has no message
  archive.add_record(2, 555, 12);            // position 2 belongs to another record
  archive.add_record(102, 0, 20);            // stored under event record id 102
  struct Case {
    uint64_t header_id, event_record_id;
    std::string expected;
  };
  const Case cases[] = {
      {1, 100, "10"},      // position 0 agrees
      {2, 101, "<none>"},  // the entry says: no message
      {3, 102, "20"},      // position 2 disagrees: the entry under 102
      {3, 555, "12"},
      {0, 102, "20"},                      // header id 0 has no position
      {0, 2, "12"},                        // ... and the record id is looked up as a key
      {1, 7, "<none>"},                    // neither
      {uint64_t{1} << 33, 0, "10"},        // no 32-bit position; key 0 is used as it is
      {uint64_t{1} << 33, 100, "<none>"},  // no position, and no entry under key 100
      {5, uint64_t{1} << 32, "<none>"},    // an event record id above 32 bits is no key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(or_none(archive.record_message_id(c.header_id, c.event_record_id)), c.expected)
        << c.header_id << "/" << c.event_record_id;
  }
}

TEST(MessageArchive, KeyedEntriesAreFoundInAnyInsertionOrder) {
  MessageArchive archive;
  // Dense keys from 0 (direct index), a gap, keys added out of order and replaced.
  for (uint32_t id : {0u, 1u, 2u, 3u}) archive.add_message(id, "m" + std::to_string(id));
  for (uint32_t id : {1000u, 10u, 500u, 4000000000u, 7u}) archive.add_message(id, "m" + std::to_string(id));
  archive.add_message(10, "replaced");
  for (uint32_t id : {0u, 1u, 2u, 3u, 7u, 500u, 1000u, 4000000000u}) {
    EXPECT_EQ(or_none(archive.message_text(id)), "m" + std::to_string(id));
  }
  EXPECT_EQ(or_none(archive.message_text(10)), "replaced");
  for (uint32_t id : {4u, 9u, 11u, 999u, 4000000001u}) EXPECT_EQ(or_none(archive.message_text(id)), "<none>") << id;
}

TEST(MessageArchive, StoredTextsAreValidUtf8) {
  MessageArchive archive;
  archive.add_message(1, "a\xFF" "b\xE2\x82");
  EXPECT_EQ(or_none(archive.message_text(1)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(ProviderCatalog, MessageTextComesFromTheFirstListedTableHoldingIt) {
  ProviderCatalog catalog;
  MessageTable first, second;
  first.add(1, "first one");
  second.add(1, "second one").add(2, "second two");
  const uint32_t a = catalog.add_table(first), b = catalog.add_table(second);
  const uint32_t ab[] = {a, b}, ba[] = {b, a}, only_a[] = {a};
  EXPECT_EQ(or_none(catalog.find_message_text(ab, 1)), "first one");
  EXPECT_EQ(or_none(catalog.find_message_text(ba, 1)), "second one");
  EXPECT_EQ(or_none(catalog.find_message_text(ab, 2)), "second two");
  EXPECT_EQ(or_none(catalog.find_message_text(only_a, 2)), "<none>");
  EXPECT_EQ(or_none(catalog.find_message_text({}, 1)), "<none>");
  // An index naming no table is passed over.
  const uint32_t missing_first[] = {7, b}, only_missing[] = {UINT32_MAX};
  EXPECT_EQ(or_none(catalog.find_message_text(missing_first, 2)), "second two");
  EXPECT_EQ(or_none(catalog.find_message_text(only_missing, 1)), "<none>");
}

TEST(ProviderCatalog, ProvidersByGuidLegacySourcesByLowerCasedName) {
  ProviderCatalog catalog;
  EXPECT_FALSE(catalog.has_sources());
  catalog.add_table(MessageTable());
  catalog.set_parameter_tables({0});
  EXPECT_FALSE(catalog.has_sources());  // tables alone do not make the catalog take part

  Guid guid;
  guid.data1 = 0x11223344;
  guid.data4 = {1, 2, 3, 4, 5, 6, 7, 8};
  catalog.add_provider(guid).message_tables = {0};
  EXPECT_TRUE(catalog.has_sources());
  EXPECT_TRUE(catalog.has_providers());
  ASSERT_NE(catalog.find_provider(guid), nullptr);
  Guid other = guid;
  other.data3 = 1;
  EXPECT_EQ(catalog.find_provider(other), nullptr);

  catalog.add_legacy_source("Service Control Manager", {0, 3});
  ASSERT_NE(catalog.find_legacy_source("SERVICE control MANAGER"), nullptr);
  EXPECT_EQ(*catalog.find_legacy_source("service control manager"), (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(catalog.find_legacy_source("Service Control"), nullptr);
}

TEST(ProviderCatalog, EventDefinitionsByIdAndVersionInOrder) {
  CatalogProvider provider;
  EventDefinition d1, d2;
  d1.message_id = 1;
  d2.message_id = 2;
  provider.add_event(4624, 0, d1).add_event(4624, 0, d2).add_event(4624, 1, d2);
  ASSERT_NE(provider.find_event(4624, 0), nullptr);
  EXPECT_EQ(provider.find_event(4624, 0)->size(), 2u);
  EXPECT_EQ(provider.find_event(4624, 0)->front().message_id, 1u);
  EXPECT_EQ(provider.find_event(4624, 1)->front().message_id, 2u);
  EXPECT_EQ(provider.find_event(4624, 2), nullptr);
  EXPECT_EQ(provider.find_event(4625, 0), nullptr);
}

}  // namespace
}  // namespace quillmoor::testing

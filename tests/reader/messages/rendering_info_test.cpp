// Records rendered with message data: the RenderingInfo element from a message archive and
// from a provider catalog, through both the token-stream and the template road, and records
// that must stay as they are. Real logs: rendering_info_samples_test.cpp.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/messages/rendering_info.h"
#include "tests/support/evtx_builder.h"
#include "tests/support/message_rendering.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

// {11223344-5566-7788-99AA-BBCCDDEEFF00} in record byte order.
constexpr std::array<uint8_t, 16> kNamedGuid = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77,
                                                0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
// A provider whose catalog entry names no level, task, opcode or keyword.
constexpr std::array<uint8_t, 16> kPlainGuid = {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};

// DataValue is one Data element's value. kind selects the BinXml writer, the substitution and the
// declared type. Text uses text, and the other kinds use number.
struct DataValue {
  enum Kind { Text, U32, Hex64 } kind = Text;
  std::string text;
  uint64_t number = 0;
};
DataValue text_value(std::string t) { return {DataValue::Text, std::move(t), 0}; }
DataValue hex_value(uint64_t n) { return {DataValue::Hex64, "", n}; }

// One event. Every field the lookups read can be set; the rest is fixed.
struct EventSpec {
  // Any root other than "Event" must leave the record without RenderingInfo, as
  // RecordsTheLookupsDoNotApplyToStayAsTheyAre checks with "Other".
  std::string root = "Event";
  std::string provider = "Test-Provider";
  // NoGuid writes no Guid attribute, and GuidValue writes the 16 bytes as a GUID value. GuidText
  // writes guid_text as a string, which exercises parsing of GUID text, including braces, spaces
  // and bad digits.
  enum GuidForm { NoGuid, GuidValue, GuidText } guid_form = GuidValue;
  std::array<uint8_t, 16> guid = kNamedGuid;
  std::string guid_text;
  uint16_t event_id = 100;
  // When set, EventID carries a Qualifiers attribute. In the catalog road, a legacy message id is
  // built from it and the Opcode name is dropped.
  std::optional<uint16_t> qualifiers;
  uint8_t version = 0;
  uint8_t level = 4;
  uint16_t task = 0;
  uint8_t opcode = 0;
  uint64_t keywords = 0;
  // The archive finds records by this id; 1 matches test_archive's entry.
  uint64_t event_record_id = 1;
  // The default single value "alice" is what %1 renders to in the catalog cases.
  std::vector<std::pair<std::string, DataValue>> data = {{"User", text_value("alice")}};
  bool own_rendering_info = false;  // the record carries a RenderingInfo element of its own
};

void write_token_value(BinXml& x, const DataValue& v) {
  switch (v.kind) {
    case DataValue::Text: x.value_string(v.text); break;
    case DataValue::U32: x.value_u32(static_cast<uint32_t>(v.number)); break;
    case DataValue::Hex64: x.value_hex64(v.number); break;
  }
}

// Text leaves the switch and falls to the string substitution after it, so every kind returns a
// value.
Sub substitution_of(const DataValue& v) {
  switch (v.kind) {
    case DataValue::U32: return Sub::u32(static_cast<uint32_t>(v.number));
    case DataValue::Hex64: return Sub::hex64(v.number);
    case DataValue::Text: break;
  }
  return Sub::string(v.text);
}

// This must agree with substitution_of for the same kind, since the template declares this type
// for the value substituted in.
uint8_t type_of(const DataValue& v) {
  return v.kind == DataValue::Text ? vt::String : v.kind == DataValue::U32 ? vt::UInt32 : vt::HexInt64;
}

// The record as a plain token stream.
std::vector<uint8_t> token_record(ChunkBuilder& chunk, const EventSpec& e) {
  // The writer starts at the offset the chunk will give this record's data.
  BinXml x(chunk, chunk.next_binxml_offset());
  x.fragment_header().open(e.root).close_start().open("System").close_start();
  // open takes true whenever attributes follow before the element is closed.
  x.open("Provider", true).attribute("Name").value_string(e.provider);
  if (e.guid_form == EventSpec::GuidValue) x.attribute("Guid").value_guid(e.guid);
  if (e.guid_form == EventSpec::GuidText) x.attribute("Guid").value_string(e.guid_text);
  x.close_empty();
  // Without qualifiers, EventID is written with no attribute at all. The template road must yield
  // the same text from a null substitution.
  if (e.qualifiers) {
    x.open("EventID", true).attribute("Qualifiers").value_u16(*e.qualifiers).close_start();
  } else {
    x.open("EventID").close_start();
  }
  x.value_u16(e.event_id).end();
  x.open("Version").close_start().value_u8(e.version).end();
  x.open("Level").close_start().value_u8(e.level).end();
  x.open("Task").close_start().value_u16(e.task).end();
  x.open("Opcode").close_start().value_u8(e.opcode).end();
  x.open("Keywords").close_start().value_hex64(e.keywords).end();
  x.open("EventRecordID").close_start().value_u64(e.event_record_id).end();
  x.end();  // System
  x.open("EventData").close_start();
  for (const auto& [name, value] : e.data) {
    x.open("Data", true).attribute("Name").value_string(name).close_start();
    write_token_value(x, value);
    x.end();
  }
  x.end();  // EventData
  // The record's own RenderingInfo follows EventData. With it present, the lookups add nothing and
  // the text "own" is kept.
  if (e.own_rendering_info) {
    x.open("RenderingInfo").close_start().open("Message").close_start().value_string("own").end().end();
  }
  x.end().eof();
  return x.bytes();
}

// The record as a template instance: every System value and every Data value substituted.
std::vector<uint8_t> template_record(ChunkBuilder& chunk, const EventSpec& e) {
  BinXml t(chunk, 0, true);
  t.fragment_header().open(e.root).close_start().open("System").close_start();
  // Substitution indexes are 0 for provider, 1 for GUID, 2 for qualifiers, 3 for event id, 4 to 9
  // for the System fields, and 10 onward for Data. The values vector built after the body must use
  // this same order.
  t.open("Provider", true).attribute("Name").substitution(0, vt::String);
  if (e.guid_form != EventSpec::NoGuid) {
    t.attribute("Guid").substitution(1, e.guid_form == EventSpec::GuidValue ? vt::Guid : vt::String);
  }
  t.close_empty();
  // The qualifier substitution is marked optional. render_both requires the same text as the token
  // road, so an unset qualifier, passed as a null value, must drop the attribute.
  t.open("EventID", true).attribute("Qualifiers").substitution(2, vt::UInt16, true).close_start();
  t.substitution(3, vt::UInt16).end();
  const std::pair<const char*, uint8_t> fields[] = {{"Version", vt::UInt8}, {"Level", vt::UInt8},
                                                    {"Task", vt::UInt16},   {"Opcode", vt::UInt8},
                                                    {"Keywords", vt::HexInt64}, {"EventRecordID", vt::UInt64}};
  // The index continues past the four fixed slots. After this loop it is 10, the first Data slot.
  uint16_t index = 4;
  for (const auto& [name, type] : fields) t.open(name).close_start().substitution(index++, type).end();
  t.end();  // System
  t.open("EventData").close_start();
  for (const auto& [name, value] : e.data) {
    t.open("Data", true).attribute("Name").value_string(name).close_start().substitution(index++, type_of(value)).end();
  }
  t.end();  // EventData
  if (e.own_rendering_info) {
    t.open("RenderingInfo").close_start().open("Message").close_start().value_string("own").end().end();
  }
  t.end().eof();
  // add_template stores the body in the chunk and returns the reference that the instance below
  // names.
  const uint32_t definition = chunk.add_template({0x7E}, t.bytes());

  // The GUID slot is filled even for NoGuid, where the template has no place for it. This keeps
  // the Data values at index 10 and beyond.
  std::vector<Sub> values = {Sub::string(e.provider),
                             e.guid_form == EventSpec::GuidText ? Sub::string(e.guid_text) : Sub::guid(e.guid),
                             e.qualifiers ? Sub::u16(*e.qualifiers) : Sub::null(),
                             Sub::u16(e.event_id),
                             Sub::u8(e.version),
                             Sub::u8(e.level),
                             Sub::u16(e.task),
                             Sub::u8(e.opcode),
                             Sub::hex64(e.keywords),
                             Sub::u64(e.event_record_id)};
  for (const auto& entry : e.data) values.push_back(substitution_of(entry.second));
  BinXml x(chunk, chunk.next_binxml_offset());
  x.fragment_header().template_instance(definition, values).eof();
  return x.bytes();
}

// The record's text rendered by the given road; the header record id is 1.
std::string render_event(const EventSpec& e, const MessageData& data, bool template_road) {
  // render_event builds one chunk with a single record whose header id is 1. next_record_id is one
  // past it.
  ChunkBuilder chunk;
  const std::vector<uint8_t> binxml = template_road ? template_record(chunk, e) : token_record(chunk, e);
  chunk.add_record(1, filetime_of(2024, 2, 29, 12), binxml);
  FileBuilder file;
  file.next_record_id = 2;
  file.add_chunk(chunk.build());
  const std::vector<std::string> records = render_log(file.write_temp("event.evtx"), data);
  // When the count is not one, the text "records: N" makes the mismatch show in whatever
  // expectation uses the result.
  return records.size() == 1 ? records[0] : "records: " + std::to_string(records.size());
}

// Both roads must give the same text; returns it.
std::string render_both(const EventSpec& e, const MessageData& data) {
  const std::string tokens = render_event(e, data, false);
  // This is EXPECT rather than ASSERT, so a difference is reported and the token road's text is
  // still returned to the caller.
  EXPECT_EQ(render_event(e, data, true), tokens) << "the template road differs";
  return tokens;
}

std::shared_ptr<ProviderCatalog> test_catalog() {
  auto catalog = std::make_shared<ProviderCatalog>();
  MessageTable messages;
  // Catalog texts are trimmed at the end. Message 1000 loses its final %n, and "Level Two Name
  // \r\n" renders as "Level Two Name".
  messages.add(1000, "Logon of %1 from %2 (id %3).%n")
      .add(1001, "Plain %1")
      .add(1002, "First definition")
      .add(2000, "Level Two Name \r\n")
      .add(3000, "Task Five")
      .add(4000, "Opcode One On Task Five")
      .add(4001, "Opcode One")
      .add(5000, "Keyword Bit Zero")
      .add(5001, "")
      .add(0x40001B85, "Service %1 was installed.");
  MessageTable parameters;
  // The Data value "%%1936" renders as "Default (1)" inside the message.
  parameters.add(1936, "Default (1)");
  const uint32_t table = catalog->add_table(std::move(messages));
  catalog->set_parameter_tables({catalog->add_table(std::move(parameters))});

  CatalogProvider& named = catalog->add_provider(Guid::from_bytes(kNamedGuid.data()));
  // The unknown index 7 is skipped, and lookups go on to table.
  named.message_tables = {7, table};  // index 7 names no table: passed over
  EventDefinition first;
  first.level = 9;
  first.message_id = 1002;
  EventDefinition logon;
  logon.level = 2;
  logon.task = 5;
  logon.opcode = 1;
  logon.keywords = 0x0020000000000001;
  logon.message_id = 1000;
  // These apply only when the record's Data count matches. With three values, LogonId renders
  // "0x3E7"; with a fourth value added, it stays "0x3e7".
  logon.type_codes = {{1, 1}, {1, 1}, {8, 17}};
  // Both definitions share event 100, version 0. The one whose level, task, opcode and keywords
  // match the record is used, so logon_event gets message 1000. With level 3, nothing matches and
  // the first one, "First definition", is taken.
  named.add_event(100, 0, first).add_event(100, 0, logon);
  named.levels[2] = 2000;
  named.tasks[5] = 3000;
  // opcode_key pairs an opcode with a task. (1, 5) wins for task 5. With task 9, opcode 1 falls
  // back to the task-less key (1, 0), "Opcode One".
  named.opcodes[CatalogProvider::opcode_key(1, 5)] = 4000;
  named.opcodes[CatalogProvider::opcode_key(1, 0)] = 4001;
  // Opcode 3 is listed, but 9999 has no text, so the standard name "DCStart" is used instead.
  named.opcodes[CatalogProvider::opcode_key(3, 0)] = 9999;  // listed, but no table holds its text
  named.keywords[1] = 5000;
  // Bit 53 has an entry whose text is empty. This gives "Keyword_1": null and displaces the
  // standard "Audit Success".
  named.keywords[uint64_t{1} << 53] = 5001;  // an empty name is still a name

  // This provider names nothing, so its records show only standard names.
  CatalogProvider& plain = catalog->add_provider(Guid::from_bytes(kPlainGuid.data()));
  plain.message_tables = {table};
  EventDefinition plain_event;
  plain_event.message_id = 1001;
  plain.add_event(100, 0, plain_event);

  // Legacy sources match by name without regard to case; "LEGACY-source" finds this one.
  catalog->add_legacy_source("Legacy-Source", {table});
  return catalog;
}

// These values match the logon definition in level, task, opcode and keywords. The three Data
// values fill %1 to %3.
EventSpec logon_event() {
  EventSpec e;
  e.level = 2;
  e.task = 5;
  e.opcode = 1;
  e.keywords = 0x0020000000000001;
  e.data = {{"TargetUserName", text_value("alice")}, {"IpAddress", text_value("%%1936")}, {"LogonId", hex_value(0x3e7)}};
  return e;
}

// Keywords print as "0x20000000000001", without leading zeros. The EventData keeps "%%1936" while
// the message resolves it.
TEST(RenderingInfo, CatalogEnrichesTheWholeRecord) {
  const MessageData data{nullptr, test_catalog()};
  EXPECT_EQ(render_both(logon_event(), data),
            R"(#1 {"Event":{"System":{"Provider":{"#attributes":{"Name":"Test-Provider",)"
            R"("Guid":"{11223344-5566-7788-99aa-bbccddeeff00}"}},"EventID":100,"Version":0,"Level":2,"Task":5,)"
            R"("Opcode":1,"Keywords":"0x20000000000001","EventRecordID":1},"EventData":{"TargetUserName":"alice",)"
            R"("IpAddress":"%%1936","LogonId":"0x3e7"},"RenderingInfo":{"Message":"Logon of alice from Default (1) )"
            R"((id 0x3E7).","Level":"Level Two Name","Task":"Task Five","Opcode":"Opcode One On Task Five",)"
            R"("Keywords":{"Keyword":"Keyword Bit Zero","Keyword_1":null}}}})");
}

TEST(RenderingInfo, CatalogRoadCases) {
  const MessageData data{nullptr, test_catalog()};
  struct Case {
    const char* name;
    std::function<void(EventSpec&)> change;
    std::string expected;
  };
  // plain switches to the provider that names nothing, so cases built on it show only standard
  // names.
  auto plain = [](EventSpec& e) { e.guid = kPlainGuid; };
  // Among the standard names, level 2 is "Error" and level 1 is "Critical". Task 0 is "None",
  // opcode 0 is "Info" and opcode 240 is "Receive", while level 6, task 3 and opcode 10 have none.
  // Bit 53 is "Audit Success"; bits 48 and 55 give "Response Time" and "Classic", lowest bit
  // first. Event 999 or version 1 finds no definition, so names appear without a Message.
  const Case cases[] = {
      {"standard names", [&](EventSpec& e) { plain(e), e.level = 2; },
       R"({"Message":"Plain alice","Level":"Error","Task":"None","Opcode":"Info"})"},
      {"no standard names above their ranges", [&](EventSpec& e) { plain(e), e.level = 6, e.task = 3, e.opcode = 10; },
       R"({"Message":"Plain alice"})"},
      {"opcode 240", [&](EventSpec& e) { plain(e), e.opcode = 240; },
       R"({"Message":"Plain alice","Level":"Information","Task":"None","Opcode":"Receive"})"},
      {"qualifiers suppress the opcode", [&](EventSpec& e) { plain(e), e.qualifiers = 1; },
       R"({"Message":"Plain alice","Level":"Information","Task":"None"})"},
      {"bit 53 alone", [&](EventSpec& e) { plain(e), e.keywords = uint64_t{1} << 53; },
       R"({"Message":"Plain alice","Level":"Information","Task":"None","Opcode":"Info","Keywords":{"Keyword":"Audit Success"}})"},
      {"bits without standard names", [&](EventSpec& e) { plain(e), e.keywords = 0x8000000000000001; },
       R"({"Message":"Plain alice","Level":"Information","Task":"None","Opcode":"Info"})"},
      {"standard keyword names lowest bit first", [&](EventSpec& e) { plain(e), e.keywords = 0x0080000000000000 | 0x0001000000000000; },
       R"({"Message":"Plain alice","Level":"Information","Task":"None","Opcode":"Info","Keywords":{"Keyword":"Response Time","Keyword_1":"Classic"}})"},
      {"unknown event: names only", [&](EventSpec& e) { plain(e), e.event_id = 999; },
       R"({"Level":"Information","Task":"None","Opcode":"Info"})"},
      {"unknown version: names only", [&](EventSpec& e) { plain(e), e.version = 1; },
       R"({"Level":"Information","Task":"None","Opcode":"Info"})"},
      {"no matching definition takes the first", [](EventSpec& e) { e.level = 3; },
       R"({"Message":"First definition","Level":"Warning","Task":"None","Opcode":"Info"})"},
      {"opcode key without task, then listed without text", [](EventSpec& e) { e.opcode = 1, e.task = 9; },
       R"({"Message":"First definition","Level":"Information","Opcode":"Opcode One"})"},
      {"listed opcode without text falls back", [](EventSpec& e) { e.opcode = 3; },
       R"({"Message":"First definition","Level":"Information","Task":"None","Opcode":"DCStart"})"},
      {"GUID text with braces and spaces", [](EventSpec& e) { e.guid_form = EventSpec::GuidText, e.guid_text = "  {11223344-5566-7788-99AA-BBCCDDEEFF00}  "; },
       R"({"Message":"First definition","Level":"Information","Task":"None","Opcode":"Info"})"},
      {"malformed GUID text: legacy source by name", [](EventSpec& e) { e.guid_form = EventSpec::GuidText, e.guid_text = "{1122334-5566-7788-99AA-BBCCDDEEFF00}", e.provider = "LEGACY-source", e.event_id = 7045, e.qualifiers = 0x4000; },
       R"({"Message":"Service alice was installed.","Level":"Information","Task":"None"})"},
      {"non-hex GUID text, unknown name", [](EventSpec& e) { e.guid_form = EventSpec::GuidText, e.guid_text = "11223344-5566-7788-99AA-BBCCDDEEFFOO"; },
       "<none>"},
      {"no GUID: legacy source", [](EventSpec& e) { e.guid_form = EventSpec::NoGuid, e.provider = "Legacy-Source", e.event_id = 1001, e.level = 1, e.task = 2; },
       R"({"Message":"Plain alice","Level":"Critical","Opcode":"Info"})"},
      {"unknown GUID and name", [](EventSpec& e) { e.guid = kUnknownGuid; }, "<none>"},
      {"own RenderingInfo kept", [](EventSpec& e) { e.own_rendering_info = true; }, R"({"Message":"own"})"},
      {"type codes only when the parameters match them",
       [](EventSpec& e) { e = logon_event(), e.data.emplace_back("Extra", text_value("x")); },
       R"({"Message":"Logon of alice from Default (1) (id 0x3e7).","Level":"Level Two Name","Task":"Task Five",)"
       R"("Opcode":"Opcode One On Task Five","Keywords":{"Keyword":"Keyword Bit Zero","Keyword_1":null}})"},
  };
  // Each case starts from a default EventSpec: the named GUID, level 4 and event 100. Only its
  // RenderingInfo is compared.
  for (const Case& c : cases) {
    EventSpec e;
    c.change(e);
    EXPECT_EQ(rendering_info_of(render_both(e, data)), c.expected) << c.name;
  }
}

TEST(RenderingInfo, BadMessagesStillRender) {
  // "% " loses the percent sign, a lone trailing "%" stays, and "%%" becomes "%". "%1!…" without a
  // closing "!" yields just the insert. "%7" with one value is left as written, as is a "%%"
  // number that is too long. "%0" ends the message.
  const char* messages[] = {"50% done %", "%% and %%%", "%1!unclosed spec", "%7 of one", "%%12345678901234", "%%7%0",
                            "%1%1%1%1"};
  const std::string expected[] = {"50 done %", "% and %%", "alice", "%7 of one", "%%12345678901234", "see %%7",
                                  "alicealicealicealice"};
  for (size_t i = 0; i < std::size(messages); ++i) {
    auto catalog = std::make_shared<ProviderCatalog>();
    const uint32_t table = catalog->add_table(MessageTable().add(1, messages[i]));
    // Parameter 7's own "%%7" is not expanded again, so "%%7%0" renders as "see %%7".
    catalog->set_parameter_tables({catalog->add_table(MessageTable().add(7, "see %%7"))});
    EventDefinition definition;
    definition.message_id = 1;
    CatalogProvider& provider = catalog->add_provider(Guid::from_bytes(kNamedGuid.data()));
    provider.message_tables = {table};
    provider.add_event(100, 0, definition);
    const std::string info = rendering_info_of(render_both(EventSpec(), MessageData{nullptr, catalog}));
    // Here, "Information", "None" and "Info" come from the standard names for level 4, task 0 and
    // opcode 0.
    EXPECT_EQ(info, R"({"Message":")" + expected[i] + R"(","Level":"Information","Task":"None","Opcode":"Info"})")
        << messages[i];
  }
}

std::shared_ptr<MessageArchive> test_archive() {
  auto archive = std::make_shared<MessageArchive>();
  // The lowercase name matches the record's "Test-Provider". An empty opcode text counts as
  // absent, so opcode 1 on task 5 falls back to the default provider's "D-Op".
  archive->add_provider("test-provider")
      .set_level(4, "Info Level")
      .set_task(5, "Task Five")
      .set_opcode(ArchiveProvider::opcode_key(1, 5), "")  // empty: as if absent
      .set_keyword(0, "P-K0");
  // Default entries fill gaps only. For bit 0, the provider's "P-K0" wins over "D-K0"; bit 60 has
  // no name anywhere and is dropped.
  archive->set_default_provider()
      .set_opcode(ArchiveProvider::opcode_key(1, 0), "D-Op")
      .set_keyword(0, "D-K0")
      .set_keyword(53, "D-Audit")
      .set_level(2, "Default Level Two");
  // The arguments are position 0, event record id 1 and message 10. A record with event record id
  // 2 at position 0 gets no message.
  archive->add_record(0, 1, 10);  // header id 1 = position 0, event record id 1
  // Archived messages are kept as stored, trailing "\r\n" included, unlike catalog texts.
  archive->add_message(10, "Archived message \r\n");
  return archive;
}

TEST(RenderingInfo, ArchiveRoadCases) {
  struct Case {
    const char* name;
    std::function<void(EventSpec&)> change;
    std::string expected;
  };
  // The archive road has no built-in names. Level 3 with task 0 and opcode 0 and no message yields
  // "{}", an empty RenderingInfo rather than none.
  const Case cases[] = {
      {"names from provider and default, message as stored",
       [](EventSpec& e) { e.task = 5, e.opcode = 1, e.keywords = 1 | uint64_t{1} << 53 | uint64_t{1} << 60; },
       R"({"Message":"Archived message \r\n","Level":"Info Level","Task":"Task Five","Opcode":"D-Op",)"
       R"("Keywords":{"Keyword":"P-K0","Keyword_1":"D-Audit"}})"},
      {"no standard names", [](EventSpec& e) { e.level = 3, e.task = 0, e.opcode = 0, e.event_record_id = 2; },
       "{}"},
      {"qualifiers suppress the opcode", [](EventSpec& e) { e.task = 5, e.opcode = 1, e.qualifiers = 4; },
       R"({"Message":"Archived message \r\n","Level":"Info Level","Task":"Task Five"})"},
      {"default provider's level", [](EventSpec& e) { e.level = 2; },
       R"({"Message":"Archived message \r\n","Level":"Default Level Two"})"},
      {"unknown provider", [](EventSpec& e) { e.provider = "Other"; }, "<none>"},
      {"own RenderingInfo kept", [](EventSpec& e) { e.own_rendering_info = true; }, R"({"Message":"own"})"},
  };
  const MessageData data{test_archive(), nullptr};
  for (const Case& c : cases) {
    EventSpec e;
    c.change(e);
    EXPECT_EQ(rendering_info_of(render_both(e, data)), as_written(c.expected)) << c.name;
  }
}

// The archive provider matches, so its RenderingInfo is used. Level 2 comes from the default
// entry, task 5 from the provider, opcode 1 falls back to "D-Op", and bits 0 and 53 give "P-K0"
// and "D-Audit".
TEST(RenderingInfo, ArchiveFirstThenCatalogForTheRest) {
  const MessageData both{test_archive(), test_catalog()};
  // The archive knows the provider: one RenderingInfo, the archive's.
  const std::string archived = render_both(logon_event(), both);
  EXPECT_EQ(rendering_info_of(archived), as_written(R"({"Message":"Archived message \r\n","Level":"Default Level Two",)"
                                                    R"("Task":"Task Five","Opcode":"D-Op","Keywords":{"Keyword":"P-K0",)"
                                                    R"("Keyword_1":"D-Audit"}})"));
  // find equal to rfind means RenderingInfo occurs once, so the catalog adds no second element.
  EXPECT_EQ(archived.find("RenderingInfo"), archived.rfind("RenderingInfo"));
  // It does not: the catalog's.
  EventSpec other = logon_event();
  other.provider = "Unknown-To-The-Archive";
  // When the archive misses, the output equals the catalog-only output for the same record.
  EXPECT_EQ(rendering_info_of(render_both(other, both)), rendering_info_of(render_both(logon_event(), {nullptr, test_catalog()})));
}

TEST(RenderingInfo, RecordsTheLookupsDoNotApplyToStayAsTheyAre) {
  const MessageData both{test_archive(), test_catalog()};
  EventSpec other_root;
  other_root.root = "Other";
  EventSpec own;
  own.own_rendering_info = true;
  for (const EventSpec& e : {other_root, own}) {
    // A root other than Event, or an existing RenderingInfo, must give exactly the output rendered
    // without message data.
    EXPECT_EQ(render_both(e, both), render_event(e, MessageData{}, true));
  }
  // A catalog without providers or legacy sources takes no part.
  auto tables_only = std::make_shared<ProviderCatalog>();
  tables_only->add_table(MessageTable().add(1001, "x"));
  EXPECT_EQ(render_both(logon_event(), {nullptr, tables_only}), render_event(logon_event(), MessageData{}, true));
}

}  // namespace
}  // namespace quillmoor::testing

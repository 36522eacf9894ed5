// Real logs rendered with message data: Security and System records gain the RenderingInfo a
// catalog or archive of their providers gives, the parallel road gives the same, and every
// shared sample comes out unchanged when the message data knows none of its providers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reader/messages/guid_text.h"
#include "tests/support/message_rendering.h"
#include "tests/support/sample_logs.h"

using namespace quillmoor::internal;

namespace quillmoor::testing {
namespace {

namespace fs = std::filesystem;

// QUILLMOOR_SAMPLES_DIR is fixed when the tests are built. Each test in this file is a TEST_F of
// SampleMessages, so when that directory is missing, every one of them is skipped rather than
// failed.
const fs::path kSamples = QUILLMOOR_SAMPLES_DIR;

class SampleMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP inside SetUp stops the test body from running and reports the test as skipped.
    if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no sample logs at " << kSamples;
  }
  // record finds one rendered record by the "#<id> " prefix that render_log puts at the start of
  // each entry. The trailing space keeps id 1 from matching "#12 …". When no entry matches, it
  // returns the text "no record N", so the EXPECT_EQ fails with a readable value instead of
  // touching a missing element.
  static std::string record(const std::vector<std::string>& records, uint64_t id) {
    const std::string prefix = "#" + std::to_string(id) + " ";
    for (const std::string& r : records) {
      if (r.starts_with(prefix)) return r;
    }
    return "no record " + std::to_string(id);
  }
};

// These paths are relative to the sample directory. The Security log holds records 1, 3 and 6 used
// below, and the System log holds record 1, a 7045 from a legacy source.
const std::string kSecurityLog = (kSamples / "Command and Control/DE_RDP_Tunnel_5156.evtx").string();
const std::string kServiceLog = (kSamples / "Lateral Movement/LM_Remote_Service02_7045.evtx").string();

// What a catalog built from the Security auditing and Eventlog providers' message files and
// the System log's legacy source would hold for these events (abridged texts).
std::shared_ptr<ProviderCatalog> windows_catalog() {
  auto catalog = std::make_shared<ProviderCatalog>();
  MessageTable security;
  // The trailing "\r\n" of this text does not reach the output. The expected message ends with
  // "Process Command Line:\t" because CommandLine is empty and the final line break is trimmed.
  security.add(0x50001250, "A new process has been created.\r\n\r\nCreator Subject:\r\n\tAccount Name:\t\t%2\r\n"
                           "\tLogon ID:\t\t%4\r\n\r\nProcess Information:\r\n\tNew Process ID:\t\t%5\r\n"
                           "\tNew Process Name:\t%6\r\n\tToken Elevation Type:\t%7\r\n\tCreator Process ID:\t%8\r\n"
                           "\tProcess Command Line:\t%9\r\n")
      .add(0x10003400, "Process Creation")
      .add(0x10003100, "Logon")
      .add(0x50000000, "Info\r\n");
  MessageTable eventlog;
  eventlog.add(0x4000044E, "The audit log was cleared.\r\nSubject:\r\n\tSecurity ID:\t%1\r\n\tAccount Name:\t%2\r\n"
                           "\tDomain Name:\t%3\r\n\tLogon ID:\t%4")
      .add(0x30000004, "Information")
      .add(0x70000068, "Log clear");
  MessageTable scm;
  scm.add(0x40001B85, "A service was installed in the system.%n%nService Name:  %1%nService File Name:  %2%n"
                      "Service Type:  %3%nService Start Type:  %4%nService Account:  %5");
  MessageTable parameters;
  parameters.add(1936, "Type 1 (Full Token)\r\n");
  // add_table returns the index by which message_tables and add_legacy_source name a table. The
  // index, not the MessageTable, is what the providers below hold.
  const uint32_t security_table = catalog->add_table(std::move(security));
  const uint32_t eventlog_table = catalog->add_table(std::move(eventlog));
  const uint32_t scm_table = catalog->add_table(std::move(scm));
  // The parameter table resolves "%%N" inserts. Record 3's TokenElevationType "%%1936" becomes
  // "Type 1 (Full Token)" in the message, with the stored text's trailing CRLF dropped. The
  // EventData itself keeps "%%1936".
  catalog->set_parameter_tables({catalog->add_table(std::move(parameters))});

  // The GUID text here has braces; the Eventlog provider's has none. parse_guid_text accepts both
  // forms.
  CatalogProvider& auditing = catalog->add_provider(*parse_guid_text("{54849625-5478-4994-a5ba-3e3b0328c30d}"));
  auditing.message_tables = {security_table};
  EventDefinition process;
  process.task = 13312;
  process.keywords = 0x8020000000000000;
  process.message_id = 0x50001250;
  // SubjectUserSid .. CommandLine; the ids are hexadecimal 32- and 64-bit numbers.
  process.type_codes = {{19, 1}, {1, 1}, {1, 1}, {10, 20}, {15, 17}, {1, 1}, {1, 1}, {15, 17}, {1, 1}};
  // An event definition is keyed by event id and version. The sample 4688 has Version 1, so
  // version 0 would not find this definition.
  auditing.add_event(4688, 1, process);
  // Tasks and opcodes map a record's value to a message id. Record 6 (4624) has no definition, yet
  // it gets "Logon" from task 12544 and "Info" from opcode 0, whose stored "Info\r\n" is trimmed.
  auditing.tasks[13312] = 0x10003400;
  auditing.tasks[12544] = 0x10003100;
  auditing.opcodes[0] = 0x50000000;

  CatalogProvider& eventlog_provider = catalog->add_provider(*parse_guid_text("fc65ddd8-d6ef-4962-83d5-6e5cfe9ce148"));
  eventlog_provider.message_tables = {eventlog_table};
  EventDefinition cleared;
  // No levels entry exists for the auditing provider. Its Level 0 still shows "Log Always", and
  // keyword bit 53 of 0x8020000000000000 shows "Audit Success" without any catalog entry. Here,
  // level 4 maps through levels to "Information".
  cleared.level = 4;
  cleared.task = 104;
  cleared.keywords = 0x4020000000000000;
  cleared.message_id = 0x4000044E;
  eventlog_provider.add_event(1102, 0, cleared);
  eventlog_provider.levels[4] = 0x30000004;
  eventlog_provider.tasks[104] = 0x70000068;

  // A legacy source is found by provider name. Its message id is (qualifiers << 16) | event id:
  // 16384 << 16 = 0x40000000, OR 7045 (0x1B85), gives 0x40001B85. The %n inserts render as "\r\n".
  catalog->add_legacy_source("Service Control Manager", {scm_table});
  return catalog;
}

TEST_F(SampleMessages, SecurityAndSystemRecordsGainTheirRenderingInfo) {
  // MessageData takes the archive first and the catalog second. Only the catalog is given here.
  const MessageData data{nullptr, windows_catalog()};
  const std::vector<std::string> security = render_log(kSecurityLog, data);
  // This is the whole record. It shows that RenderingInfo is appended after EventData, and that
  // the rest of the record is left as it was without message data.
  EXPECT_EQ(record(security, 3),
            as_written(R"(#3 {"Event":{"#attributes":{"xmlns":"http://schemas.microsoft.com/win/2004/08/events/event"},)"
            R"("System":{"Provider":{"#attributes":{"Name":"Microsoft-Windows-Security-Auditing",)"
            R"("Guid":"{54849625-5478-4994-a5ba-3e3b0328c30d}"}},"EventID":4688,"Version":1,"Level":0,)"
            R"("Task":13312,"Opcode":0,"Keywords":"0x8020000000000000","TimeCreated":{"#attributes":)"
            R"({"SystemTime":"2019-02-13T18:01:47.5624124Z"}},"EventRecordID":227695,"Correlation":null,)"
            R"("Execution":{"#attributes":{"ProcessID":4,"ThreadID":56}},"Channel":"Security",)"
            R"("Computer":"PC01.example.corp","Security":null},"EventData":{"SubjectUserSid":"S-1-5-18",)"
            R"("SubjectUserName":"PC01$","SubjectDomainName":"EXAMPLE","SubjectLogonId":"0x3e7",)"
            R"("NewProcessId":"0x1fc","NewProcessName":"C:\\Windows\\System32\\TSTheme.exe",)"
            R"("TokenElevationType":"%%1936","ProcessId":"0x278","CommandLine":""},"RenderingInfo":)"
            R"({"Message":"A new process has been created.\r\n\r\nCreator Subject:\r\n\tAccount Name:\t\tPC01$\r\n)"
            R"(\tLogon ID:\t\t0x3e7\r\n\r\nProcess Information:\r\n\tNew Process ID:\t\t0x1FC\r\n)"
            R"(\tNew Process Name:\tC:\\Windows\\System32\\TSTheme.exe\r\n\tToken Elevation Type:\tType 1 (Full Token)\r\n)"
            R"(\tCreator Process ID:\t0x278\r\n\tProcess Command Line:\t","Level":"Log Always",)"
            R"("Task":"Process Creation","Opcode":"Info","Keywords":{"Keyword":"Audit Success"}}}})"));
  // 4624: no definition for the event, but the provider's task and opcode names; the UserData
  // of 1102 gives the parameters of the Eventlog message.
  EXPECT_EQ(rendering_info_of(record(security, 6)),
            R"({"Level":"Log Always","Task":"Logon","Opcode":"Info","Keywords":{"Keyword":"Audit Success"}})");
  // Record 1 has UserData rather than EventData. The four children of LogFileCleared fill %1 to %4
  // of the Eventlog message, in order.
  EXPECT_EQ(record(security, 1),
            as_written(R"(#1 {"Event":{"#attributes":{"xmlns":"http://schemas.microsoft.com/win/2004/08/events/event"},)"
                       R"("System":{"Provider":{"#attributes":{"Name":"Microsoft-Windows-Eventlog",)"
                       R"("Guid":"{fc65ddd8-d6ef-4962-83d5-6e5cfe9ce148}"}},"EventID":1102,"Version":0,"Level":4,)"
                       R"("Task":104,"Opcode":0,"Keywords":"0x4020000000000000","TimeCreated":{"#attributes":)"
                       R"({"SystemTime":"2019-02-13T18:01:41.5938300Z"}},"EventRecordID":227693,"Correlation":null,)"
                       R"("Execution":{"#attributes":{"ProcessID":820,"ThreadID":608}},"Channel":"Security",)"
                       R"("Computer":"PC01.example.corp","Security":null},"UserData":{"LogFileCleared":{"#attributes":)"
                       R"({"xmlns:auto-ns3":"http://schemas.microsoft.com/win/2004/08/events",)"
                       R"("xmlns":"http://manifests.microsoft.com/win/2004/08/windows/eventlog"},)"
                       R"("SubjectUserSid":"S-1-5-21-1587066498-1489273250-1035260531-1108","SubjectUserName":"admin01",)"
                       R"("SubjectDomainName":"EXAMPLE","SubjectLogonId":"0xaf855"}},"RenderingInfo":)"
                       R"({"Message":"The audit log was cleared.\r\nSubject:\r\n\tSecurity ID:\t)"
                       R"(S-1-5-21-1587066498-1489273250-1035260531-1108\r\n\tAccount Name:\tadmin01\r\n)"
                       R"(\tDomain Name:\tEXAMPLE\r\n\tLogon ID:\t0xaf855","Level":"Information","Task":"Log clear",)"
                       R"("Opcode":"Info","Keywords":{"Keyword":"Audit Success"}}}})"));

  // A legacy source: the message id is (qualifiers << 16) | event id; no opcode name beside
  // qualifiers.
  const std::vector<std::string> service = render_log(kServiceLog, data);
  // With Qualifiers present, no Opcode name appears. Task 0 gets "None" and the keyword bit gets
  // "Classic", neither of which is in the catalog.
  EXPECT_EQ(record(service, 1),
            as_written(R"(#1 {"Event":{"#attributes":{"xmlns":"http://schemas.microsoft.com/win/2004/08/events/event"},)"
                       R"("System":{"Provider":{"#attributes":{"Name":"Service Control Manager",)"
                       R"("Guid":"{555908d1-a6d7-4695-8e1e-26931d2012f4}","EventSourceName":"Service Control Manager"}},)"
                       R"("EventID":{"#attributes":{"Qualifiers":16384},"#text":7045},"Version":0,"Level":4,"Task":0,)"
                       R"("Opcode":0,"Keywords":"0x8080000000000000","TimeCreated":{"#attributes":)"
                       R"({"SystemTime":"2019-03-03T09:20:28.6214897Z"}},"EventRecordID":4480,"Correlation":null,)"
                       R"("Execution":{"#attributes":{"ProcessID":444,"ThreadID":140}},"Channel":"System",)"
                       R"("Computer":"WIN-77LTAPHIQ1R.example.corp","Security":{"#attributes":)"
                       R"({"UserID":"S-1-5-21-1587066498-1489273250-1035260531-1108"}}},"EventData":{"ServiceName":"spoolfool",)"
                       R"("ImagePath":"cmd.exe","ServiceType":"user mode service","StartType":"auto start",)"
                       R"("AccountName":"LocalSystem"},"RenderingInfo":{"Message":"A service was installed in the system.)"
                       R"(\r\n\r\nService Name:  spoolfool\r\nService File Name:  cmd.exe\r\nService Type:  user mode service)"
                       R"(\r\nService Start Type:  auto start\r\nService Account:  LocalSystem","Level":"Information",)"
                       R"("Task":"None","Keywords":{"Keyword":"Classic"}}}})"));
}

TEST_F(SampleMessages, TheParallelRoadGivesTheSameRenderingInfo) {
  // The largest sample is chosen, so the parallel road has the most records to split.
  std::vector<fs::path> files = evtx_files_under(kSamples);
  ASSERT_FALSE(files.empty());
  const fs::path largest = *std::max_element(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return fs::file_size(a) < fs::file_size(b);
  });
  // A catalog without providers finds every record's source by name.
  auto catalog = std::make_shared<ProviderCatalog>();
  MessageTable table;
  for (uint32_t id = 0; id < 2000; ++id) table.add(id, "Event " + std::to_string(id) + ": %1, %2 and %3.%n");
  const uint32_t index = catalog->add_table(std::move(table));
  for (const char* name : {"Microsoft-Windows-Sysmon", "Microsoft-Windows-Security-Auditing",
                           "Microsoft-Windows-RemoteDesktopServices-RdpCoreTS", "Microsoft-Windows-Eventlog"}) {
    catalog->add_legacy_source(name, {index});
  }
  const MessageData data{nullptr, catalog};
  const std::vector<std::string> sequential = render_log(largest.string(), data);
  // This counts records whose RenderingInfo message came from this table.
  const size_t enriched = std::count_if(sequential.begin(), sequential.end(), [](const std::string& r) {
    return r.find(R"(,"RenderingInfo":{"Message":"Event )") != std::string::npos;
  });
  // Requiring more than half of the records to be enriched keeps the next comparison from passing
  // on two outputs that both lack RenderingInfo.
  EXPECT_GT(enriched, sequential.size() / 2) << largest;
  // Passing 4 takes the parallel road. Its list must equal the sequential one element by element,
  // order included. Using EXPECT_TRUE on == keeps a failure from printing both full lists.
  EXPECT_TRUE(render_log(largest.string(), data, 4) == sequential) << largest;
}

TEST_F(SampleMessages, ArchiveGivesTheStoredTexts) {
  auto archive = std::make_shared<MessageArchive>();
  // The archive name is lowercase, yet it matches "Microsoft-Windows-Security-Auditing". Keywords
  // are set by bit number: bit 53 is the 0x0020000000000000 bit of both records' keywords.
  archive->add_provider("microsoft-windows-security-auditing").set_task(12544, "Logon").set_keyword(53, "Audit Success");
  // The default provider fills what the named provider lacks. Level 0 becomes "Information" here,
  // where the catalog road gave "Log Always".
  archive->set_default_provider().set_level(0, "Information").set_opcode(0, "Info");
  // The arguments are position, event record id and message key. Record 6 sits at position 5 with
  // event record id 227701.
  archive->add_record(5, 227701, 1);        // record 6 at position 5
  // No record sits at position 227695, so record 3, whose EventRecordID is 227695, can only be
  // matched by that id.
  archive->add_record(227695, 227695, 2);   // record 3 by its event record id only
  archive->add_message(1, "An account was successfully logged on.");
  archive->add_message(2, "A new process has been created.");
  const std::vector<std::string> security = render_log(kSecurityLog, {archive, nullptr});
  EXPECT_EQ(rendering_info_of(record(security, 6)),
            R"({"Message":"An account was successfully logged on.","Level":"Information","Task":"Logon",)"
            R"("Opcode":"Info","Keywords":{"Keyword":"Audit Success"}})");
  // Record 3's task 13312 has no archive name, so Task is absent.
  EXPECT_EQ(rendering_info_of(record(security, 3)),
            R"({"Message":"A new process has been created.","Level":"Information","Opcode":"Info",)"
            R"("Keywords":{"Keyword":"Audit Success"}})");
  EXPECT_EQ(rendering_info_of(record(security, 1)), "<none>");  // the Eventlog provider is unknown
}

// With message data that knows none of their providers, every record takes the tree road and
// must come out exactly as without message data.
TEST_F(SampleMessages, EverySampleIsUnchangedWhenNoProviderIsKnown) {
  auto archive = std::make_shared<MessageArchive>();
  archive->add_provider("No-Such-Provider");
  auto catalog = std::make_shared<ProviderCatalog>();
  // Each of the archive, the catalog and the legacy source has an entry, so the lookups run, but
  // no sample record's provider matches any of them.
  catalog->add_provider(Guid::from_bytes(kUnknownGuid.data()));
  // This is a legacy source with no message tables.
  catalog->add_legacy_source("No-Such-Source", {});
  uint64_t records = 0;
  for (const fs::path& path : evtx_files_under(kSamples)) {
    // MessageData{} has neither an archive nor a catalog; it gives the reference text.
    const std::vector<std::string> plain = render_log(path.string(), MessageData{});
    const std::vector<std::string> enriched = render_log(path.string(), {archive, catalog});
    EXPECT_TRUE(plain == enriched) << path;
    records += plain.size();
  }
  // This guards against the loop passing with no records read at all.
  EXPECT_GT(records, 0u);
}

}  // namespace
}  // namespace quillmoor::testing

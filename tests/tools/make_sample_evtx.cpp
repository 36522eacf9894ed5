// Writes a small, well-formed EVTX file for trying Quillmoor without real logs:
// one chunk of Security events made from a shared template, plus a record with its own
// token stream. Usage: make_sample_evtx OUTPUT.evtx [--failed-record | --wide-text]
// --failed-record adds a record whose token stream cannot be decoded; --wide-text adds logons
// whose names are written beyond ASCII, up to characters beyond the 16-bit plane.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/evtx_builder.h"

using namespace quillmoor::internal;

namespace {

using quillmoor::testing::BinXml;
using quillmoor::testing::ChunkBuilder;
using quillmoor::testing::FileBuilder;
using quillmoor::testing::Sub;
namespace vt = quillmoor::testing::vt;

constexpr std::array<uint8_t, 16> kSecurityTemplateGuid = {0x5a, 0x1e, 0x0c, 0x54, 0x2b, 0x8f, 0x4e, 0x11,
                                                          0x9c, 0x3a, 0x7d, 0x20, 0x61, 0x0f, 0xe4, 0x90};

// Event/System with the usual members, EventData with named Data elements; every varying
// value is a substitution: 0 EventID, 1 Level, 2 SystemTime, 3 EventRecordID, 4.. the data.
std::vector<uint8_t> security_template(ChunkBuilder& chunk, const std::vector<std::string>& data_names) {
  BinXml t(chunk, 0, true);
  t.fragment_header().open("Event", true).attribute("xmlns").value_string(
      "http://schemas.microsoft.com/win/2004/08/events/event");
  t.close_start().open("System").close_start();
  t.open("Provider", true)
      .attribute("Name").value_string("Microsoft-Windows-Security-Auditing")
      .attribute("Guid").value_string("{54849625-5478-4994-a5ba-3e3b0328c30d}")
      .close_empty();
  t.open("EventID").close_start().substitution(0, vt::UInt16).end();
  t.open("Level").close_start().substitution(1, vt::UInt8).end();
  t.open("TimeCreated", true).attribute("SystemTime").substitution(2, vt::FileTime).close_empty();
  t.open("EventRecordID").close_start().substitution(3, vt::UInt64).end();
  t.open("Channel").close_start().value_string("Security").end();
  t.open("Computer").close_start().value_string("WS-0142.corp.example").end();
  t.end();  // System
  t.open("EventData").close_start();
  for (size_t i = 0; i < data_names.size(); ++i) {
    t.open("Data", true).attribute("Name").value_string(data_names[i]).close_start();
    t.substitution(static_cast<uint16_t>(4 + i), vt::String, true).end();
  }
  t.end().end().eof();  // EventData, Event
  return t.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  const bool failed_record = argc == 3 && std::string(argv[2]) == "--failed-record";
  const bool wide_text = argc == 3 && std::string(argv[2]) == "--wide-text";
  if (argc != 2 && !failed_record && !wide_text) {
    std::fprintf(stderr, "usage: %s OUTPUT.evtx [--failed-record | --wide-text]\n", argv[0]);
    return 2;
  }
  ChunkBuilder chunk;
  const std::vector<std::string> names = {"TargetUserName", "TargetDomainName", "LogonType", "IpAddress"};
  uint32_t logon = chunk.add_template(kSecurityTemplateGuid, security_template(chunk, names));

  struct Event {
    uint16_t id;
    uint8_t level;
    int second;
    std::vector<std::string> data;
  };
  std::vector<Event> events = {
      {4624, 0, 5, {"alice", "CORP", "2", "-"}},
      {4625, 0, 17, {"administrator", "CORP", "3", "203.0.113.45"}},
      {4625, 0, 18, {"administrator", "CORP", "3", "203.0.113.45"}},
      {4624, 0, 42, {"svc-backup", "CORP", "5", "-"}},
      {4672, 0, 43, {"svc-backup", "CORP", "", ""}},
  };
  if (wide_text) {
    const char* names[] = {"J\xC3\xBCrgen", "\xCE\xA9mega \xE2\x82\xAC", "\xE6\x97\xA5\xE6\x9C\xAC",
                           "smile \xF0\x9F\x98\x80", "line\xE2\x80\xA8sep"};
    for (int i = 0; i < 60; ++i) {
      events.push_back({4624, 0, i % 60, {names[i % 5], "D\xC3\x96M\xC3\x84NE", "2", "-"}});
    }
  }
  uint64_t id = 1001;
  for (const Event& e : events) {
    std::vector<Sub> values = {Sub::u16(e.id), Sub::u8(e.level),
                               Sub::filetime(quillmoor::testing::filetime_of(2026, 11, 30, 9, 14, e.second, 1234567)),
                               Sub::u64(id)};
    for (const std::string& d : e.data) values.push_back(Sub::string(d));
    BinXml x(chunk, chunk.next_binxml_offset());
    x.fragment_header().template_instance(logon, values).eof();
    chunk.add_record(id++, quillmoor::testing::filetime_of(2026, 11, 30, 9, 14, e.second), x.bytes());
  }

  // A record written as a plain token stream: the audit log was cleared.
  BinXml x(chunk, chunk.next_binxml_offset());
  x.fragment_header().open("Event").close_start().open("System").close_start();
  x.open("Provider", true).attribute("Name").value_string("Microsoft-Windows-Eventlog").close_empty();
  x.open("EventID").close_start().value_u16(1102).end();
  x.open("Level").close_start().value_u8(4).end();
  x.open("TimeCreated", true).attribute("SystemTime")
      .value_filetime(quillmoor::testing::filetime_of(2026, 11, 30, 9, 20, 0)).close_empty();
  x.open("EventRecordID").close_start().value_u64(id).end();
  x.open("Channel").close_start().value_string("Security").end();
  x.open("Computer").close_start().value_string("WS-0142.corp.example").end();
  x.end();  // System
  x.open("UserData").close_start().open("LogFileCleared").close_start();
  x.open("SubjectUserName").close_start().value_string("mallory").end();
  x.end().end().end().eof();  // LogFileCleared, UserData, Event
  chunk.add_record(id, quillmoor::testing::filetime_of(2026, 11, 30, 9, 20, 0), x.bytes());
  if (failed_record) {
    // A fragment header, then a token no token stream has.
    chunk.add_record(++id, quillmoor::testing::filetime_of(2026, 11, 30, 9, 21, 0), {0x0F, 0x01, 0x01, 0x00, 0x3F});
  }

  FileBuilder file;
  file.next_record_id = id + 1;
  file.add_chunk(chunk.build());
  std::vector<uint8_t> bytes = file.build();
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

/*
 * Tests the turning of a decoded record into an EventRow for display; the record is a parsed JSON
 * document plus a record id and a time. The helpers format_event_time, level_name, json_node_text
 * and json_node_u64 are checked on their own first. Then build_event_row is checked on System
 * members, the RenderingInfo message, knowledge-base references, repeated keys and non-event
 * roots. fill_event_row is checked by refilling one row and comparing it to a fresh build.
 * record_of and event_with_system build the inputs.
 */
#include "src/app/event_row.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/document_text.h"

namespace quillmoor::app {
namespace {

using testing::parse_json;

// With the defaults, the record has id 1 and a time at the epoch with no fraction, so tests that
// ignore time still get a fixed timestamp.
DecodedRecord record_of(std::string_view json_text, uint64_t record_id = 1, int64_t seconds = 0,
                        int32_t nanoseconds = 0) {
  DecodedRecord record;
  record.document = parse_json(json_text);
  record.record_id = record_id;
  record.seconds = seconds;
  record.nanoseconds = nanoseconds;
  return record;
}

// A document whose System element holds the given members.
std::string event_with_system(std::string_view system_members, std::string_view rest = "") {
  // For example, ("\"EventID\":1", ",\"X\":2") gives {"Event":{"System":{"EventID":1},"X":2}}. A
  // non-empty rest must therefore begin with a comma.
  return std::string(R"({"Event":{"System":{)") + std::string(system_members) + "}" + std::string(rest) + "}}";
}

// seconds counts from the Unix epoch and may be negative. nanoseconds adds to it and may also be
// negative.
struct TimeCase {
  int64_t seconds;
  int32_t nanoseconds;
  std::string text;
};

// Trailing zeros of the fraction are trimmed, and a zero fraction prints no point, so 500'000'000
// gives ".5". Negative parts borrow: {-1,-500'000'000} is 1.5 s before the epoch, giving
// 23:59:58.5. The 2000 and 2100 cases check the century leap-year rule.
TEST(FormatEventTime, Examples) {
  const std::vector<TimeCase> cases = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {0, 500'000'000, "1970-01-01T00:00:00.5Z"},
      {1, 123'456'789, "1970-01-01T00:00:01.123456789Z"},
      {1, 100, "1970-01-01T00:00:01.0000001Z"},
      {-1, -500'000'000, "1969-12-31T23:59:58.5Z"},
      {-11'644'473'600, 0, "1601-01-01T00:00:00Z"},
      {0, -100, "1969-12-31T23:59:59.9999999Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {-86'400, 0, "1969-12-31T00:00:00Z"},
      {951'782'400, 0, "2000-02-29T00:00:00Z"},   // leap day of a 400-year leap year
      {4'107'542'399, 0, "2100-02-28T23:59:59Z"},  // 2100 is no leap year
      {4'107'542'400, 0, "2100-03-01T00:00:00Z"},
      {1'556'380'647, 87'613'200, "2019-04-27T15:57:27.0876132Z"},
      {253'402'207'200, 999'999'900, "9999-12-30T22:00:00.9999999Z"},  // the last instant the reader gives
      {-11'644'473'600, 100, "1601-01-01T00:00:00.0000001Z"},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(format_event_time(c.seconds, c.nanoseconds), c.text) << c.seconds << " " << c.nanoseconds;
  }
}

// Only 1, 2, 3 and 5 get their own names. Level 4, 0, any other value and an absent level all read
// as Information.
TEST(LevelName, ByLevel) {
  const std::vector<std::pair<std::optional<uint64_t>, std::string_view>> cases = {
      {std::nullopt, "Information"}, {0, "Information"}, {1, "Critical"}, {2, "Error"},
      {3, "Warning"},                {4, "Information"}, {5, "Verbose"},  {6, "Information"},
      {255, "Information"},          {UINT64_MAX, "Information"},
  };
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(level_name(level), name) << (level ? std::to_string(*level) : "none");
  }
}

// Strings come back as they are and integers as decimal text, including both 64-bit extremes.
// null, booleans and arrays give nothing. An object gives its "#text" member, unwrapped once, and
// ignores "#attributes".
TEST(JsonNodeText, ByKind) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"("text")", "text"},
      {R"("")", ""},
      {"5", "5"},
      {"0", "0"},
      {"-5", "-5"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"false", std::nullopt},
      {"[]", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"({"#text":"inner"})", "inner"},
      {R"({"#attributes":{"Name":"n"},"#text":"7036"})", "7036"},
      {R"({"#text":12})", "12"},
      {R"({"#text":""})", ""},
      {R"({"#text":null})", std::nullopt},
      {R"({"#text":{"#text":"twice"}})", std::nullopt},  // unwrapped only once
      {R"({"#attributes":{"Name":"n"}})", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const json::Document doc = parse_json(text);
    EXPECT_EQ(json_node_text(doc.root()), expected) << text;
  }
}

// Accepts non-negative integers, or strings of decimal digits with at most one leading '+' and any
// leading zeros. Any '-' fails, even "-0", as do whitespace, points, exponents, hex and anything
// above UINT64_MAX. The string "18446744073709551616" is one past UINT64_MAX, so it fails instead
// of wrapping.
TEST(JsonNodeU64, ByKindAndSpelling) {
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"4624", 4624},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {R"("4624")", 4624},
      {R"("+4624")", 4624},
      {R"("007")", 7},
      {R"("0")", 0},
      {R"("18446744073709551615")", UINT64_MAX},
      {R"("18446744073709551616")", std::nullopt},
      {R"("99999999999999999999")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("+")", std::nullopt},
      {R"("-")", std::nullopt},
      {R"("-0")", std::nullopt},
      {R"("-4624")", std::nullopt},
      {R"("++1")", std::nullopt},
      {R"("+-1")", std::nullopt},
      {R"(" 1")", std::nullopt},
      {R"("1 ")", std::nullopt},
      {R"("1\t")", std::nullopt},
      {R"("46.24")", std::nullopt},
      {R"("1e3")", std::nullopt},
      {R"("0x10")", std::nullopt},
      {R"("1a")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
      {R"({"#text":"12"})", 12},
      {R"({"#text":12})", 12},
      {R"({"#text":{"#text":12}})", std::nullopt},
      {R"({"Qualifiers":1})", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const json::Document doc = parse_json(text);
    EXPECT_EQ(json_node_u64(doc.root()), expected) << text;
  }
}

// The id is read like json_node_u64 and cut to its low 16 bits: 70000 = 65536 + 4464 gives 4464,
// and 65536 gives 0. An unreadable or missing id gives 0.
TEST(BuildEventRow, EventIdTakesTheLow16Bits) {
  const std::vector<std::pair<std::string, uint16_t>> cases = {
      {R"("EventID":{"#attributes":{"Qualifiers":16384},"#text":7036})", 7036},
      {R"("EventID":{"#attributes":{"Qualifiers":16384},"#text":"7036"})", 7036},
      {R"("EventID":"4624")", 4624},
      {R"("EventID":"+4624")", 4624},
      {R"("EventID":"-4624")", 0},
      {R"("EventID":"46.24")", 0},
      {R"("EventID":-1)", 0},
      {R"("EventID":70000)", 4464},
      {R"("EventID":65535)", 65535},
      {R"("EventID":65536)", 0},
      {R"("EventID":null)", 0},
      {R"("Other":1)", 0},
  };
  for (const auto& [members, id] : cases) {
    EXPECT_EQ(build_event_row(record_of(event_with_system(members))).eventId, id) << members;
  }
}

TEST(BuildEventRow, LevelNames) {
  // Level is read by the same number rules, so "3" gives Warning and {"#text":1} gives Critical.
  // -2 fails to read and falls back to Information.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("Level":0)", "Information"}, {R"("Level":2)", "Error"},     {R"("Level":"3")", "Warning"},
      {R"("Level":6)", "Information"}, {R"("Other":1)", "Information"}, {R"("Level":{"#text":1})", "Critical"},
      {R"("Level":5)", "Verbose"},     {R"("Level":-2)", "Information"},
  };
  for (const auto& [members, name] : cases) {
    EXPECT_EQ(build_event_row(record_of(event_with_system(members))).level, name) << members;
  }
}

// For an object Provider, a "#text" member wins even when it is empty; otherwise only a string
// Name attribute is used. A plain Provider, Channel or Computer gives its node text, so 7 gives
// "7" and true gives "".
TEST(BuildEventRow, ProviderChannelComputer) {
  struct Case {
    std::string members;
    std::string provider, channel, computer;
  };
  const std::vector<Case> cases = {
      {R"("Provider":{"#attributes":{"Name":"Microsoft-Windows-Sysmon","Guid":"{5770}"}})", "Microsoft-Windows-Sysmon",
       "", ""},
      {R"("Provider":{"#attributes":{"Name":"N"},"#text":""})", "", "", ""},
      {R"("Provider":{"#attributes":{"Name":"N"},"#text":"T"})", "T", "", ""},
      {R"("Provider":{"#attributes":{"Name":5}})", "", "", ""},
      {R"("Provider":{"#attributes":"Name"})", "", "", ""},
      {R"("Provider":"EventLog")", "EventLog", "", ""},
      {R"("Provider":7)", "7", "", ""},
      {R"("Provider":null)", "", "", ""},
      {R"("Channel":"Security","Computer":"WIN-1")", "", "Security", "WIN-1"},
      {R"("Channel":5,"Computer":5)", "", "5", "5"},
      {R"("Channel":null,"Computer":null)", "", "", ""},
      {R"("Channel":{"#text":"System"},"Computer":true)", "", "System", ""},
  };
  for (const Case& c : cases) {
    const EventRow row = build_event_row(record_of(event_with_system(c.members)));
    EXPECT_EQ(row.provider, c.provider) << c.members;
    EXPECT_EQ(row.channel, c.channel) << c.members;
    EXPECT_EQ(row.computer, c.computer) << c.members;
  }
}

// Only a string Message counts. A knowledge-base reference is attached only when the message ends
// up empty, and id 4625 has an entry.
TEST(BuildEventRow, MessageAndReference) {
  struct Case {
    std::string rendering;  // members after System
    std::string message;
    bool has_reference;
  };
  const std::string system = R"("EventID":4625,"Channel":"Security")";
  const std::vector<Case> cases = {
      {"", "", true},
      {R"(,"RenderingInfo":{"Message":""})", "", true},
      {R"(,"RenderingInfo":{"Message":"An account failed to log on."})", "An account failed to log on.", false},
      {R"(,"RenderingInfo":{"Message":null})", "", true},
      {R"(,"RenderingInfo":{"Message":5})", "", true},
      {R"(,"RenderingInfo":{"Message":{"#text":"wrapped"}})", "", true},
      {R"(,"RenderingInfo":"text")", "", true},
  };
  for (const Case& c : cases) {
    const EventRow row = build_event_row(record_of(event_with_system(system, c.rendering)));
    EXPECT_EQ(row.message, c.message) << c.rendering;
    ASSERT_EQ(row.reference.has_value(), c.has_reference) << c.rendering;
    if (c.has_reference) {
      EXPECT_EQ(row.reference->meaning, "An account failed to log on.");
      EXPECT_EQ(row.reference->why,
                "Repeated 4625 events are the classic brute-force and password-spraying signal \u2014 check the "
                "source address and the targeted account.");
    }
  }
}

// Lookup goes by event id alone and ignores the channel.
TEST(BuildEventRow, ReferenceFollowsTheKnowledgeBase) {
  // A non-empty message suppresses even the most notable event.
  const EventRow with_message =
      build_event_row(record_of(event_with_system(R"("EventID":1102)", R"(,"RenderingInfo":{"Message":"m"})")));
  EXPECT_FALSE(with_message.reference.has_value());
  // Channel mismatch still finds the entry by id.
  const EventRow other_channel = build_event_row(record_of(event_with_system(R"("EventID":1000,"Channel":"System")")));
  ASSERT_TRUE(other_channel.reference.has_value());
  EXPECT_EQ(other_channel.reference->meaning, "An application crashed (Application Error).");
  // An id the table does not list.
  EXPECT_FALSE(build_event_row(record_of(event_with_system(R"("EventID":4626)"))).reference.has_value());
  // Id 0 from a missing EventID is not listed either.
  EXPECT_FALSE(build_event_row(record_of(event_with_system(""))).reference.has_value());
}

// When a key repeats, the first occurrence wins at every level. The first RenderingInfo's Message
// is 7, not a string, so the message stays "" although the second one holds a string. Keys must
// match whole, so "EventI" and "EventIDs" are ignored.
TEST(BuildEventRow, TheFirstMemberOfEachKeyCounts) {
  struct Case {
    std::string text;
    uint16_t event_id;
    std::string channel, message;
  };
  const std::vector<Case> cases = {
      {R"({"Event":{"System":{"EventID":1,"Channel":"A"},"RenderingInfo":{"Message":"m"}}})", 1, "A", "m"},
      {R"({"Event":{"System":{"EventID":1,"EventID":2,"Channel":"A","Channel":"B"}}})", 1, "A", ""},
      {R"({"Event":{"System":{"EventID":3},"System":{"EventID":4,"Channel":"B"}}})", 3, "", ""},
      {R"({"Event":{"RenderingInfo":{"Message":"first"},"System":{"EventID":5},"RenderingInfo":{"Message":"second"}}})",
       5, "", "first"},
      {R"({"Event":{"RenderingInfo":{"Message":7},"RenderingInfo":{"Message":"second"}}})", 0, "", ""},
      {R"({"Event":{"System":{"EventID":6}},"Event":{"System":{"EventID":7}}})", 6, "", ""},
      {R"({"Event":{"System":{"EventI":8,"EventIDs":9,"Channels":"C","Level":1,"Provider":"P"}}})", 0, "", ""},
  };
  for (const Case& c : cases) {
    const EventRow row = build_event_row(record_of(c.text));
    EXPECT_EQ(row.eventId, c.event_id) << c.text;
    EXPECT_EQ(row.channel, c.channel) << c.text;
    EXPECT_EQ(row.message, c.message) << c.text;
  }
}

TEST(FillEventRow, ARefilledRowKeepsNothingOfTheRecordBefore) {
  const std::vector<std::string> texts = {
      R"({"Event":{"System":{"EventID":4625,"Channel":"Security","Level":2,"Computer":"H","Provider":"P"}}})",
      R"({"Event":{"System":{"EventID":4626},"RenderingInfo":{"Message":"m"}}})",
      R"({"Event":{"System":{"EventID":1102}}})",
      R"({"Other":1})",
      R"({"Event":{"System":{"EventID":7036,"Channel":"System"}}})",
  };
  // Every record after every other: the refilled row equals a fresh one.
  for (const std::string& before : texts) {
    for (const std::string& after : texts) {
      EventRow row;
      // The first fill uses a different id and time, so stale id and timestamp fields would show.
      fill_event_row(record_of(before, 1, 1, 5), row, /*with_xml=*/true);
      const DecodedRecord record = record_of(after, 2, 0, 0);
      fill_event_row(record, row, /*with_xml=*/true);
      const EventRow fresh = build_event_row(record);
      EXPECT_EQ(row.recordId, fresh.recordId);
      EXPECT_EQ(row.timestamp, fresh.timestamp);
      EXPECT_EQ(row.level, fresh.level) << before << " " << after;
      EXPECT_EQ(row.eventId, fresh.eventId) << before << " " << after;
      EXPECT_EQ(row.provider, fresh.provider) << before << " " << after;
      EXPECT_EQ(row.channel, fresh.channel) << before << " " << after;
      EXPECT_EQ(row.computer, fresh.computer) << before << " " << after;
      EXPECT_EQ(row.message, fresh.message) << before << " " << after;
      ASSERT_EQ(row.reference.has_value(), fresh.reference.has_value()) << before << " " << after;
      if (row.reference) {
        EXPECT_EQ(row.reference->meaning, fresh.reference->meaning);
        EXPECT_EQ(row.reference->why, fresh.reference->why);
      }
      EXPECT_EQ(row.xml, fresh.xml);
    }
  }
}

// A root without Event leaves every field at its default and gives no reference. The record id and
// the whole document still come through, printed with two-space indentation.
TEST(BuildEventRow, NonEventRootGivesDefaultsAndTheWholeDocument) {
  const EventRow row = build_event_row(record_of(R"({"Other":{"System":{"EventID":4624,"Level":2}}})", 9));
  EXPECT_EQ(row.eventId, 0);
  EXPECT_EQ(row.level, "Information");
  EXPECT_EQ(row.provider, "");
  EXPECT_EQ(row.channel, "");
  EXPECT_EQ(row.computer, "");
  EXPECT_EQ(row.message, "");
  EXPECT_FALSE(row.reference.has_value());
  EXPECT_EQ(row.recordId, 9u);
  EXPECT_EQ(row.xml, "{\n  \"Other\": {\n    \"System\": {\n      \"EventID\": 4624,\n      \"Level\": 2\n    }\n  }\n}");

  // System that is not an object, and an Event that is a scalar.
  EXPECT_EQ(build_event_row(record_of(R"({"Event":{"System":"x"}})")).eventId, 0);
  EXPECT_EQ(build_event_row(record_of(R"({"Event":"x"})")).level, "Information");
  // An array root is printed the same way, one element per line.
  EXPECT_EQ(build_event_row(record_of(R"(["Event"])")).xml, "[\n  \"Event\"\n]");
}

TEST(BuildEventRow, XmlIsTheIndentedDocument) {
  const EventRow row = build_event_row(record_of(R"({"Event":{"A":1}})"));
  EXPECT_EQ(row.xml, "{\n  \"Event\": {\n    \"A\": 1\n  }\n}");
}

// Level 4 gives Information. The fraction 87'613'200 ns prints as .0876132, and because the
// message is empty, id 7036 gets its reference. The xml keeps the document's member order and its
// null values.
TEST(BuildEventRow, WholeRow) {
  const std::string text =
      R"({"Event":{"#attributes":{"xmlns":"http://schemas.microsoft.com/win/2004/08/events/event"},)"
      R"("System":{"Provider":{"#attributes":{"Name":"Service Control Manager","Guid":"{555908d1}"}},)"
      R"("EventID":{"#attributes":{"Qualifiers":16384},"#text":7036},"Level":4,"Channel":"System",)"
      R"("Computer":"WIN-HOST","Security":null},"EventData":{"param1":"Windows Update","param2":"running"}}})";
  const EventRow row = build_event_row(record_of(text, 6575, 1'556'380'647, 87'613'200));
  EXPECT_EQ(row.recordId, 6575u);
  EXPECT_EQ(row.timestamp, "2019-04-27T15:57:27.0876132Z");
  EXPECT_EQ(row.level, "Information");
  EXPECT_EQ(row.eventId, 7036);
  EXPECT_EQ(row.provider, "Service Control Manager");
  EXPECT_EQ(row.channel, "System");
  EXPECT_EQ(row.computer, "WIN-HOST");
  EXPECT_EQ(row.message, "");
  ASSERT_TRUE(row.reference.has_value());
  EXPECT_EQ(row.reference->meaning, "A service entered a new state (started, stopped, or paused).");
  EXPECT_EQ(row.xml,
            "{\n"
            "  \"Event\": {\n"
            "    \"#attributes\": {\n"
            "      \"xmlns\": \"http://schemas.microsoft.com/win/2004/08/events/event\"\n"
            "    },\n"
            "    \"System\": {\n"
            "      \"Provider\": {\n"
            "        \"#attributes\": {\n"
            "          \"Name\": \"Service Control Manager\",\n"
            "          \"Guid\": \"{555908d1}\"\n"
            "        }\n"
            "      },\n"
            "      \"EventID\": {\n"
            "        \"#attributes\": {\n"
            "          \"Qualifiers\": 16384\n"
            "        },\n"
            "        \"#text\": 7036\n"
            "      },\n"
            "      \"Level\": 4,\n"
            "      \"Channel\": \"System\",\n"
            "      \"Computer\": \"WIN-HOST\",\n"
            "      \"Security\": null\n"
            "    },\n"
            "    \"EventData\": {\n"
            "      \"param1\": \"Windows Update\",\n"
            "      \"param2\": \"running\"\n"
            "    }\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace quillmoor::app

// One event of the list the page shows, built from one decoded record. Every function here
// is a pure function of its input; a row owns all its texts and keeps nothing of the record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/document.h"
#include "quillmoor/evtx_record.h"

namespace quillmoor::app {

// The knowledge-base explanation attached to a row that carries no message.
struct EventReference {
  std::string meaning;  // the entry's title
  std::string why;      // the entry's explanation
};

// Field names are the member names of the reply.
struct EventRow {
  uint64_t recordId = 0;
  std::string timestamp;  // UTC, e.g. 2019-04-27T15:57:27.0876132Z
  std::string level;
  uint16_t eventId = 0;
  std::string provider;
  std::string channel;
  std::string computer;
  std::string message;                     // empty when the record carries none
  std::optional<EventReference> reference; // only when message is empty
  std::string xml;                         // the whole document as indented JSON (not XML)
};

// Level names for levels 1 to 5; index 0 is unused.
inline constexpr std::array<std::string_view, 6> kLevelNames = {"", "Critical", "Error", "Warning",
                                                                 "Information", "Verbose"};

EventRow build_event_row(const DecodedRecord& record);
// The same into an existing row (its strings keep their memory for the next record); xml is
// left empty unless with_xml.
void fill_event_row(const DecodedRecord& record, EventRow& row, bool with_xml);

// ISO 8601 UTC text of a Unix time: fraction with trailing zeros removed, none when zero.
// nanoseconds carries the sign of seconds and has a magnitude below 10^9.
std::string format_event_time(int64_t seconds, int32_t nanoseconds);

// "Critical" .. "Verbose" for 1 to 5; "Information" for anything else or no level.
std::string_view level_name(std::optional<uint64_t> level);

// The text of a value: an object stands for its "#text" member; strings and integers give
// text, everything else none.
std::optional<std::string> json_node_text(json::ValueRef value);

// The unsigned value of a value: an object stands for its "#text" member; non-negative
// integers, and strings of decimal digits with an optional leading "+" that fit 64 bits.
std::optional<uint64_t> json_node_u64(json::ValueRef value);

}  // namespace quillmoor::app

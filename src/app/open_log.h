// The body of the open_evtx command: reads a whole EVTX file through the reader and turns
// every decoded record into an event row. Runs to completion on the calling thread;
// nothing is kept from one call to the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "src/app/event_row.h"
#include "src/app/json_text.h"

namespace quillmoor::app {

// Field names are the member names of the reply, in reply order.
struct OpenResult {
  std::string path;            // exactly as passed: not canonicalised, not trimmed
  uint64_t fileSize = 0;       // from the file system's metadata, links followed
  uint64_t totalCount = 0;     // records decoded
  uint64_t recordCount = 0;    // rows; equals totalCount
  Uint128 parseMs = 0;         // whole milliseconds from reader construction to end of walk, rows built
  std::vector<EventRow> records;  // in reader order
};

// The message for the page: "Cannot open file '{}': {}" or "Cannot parse '{}': {}".
struct OpenError {
  std::string message;
};

using OpenOutcome = std::variant<OpenResult, OpenError>;

// What a walk over a file gives besides its records.
struct WalkSummary {
  uint64_t fileSize = 0;     // as in OpenResult
  uint64_t totalCount = 0;   // records decoded and taken
  // From reader construction to the end of the walk, on_record's work included; a caller that
  // writes its reply inside on_record leaves that writing out of its parseMs.
  std::chrono::steady_clock::duration elapsed{};
  uint64_t failedCount = 0;  // records the reader failed, or the reply budget refused
  uint64_t refusedCount = 0; // of those, refused by the reply budget
};

class ReplyBudget;

// The walk of parse_evtx_file without the rows: each decoded record goes to on_record, in
// reader order, with the reply budget of the file, and lives only during the call. A record
// that on_record refuses (returns false: its row does not fit the budget) counts as failed.
// Failures are counted and reported the same way.
[[nodiscard]] std::variant<WalkSummary, OpenError> walk_evtx_file(
    const std::string& path, const std::function<bool(const DecodedRecord&, ReplyBudget&)>& on_record);

// Opens path and decodes every record. Records and chunks that fail are only counted; when
// any did, one line goes to standard error (dropped silently when there is none).
[[nodiscard]] OpenOutcome parse_evtx_file(const std::string& path);

// Whole milliseconds of a duration, truncated; 0 for a negative one.
[[nodiscard]] Uint128 whole_milliseconds(std::chrono::steady_clock::duration elapsed);

// The size of the file at path, links followed, or the I/O error's text.
[[nodiscard]] std::variant<uint64_t, std::string> file_size_of(const std::string& path);

}  // namespace quillmoor::app

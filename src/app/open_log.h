// The body of the open_evtx command: reads a whole EVTX file through the reader and turns
// every decoded record into an event row. Runs to completion on the calling thread;
// nothing is kept from one call to the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/document.h"
#include "json/text.h"
#include "quillmoor/evtx_parser.h"
#include "src/app/event_row.h"

namespace quillmoor::app {

// Field names are the member names of the reply, in reply order.
struct OpenResult {
  std::string path;            // exactly as passed: not canonicalised, not trimmed
  uint64_t fileSize = 0;       // from the file system's metadata, links followed
  uint64_t totalCount = 0;     // records decoded
  uint64_t recordCount = 0;    // rows; equals totalCount
  json::Uint128 parseMs = 0;         // whole milliseconds from reader construction to end of walk, rows built
                               // (the writing of rows into a reply left out)
  std::vector<EventRow> records;  // in reader order
};

// The message for the page: "Cannot open file '{}': {}" or "Cannot parse '{}': {}".
struct OpenError {
  std::string message;
};

// The cause of an open stopped by its sink (nobody reads it: the reply is thrown away).
inline constexpr std::string_view kOpenCancelled = "the open was cancelled";

using OpenOutcome = std::variant<OpenResult, OpenError>;

// What an open gives besides its rows.
struct OpenSummary {
  uint64_t fileSize = 0;      // as in OpenResult
  uint64_t totalCount = 0;    // records decoded and taken
  json::Uint128 parseMs = 0;        // as in OpenResult
  uint64_t failedCount = 0;   // records the reader failed, or the reply budget refused
  uint64_t refusedCount = 0;  // of those, refused by the reply budget, or given up after it was spent
  uint64_t renderedRecords = 0;  // records the reader started rendering
  uint64_t renderedOutput = 0;   // bytes of text those records rendered
  MeterReading meters;           // the open's work and memory, counted
};

// Where the rows of an open go, one at a time and in reader order. Before a row reaches the
// sink, the open has filled its fields (its xml left empty) and admitted it to the reply
// budget; the sink then keeps it or writes it into a reply.
class RowSink {
 public:
  // writes_reply: take() writes the row into the reply text, so its time is measured apart
  // and left out of parseMs; otherwise take() finishes building the row, which parseMs counts.
  explicit RowSink(bool writes_reply) : writes_reply_(writes_reply) {}
  // Called once, before any row: the members of the reply before its rows that are known
  // before the walk.
  virtual void begin(const std::string& path, uint64_t file_size) = 0;
  // One admitted row: `document` is the record's document, whose indented text is the row's
  // xml. The row is the open's own and is filled again for the next record, so a sink that
  // keeps it moves it out. Returns the bytes the row takes in the reply, its comma included.
  virtual uint64_t take(EventRow& row, json::ValueRef document) = 0;
  bool writes_reply() const { return writes_reply_; }
  // Whether whoever waits for the rows no longer wants them: the walk stops at the next record.
  virtual bool stopped() const { return false; }

 protected:
  ~RowSink() = default;

 private:
  bool writes_reply_;
};

// The one road of every open: reads path through the reader and hands the row of each
// decoded record that fits the reply budget to sink. Records and chunks that fail, and rows
// the budget refuses, are only counted; when any did, one line goes to standard error
// (dropped silently when there is none). A sink that stops makes the open fail with
// kOpenCancelled.
[[nodiscard]] std::variant<OpenSummary, OpenError> read_event_rows(const std::string& path, RowSink& sink);

// Opens path and keeps the rows of every decoded record: read_event_rows into an OpenResult.
[[nodiscard]] OpenOutcome parse_evtx_file(const std::string& path);

// Whole milliseconds of a duration, truncated; 0 for a negative one.
[[nodiscard]] json::Uint128 whole_milliseconds(std::chrono::steady_clock::duration elapsed);

// The size of the file at path, links followed, or the I/O error's text.
[[nodiscard]] std::variant<uint64_t, std::string> file_size_of(const std::string& path);

}  // namespace quillmoor::app

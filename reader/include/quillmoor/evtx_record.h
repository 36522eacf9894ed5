// The records the reader delivers: each one's JSON document and time, or the error that
// stopped it. A RenderedRecord owns everything it holds.
#pragma once

#include <cstdint>
#include <variant>

#include "json/document.h"
#include "quillmoor/evtx_error.h"

namespace quillmoor {

struct UnixTime {
  int64_t seconds;
  int32_t nanoseconds;  // same sign as seconds
};

// One record as the reader delivers it: its document and time, or an error.
struct DecodedRecord {
  json::Document document;
  uint64_t record_id = 0;
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
};
struct RenderedRecord {
  std::variant<DecodedRecord, EvtxError> v;

  bool ok() const { return v.index() == 0; }
  const DecodedRecord& record() const { return std::get<0>(v); }
  DecodedRecord& record() { return std::get<0>(v); }
  const EvtxError& error() const { return std::get<1>(v); }
};

// FILETIME ticks to Unix time, truncated toward zero. t must lie below kFileTimeCap.
[[nodiscard]] UnixTime filetime_to_unix(uint64_t filetime);

}  // namespace quillmoor

// The FILETIME conversion of a delivered record's time.
#include "quillmoor/evtx_record.h"

#include "common/civil_time.h"

namespace quillmoor {

UnixTime filetime_to_unix(uint64_t filetime) {
  const uint64_t whole_seconds = filetime / kFileTimeTicksPerSecond;
  const uint64_t ticks = filetime % kFileTimeTicksPerSecond;
  // Before 1970 a partial second rounds toward zero, so both parts carry the same sign.
  const bool before = filetime < kUnixEpochFileTime && ticks != 0;
  UnixTime time;
  time.seconds = static_cast<int64_t>(whole_seconds) - kUnixEpochSeconds + (before ? 1 : 0);
  time.nanoseconds = static_cast<int32_t>(ticks * 100) - (before ? kNanosecondsPerSecond : 0);
  return time;
}

}  // namespace quillmoor

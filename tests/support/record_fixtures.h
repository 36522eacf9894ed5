// Hand-made record bytes and the texts of the record layer's errors, shared by the record
// header tests and the record walk tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/limits.h"
#include "tests/support/evtx_builder.h"

namespace quillmoor::testing {

// A written time well inside the FILETIME range: 2019-04-27 15:57:27.876132.
inline const uint64_t kTime = filetime_of(2019, 4, 27, 15, 57, 27, 876132);

inline std::string deserialize(const std::string& inner) {
  return "An error occurred while trying to deserialize evtx stream. [" + inner + "]";
}
inline std::string failed(uint64_t id) { return "Failed to parse record number " + std::to_string(id); }
inline std::string model(const std::string& reason) { return "Failed to create record model, reason: " + reason; }
// A record header cut off at `available` bytes.
inline std::string header_short(uint64_t at, uint64_t available) {
  return deserialize("ShortRead{pos=" + std::to_string(at) + " need=24 have=" + std::to_string(available) +
                     " \"EVTX record header\"}");
}
// The error for a written time at the FILETIME cap.
inline const std::string kTimeAtCap =
    deserialize("FileTimeOutOfRange{filetime=" + std::to_string(internal::kFileTimeCap) + "}");

// A hand-made record: header fields as given, `body_length` bytes of 0x41, then the size copy.
inline std::vector<uint8_t> hand_record(uint32_t size, uint64_t id, uint64_t time, size_t body_length,
                                        uint32_t size_copy, uint32_t signature = internal::kRecordSignature) {
  Bytes b;
  b.u32(signature).u32(size).u64(id).u64(time);
  b.raw(std::vector<uint8_t>(body_length, 0x41));
  b.u32(size_copy);
  return b.data();
}

}  // namespace quillmoor::testing

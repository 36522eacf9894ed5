// A bounded read position over chunk bytes that pays for what it reads. Reads never pass the
// data's end: a read that does not fit returns false and leaves the position alone; the caller
// builds its error (short_read in cursor_error.h).
//
// A cursor over a chunk carries the chunk's work meter and charges one unit for every byte it
// takes (read, skipped over or scanned), wherever the position was set: a jump back or sideways
// to bytes read before costs what it reads again. Once a charge fails every read fails, and
// the record ends with the work allowance's message. A cursor without a meter (bytes decoded
// outside a chunk) reads for free.
#pragma once

#include <cstdint>
#include <cstring>

#include "reader/utils/open_meters.h"

namespace quillmoor::internal {

inline uint16_t load_le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t load_le64(const uint8_t* p) { return uint64_t(load_le32(p)) | (uint64_t(load_le32(p + 4)) << 32); }

// Whether all n bytes at data are zero; a word at a time, since whole chunks are tested.
inline bool all_zero(const uint8_t* data, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (word != 0) return false;
  }
  for (; i < n; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

struct ByteCursor {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t position = 0;
  WorkMeter* meter = nullptr;  // charged for every byte taken; none reads for free

  ByteCursor() = default;
  ByteCursor(const uint8_t* d, uint64_t n, uint64_t pos = 0, WorkMeter* m = nullptr)
      : data(d), size(n), position(pos), meter(m) {}

  // Whether n bytes are available at the position (no overflow, not past the end). Looks, does
  // not read: nothing is charged.
  bool has(uint64_t n) const { return position <= size && n <= size - position; }
  uint64_t available() const { return position < size ? size - position : 0; }
  // The address of the position, for a slice whose bytes are taken by the read that follows.
  const uint8_t* here() const { return data + position; }
  // Whether a read failed because the meter's allowance is spent.
  bool spent() const { return meter != nullptr && meter->spent(); }

  // Pays for n bytes at the position: false when they are not there or the work is spent.
  bool take(uint64_t n) {
    if (!has(n)) return false;
    return meter == nullptr || meter->charge(n);
  }

  bool skip(uint64_t n) {
    if (!take(n)) return false;
    position += n;
    return true;
  }
  bool read_bytes(uint64_t n, const uint8_t*& out) {
    if (!take(n)) return false;
    out = data + position;
    position += n;
    return true;
  }
  bool read_u8(uint8_t& out) {
    if (!take(1)) return false;
    out = data[position++];
    return true;
  }
  bool read_u16(uint16_t& out) {
    if (!take(2)) return false;
    out = load_le16(data + position);
    position += 2;
    return true;
  }
  bool read_u32(uint32_t& out) {
    if (!take(4)) return false;
    out = load_le32(data + position);
    position += 4;
    return true;
  }
  bool read_u64(uint64_t& out) {
    if (!take(8)) return false;
    out = load_le64(data + position);
    position += 8;
    return true;
  }
  // Moves to the first copy of `pattern` (n bytes) lying wholly in [position, end), paying for
  // the bytes searched; false when there is none (the position then at `end`) or the work is spent.
  bool seek(const uint8_t* pattern, uint64_t n, uint64_t end) {
    if (end > size) end = size;
    if (position >= end || end - position < n) return false;
    const void* hit = memmem(data + position, end - position, pattern, n);
    const uint64_t found = hit != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - data) : end;
    if (meter != nullptr && !meter->charge(found - position)) return false;
    position = found;
    return hit != nullptr;
  }
};

}  // namespace quillmoor::internal

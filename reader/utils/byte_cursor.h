// A bounded read position over chunk bytes. Reads never pass the data's end: a read that
// does not fit returns false and leaves the position alone; the caller builds its error
// (short_read in evtx_error.h).
#pragma once

#include <cstdint>
#include <cstring>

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

  ByteCursor() = default;
  ByteCursor(const uint8_t* d, uint64_t n, uint64_t pos = 0) : data(d), size(n), position(pos) {}

  // Whether n bytes are available at the position (no overflow, not past the end).
  bool has(uint64_t n) const { return position <= size && n <= size - position; }
  uint64_t available() const { return position < size ? size - position : 0; }
  const uint8_t* here() const { return data + position; }

  bool skip(uint64_t n) {
    if (!has(n)) return false;
    position += n;
    return true;
  }
  bool read_bytes(uint64_t n, const uint8_t*& out) {
    if (!has(n)) return false;
    out = data + position;
    position += n;
    return true;
  }
  bool read_u8(uint8_t& out) {
    if (!has(1)) return false;
    out = data[position++];
    return true;
  }
  bool read_u16(uint16_t& out) {
    if (!has(2)) return false;
    out = load_le16(data + position);
    position += 2;
    return true;
  }
  bool read_u32(uint32_t& out) {
    if (!has(4)) return false;
    out = load_le32(data + position);
    position += 4;
    return true;
  }
  bool read_u64(uint64_t& out) {
    if (!has(8)) return false;
    out = load_le64(data + position);
    position += 8;
    return true;
  }
};

}  // namespace quillmoor::internal

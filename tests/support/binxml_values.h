// BinXmlValue values made by hand: typed scalars, and strings, bytes and arrays over bytes a
// ByteStore owns, so a test states a value directly instead of reading it from a token stream.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "reader/decoding/value_variant.h"

namespace quillmoor::testing {

using namespace internal;

// Owns the bytes values and items point to; everything stays valid while the store lives.
class ByteStore {
 public:
  // UTF-16LE bytes of the text (units as given by the UTF-8 text).
  Utf16LeSlice utf16(std::string_view utf8);
  // Raw units; num_chars defaults to the unit count.
  Utf16LeSlice units(const std::vector<uint16_t>& units);
  Utf16LeSlice units(const std::vector<uint16_t>& units, uint64_t num_chars);
  const uint8_t* bytes(const std::vector<uint8_t>& bytes);
  std::string_view text(std::string_view text);
  template <class T>
  const T* array(const std::vector<T>& elements) {
    blocks_.emplace_back(elements.size() * sizeof(T) + 1);
    std::memcpy(blocks_.back().data(), elements.data(), elements.size() * sizeof(T));
    return reinterpret_cast<const T*>(blocks_.back().data());
  }

  BinXmlValue string(std::string_view utf8);
  BinXmlValue ansi(std::string_view text);
  BinXmlValue binary(const std::vector<uint8_t>& bytes);
  BinXmlValue guid(const std::vector<uint8_t>& bytes16);
  BinXmlValue sid(const std::vector<uint8_t>& bytes);
  template <class T>
  BinXmlValue array_value(BinXmlValueType type, const std::vector<T>& elements) {
    BinXmlValue v = BinXmlValue::of_type(type);
    v.array.ptr = array(elements);
    v.array.count = elements.size();
    return v;
  }

 private:
  // Blocks are 8-byte aligned (uint64_t storage), and never move.
  struct Block {
    explicit Block(size_t n) : storage((n + 7) / 8 + 1) {}
    uint8_t* data() { return reinterpret_cast<uint8_t*>(storage.data()); }
    std::vector<uint64_t> storage;
  };
  std::deque<Block> blocks_;
  std::deque<std::string> texts_;
};

// Values without a payload to own.
BinXmlValue i_value(BinXmlValueType type, int64_t v);
BinXmlValue u_value(BinXmlValueType type, uint64_t v);
BinXmlValue real32(float v);
BinXmlValue real64(double v);
BinXmlValue boolean(bool v);
BinXmlValue filetime(uint64_t v);
BinXmlValue systime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
                    uint16_t milliseconds, uint16_t day_of_week = 0);

}  // namespace quillmoor::testing

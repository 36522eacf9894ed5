// GUIDs as values and as text: the field-wise value, its hash, and the text operations that
// turn a provider or template GUID written by hand ("{…}", spaces, either case) into a key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reader/utils/seeded_hash.h"

namespace quillmoor::internal {

// A GUID by its fields: a 32-bit number, two 16-bit numbers and eight bytes in text order.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  // The 16-byte form found in records and templates: the first three fields little-endian.
  static Guid from_bytes(const uint8_t* bytes16);
  bool operator==(const Guid&) const = default;
};

struct GuidHash {
  SeededIntHash hasher;
  size_t operator()(const Guid& guid) const;
};

// Unicode white space removed from both ends, then every leading "{" and every trailing "}".
std::string_view trim_guid_text(std::string_view text);
// trim_guid_text with ASCII A-Z lower-cased.
std::string normalize_guid_key(std::string_view text);

// Two hexadecimal digits (either case) per byte, bytes in text order; anything else gives none.
std::optional<std::array<uint8_t, 2>> parse_hex4(std::string_view text);
std::optional<std::array<uint8_t, 6>> parse_hex12(std::string_view text);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (36 characters, either case) after trimming, a second
// trim when the first does not leave 36 characters; none for any other text.
std::optional<Guid> parse_guid_text(std::string_view text);

}  // namespace quillmoor::internal

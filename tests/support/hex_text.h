// Bytes as lower-case hex text, for readable descriptions in test expectations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmoor::testing {

// Two lower-case hex digits per byte, no separators: {0x2a, 0x0b} gives "2a0b".
std::string hex_bytes(const uint8_t* bytes, size_t count);

}  // namespace quillmoor::testing

/*
 * Spells bytes as lower-case hex text, high nibble first, two digits per byte, for readable test
 * output.
 */
#include "tests/support/hex_text.h"

namespace quillmoor::testing {

std::string hex_bytes(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * count);
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace quillmoor::testing

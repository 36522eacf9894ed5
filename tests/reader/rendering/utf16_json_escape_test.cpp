// UTF-16 text escaped for JSON against a unit-by-unit model: block-wise shortcuts must give
// the same bytes wherever the units that need attention fall.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "reader/rendering/text_escape.h"

using namespace quillmoor::internal;

namespace quillmoor {
namespace {

// One unit at a time: the short escapes, \u00XX with upper-case digits for the other control
// characters, pairs joined, lone surrogates as U+FFFD.
std::string model(const std::vector<uint16_t>& units) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint16_t u = units[i];
    if (u < 0x80) {
      switch (u) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (u < 0x20) {
            out += "\\u00";
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 15]);
          } else {
            out.push_back(static_cast<char>(u));
          }
      }
      continue;
    }
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, and the loop then skips the low unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((uint32_t{u} - 0xD800) << 10) + (uint32_t{units[i + 1]} - 0xDC00));
      ++i;
      continue;
    }
    // Any surrogate left unpaired, high or low, becomes U+FFFD; every other unit from 0x80 up is
    // UTF-8 encoded as it is.
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

std::string escaped(const std::vector<uint16_t>& units) {
  // Units are laid out little-endian, and the output starts with "kept" so the check below shows
  // that escaping appends and leaves earlier text alone.
  std::vector<uint8_t> bytes;
  for (const uint16_t u : units) {
    bytes.push_back(static_cast<uint8_t>(u));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  std::string out = "kept";
  escape_utf16_text(out, bytes.data(), bytes.size(), units.size(), kEscapeJson);
  EXPECT_EQ(out.substr(0, 4), "kept");
  return out.substr(4);
}

TEST(Utf16JsonEscape, EveryKindOfUnitAtEveryPositionOfARun) {
  const std::vector<uint16_t> specials = {'"', '\\', '\n', 0x01, 0x1F, 0x7F, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xFFFF, 0x80};
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (const uint16_t special : specials) {
        std::vector<uint16_t> units(length, 'a');
        // Background letters cycle a..z so that only the one special unit needs escaping or wider
        // encoding; 0xD83D and 0xDE00 placed alone are lone surrogates.
        for (size_t k = 0; k < length; ++k) units[k] = static_cast<uint16_t>('a' + k % 26);
        units[at] = special;
        ASSERT_EQ(escaped(units), model(units)) << "length " << length << " at " << at << " unit " << special;
      }
    }
  }
}

TEST(Utf16JsonEscape, RandomTexts) {
  // The fixed seed makes every round the same on each run.
  std::mt19937 random(7);
  const std::vector<uint16_t> alphabet = {'a', 'Z', '0', ' ', '/', '\\', '"', '\t', '\r', 0x00, 0x1B, 0x7E, 0x7F,
                                          0xC4, 0x3B1, 0x4E2D, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE};
  for (int round = 0; round < 4000; ++round) {
    // Lengths run from 0 to 89, and about one unit in four comes from the alphabet while the rest
    // are letters.
    std::vector<uint16_t> units(random() % 90);
    for (uint16_t& u : units) {
      u = (random() % 4 != 0) ? static_cast<uint16_t>('a' + random() % 26) : alphabet[random() % alphabet.size()];
    }
    ASSERT_EQ(escaped(units), model(units)) << round;
  }
  // Long texts cross the staging buffer's flushes.
  std::vector<uint16_t> long_text(5000);
  // A backslash every 97 units puts escapes throughout the 5000-unit text.
  for (size_t k = 0; k < long_text.size(); ++k) long_text[k] = k % 97 == 0 ? '\\' : static_cast<uint16_t>('a' + k % 26);
  EXPECT_EQ(escaped(long_text), model(long_text));
}

}  // namespace
}  // namespace quillmoor

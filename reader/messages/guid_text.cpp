// GUID values and GUID text. Hand-written GUIDs come with braces, spaces and either case;
// these operations make one key and one value of them.
#include "reader/messages/guid_text.h"

#include "reader/rendering/plain_text.h"
#include "reader/messages/text_key_map.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::internal {
namespace {

// Gives 0-15 for a hex digit in either case and -1 for anything else. For example, 'b' gives 11
// and 'G' gives -1. Callers treat -1 as a failed parse.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads text.size() / 2 bytes; the caller checks the length.
template <size_t N>
std::optional<std::array<uint8_t, N>> parse_hex_bytes(std::string_view text) {
  // The length must be exactly two digits per byte. Each pair is read high nibble first, so "0aFf"
  // with N = 2 gives {0x0A, 0xFF}.
  if (text.size() != 2 * N) return std::nullopt;
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N; ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return bytes;
}

// A group of hexadecimal digits read as one big-endian number.
std::optional<uint32_t> parse_hex_number(std::string_view text) {
  // No length is checked here. Callers pass 8 or 4 digits, which fit in 32 bits, so "00ff" gives
  // 255. Empty text gives 0.
  uint32_t value = 0;
  for (char c : text) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  return value;
}

constexpr size_t kGuidTextLength = 36;

}  // namespace

// Bytes 0-3 and 4-7 hold the first three fields little-endian, and bytes 8-15 are copied to data4
// in order.
Guid Guid::from_bytes(const uint8_t* bytes16) {
  Guid guid;
  guid.data1 = load_le32(bytes16);
  guid.data2 = load_le16(bytes16 + 4);
  guid.data3 = load_le16(bytes16 + 6);
  for (size_t i = 0; i < guid.data4.size(); ++i) guid.data4[i] = bytes16[8 + i];
  return guid;
}

// data4 is packed big-endian into one 64-bit tail, and the three numeric fields are packed into
// the head. Multiplying the tail by the constant spreads its bytes before the XOR, and the seeded
// hasher mixes the result.
size_t GuidHash::operator()(const Guid& guid) const {
  uint64_t tail = 0;
  for (uint8_t b : guid.data4) tail = tail << 8 | b;
  const uint64_t head = uint64_t{guid.data1} << 32 | uint64_t{guid.data2} << 16 | guid.data3;
  return hasher(head ^ (tail * 0x9E3779B97F4A7C15ULL));
}

// Braces are stripped in any number and need not balance, so "{{x}" gives "x".
std::string_view trim_guid_text(std::string_view text) {
  std::string_view t = trim_white_space(text);
  while (!t.empty() && t.front() == '{') t.remove_prefix(1);
  while (!t.empty() && t.back() == '}') t.remove_suffix(1);
  return t;
}

std::string normalize_guid_key(std::string_view text) {
  return ascii_lower(trim_guid_text(text));
}

std::optional<std::array<uint8_t, 2>> parse_hex4(std::string_view text) { return parse_hex_bytes<2>(text); }
std::optional<std::array<uint8_t, 6>> parse_hex12(std::string_view text) { return parse_hex_bytes<6>(text); }

std::optional<Guid> parse_guid_text(std::string_view text) {
  std::string_view t = trim_guid_text(text);
  // " { guid } " leaves white space inside the braces for a second pass.
  if (t.size() != kGuidTextLength) t = trim_guid_text(t);
  // The dashes must sit at 8, 13, 18 and 23, which splits the text into 8-4-4-4-12 digit groups.
  if (t.size() != kGuidTextLength || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return std::nullopt;
  const auto data1 = parse_hex_number(t.substr(0, 8));
  const auto data2 = parse_hex_number(t.substr(9, 4));
  const auto data3 = parse_hex_number(t.substr(14, 4));
  // The last two groups are parsed as byte arrays in text order rather than as numbers, since
  // data4 keeps the bytes as written.
  const auto clock = parse_hex4(t.substr(19, 4));
  const auto node = parse_hex12(t.substr(24, 12));
  if (!data1 || !data2 || !data3 || !clock || !node) return std::nullopt;
  Guid guid;
  guid.data1 = *data1;
  guid.data2 = static_cast<uint16_t>(*data2);
  guid.data3 = static_cast<uint16_t>(*data3);
  // For example, "01234567-89ab-cdef-0123-456789abcdef" gives data1 0x01234567, data2 0x89AB,
  // data3 0xCDEF and data4 {01,23,45,67,89,AB,CD,EF}.
  guid.data4 = {(*clock)[0], (*clock)[1], (*node)[0], (*node)[1], (*node)[2], (*node)[3], (*node)[4], (*node)[5]};
  return guid;
}

}  // namespace quillmoor::internal

// Decimal integers as render_value writes them.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace quillmoor::internal {

// Appends std::to_chars' text of a number: decimal integers, shortest round-trip floats.
template <class T>
void append_chars(std::string& output, T value) {
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  output.append(buf, static_cast<size_t>(r.ptr - buf));
}
inline void write_unsigned_decimal(std::string& output, uint64_t value) { append_chars(output, value); }
inline void write_signed_decimal(std::string& output, int64_t value) { append_chars(output, value); }

}  // namespace quillmoor::internal

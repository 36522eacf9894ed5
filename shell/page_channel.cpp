/*
 * Helpers for the page-call channel. random_hex makes stamps and tokens from the kernel's random
 * bytes, and stamp_is_current compares stamps. CallsInFlight counts calls and bytes, and each
 * admit must be matched by a release of the same bytes.
 */
#include "shell/page_channel.h"

#include <errno.h>
#include <sys/random.h>

#include <cstdint>

namespace quillmoor::shell {

std::optional<std::string> random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = getrandom(raw.data() + done, bytes - done, 0);
    // A read cut short by a signal is retried; any other failure, or zero bytes, gives none rather
    // than a short result.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes);
  for (const char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xF]);
  }
  return hex;
}

bool stamp_is_current(std::string_view current, std::string_view given) {
  if (current.size() != kPageStampChars || given.size() != current.size()) return false;
  unsigned char difference = 0;
  // Every byte's difference is ORed in instead of stopping at the first mismatch.
  for (size_t i = 0; i < current.size(); ++i) difference |= static_cast<unsigned char>(current[i] ^ given[i]);
  return difference == 0;
}

std::optional<std::string> CallsInFlight::admit(size_t bytes) {
  // Written as a subtraction so bytes plus the held total cannot overflow; bytes_ stays within the
  // limit.
  if (calls_ >= kMaxCallsInFlight || bytes > kMaxCallBytesInFlight - bytes_) {
    return "too many calls on their way to the program: at most " + std::to_string(kMaxCallsInFlight) +
           " calls carrying " + std::to_string(kMaxCallBytesInFlight) + " bytes together";
  }
  ++calls_;
  bytes_ += bytes;
  return std::nullopt;
}

void CallsInFlight::release(size_t bytes) {
  if (calls_ > 0) --calls_;
  // Clamps at zero, so releasing more than is held cannot wrap around.
  bytes_ -= bytes < bytes_ ? bytes : bytes_;
}

// Saturates at SIZE_MAX, which admit then always refuses.
size_t call_bytes_of_units(size_t units) { return units > SIZE_MAX / 2 ? SIZE_MAX : units * 2; }

}  // namespace quillmoor::shell

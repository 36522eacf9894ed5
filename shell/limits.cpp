/*
 * Builds the refusal texts for quantities past a limit. Each overload returns nothing when the
 * value is within its limit, and otherwise a sentence naming the value, the limit and the unit.
 */
#include "shell/limits.h"

#include <charconv>
#include <cmath>

namespace quillmoor::shell {

namespace {

// Gives the shortest decimal text that reads back as the same double; 32 bytes hold that form for
// any double.
std::string number_text(double value) {
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, static_cast<size_t>(r.ptr - text));
}

}  // namespace

std::optional<std::string> past_limit(size_t value, size_t limit, std::string_view unit) {
  if (value <= limit) return std::nullopt;
  return std::to_string(value) + " " + std::string(unit) + ", past the limit of " + std::to_string(limit) + " " +
         std::string(unit);
}

std::optional<std::string> past_limit(double value, double limit, std::string_view unit) {
  // Compares the magnitude, so -40000 against a limit of 32767 is refused just as 40000 is.
  if (std::fabs(value) <= limit) return std::nullopt;
  return number_text(value) + " " + std::string(unit) + ", past the limit of " + number_text(limit) + " " +
         std::string(unit) + " either way";
}

}  // namespace quillmoor::shell

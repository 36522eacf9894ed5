#include "shell/glob_pattern.h"

namespace quillmoor::shell {

namespace {

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The end of the character that starts at `at`: a lead byte takes the continuation bytes after
// it; a stray continuation byte counts alone.
size_t character_end(std::string_view text, size_t at) {
  size_t end = at + 1;
  if (!continuation_byte(text[at])) {
    while (end < text.size() && continuation_byte(text[end])) ++end;
  }
  return end;
}

}  // namespace

std::optional<GlobPattern> GlobPattern::compile(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t least = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '*') continue;
    if (text[i] == '\\') {
      if (i + 1 == text.size()) return std::nullopt;
      ++i;
    }
    ++least;
  }
  return GlobPattern(std::string(text), least);
}

bool GlobPattern::matches(std::string_view label, size_t* steps) const {
  if (label.size() < least_bytes_) return false;
  // Greedy, with one way back: to the last '*' met, which then takes one more character. A
  // mismatch past a later '*' never needs an earlier one to take more, so no other way back
  // is kept, and the cost stays (label × pattern) at worst, never exponential.
  const std::string_view p = text_;
  size_t pi = 0, li = 0;
  size_t star = std::string_view::npos, star_label = 0;
  size_t taken = 0;
  while (li < label.size()) {
    ++taken;
    if (pi < p.size() && p[pi] == '*') {
      while (pi < p.size() && p[pi] == '*') ++pi;
      star = pi;
      star_label = li;
      continue;
    }
    if (pi < p.size()) {
      const bool escaped = p[pi] == '\\';
      const char want = escaped ? p[pi + 1] : p[pi];
      if (!escaped && want == '?') {
        ++pi;
        li = character_end(label, li);
        continue;
      }
      if (want == label[li]) {
        pi += escaped ? 2 : 1;
        ++li;
        continue;
      }
    }
    if (star == std::string_view::npos) break;
    pi = star;
    li = star_label = character_end(label, star_label);
  }
  if (steps != nullptr) *steps += taken;
  if (li < label.size()) return false;
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace quillmoor::shell

#include "shell/glob_pattern.h"

namespace quillmoor::shell {

std::optional<GlobPattern> GlobPattern::compile(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 == text.size()) return std::nullopt;
      ++i;
    }
  }
  return GlobPattern(std::string(text));
}

bool GlobPattern::matches(std::string_view label) const {
  // Iterative match with one backtrack point for the last '*': linear in practice, never
  // recursive, whatever the pattern.
  const std::string_view p = text_;
  size_t pi = 0, li = 0;
  size_t star = std::string_view::npos, star_label = 0;
  while (li < label.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = ++pi;
      star_label = li;
      continue;
    }
    if (pi < p.size()) {
      const bool escaped = p[pi] == '\\';
      const char want = escaped ? p[pi + 1] : p[pi];
      if ((!escaped && want == '?') || want == label[li]) {
        pi += escaped ? 2 : 1;
        ++li;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    pi = star;
    li = ++star_label;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace quillmoor::shell

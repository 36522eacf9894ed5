// Glob patterns over window and web-view labels and over the file names a dialog's filter lets
// through: '*' matches any run of characters, '?' any one character (a whole UTF-8 sequence), a
// backslash takes the next character literally. Matching is case-sensitive.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::shell {

class GlobPattern {
 public:
  // Nothing for a pattern that ends in a lone backslash or is empty.
  static std::optional<GlobPattern> compile(std::string_view text);

  // Never recursive. Its steps are at most about label bytes × (1 + the longest run of the
  // pattern between two stars) + pattern bytes, whatever the pattern: linear in the label for
  // a pattern of many stars. `steps`, when given, is increased by the steps taken.
  bool matches(std::string_view label, size_t* steps = nullptr) const;
  const std::string& text() const { return text_; }

 private:
  GlobPattern(std::string text, size_t least_bytes) : text_(std::move(text)), least_bytes_(least_bytes) {}
  std::string text_;
  size_t least_bytes_;  // the bytes a matching label has at least: one per character and '?'
};

}  // namespace quillmoor::shell

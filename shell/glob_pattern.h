// Glob patterns over window and web-view labels: '*' matches any run of characters, '?' any one
// character, a backslash takes the next character literally. Matching is case-sensitive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::shell {

class GlobPattern {
 public:
  // Nothing for a pattern that ends in a lone backslash or is empty.
  static std::optional<GlobPattern> compile(std::string_view text);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit GlobPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace quillmoor::shell

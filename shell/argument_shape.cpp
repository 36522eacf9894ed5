#include "shell/argument_shape.h"

#include <cstring>

#include "shell/limits.h"

namespace quillmoor::shell {

namespace {

// What ends a number or a literal: punctuation, a quote or space.
bool ends_token(char c) {
  switch (c) {
    case ',': case ':': case '[': case ']': case '{': case '}': case '"':
    case ' ': case '\t': case '\n': case '\r':
      return true;
    default:
      return false;
  }
}

// The index just past the string whose opening quote is at `open`; the text's end when it is
// never closed. A quote ends the string unless an odd run of backslashes stands before it; each
// backslash is looked at once, for the one quote it stands before.
size_t past_string(std::string_view text, size_t open) {
  size_t from = open + 1;
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, '"', text.size() - from);
    if (hit == nullptr) return text.size();
    const size_t quote = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    size_t backslashes = 0;
    while (quote - backslashes > from && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
  return text.size();
}

}  // namespace

ArgumentShape argument_shape(std::string_view text) {
  ArgumentShape shape;
  uint64_t depth = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (c) {
      case '[':
      case '{':
        ++shape.values;
        if (++depth > shape.depth) shape.depth = depth;
        ++i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        ++i;
        break;
      case '"':
        ++shape.values;
        i = past_string(text, i);
        break;
      case ',': case ':': case ' ': case '\t': case '\n': case '\r':
        ++i;
        break;
      default:
        ++shape.values;
        while (i < text.size() && !ends_token(text[i])) ++i;
        break;
    }
  }
  return shape;
}

std::optional<std::string> argument_shape_refusal(const ArgumentShape& shape) {
  if (std::optional<std::string> past = past_limit(shape.values, kMaxArgumentValues, "values")) {
    return "invalid args: " + *past;
  }
  if (std::optional<std::string> past = past_limit(shape.depth, kMaxArgumentDepth, "levels of nesting")) {
    return "invalid args: " + *past;
  }
  return std::nullopt;
}

}  // namespace quillmoor::shell

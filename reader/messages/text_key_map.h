// Hash maps keyed by text, looked up by string_view without building a string, with a
// per-process random hash key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quillmoor/platform_file.h"

namespace quillmoor::internal {

struct SeededTextHash {
  using is_transparent = void;
  uint64_t seed = os_random_u64();
  size_t operator()(std::string_view text) const;
};

template <class T>
using TextKeyMap = std::unordered_map<std::string, T, SeededTextHash, std::equal_to<>>;

// ASCII A-Z lower-cased, every other byte unchanged.
std::string ascii_lower(std::string_view text);

// The text with each invalid UTF-8 sequence replaced by U+FFFD, so that stored message texts
// can go into a record's document as they are.
std::string valid_utf8(std::string_view text);

}  // namespace quillmoor::internal

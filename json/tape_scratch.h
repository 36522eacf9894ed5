// The per-thread buffers a document's tape is built in, shared by the direct reader and the
// JSON library's tape writer; the document then takes an exact copy, since it lives on in a
// record while many others are made.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "json/document.h"

namespace quillmoor::json {

inline constexpr size_t kScratchKeepBytes = size_t{4} << 20;

struct Scratch {
  std::vector<Node> nodes;
  std::string strings;
};

// One oversized text must not pin its buffers for the rest of the thread.
inline void trim(Scratch& scratch) {
  if (scratch.strings.capacity() + scratch.nodes.capacity() * sizeof(Node) > kScratchKeepBytes) scratch = Scratch();
}

inline ParseError node_limit_failure() { return ParseError{std::string(kNodeLimitMessage)}; }

}  // namespace quillmoor::json

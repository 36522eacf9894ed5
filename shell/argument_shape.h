// The shape of a call's JSON arguments, read before anything parses them: how many values they
// hold and how deep they nest. A tree of the arguments costs a node per value, so a text past
// the shell's limits of either is refused before a tree of it is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::shell {

struct ArgumentShape {
  uint64_t values = 0;  // values of every kind, member names included: the nodes of its tree
  uint64_t depth = 0;   // the deepest nesting of arrays and objects (0 for a lone scalar)
};

// One pass over the text, counting without checking the grammar: for JSON text the counts are
// those of its parsed tree, for other text they are bounded by its length (the parser refuses
// it afterwards).
ArgumentShape argument_shape(std::string_view json_text);

// The rejection text for arguments past kMaxArgumentValues or kMaxArgumentDepth; nothing when
// they are within both.
std::optional<std::string> argument_shape_refusal(const ArgumentShape& shape);

}  // namespace quillmoor::shell

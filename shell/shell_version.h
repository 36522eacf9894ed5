// The version of the shell library itself, which the page can ask for apart from the
// application's own version.
#pragma once

#include <string_view>

namespace quillmoor::shell {

inline constexpr std::string_view kShellVersion = "0.1.0";

}  // namespace quillmoor::shell

// The script that the shell runs in every page before the page's own: it gives the page
// window.quillmoor with invoke(command, args), listen(event, handler), emit(event, payload)
// and emitTo(target, event, payload), all returning Promises.
#pragma once

#include <string_view>

namespace quillmoor::shell {

// The name of the script message handler that carries calls from the page.
inline constexpr std::string_view kBridgeHandlerName = "quillmoor";

std::string_view page_bridge_script();

}  // namespace quillmoor::shell

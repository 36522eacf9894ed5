// The script that the shell runs in every page before the page's own: it gives the page
// window.quillmoor with invoke(command, args), listen(event, handler), emit(event, payload)
// and emitTo(target, event, payload), all returning Promises.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillmoor::shell {

// The text of shell/page_bridge.js, compiled in.
std::string_view page_bridge_script();

// The reply's JSON text with every character beyond ASCII written as a \u escape (two for one
// beyond the 16-bit plane): the same JSON value in one byte per character, which the page's
// engine keeps one byte wide. Text that is not well-formed UTF-8 comes back unchanged.
std::string one_byte_wide_reply(std::string json_text);

// The same text handed to write in pieces of about a megabyte, so that no second whole copy is
// made; false as soon as write fails.
bool write_one_byte_wide(std::string_view text, const std::function<bool(std::string_view)>& write);

}  // namespace quillmoor::shell

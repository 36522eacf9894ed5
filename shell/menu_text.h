// Menu texts as page authors write them, read into the forms the menu views need: mnemonics
// ("&File") and accelerators ("Ctrl+Shift+O"). No GTK here; the views turn a key name into
// GDK's key number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::shell {

// "&File" → "_File", "&&" → "&", "_" → "__"; a trailing "&" stays as it is.
std::string gtk_mnemonic(std::string_view text);

enum AcceleratorModifier : uint32_t {
  kControlModifier = 1u << 0,
  kShiftModifier = 1u << 1,
  kAltModifier = 1u << 2,
  kSuperModifier = 1u << 3,
};

struct AcceleratorText {
  uint32_t modifiers = 0;  // AcceleratorModifier bits
  // One printable character in lower case ("o", "+"), or a key name for GDK to know ("Return",
  // "F5"); a name GDK does not know is refused there.
  std::string key;
};

// "Modifier+...+Key", modifiers in any case (Ctrl, Control, CmdOrCtrl, CommandOrControl,
// Shift, Alt, Option, Super, Meta, Cmd, Command), the key a character or a name (Enter, Esc,
// Space, Tab, F1...); nothing for an unknown modifier, a missing key, or a one-character key
// that is no printable ASCII.
std::optional<AcceleratorText> read_accelerator(std::string_view text);

}  // namespace quillmoor::shell

/*
 * Reads menu texts in the ampersand style. gtk_mnemonic rewrites mnemonic markers into GTK's
 * underscore form. read_accelerator splits a "Modifier+...+Key" text at each '+' into modifier
 * bits and one key name. Both change case only for ASCII letters and keep no state between calls.
 */
#include "shell/menu_text.h"

#include <algorithm>
#include <utility>

namespace quillmoor::shell {

namespace {

// Lowers A to Z only, so the bytes of UTF-8 text pass through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Space and control bytes are excluded, so a one-byte key must be a visible character.
bool is_printable_ascii(char c) { return c > ' ' && c < 0x7f; }

}  // namespace

std::string gtk_mnemonic(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A literal '_' is doubled so GTK does not take it for a mnemonic; a trailing '&' has no next
    // byte and falls through to the plain copy.
    if (text[i] == '_') {
      out += "__";
    } else if (text[i] == '&' && i + 1 < text.size()) {
      out += text[i + 1] == '&' ? "&" : "_";
      if (text[i + 1] == '&') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<AcceleratorText> read_accelerator(std::string_view text) {
  AcceleratorText accel;
  std::string key;
  size_t start = 0;
  while (true) {
    // A '+' right at the start of a part is the key itself ("Ctrl++").
    const size_t plus = text.find('+', start + 1 > text.size() ? text.size() : start + 1);
    const bool last = plus == std::string_view::npos;
    const std::string_view part = text.substr(start, last ? std::string_view::npos : plus - start);
    if (last) {
      key = part;
      break;
    }
    const std::string name = ascii_lower(part);
    if (name == "ctrl" || name == "control" || name == "cmdorctrl" || name == "commandorcontrol") {
      accel.modifiers |= kControlModifier;
    } else if (name == "shift") {
      accel.modifiers |= kShiftModifier;
    } else if (name == "alt" || name == "option") {
      accel.modifiers |= kAltModifier;
    } else if (name == "super" || name == "meta" || name == "cmd" || name == "command") {
      accel.modifiers |= kSuperModifier;
    } else {
      // One unknown word before the last '+' refuses the whole text.
      return std::nullopt;
    }
    start = plus + 1;
  }
  // A trailing '+' leaves an empty key: "Ctrl+" ends with start 5 at the text's end, and the key
  // is "".
  if (key.empty()) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"enter", "Return"}, {"return", "Return"}, {"esc", "Escape"}, {"escape", "Escape"}, {"space", "space"},
      {"tab", "Tab"}, {"backspace", "BackSpace"}, {"delete", "Delete"}, {"insert", "Insert"}, {"home", "Home"},
      {"end", "End"}, {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"up", "Up"}, {"down", "Down"},
      {"left", "Left"}, {"right", "Right"}, {"plus", "plus"}, {"minus", "minus"}, {"comma", "comma"},
      {"period", "period"}};
  std::string name = ascii_lower(key);
  for (const auto& [alias, keysym] : kNames) {
    if (name == alias) name = keysym;
  }
  // "f5" becomes "F5", while a lone "f" stays a letter key.
  if (name.size() > 1 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    name[0] = 'F';
  }
  if (name.size() == 1 && !is_printable_ascii(name[0])) return std::nullopt;
  accel.key = std::move(name);
  return accel;
}

}  // namespace quillmoor::shell

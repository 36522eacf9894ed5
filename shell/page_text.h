// What the shell takes of a page's strings and how much of them it gives back: a command name or
// payload is measured before it is converted, and refused (never cut or mended) when it is not
// well-formed Unicode or is past its limit; a rejection quotes at most kMaxRejectionTextBytes.
// No GTK here: the measuring itself is the page bridge's (shell/gtk/page_calls.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::shell {

// A page's string as measured before any copy of it is made.
struct PageStringMeasure {
  bool well_formed = true;  // false: it holds a lone surrogate, which UTF-8 cannot carry
  uint64_t utf8_bytes = 0;  // its length in UTF-8; any count past the limit it was measured for
};

// The rejection texts for a command name, a JSON payload and a base64 payload that the shell
// does not take, by their measure; nothing when it takes them.
std::optional<std::string> command_name_refusal(const PageStringMeasure& name);
std::optional<std::string> payload_text_refusal(const PageStringMeasure& payload);
std::optional<std::string> base64_payload_refusal(const PageStringMeasure& payload);
// The rejection text for base64 text that is not strictly so: only its alphabet, at most two '='
// at its end, a length that is a multiple of 4 (GLib's decoder would skip anything else).
std::optional<std::string> base64_text_refusal(std::string_view text);

// The text itself when it fits kMaxRejectionTextBytes; otherwise its head and its tail with the
// middle left out and marked "… [N bytes left out] …", cut between UTF-8 sequences.
std::string bounded_rejection_text(std::string_view text);

}  // namespace quillmoor::shell

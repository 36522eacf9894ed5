#include "shell/gtk/call_parts.h"

#include <glib.h>

#include <vector>

#include "common/unicode.h"
#include "shell/page_channel.h"
#include "shell/page_text.h"

namespace quillmoor::shell {

namespace {

// The string's measure as the program takes it: a lone surrogate as the page's process found it
// (the bytes of such a string do not carry it), else the length of the bytes themselves, or the
// measured length when no bytes came (past the limit there).
PageStringMeasure measure_of(const CallString& s) {
  if (!s.well_formed) return PageStringMeasure{false, 0};
  return PageStringMeasure{true, s.bytes.empty() ? s.measured : s.bytes.size()};
}

// The bytes of a string within its limit: none when they are not UTF-8 or not as long as the
// page's process measured them.
std::optional<std::string_view> readable(const CallString& s) {
  if (s.bytes.size() != s.measured || !is_valid_utf8(s.bytes)) return std::nullopt;
  return s.bytes.empty() ? std::string_view("", 0) : s.bytes;
}

}  // namespace

std::variant<ParsedCall, std::string> parse_call(const CallParts& parts) {
  if (!parts.is_object) return std::string("invalid call: a call is an object {cmd, args}");
  if (!parts.cmd.present) return std::string("invalid call: the command name must be a string");
  // The name is refused whole before anything compares it: cut at a lone surrogate it could pass
  // the permission check as another command.
  if (std::optional<std::string> refusal = command_name_refusal(measure_of(parts.cmd))) return *refusal;
  const std::optional<std::string_view> key = readable(parts.cmd);
  if (!key) return std::string(kUnreadableCall);

  ParsedCall call;
  call.key = std::string(*key);
  std::variant<app::CommandArguments, std::string> arguments;
  if (parts.bytes64.present) {
    if (std::optional<std::string> refusal = base64_payload_refusal(measure_of(parts.bytes64))) return *refusal;
    const std::optional<std::string_view> text = readable(parts.bytes64);
    if (!text) return std::string(kUnreadableCall);
    // Checked strictly: GLib's decoder would skip what is not base64.
    if (std::optional<std::string> refusal = base64_text_refusal(*text)) return *refusal;
    std::vector<uint8_t> data(text->size() / 4 * 3 + 3);
    gint state = 0;
    guint save = 0;
    const gsize size = g_base64_decode_step(text->data(), text->size(), data.data(), &state, &save);
    arguments = read_page_payload(RawBytes{std::span<const uint8_t>(data.data(), size)});
  } else {
    if (!parts.args.present) return std::string("invalid call: the arguments must be JSON text or base64 bytes");
    if (std::optional<std::string> refusal = payload_text_refusal(measure_of(parts.args))) return *refusal;
    const std::optional<std::string_view> json = readable(parts.args);
    if (!json) return std::string(kUnreadableCall);
    arguments = read_page_payload(JsonText{*json});
  }
  if (auto* error = std::get_if<std::string>(&arguments)) return std::move(*error);
  call.arguments = std::move(std::get<app::CommandArguments>(arguments));
  return call;
}

}  // namespace quillmoor::shell

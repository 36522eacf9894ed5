/*
 * Builds the rejection texts for page strings the shell will not take. Each measure check tests
 * well-formedness before the byte limit, so a malformed string is reported as such whatever its
 * size. bounded_rejection_text shortens a long text to a head and a tail, both cut on UTF-8
 * sequence boundaries.
 */
#include "shell/page_text.h"

#include "shell/limits.h"

namespace quillmoor::shell {

namespace {

constexpr std::string_view kLoneSurrogate = "is not well-formed Unicode (it holds a lone surrogate)";

std::string larger_than_payload_limit() {
  return "invalid args: the payload is larger than the limit of " + std::to_string(kMaxCallPayloadBytes) + " bytes";
}

bool base64_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool strict_base64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  size_t letters = text.size();
  // At most two trailing '=' are set aside, and any other '=' fails the alphabet check. For
  // example, "QQ==" keeps 2 letters, while "Q===" keeps "Q=" and is refused.
  for (int pad = 0; pad < 2 && letters > 0 && text[letters - 1] == '='; ++pad) --letters;
  for (size_t i = 0; i < letters; ++i) {
    if (!base64_letter(text[i])) return false;
  }
  return true;
}

// A UTF-8 continuation byte has the form 10xxxxxx; the cut points are moved off such bytes so that
// no sequence is split.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::optional<std::string> command_name_refusal(const PageStringMeasure& name) {
  if (!name.well_formed) return "invalid call: the command name " + std::string(kLoneSurrogate);
  if (name.utf8_bytes > kMaxCommandNameBytes) {
    return "invalid call: the command name is longer than the limit of " + std::to_string(kMaxCommandNameBytes) +
           " bytes";
  }
  return std::nullopt;
}

std::optional<std::string> payload_text_refusal(const PageStringMeasure& payload) {
  if (!payload.well_formed) return "invalid args: the payload " + std::string(kLoneSurrogate);
  if (payload.utf8_bytes > kMaxCallPayloadBytes) return larger_than_payload_limit();
  return std::nullopt;
}

std::optional<std::string> base64_payload_refusal(const PageStringMeasure& measure) {
  if (!measure.well_formed) return "invalid args: the bytes payload " + std::string(kLoneSurrogate);
  // The bytes payload is limited by its encoded length but is refused with the same text as a JSON
  // payload past its limit.
  if (measure.utf8_bytes > kMaxCallPayloadBase64Chars) return larger_than_payload_limit();
  return std::nullopt;
}

std::optional<std::string> base64_text_refusal(std::string_view text) {
  if (!strict_base64(text)) return std::string("invalid args: the bytes payload is not base64 text");
  return std::nullopt;
}

std::string bounded_rejection_text(std::string_view text) {
  if (text.size() <= kMaxRejectionTextBytes) return std::string(text);
  // Head and tail: the shell's words stand before and after what it quotes.
  size_t head = kMaxRejectionTextBytes / 2;
  // The head keeps half the limit and the tail the last quarter. For example, with a limit of 100
  // and a text of 300, head is 50 and tail is 275, so 225 bytes are left out; the boundary moves
  // only widen the gap.
  size_t tail = text.size() - kMaxRejectionTextBytes / 4;
  while (head > 0 && continuation(text[head])) --head;
  while (tail < text.size() && continuation(text[tail])) ++tail;
  std::string out(text.substr(0, head));
  out += "\u2026 [";
  out += std::to_string(tail - head);
  out += " bytes left out] \u2026";
  out += text.substr(tail);
  return out;
}

}  // namespace quillmoor::shell

// Escaping of UTF-8 and UTF-16LE text: as JSON string content, as XML text, or not at all.
// Everything here appends to a caller-owned std::string and never clears it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor::internal {

// How text is escaped: as JSON string content, as XML text, or not at all.
enum class EscapeMode : uint8_t { Json, Xml, Raw };
inline constexpr EscapeMode kEscapeJson = EscapeMode::Json;
inline constexpr EscapeMode kEscapeXml = EscapeMode::Xml;
inline constexpr EscapeMode kEscapeRaw = EscapeMode::Raw;

// Escaped UTF-8 text. The input is not checked for valid UTF-8; JSON escapes use lower-case
// hexadecimal digits (\u001b).
void escape_utf8_text(std::string& output, std::string_view text, EscapeMode mode);
// UTF-16LE text: min(num_chars, byte_len / 2) code units are converted to UTF-8, unpaired
// surrogates becoming U+FFFD; JSON escapes use upper-case hexadecimal digits (\u001B).
void escape_utf16_text(std::string& output, const uint8_t* bytes, uint64_t byte_len, uint64_t num_chars,
                       EscapeMode mode);

}  // namespace quillmoor::internal

// Text of values and escaping of text: one text form per value type, under an EscapeMode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reader/binxml/json_render.h"
#include "reader/binxml/value_variant.h"

namespace quillmoor {

// 2: JSON string content; 3: XML text; anything else (4 here): raw.
using EscapeMode = uint8_t;
inline constexpr EscapeMode kEscapeJson = 2;
inline constexpr EscapeMode kEscapeXml = 3;
inline constexpr EscapeMode kEscapeRaw = 4;

struct DateTimeFields {
  uint32_t fraction;  // 100-ns units
  uint16_t year;
  uint8_t month, day, hour, minute, second;
};

RenderStatus render_value(std::string& scratch, std::string& output, const BinXmlValue& value, EscapeMode mode);
RenderStatus render_array_value(std::string& scratch, std::string& output, const BinXmlValue& value, EscapeMode mode);
void escape_utf8_text(std::string& output, std::string_view text, EscapeMode mode);
void escape_utf16_text(std::string& output, const uint8_t* bytes, uint64_t byte_len, uint64_t num_chars,
                       EscapeMode mode);
void write_guid_text(std::string& output, const uint8_t* bytes16);
void write_datetime_text(std::string& output, const DateTimeFields& fields);
void write_sid_text(std::string& output, const uint8_t* bytes, uint64_t length);
void write_hex_number(std::string& output, uint64_t value);

// The debug text of a value ("SizeTArrayType", "UInt8Type(5)", …).
std::string debug_binxml_value(const BinXmlValue& value);

}  // namespace quillmoor

// Text of values: one text form per value type, under an EscapeMode.
//
// Everything here appends to a caller-owned std::string and never clears it. On a message the
// text already appended for the value stays in the buffer; the caller abandons the record.
// Values refer to chunk data or arena memory (see value_variant.h); these functions only read
// it for the duration of the call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "reader/rendering/decimal_text.h"
#include "reader/rendering/render_context.h"
#include "reader/rendering/text_escape.h"
#include "reader/decoding/value_variant.h"

namespace quillmoor::internal {

struct DateTimeFields {
  uint32_t fraction;  // 100-ns units
  uint16_t year;
  uint8_t month, day, hour, minute, second;
};

// Appends the value's text. `scratch` is working space for floating-point digits only; it is
// resized as needed and its content is meaningless afterwards.
// Messages: "unsupported BinXML value in renderer" (EvtHandle, BinXmlType, EvtXml) and
// "value formatting for {}" (array types without a text form).
RenderStatus render_value(std::string& scratch, std::string& output, const BinXmlValue& value, EscapeMode mode);
// The elements of an array value separated by single commas, no brackets; empty → nothing.
RenderStatus render_array_value(std::string& scratch, std::string& output, const BinXmlValue& value, EscapeMode mode);

// {33221100-5544-7766-8899-aabbccddeeff}: the first three groups little-endian.
void write_guid_text(std::string& output, const uint8_t* bytes16);
// Always 28 characters: YYYY-MM-DDThh:mm:ss.fffffffZ (years of 10,000 and more show 4 digits).
void write_datetime_text(std::string& output, const DateTimeFields& fields);
// S-1-5-18; fewer than 8 bytes give S-?; never reads past `length` bytes.
void write_sid_text(std::string& output, const uint8_t* bytes, uint64_t length);
// 0x and lower-case hexadecimal without leading zeros (0x0 for zero).
void write_hex_number(std::string& output, uint64_t value);

// Broken-down time of a FILETIME (100-ns ticks since 1601); 2^63 and above give all zeros.
[[nodiscard]] DateTimeFields filetime_fields(uint64_t filetime);
// Broken-down time of a SYSTEMTIME; an impossible date or time gives 1601-01-01T00:00:00.
[[nodiscard]] DateTimeFields systime_fields(const SysTime& time);

// Floating-point text as render_value writes it.
void write_real64_text(std::string& scratch, std::string& output, double value);
void write_real32_text(std::string& scratch, std::string& output, float value);

}  // namespace quillmoor::internal

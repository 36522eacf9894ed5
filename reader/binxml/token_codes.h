// The BinXML token bytes. Bit 0x40 (kMoreDataFlag) marks the forms that carry attributes or
// more data; only open-start-element and the value, attribute, CDATA, character- and
// entity-reference tokens take it.
#pragma once

#include <cstdint>

namespace quillmoor::token {

inline constexpr uint8_t kEndOfFragment = 0x00;
inline constexpr uint8_t kOpenStartElement = 0x01;
inline constexpr uint8_t kCloseStartElement = 0x02;
inline constexpr uint8_t kCloseEmptyElement = 0x03;
inline constexpr uint8_t kCloseElement = 0x04;
inline constexpr uint8_t kValue = 0x05;
inline constexpr uint8_t kAttribute = 0x06;
inline constexpr uint8_t kCData = 0x07;
inline constexpr uint8_t kCharRef = 0x08;
inline constexpr uint8_t kEntityRef = 0x09;
inline constexpr uint8_t kPiTarget = 0x0A;
inline constexpr uint8_t kPiData = 0x0B;
inline constexpr uint8_t kTemplateInstance = 0x0C;
inline constexpr uint8_t kNormalSubstitution = 0x0D;
inline constexpr uint8_t kOptionalSubstitution = 0x0E;
inline constexpr uint8_t kFragmentHeader = 0x0F;

inline constexpr uint8_t kMoreDataFlag = 0x40;

constexpr uint8_t with_more_data(uint8_t code) { return code | kMoreDataFlag; }

}  // namespace quillmoor::token

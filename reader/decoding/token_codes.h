// The BinXML token bytes: the one description of which bytes are tokens, shared by the token
// loop (tokens.cpp) and the name scan of template bodies (compiled_loading.cpp). Bit 0x40
// (kMoreDataFlag) marks the forms that carry attributes or more data; only open-start-element
// and the value, attribute, CDATA, character- and entity-reference tokens take it.
#pragma once

#include <cstdint>

namespace quillmoor::internal::token {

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

// Whether the code has a more-data form.
constexpr bool takes_more_data(uint8_t code) {
  return code == kOpenStartElement || code == kValue || code == kAttribute || code == kCData || code == kCharRef ||
         code == kEntityRef;
}

// The token a byte stands for, without its more-data flag; kNoToken for a byte that is none.
inline constexpr uint8_t kNoToken = 0xFF;
constexpr uint8_t token_of(uint8_t byte) {
  if (byte <= kFragmentHeader) return byte;
  const uint8_t code = byte & static_cast<uint8_t>(~kMoreDataFlag);
  return code <= kFragmentHeader && takes_more_data(code) && byte == with_more_data(code) ? code : kNoToken;
}

// Sizes of the fixed-size tokens, token byte included.
inline constexpr uint64_t kFragmentHeaderSize = 4;  // token, major and minor version, flags

}  // namespace quillmoor::internal::token

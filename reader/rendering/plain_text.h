// The plain (unescaped) text of tree items, for readers that want values rather than JSON:
// the text of one item, of an item list, and an unsigned number read from an item list.
// Also the lossy UTF-16LE → UTF-8 conversion used for text slices of the chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reader/decoding/ir.h"

namespace quillmoor::internal {

// Text that is either lent by an item (UTF-8 text in the chunk's arena, string cache or a
// template) or built for the caller. A borrowed text is valid as long as the item's tree.
class PlainText {
 public:
  PlainText() = default;
  static PlainText borrowed(std::string_view text) {
    PlainText t;
    t.borrowed_ = text;
    t.is_borrowed_ = true;
    return t;
  }
  static PlainText owned(std::string text) {
    PlainText t;
    t.owned_ = std::move(text);
    return t;
  }

  std::string_view view() const { return is_borrowed_ ? borrowed_ : std::string_view(owned_); }
  bool is_borrowed() const { return is_borrowed_; }
  std::string to_string() && { return is_borrowed_ ? std::string(borrowed_) : std::move(owned_); }

 private:
  std::string owned_;
  std::string_view borrowed_;
  bool is_borrowed_ = false;
};

// Appends the text of a UTF-16LE slice as UTF-8: at most min(2 × num_chars, byte_len) bytes
// (an odd last byte ignored; num_chars with its top bit set means no limit), up to the first
// NUL unit, with U+FFFD for every unpaired surrogate.
void append_utf16_as_utf8(std::string& out, const uint8_t* bytes, uint64_t byte_len, uint64_t num_chars);
std::string utf16_to_utf8(const Utf16LeSlice& text);

// Appends bytes as UTF-8, replacing each invalid sequence by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// The text without the Unicode white space at both ends (an ill-formed byte is no space).
std::string_view trim_white_space(std::string_view text);

// Never fails: unknown entities, failed value text and non-text items give "".
PlainText item_plain_text(const IrItem& item);
PlainText items_plain_text(const IrItem* items, uint64_t count);
inline PlainText items_plain_text(const ArenaList<IrItem>& items) { return items_plain_text(items.ptr, items.length); }
// The same texts appended to a buffer the caller reuses.
void append_item_plain_text(std::string& out, const IrItem& item);
void append_items_plain_text(std::string& out, const IrItem* items, uint64_t count);

// One non-negative integer value, or the items' text (trimmed) read as a decimal or 0x-prefixed
// hexadecimal u64; none when the text is no such number.
std::optional<uint64_t> value_to_index(const IrItem* items, uint64_t count);
inline std::optional<uint64_t> value_to_index(const ArenaList<IrItem>& items) {
  return value_to_index(items.ptr, items.length);
}

}  // namespace quillmoor::internal

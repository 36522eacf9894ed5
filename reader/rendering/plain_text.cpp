// Plain text of tree items. Conversions here never fail: damaged UTF-16 and UTF-8 become
// U+FFFD, so a caller reading provider names or numbers always gets some text.
#include "reader/rendering/plain_text.h"

#include <algorithm>

#include "common/unicode.h"
#include "reader/rendering/text_escape.h"
#include "reader/rendering/value_render.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::internal {
namespace {

// The code points of Unicode's White_Space property: tab to carriage return, space, NEL, the
// no-break spaces and the space separators.
bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point at s[i] and its length; an ill-formed byte counts as one non-space character.
uint32_t code_point_at(std::string_view s, size_t i, size_t& len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t bad = 0;
  len = utf8_sequence_length(p, s.size(), i, bad);
  // Forcing length 1 makes trim_white_space step one byte past an ill-formed sequence; U+FFFD is
  // not white space, so that byte counts as text.
  if (len == 0) {
    len = 1;
    return kReplacementCharacter;
  }
  return utf8_sequence_value(p + i, len);
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  // begin starts at size as a sentinel and end at 0; after the scan they bound the first to the
  // last non-space character. Example: two spaces, ab, one space gives begin 2, end 4 and the
  // result ab. Empty or all-space text leaves begin not below end and gives an empty view.
  size_t begin = s.size(), end = 0;
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    if (is_white_space(code_point_at(s, i, len))) continue;
    if (begin == s.size()) begin = i;
    end = i + len;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

namespace {

int digit_value(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  // Hex letters are decoded for every base and then refused when not below it, so a in base 10
  // gives 10 and is rejected.
  return d < base ? d : -1;
}

std::optional<uint64_t> parse_unsigned(std::string_view s) {
  int base = 10;
  // The 0x prefix is taken before an optional +, so 0x+1A reads as 26 while +0x1A fails at the x;
  // 0x alone leaves nothing and fails. No minus sign is accepted.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    const int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    // Refuses rather than wraps: value times base plus d must stay within UINT64_MAX, so
    // 18446744073709551616 gives none.
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return value;
}

PlainText entity_text(std::string_view name) {
  // Only the five predefined XML entities have text.
  if (name == "lt") return PlainText::borrowed("<");
  if (name == "gt") return PlainText::borrowed(">");
  if (name == "amp") return PlainText::borrowed("&");
  if (name == "quot") return PlainText::borrowed("\"");
  if (name == "apos") return PlainText::borrowed("'");
  return PlainText::borrowed("");
}

// Appends a value's text; a value without a text form appends nothing.
void append_value_text(std::string& out, const BinXmlValue& value) {
  switch (value.type) {
    case BinXmlValueType::StringType:
      append_utf16_as_utf8(out, value.str.bytes, value.str.byte_len, value.str.num_chars);
      return;
    case BinXmlValueType::AnsiStringType:
      out.append(value.ansi.view());
      return;
    default: {
      // One scratch buffer per thread, reused across calls.
      thread_local std::string scratch;
      const size_t start = out.size();
      if (!render_value(scratch, out, value, kEscapeRaw).ok()) {
        // A failed render may have written part of its text; cutting back to start makes the value
        // append nothing.
        out.resize(start);
        return;
      }
      const std::string_view written(out.data() + start, out.size() - start);
      // Numbers, GUIDs, SIDs and times are ASCII: no need to call the validator for them.
      if (std::all_of(written.begin(), written.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) ||
          is_valid_utf8(written)) {
        return;
      }
      // written points into out, which resize and append may move, so the bytes are copied before
      // out is cut back and refilled.
      const std::string raw(written);
      out.resize(start);
      append_utf8_lossy(out, raw);
    }
  }
}

}  // namespace

void append_utf16_as_utf8(std::string& out, const uint8_t* bytes, uint64_t byte_len, uint64_t num_chars) {
  // 2 times num_chars cannot wrap here since its top bit is clear; units halves the limit,
  // dropping an odd last byte. Example: byte_len 7, num_chars 5 gives limit 7, units 3.
  const uint64_t limit = (num_chars >> 63) != 0 ? byte_len : std::min(2 * num_chars, byte_len);
  const uint64_t units = limit / 2;
  uint64_t n = 0;
  bool ascii = true;
  // First pass: finds n, the units before the first NUL, and whether all of them are ASCII; both
  // paths below convert exactly n units.
  for (; n < units; ++n) {
    const uint16_t u = load_le16(bytes + 2 * n);
    if (u == 0) break;
    ascii &= u < 0x80;
  }
  if (ascii) {
    const size_t at = out.size();
    out.resize(at + n);
    // An ASCII unit's low byte is already its UTF-8 byte.
    for (uint64_t i = 0; i < n; ++i) out[at + i] = static_cast<char>(bytes[2 * i]);
    return;
  }
  // A unit becomes at most 3 bytes; a surrogate pair, two units, becomes 4.
  out.reserve(out.size() + n * 3);
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t u = load_le16(bytes + 2 * i);
    if (is_high_surrogate(u)) {
      // Past the end next is 0, which is no low surrogate, so a trailing high surrogate becomes
      // U+FFFD.
      const uint32_t next = i + 1 < n ? load_le16(bytes + 2 * (i + 1)) : 0;
      if (is_low_surrogate(next)) {
        append_utf8(out, combine_surrogates(u, next));
        ++i;
      } else {
        out.append(kReplacementUtf8);  // the following unit is decoded on its own
      }
    } else if (is_low_surrogate(u)) {
      out.append(kReplacementUtf8);
    } else {
      append_utf8(out, u);
    }
  }
}

std::string utf16_to_utf8(const Utf16LeSlice& text) {
  std::string out;
  append_utf16_as_utf8(out, text.bytes, text.byte_len, text.num_chars);
  return out;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    size_t bad = 0;
    const size_t len = utf8_sequence_length(s, n, i, bad);
    // An ill-formed run gives one U+FFFD and is skipped by the length reported in bad.
    if (len == 0) {
      out.append(kReplacementUtf8);
      i += bad;
    } else {
      out.append(bytes.data() + i, len);
      i += len;
    }
  }
}

void append_item_plain_text(std::string& out, const IrItem& item) {
  switch (item.kind) {
    case IrItemKind::Text:
    case IrItemKind::CData:
      if (item.text.utf8) {
        out.append(item.text.utf8_view());
      } else {
        append_utf16_as_utf8(out, item.text.ptr, item.text.len, item.text.num_chars);
      }
      return;
    case IrItemKind::Value:
      append_value_text(out, item.value);
      return;
    case IrItemKind::EntityRef:
      out.append(entity_text(item.name.view()).view());
      return;
    case IrItemKind::CharRef:
      // A surrogate code is no character; "_" keeps the text valid UTF-8.
      if (is_surrogate(item.char_ref)) {
        out.push_back('_');
      } else {
        append_utf8(out, item.char_ref);
      }
      return;
    case IrItemKind::Element:
    case IrItemKind::PiTarget:
    case IrItemKind::PiData:
    case IrItemKind::Placeholder:
      return;
  }
}

PlainText item_plain_text(const IrItem& item) {
  // Texts that already are UTF-8 are lent, not copied.
  if ((item.kind == IrItemKind::Text || item.kind == IrItemKind::CData) && item.text.utf8) {
    return PlainText::borrowed(item.text.utf8_view());
  }
  if (item.kind == IrItemKind::Value && item.value.type == BinXmlValueType::AnsiStringType) {
    return PlainText::borrowed(item.value.ansi.view());
  }
  // Entity texts are literals, so they are borrowed too.
  if (item.kind == IrItemKind::EntityRef) return entity_text(item.name.view());
  std::string text;
  append_item_plain_text(text, item);
  return PlainText::owned(std::move(text));
}

void append_items_plain_text(std::string& out, const IrItem* items, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) append_item_plain_text(out, items[i]);
}

PlainText items_plain_text(const IrItem* items, uint64_t count) {
  if (count == 0) return PlainText::borrowed("");
  // A single item keeps item_plain_text's borrowing; only lists of two or more items are always
  // built.
  if (count == 1) return item_plain_text(items[0]);
  std::string text;
  append_items_plain_text(text, items, count);
  return PlainText::owned(std::move(text));
}

std::optional<uint64_t> value_to_index(const IrItem* items, uint64_t count) {
  if (count == 1 && items[0].kind == IrItemKind::Value) {
    const BinXmlValue& v = items[0].value;
    switch (v.type) {
      case BinXmlValueType::Int8Type:
      case BinXmlValueType::Int16Type:
      case BinXmlValueType::Int32Type:
      case BinXmlValueType::Int64Type:
        // A negative signed value falls through to the text path, whose parser accepts no minus
        // sign, so it yields none.
        if (v.i >= 0) return static_cast<uint64_t>(v.i);
        break;
      case BinXmlValueType::UInt8Type:
      case BinXmlValueType::UInt16Type:
      case BinXmlValueType::UInt32Type:
      case BinXmlValueType::UInt64Type:
      case BinXmlValueType::HexInt32Type:
      case BinXmlValueType::HexInt64Type:
        return v.u;
      default:
        break;
    }
  }
  // Every other case, including floats, strings and several items, is read from the trimmed text:
  // 0x1F with spaces around it gives 31.
  PlainText text = items_plain_text(items, count);
  return parse_unsigned(trim_white_space(text.view()));
}

}  // namespace quillmoor::internal

// Formats message texts the way the system's event viewer fills them in: insertions by
// number with an optional, ignored format spec, parameter references "%%N" from the
// catalog's parameter tables, and the escapes %n %r %t %b %0. Every step is bounded: the
// text is read once, inserted texts are not read again for insertions, and the output stops
// growing at kMessageTextLimit.
#include "reader/messages/message_format.h"

#include <cstring>
#include <string>

#include "reader/limits.h"
#include "reader/utils/arena_list.h"

namespace quillmoor::internal {
namespace {

// Placed before and after each date part by marked_time_text.
constexpr std::string_view kLeftToRightMark = "\xE2\x80\x8E";  // U+200E
// Fractions shorter than this are padded with zeros to this many digits; longer ones are kept
// whole.
constexpr size_t kFractionDigits = 9;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the run of digits starting at i.
size_t digits_end(std::string_view s, size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  // Returns i itself when no digit follows, which callers use to detect an empty run.
  return i;
}

// "2021-01-02T03:04:05.1234567Z" → LRM 2021 LRM - LRM 01 LRM - LRM 02 T 03:04:05.123456700Z;
// any other text stays as it is.
std::optional<std::string> marked_time_text(std::string_view text) {
  // The text must have a 'T', at least one character after it and a final 'Z', and its date part
  // must have two dashes. Anything else gives nullopt, so the caller keeps its plain text.
  const size_t t = text.find('T');
  if (t == std::string_view::npos || text.size() < t + 2 || text.back() != 'Z') return std::nullopt;
  const std::string_view date = text.substr(0, t);
  const size_t dash1 = date.find('-');
  // If there is no first dash, dash2 is also npos and the check below rejects the text.
  const size_t dash2 = dash1 == std::string_view::npos ? dash1 : date.find('-', dash1 + 1);
  if (dash2 == std::string_view::npos) return std::nullopt;
  // time excludes the 'T' and the trailing 'Z'.
  std::string_view time = text.substr(t + 1, text.size() - t - 2);
  std::string_view fraction;
  if (const size_t dot = time.find('.'); dot != std::string_view::npos) {
    fraction = time.substr(dot + 1);
    time = time.substr(0, dot);
  }
  std::string out;
  // Reserves room for the six marks plus the most zero padding a missing fraction needs.
  out.reserve(text.size() + 6 * kLeftToRightMark.size() + kFractionDigits);
  out.append(kLeftToRightMark).append(date.substr(0, dash1)).append(kLeftToRightMark).append("-");
  out.append(kLeftToRightMark).append(date.substr(dash1 + 1, dash2 - dash1 - 1)).append(kLeftToRightMark).append("-");
  // A time without a dot still gets ".", so "…T03:04:05Z" ends as "03:04:05.000000000Z".
  out.append(kLeftToRightMark).append(date.substr(dash2 + 1)).append("T").append(time).append(".").append(fraction);
  if (fraction.size() < kFractionDigits) out.append(kFractionDigits - fraction.size(), '0');
  out.append("Z");
  return out;
}

// The hex integer types count as unsigned, so they can take the hex insertion form.
bool is_unsigned_type(BinXmlValueType t) {
  using T = BinXmlValueType;
  return t == T::UInt8Type || t == T::UInt16Type || t == T::UInt32Type || t == T::UInt64Type || t == T::HexInt32Type ||
         t == T::HexInt64Type;
}

bool is_signed_type(BinXmlValueType t) {
  using T = BinXmlValueType;
  return t == T::Int8Type || t == T::Int16Type || t == T::Int32Type || t == T::Int64Type;
}

// Only direct children are checked; one element child is enough to count as nested.
bool has_element_content(const IrElement& element) {
  for (const IrItem& item : element.children) {
    if (item.kind == IrItemKind::Element) return true;
  }
  return false;
}

// The formatted text, growing in the arena.
class MessageOutput {
 public:
  // The arena list starts at the message's own length, the common size of the output.
  MessageOutput(BumpArena& arena, size_t capacity) : text_(ArenaList<char>::with_capacity(arena, capacity)) {}

  void append(std::string_view s) {
    if (s.empty()) return;
    // Grows the list first so that the memcpy target is valid.
    text_.reserve_more(s.size());
    std::memcpy(text_.ptr + text_.length, s.data(), s.size());
    text_.length += s.size();
  }
  uint64_t size() const { return text_.length; }
  // Full only when strictly past the limit. append does not clamp, so one append can overshoot it.
  bool full() const { return text_.length > kMessageTextLimit; }
  std::string_view view() const { return {text_.ptr, static_cast<size_t>(text_.length)}; }

 private:
  ArenaList<char> text_;
};

// The text with each "%%digits" replaced by its parameter message, until the replacements
// have added more than the room the output has left; the rest is copied unchanged.
void append_with_parameter_messages(MessageOutput& out, std::string_view text, const ProviderCatalog& catalog) {
  // room is fixed before the loop and checked before each "%%". The last replacement can therefore
  // push past room, after which the rest is copied unreplaced.
  const uint64_t room = out.full() ? 0 : kMessageTextLimit - out.size();
  const uint64_t start = out.size();
  size_t i = 0;
  while (i < text.size()) {
    const size_t at = text.find("%%", i);
    if (at == std::string_view::npos || out.size() - start > room) break;
    out.append(text.substr(i, at - i));
    const size_t end = digits_end(text, at + 2);
    const auto found = lookup_parameter_message(catalog, text.substr(at + 2, end - at - 2));
    // An unknown id, or "%%" with no digits, copies its own text: "%%x" appends "%%" and continues
    // at 'x'.
    out.append(found ? *found : text.substr(at, end - at));
    i = end;
  }
  out.append(text.substr(i));
}

void append_upper_hex(MessageOutput& out, uint64_t value) {
  char buf[18];
  size_t k = sizeof buf;
  do {
    // Digits are written from the end of the buffer, and 18 bytes fit 16 digits plus "0x". For
    // example, 255 gives "0xFF" and 0 gives "0x0".
    buf[--k] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  buf[--k] = 'x';
  buf[--k] = '0';
  out.append(std::string_view(buf + k, sizeof buf - k));
}

void insert_parameter(MessageOutput& out, const InsertionParameter& parameter, const std::array<uint8_t, 2>* codes,
                      const ProviderCatalog& catalog) {
  // The hex form is used only for a number seen as unsigned, when its type codes exist, the first
  // is not 16 and the second is 16 to 19.
  if (parameter.is_unsigned && codes != nullptr && (*codes)[0] != 16 && (*codes)[1] >= 16 && (*codes)[1] <= 19) {
    append_upper_hex(out, parameter.number);
  } else if (catalog.parameter_tables().empty()) {
    out.append(parameter.text.view());
  } else {
    append_with_parameter_messages(out, parameter.text.view(), catalog);
  }
}

// Literal text up to the limit (plus one byte, as a character-by-character copy would stop),
// never cutting a UTF-8 sequence.
void append_literal(MessageOutput& out, std::string_view run) {
  // Callers only append while the output is not full, so size is at most the limit and room is at
  // least 1.
  const uint64_t room = kMessageTextLimit + 1 - out.size();
  if (run.size() > room) {
    size_t cut = static_cast<size_t>(room);
    while (cut > 0 && (static_cast<unsigned char>(run[cut]) & 0xC0) == 0x80) --cut;
    // Backs cut over UTF-8 continuation bytes (10xxxxxx) so that it lands on a lead byte. run[cut]
    // is in range because run is longer than room.
    run = run.substr(0, cut);
  }
  out.append(run);
}

// Appends the parameter's text and sets its number.
void append_parameter_text(std::string& out, const IrItem* items, uint64_t count, InsertionParameter& parameter) {
  // Only a single value item can be a number. A negative signed value stays non-numeric, so it is
  // never shown as hex.
  if (count == 1 && items[0].kind == IrItemKind::Value) {
    const BinXmlValue& v = items[0].value;
    if (is_unsigned_type(v.type) || (is_signed_type(v.type) && v.i >= 0)) {
      parameter.is_unsigned = true;
      parameter.number = is_unsigned_type(v.type) ? v.u : static_cast<uint64_t>(v.i);
    }
    // Both time types get the marked form. If marked_time_text rejects the text, the plain text
    // appended just before stays.
    if (v.type == BinXmlValueType::FileTimeType || v.type == BinXmlValueType::SysTimeType) {
      const size_t start = out.size();
      append_item_plain_text(out, items[0]);
      if (auto marked = marked_time_text(std::string_view(out).substr(start))) {
        out.resize(start);
        out += *marked;
      }
      return;
    }
  }
  append_items_plain_text(out, items, count);
}

}  // namespace

InsertionParameter make_insertion_parameter(const IrItem* items, uint64_t count) {
  InsertionParameter parameter;
  std::string text;
  append_parameter_text(text, items, count, parameter);
  parameter.text = PlainText::owned(std::move(text));
  return parameter;
}

void collect_insertion_parameters(const IrTree& tree, std::span<const uint64_t> content_elements,
                                  InsertionParameters& out) {
  // out is reused across calls, so the previous record's parameters are cleared.
  out.values.clear();
  out.texts.clear();
  bool nested = false;
  // The texts go one after another into out.texts and are lent once it stops growing.
  thread_local std::vector<size_t> ends;
  // Each entry of ends is the end offset of one parameter's text within out.texts.
  ends.clear();
  auto add = [&](const IrElement& element) {
    out.values.emplace_back();
    append_parameter_text(out.texts, element.children.ptr, element.children.length, out.values.back());
    ends.push_back(out.texts.size());
  };
  // At most kMaxInsertionParameters parameters are collected; both walks stop once the cap is
  // reached.
  auto full = [&out] { return out.values.size() >= kMaxInsertionParameters; };
  thread_local std::vector<std::pair<const IrElement*, uint64_t>> stack;
  for (uint64_t id : content_elements) {
    if (full()) break;
    const IrElement& content = tree.element(id);
    // Under EventData, each direct element child is one parameter, even one with child elements;
    // such a child only sets nested.
    if (content.name_view() == "EventData") {
      for (const IrItem& item : content.children) {
        if (full()) break;
        // Non-element items and element ids outside the tree are skipped.
        if (item.kind != IrItemKind::Element || item.element_id >= tree.element_count()) continue;
        const IrElement& child = tree.element(item.element_id);
        nested |= has_element_content(child);
        add(child);
      }
      continue;
    }
    // UserData: the leaves below it in document order, by an explicit stack of item cursors.
    stack.assign(1, {&content, 0});
    // Each stack entry holds an element and the index of its next child to visit. A child with
    // element content is descended into, and a leaf becomes a parameter.
    while (!stack.empty() && !full()) {
      auto& [element, next] = stack.back();
      if (next == element->children.length) {
        stack.pop_back();
        continue;
      }
      const IrItem& item = element->children[next++];
      if (item.kind != IrItemKind::Element || item.element_id >= tree.element_count()) continue;
      const IrElement& child = tree.element(item.element_id);
      if (has_element_content(child)) {
        stack.emplace_back(&child, 0);
      } else {
        add(child);
      }
    }
  }
  // Views are made only after every text has been appended, because appending could reallocate
  // out.texts and leave earlier views dangling.
  size_t begin = 0;
  for (size_t i = 0; i < out.values.size(); ++i) {
    out.values[i].text = PlainText::borrowed(std::string_view(out.texts).substr(begin, ends[i] - begin));
    begin = ends[i];
  }
  // True only for exactly one content element named EventData whose children hold no elements.
  out.plain_event_data =
      content_elements.size() == 1 && tree.element(content_elements[0]).name_view() == "EventData" && !nested;
}

// Accepts decimal digits only and rejects the id once it passes UINT32_MAX, so the sum cannot
// overflow. For example, "4294967296" fails on its last digit, and empty digits give nullopt.
std::optional<std::string_view> lookup_parameter_message(const ProviderCatalog& catalog, std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t id = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    id = id * 10 + static_cast<uint64_t>(c - '0');
    if (id > UINT32_MAX) return std::nullopt;
  }
  auto text = catalog.find_message_text(catalog.parameter_tables(), static_cast<uint32_t>(id));
  if (!text) return std::nullopt;
  return trim_message_end(*text);
}

std::string_view format_message(std::string_view message, std::span<const InsertionParameter> parameters,
                                const std::vector<std::array<uint8_t, 2>>* type_codes, const ProviderCatalog& catalog,
                                BumpArena& arena) {
  // MessageOutput grows in the arena, so the returned view lives as long as the arena's memory.
  MessageOutput out(arena, message.size());
  const size_t n = message.size();
  size_t i = 0;
  // Stops once the output is past kMessageTextLimit, leaving the rest of the message unread.
  while (i < n && !out.full()) {
    const size_t percent = message.find('%', i);
    // Copies the literal run up to the next '%', or to the end when there is none.
    if (percent != i) {
      append_literal(out, message.substr(i, (percent == std::string_view::npos ? n : percent) - i));
      i = percent == std::string_view::npos ? n : percent;
      continue;
    }
    if (i + 1 == n) {  // a "%" at the very end stays
      out.append("%");
      break;
    }
    const char c = message[i + 1];
    // The insertion number takes one or two digits: "%12" inserts parameter 12, while "%123"
    // inserts 12 and leaves "3" as text. A "!spec!" after it is skipped, and an unclosed spec
    // consumes the rest of the message.
    if (c >= '1' && c <= '9') {
      size_t end = i + 2;
      uint64_t number = static_cast<uint64_t>(c - '0');
      if (end < n && is_digit(message[end])) number = number * 10 + static_cast<uint64_t>(message[end++] - '0');
      if (end < n && message[end] == '!') {
        const size_t close = message.find('!', end + 1);
        end = close == std::string_view::npos ? n : close + 1;
      }
      // number is at least 1 here. One past the parameters is copied unchanged with its spec, so
      // "%5!s!" with three parameters stays as written.
      if (number <= parameters.size()) {
        // Type codes are passed only when the list covers this parameter.
        const std::array<uint8_t, 2>* codes =
            type_codes != nullptr && number <= type_codes->size() ? &(*type_codes)[number - 1] : nullptr;
        insert_parameter(out, parameters[number - 1], codes, catalog);
      } else {
        out.append(message.substr(i, end - i));
      }
      i = end;
      continue;
    }
    switch (c) {
      case '%': {
        const size_t end = digits_end(message, i + 2);
        // A bare "%%" gives one "%"; "%%" with digits is replaced by the parameter message, or
        // kept as written when none is found.
        if (end == i + 2) {
          out.append("%");
        } else {
          const auto found = lookup_parameter_message(catalog, message.substr(i + 2, end - i - 2));
          out.append(found ? *found : message.substr(i, end - i));
        }
        i = end;
        break;
      }
      case 'n': out.append("\r\n"); i += 2; break;
      case 'r': out.append("\r"); i += 2; break;
      case 't': out.append("\t"); i += 2; break;
      case 'b': out.append(" "); i += 2; break;
      // "%0" ends the text, dropping the rest of the message.
      case '0': i = n; break;
      // An unknown escape like "%x" drops the "%", and the next pass copies "x" as literal text.
      default: i += 1; break;  // the "%" goes; the character is copied as text
    }
  }
  return trim_message_end(out.view());
}

std::string_view trim_message_end(std::string_view text) {
  // Strips NUL, space, LF and CR from the end, but not tabs.
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace quillmoor::internal

#include "shell/web_extension/reply_rows.h"

#include <array>
#include <cstdint>

namespace quillmoor::shell {

namespace {

constexpr std::string_view kXmlMember = ",\"xml\":\"";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class Text { Ascii, Wide, Broken };

// The bytes that end a run of plain text in a string: its closing quote, an escape, anything
// beyond ASCII and kXmlTextEnd.
constexpr auto kRunEnds = [] {
  std::array<bool, 256> ends{};
  ends['"'] = ends['\\'] = ends[static_cast<unsigned char>(kXmlTextEnd)] = true;
  for (size_t c = 0x80; c < 256; ++c) ends[c] = true;
  return ends;
}();

// Reads the JSON string whose text starts at `at` (after its opening quote) to `out`, which has
// room for the string's text, and moves `at` past its closing quote. Stops at the first
// character beyond ASCII or kXmlTextEnd (Wide), leaving `at` and `out` anywhere in the string.
Text read_ascii_string(std::string_view json, size_t& at, char*& out) {
  const char* p = json.data() + at;
  const char* const end = json.data() + json.size();
  char* o = out;
  while (true) {
    while (p < end && !kRunEnds[static_cast<unsigned char>(*p)]) *o++ = *p++;
    if (p == end) return Text::Broken;
    if (*p == '"') {
      at = static_cast<size_t>(p + 1 - json.data());
      out = o;
      return Text::Ascii;
    }
    if (*p != '\\') return Text::Wide;
    if (end - p < 2) return Text::Broken;
    char c = p[1];
    p += 2;
    switch (c) {
      case '"': case '\\': case '/': break;
      case 'b': c = '\b'; break;
      case 'f': c = '\f'; break;
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case 'u': {
        if (end - p < 4) return Text::Broken;
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = hex_value(p[i]);
          if (digit < 0) return Text::Broken;
          unit = unit * 16 + digit;
        }
        p += 4;
        if (unit >= 0x80 || unit == kXmlTextEnd) return Text::Wide;
        c = static_cast<char>(unit);
        break;
      }
      default: return Text::Broken;
    }
    *o++ = c;
  }
}

// Moves `at` past the JSON string whose text starts there; false when it does not end.
bool skip_string(std::string_view json, size_t& at) {
  while (at < json.size()) {
    const char c = json[at++];
    if (c == '"') return true;
    if (c == '\\') ++at;
  }
  return false;
}

}  // namespace

bool RowSplitter::split(std::string_view json) {
  heads_.clear();
  texts_size_ = 0;
  moved_ = 0;
  if (json.size() < 2 || json.front() != '[') return false;
  // An xml's text is never longer than its JSON string.
  if (texts_.size() < json.size()) texts_.resize(json.size());
  char* texts = texts_.data();
  size_t at = 1;
  heads_.push_back('[');
  if (json[at] == ']') {
    heads_.push_back(']');
    return at + 1 == json.size();
  }
  while (true) {
    // The xml is the row's last member; every quote inside the members before it is escaped,
    // so the first unescaped `,"xml":"` is that member's start.
    if (at >= json.size() || json[at] != '{') return false;
    const size_t member = json.find(kXmlMember, at);
    if (member == std::string_view::npos) return false;
    const size_t text = member + kXmlMember.size();
    heads_.append(json.substr(at, text - 1 - at));  // up to and with "xml":
    at = text;
    char* written = texts;
    const Text read = read_ascii_string(json, at, written);
    if (read == Text::Broken) return false;
    if (read == Text::Ascii) {
      *written++ = kXmlTextEnd;  // in the room of the string's closing quote
      texts = written;
      heads_.push_back('0');
      ++moved_;
    } else {
      at = text;
      if (!skip_string(json, at)) return false;
      heads_.append(json.substr(text - 1, at - (text - 1)));
    }
    if (at + 1 >= json.size() || json[at] != '}') return false;
    heads_.push_back('}');
    const char next = json[at + 1];
    at += 2;
    if (next == ']') break;
    if (next != ',') return false;
    heads_.push_back(',');
  }
  heads_.push_back(']');
  texts_size_ = static_cast<size_t>(texts - texts_.data());
  return at == json.size();
}

}  // namespace quillmoor::shell

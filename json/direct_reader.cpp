// The direct reader: the common texts (those records render to) read straight into the tape,
// anything else handed to the JSON library.
#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "common/unicode.h"
#include "json/document.h"
#include "json/tape_scratch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmoor::json {

namespace {

// Reads the texts records render to, straight into the tape: JSON with integers that fit 64
// bits (negative ones of up to 18 digits), strings whose escapes stand for characters outside the surrogate range, and nesting
// up to kMaxDepth. Declines (returns false) anything else, valid or not, and the caller hands
// the text to the JSON library; whatever it accepts, the library reads to the same tape. The
// text must be valid UTF-8.
class DirectReader {
 public:
  DirectReader(std::string_view text, Scratch& scratch, size_t max_nodes)
      : p_(text.data()), end_(text.data() + text.size()), scratch_(scratch), max_nodes_(max_nodes) {
    // Unescaped strings never outgrow their text; the slack takes whole 16-byte stores.
    if (scratch.strings.size() < text.size() + kSlack) scratch.strings.resize(text.size() + kSlack);
    strings_ = scratch.strings.data();
    if (scratch.nodes.size() < kFirstNodes) scratch.nodes.resize(kFirstNodes);
    nodes_ = scratch.nodes.data();
    node_capacity_ = scratch.nodes.size();
  }

  // One loop over the text with the open containers on a stack of their own: no call per
  // value, and the per-string constants stay in registers.
  bool read_document() {
    Frame frames[kMaxDepth];
    unsigned depth = 0;  // open containers; the nesting of the value read next
    skip_space();
  value:
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
      case '[': {
        if (depth >= kMaxDepth) return false;
        const bool object = *p_ == '{';
        frames[depth++] = Frame{push_node(), 0, object};
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          close(frames[--depth]);
          goto after_value;
        }
        if (object) goto member;
        goto value;
      }
      case '"':
        if (!string_node()) return false;
        break;
      case 't':
        if (!literal("true", Kind::Bool, true)) return false;
        break;
      case 'f':
        if (!literal("false", Kind::Bool, false)) return false;
        break;
      case 'n':
        if (!literal("null", Kind::Null, false)) return false;
        break;
      default:
        if (!number()) return false;
        break;
    }
  after_value:
    if (depth == 0) {
      skip_space();
      return p_ == end_;
    }
    {
      Frame& frame = frames[depth - 1];
      ++frame.count;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_space();
        if (frame.object) goto member;
        goto value;
      }
      if (*p_ != (frame.object ? '}' : ']')) return false;
      ++p_;
      close(frame);
      --depth;
      goto after_value;
    }
  member:
    if (p_ == end_ || *p_ != '"' || !string_node()) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skip_space();
    goto value;
  }

  const Node* nodes() const { return nodes_; }
  size_t node_count() const { return node_count_; }
  // Whether the text holds more than max_nodes nodes; nodes() is then of no use.
  bool passed_limit() const { return passed_limit_ || node_count_ > max_nodes_; }
  std::string_view strings() const { return std::string_view(strings_, string_length_); }

 private:
  static constexpr unsigned kMaxDepth = 512;  // not kMaxRenderDepth: deeper text goes to the library, not refused
  static constexpr size_t kSlack = 16;
  static constexpr size_t kFirstNodes = 1024;

  // Space, tab, LF and CR: one compare and one bit test.
  static bool is_space(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' && ((uint64_t{1} << u) & ((uint64_t{1} << ' ') | (1 << '\t') | (1 << '\n') | (1 << '\r'))) != 0;
  }
  // What may follow a number or a literal.
  static bool is_delimiter(char c) { return c == ',' || c == '}' || c == ']' || is_space(c); }

  // Rendered records hold no space between tokens, so the common case is one test.
  void skip_space() {
    if (p_ == end_ || static_cast<unsigned char>(*p_) > ' ') return;
    while (p_ != end_ && is_space(*p_)) ++p_;
  }

  // A fresh node at the end of the tape; its index.
  uint32_t push_node() {
    if (node_count_ == node_capacity_) [[unlikely]] grow_nodes();
    nodes_[node_count_] = Node();
    return static_cast<uint32_t>(node_count_++);
  }

  // Past the limit the buffer stops growing: the rest of the text is read over the same
  // nodes, only to tell a valid text from an invalid one.
  [[gnu::noinline]] void grow_nodes() {
    if (node_capacity_ > max_nodes_) {
      passed_limit_ = true;
      node_count_ = 0;
      return;
    }
    scratch_.nodes.resize(max_nodes_ < 2 * node_capacity_ ? max_nodes_ + 1 : 2 * node_capacity_);
    nodes_ = scratch_.nodes.data();
    node_capacity_ = scratch_.nodes.size();
  }

  bool literal(std::string_view word, Kind kind, bool b) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    if (p_ != end_ && !is_delimiter(*p_)) return false;
    const uint32_t at = push_node();
    Node& node = nodes_[at];
    node.kind = kind;
    if (kind == Kind::Bool) node.b = b;
    node.end = at + 1;
    return true;
  }

  bool number() {
    const char* q = p_;
    const bool negative = *q == '-';
    if (negative) ++q;
    if (q == end_ || *q < '0' || *q > '9') return false;
    uint64_t v = 0;
    if (*q == '0') {
      if (negative) return false;  // -0 is left to the library
      ++q;
    } else {
      // Up to 20 digits for a non-negative number (UINT64_MAX has 20), 18 for a negative one.
      const char* first = q;
      const long max_digits = negative ? 18 : 20;
      while (q != end_ && *q >= '0' && *q <= '9') {
        if (q - first == max_digits) return false;
        if (__builtin_mul_overflow(v, uint64_t{10}, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(*q - '0'), &v)) {
          return false;
        }
        ++q;
      }
    }
    if (q != end_ && !is_delimiter(*q)) return false;  // fractions, exponents, leading zeros
    p_ = q;
    const uint32_t at = push_node();
    Node& node = nodes_[at];
    if (negative) {
      node.kind = Kind::Int;
      node.i = -static_cast<int64_t>(v);
    } else {
      node.kind = Kind::UInt;
      node.u = v;
    }
    node.end = at + 1;
    return true;
  }

  // An open container: its node, the values read so far, and whether it is an object.
  struct Frame {
    uint32_t at;
    uint32_t count;
    bool object;
  };

  void close(const Frame& frame) {
    Node& node = nodes_[frame.at];
    node.kind = frame.object ? Kind::Object : Kind::Array;
    node.count = frame.count;
    node.end = static_cast<uint32_t>(node_count_);
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // p_ is on the opening quote. Copies 16 bytes at a time and keeps the part before the
  // first quote, backslash or control byte. Always inlined into the reading loop, where most
  // nodes are strings: a call per string cost more than the copying.
  [[gnu::always_inline]] bool string_node() {
    const uint32_t at = push_node();
    ++p_;
    char* const start = strings_ + string_length_;
    char* dst = start;
    for (;;) {
#if defined(__SSE2__)
      const __m128i control_max = _mm_set1_epi8(0x1F);
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      unsigned mask = 0;
      while (end_ - p_ >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), x);
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, control_max), control_max),
                                         _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
        mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) break;
        p_ += 16;
        dst += 16;
      }
      if (mask != 0) {
        const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
        p_ += k;
        dst += k;
      } else
#endif
      {
        while (p_ != end_) {
          const auto c = static_cast<unsigned char>(*p_);
          if (c < 0x20 || c == '"' || c == '\\') break;
          *dst++ = *p_++;
        }
        if (p_ == end_) return false;
      }
      const char c = *p_;
      if (c == '"') {
        ++p_;
        break;
      }
      if (c != '\\' || end_ - p_ < 2) return false;  // a control byte, or a cut escape
      const char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"': *dst++ = '"'; break;
        case '\\': *dst++ = '\\'; break;
        case '/': *dst++ = '/'; break;
        case 'b': *dst++ = '\b'; break;
        case 'f': *dst++ = '\f'; break;
        case 'n': *dst++ = '\n'; break;
        case 'r': *dst++ = '\r'; break;
        case 't': *dst++ = '\t'; break;
        case 'u': {
          if (end_ - p_ < 4) return false;
          uint32_t cp = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = hex_digit(p_[k]);
            if (h < 0) return false;
            cp = (cp << 4) | static_cast<uint32_t>(h);
          }
          p_ += 4;
          if (is_surrogate(cp)) return false;  // surrogates are left to the library
          dst += encode_utf8(cp, dst);
          break;
        }
        default: return false;
      }
    }
    Node& node = nodes_[at];
    node.kind = Kind::String;
    node.str.offset = static_cast<uint32_t>(string_length_);
    node.str.length = static_cast<uint32_t>(dst - start);
    node.end = at + 1;
    string_length_ += static_cast<size_t>(dst - start);
    return true;
  }

  const char* p_;
  const char* end_;
  Scratch& scratch_;
  char* strings_;
  size_t string_length_ = 0;
  Node* nodes_;
  size_t node_count_ = 0;
  size_t node_capacity_;
  size_t max_nodes_;
  bool passed_limit_ = false;
};

// The direct reader's own per-thread buffers: nodes[0, node_count) and strings[0,
// string_length) are in use; the buffers only grow (until trimmed), so a warm thread writes
// without allocating.
Scratch& direct_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

}  // namespace

ParseResult Document::parse(std::string_view text, size_t max_nodes) {
  if (text.size() >= std::numeric_limits<uint32_t>::max() ||
      !simdjson::validate_utf8(text.data(), text.size())) {
    return parse_with_library(text, max_nodes);  // the library names the failure
  }
  Scratch& scratch = direct_scratch();
  DirectReader reader(text, scratch, max_nodes);
  const bool read = reader.read_document();
  const bool passed_limit = reader.passed_limit();
  Document document;
  if (read && !passed_limit) document.assign(reader.nodes(), reader.node_count(), reader.strings());
  trim(scratch);
  if (read) {
    if (passed_limit) return node_limit_failure();
    return document;
  }
  return parse_with_library(text, max_nodes);
}

}  // namespace quillmoor::json

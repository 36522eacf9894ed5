// Compact JSON text: string escaping, decimal integers, reals and exact output sizes, shared
// by the application's writers and the shell's answers. Every writer escapes the same way:
// the double quote, the backslash and bytes below 0x20 only; every other byte (the slash,
// 0x7F and all of UTF-8) goes out unchanged.
//
// Writers are templates over a sink with put(char) and put(const char*, size_t), so one
// writing routine serves a growing std::string, a measured buffer and a byte counter.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmoor::json {

using Uint128 = unsigned __int128;

// A sink that appends to a std::string.
struct StringSink {
  std::string& out;
  void put(char c) { out.push_back(c); }
  void put(const char* p, size_t n) { out.append(p, n); }
};

// A sink that writes into a string through a position of its own: the string is sized ahead
// in steps of at most 1 MiB (the new room zero-filled by resize), within the capacity while it
// lasts, and cut to what was written by finish(). A write is a bound check and a copy, without
// a string append's bookkeeping.
class StringWriter {
 public:
  explicit StringWriter(std::string& out) : out_(out), p_(out.data() + out.size()), end_(p_) {}
  void put(char c) {
    if (p_ == end_) grow(1);
    *p_++ = c;
  }
  void put(const char* s, size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) grow(n);
    if (n != 0) std::memcpy(p_, s, n);
    p_ += n;
  }
  size_t size() const { return static_cast<size_t>(p_ - out_.data()); }
  // For writers that store through a pointer of their own: the position, with at least n
  // bytes of room after it. Bytes stored there count once the position is moved past them.
  char* room(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) grow(n);
    return p_;
  }
  char* room_end() const { return end_; }
  void move_to(char* p) { p_ = p; }
  // Cuts the string to what was written; the writer may go on afterwards.
  void finish() {
    out_.resize(size());
    end_ = p_;
  }

 private:
  static constexpr size_t kStep = size_t{1} << 20;
  [[gnu::noinline]] void grow(size_t n) {
    const size_t used = size();
    // A step that would pass the capacity is cut to it: passing it moves the string, and the
    // old and the new memory are both held while it does.
    const size_t capacity_left = out_.capacity() - used;
    size_t room = n > kStep ? n : kStep;
    if (n <= capacity_left && room > capacity_left) room = capacity_left;
    out_.resize(used + room);
    p_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* p_;
  char* end_;
};

// A sink over memory whose size was measured in advance; it never checks capacity.
struct PresizedSink {
  char* p;
  void put(char c) { *p++ = c; }
  void put(const char* s, size_t n) {
    if (n != 0) std::memcpy(p, s, n);
    p += n;
  }
};

namespace json_detail {

struct Escape {
  char text[7];
  uint8_t length;  // 0: the byte goes out unchanged
};

constexpr std::array<Escape, 256> make_escape_table() {
  std::array<Escape, 256> table{};
  constexpr char kHex[] = "0123456789abcdef";
  for (int c = 0; c < 0x20; ++c) {
    table[c] = Escape{{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15], 0}, 6};
  }
  table['\b'] = Escape{{'\\', 'b'}, 2};
  table['\t'] = Escape{{'\\', 't'}, 2};
  table['\n'] = Escape{{'\\', 'n'}, 2};
  table['\f'] = Escape{{'\\', 'f'}, 2};
  table['\r'] = Escape{{'\\', 'r'}, 2};
  table['"'] = Escape{{'\\', '"'}, 2};
  table['\\'] = Escape{{'\\', '\\'}, 2};
  return table;
}

inline constexpr std::array<Escape, 256> kEscapes = make_escape_table();

#if defined(__SSE2__)
// Bit i set when byte i of the 16 needs an escape.
inline unsigned escape_mask16(__m128i x) {
  const __m128i control_max = _mm_set1_epi8(0x1F);
  const __m128i is_control = _mm_cmpeq_epi8(_mm_max_epu8(x, control_max), control_max);
  const __m128i is_quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  const __m128i is_backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is_control, _mm_or_si128(is_quote, is_backslash))));
}
inline unsigned escape_mask16(const char* p) {
  return escape_mask16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
#endif

// Bytes that escaping text through table adds (0 for text that needs none); the table may
// only escape bytes that escape_mask16 flags. A block without escapes costs one compare; only
// the escaped bytes consult the table.
template <const std::array<Escape, 256>& table>
inline size_t escape_growth_with(std::string_view text) {
  const char* s = text.data();
  const size_t n = text.size();
  size_t growth = 0;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    unsigned mask = escape_mask16(s + i);
    while (mask != 0) {
      growth += table[static_cast<uint8_t>(s[i + static_cast<size_t>(__builtin_ctz(mask))])].length - 1u;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < n; ++i) {
    const uint8_t length = table[static_cast<uint8_t>(s[i])].length;
    if (length != 0) growth += length - 1u;
  }
  return growth;
}

// Bytes that escaping adds to text (0 for text that needs none).
size_t escape_growth(std::string_view text);

}  // namespace json_detail

// Writes text escaped, without the surrounding quotes.
template <class Sink>
inline void put_escaped(Sink& out, std::string_view text) {
  const char* s = text.data();
  const size_t n = text.size();
  size_t done = 0;  // bytes of text already written
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    unsigned mask = json_detail::escape_mask16(s + i);
    while (mask != 0) {
      const size_t j = i + static_cast<size_t>(__builtin_ctz(mask));
      const json_detail::Escape& e = json_detail::kEscapes[static_cast<uint8_t>(s[j])];
      out.put(s + done, j - done);
      out.put(e.text, e.length);
      done = j + 1;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < n; ++i) {
    const json_detail::Escape& e = json_detail::kEscapes[static_cast<uint8_t>(s[i])];
    if (e.length == 0) continue;
    out.put(s + done, i - done);
    out.put(e.text, e.length);
    done = i + 1;
  }
  out.put(s + done, n - done);
}

// Writes text as a JSON string: quotes and escapes.
template <class Sink>
inline void put_json_string(Sink& out, std::string_view text) {
  out.put('"');
  put_escaped(out, text);
  out.put('"');
}

// The size of what put_json_string writes for text.
inline size_t json_string_size(std::string_view text) { return text.size() + 2 + json_detail::escape_growth(text); }

// Plain decimal digits: no sign, no leading zeros; zero is "0". At most 39 digits.
template <class Sink, class Unsigned>
inline void put_unsigned_decimal(Sink& out, Unsigned v) {
  char digits[40];
  char* end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  out.put(p, static_cast<size_t>(end - p));
}
template <class Sink>
inline void put_decimal(Sink& out, Uint128 v) {
  put_unsigned_decimal(out, v);
}
template <class Sink>
inline void put_decimal(Sink& out, uint64_t v) {
  put_unsigned_decimal(out, v);
}

// The size of what put_unsigned_decimal writes for v.
template <class Unsigned>
inline size_t decimal_size(Unsigned v) {
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// A real as its shortest round-trip text, with ".0" when that would read as an integer.
// Not finite: null, as JSON has no such numbers. Record documents hold no reals at all.
template <class Sink>
inline void put_real(Sink& out, double d) {
  if (!std::isfinite(d)) {
    out.put("null", 4);
    return;
  }
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, d);
  const std::string_view written(text, static_cast<size_t>(r.ptr - text));
  out.put(written.data(), written.size());
  if (written.find_first_of(".e") == std::string_view::npos) out.put(".0", 2);
}

// Escapes text as one JSON string value (quotes included).
std::string json_string_text(std::string_view text);

}  // namespace quillmoor::json

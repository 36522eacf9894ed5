// Escaping of UTF-8 and UTF-16LE text under an EscapeMode.
//
// The JSON escapers are on the hot path of every record: they reserve the worst case once and
// then move clean input in blocks, treating only the bytes that need an escape one at a time.
// UTF-8 input is copied from the source in runs; UTF-16 input is converted through a small
// stack buffer that is flushed in blocks.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/unicode.h"
#include "reader/rendering/text_escape.h"
#include "reader/utils/byte_cursor.h"

namespace quillmoor::internal {
namespace {

// For each byte below 0x80: 0 when it goes into a JSON string unchanged, else the character
// after the backslash ('u' for the \u00XX form).
constexpr auto kJsonEscape = [] {
  struct Table {
    char c[128];
  } t{};
  for (int i = 0; i < 0x20; ++i) t.c[i] = 'u';
  t.c[0x08] = 'b';
  t.c[0x09] = 't';
  t.c[0x0A] = 'n';
  t.c[0x0C] = 'f';
  t.c[0x0D] = 'r';
  t.c[static_cast<unsigned char>('"')] = '"';
  t.c[static_cast<unsigned char>('\\')] = '\\';
  return t;
}();

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Writes the escape of an ASCII byte that needs one; returns the bytes written (2 or 6).
inline size_t put_json_escape(char* out, uint8_t byte, const char* hex) {
  char e = kJsonEscape.c[byte];
  out[0] = '\\';
  out[1] = e;
  if (e != 'u') return 2;
  out[2] = '0';
  out[3] = '0';
  out[4] = hex[byte >> 4];
  out[5] = hex[byte & 0xF];
  return 6;
}

constexpr uint64_t kOnes8 = 0x0101010101010101ULL;
constexpr uint64_t kHigh8 = 0x8080808080808080ULL;

// Whether any of the 8 bytes is below 0x20, a double quote or a backslash. Exact (no false
// negatives, no false positives for the "any" answer).
inline bool block8_needs_json_escape(uint64_t x) {
  uint64_t below_space = (x - kOnes8 * 0x20) & ~x;
  uint64_t q = x ^ (kOnes8 * '"');
  uint64_t b = x ^ (kOnes8 * '\\');
  uint64_t quote = (q - kOnes8) & ~q;
  uint64_t backslash = (b - kOnes8) & ~b;
  return ((below_space | quote | backslash) & kHigh8) != 0;
}

inline uint64_t load_u64(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

void escape_utf8_json(std::string& output, const char* p, size_t n) {
  output.reserve(output.size() + 6 * n + 35);
  size_t run = 0;
  size_t i = 0;
  char esc[6];
  for (;;) {
    while (i + 16 <= n && !block8_needs_json_escape(load_u64(p + i)) &&
           !block8_needs_json_escape(load_u64(p + i + 8))) {
      i += 16;
    }
    size_t stop = std::min(n, i + 16);
    while (i < stop) {
      uint8_t c = static_cast<uint8_t>(p[i]);
      if (c < 0x80 && kJsonEscape.c[c] != 0) break;
      ++i;
    }
    if (i == n) break;
    if (i < stop) {
      output.append(p + run, i - run);
      output.append(esc, put_json_escape(esc, static_cast<uint8_t>(p[i]), kLowerHex));
      run = ++i;
    }
  }
  output.append(p + run, n - run);
}

void escape_utf8_xml(std::string& output, const char* p, size_t n) {
  output.reserve(output.size() + 6 * n + 35);
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = static_cast<uint8_t>(p[i]);
    const char* rep = nullptr;
    size_t skip = 1;
    switch (c) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      case '\'': rep = "&apos;"; break;
      case 0xEF:
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
        if (i + 2 < n && static_cast<uint8_t>(p[i + 1]) == 0xBF && (static_cast<uint8_t>(p[i + 2]) & 0xFE) == 0xBE) {
          rep = "_";
          skip = 3;
        }
        break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') rep = "_";
        break;
    }
    if (rep == nullptr) continue;
    output.append(p + run, i - run);
    output.append(rep);
    i += skip - 1;
    run = i + 1;
  }
  output.append(p + run, n - run);
}

// Stack staging for UTF-16 conversion; flushed whenever fewer than kStageSlack bytes are left.
constexpr size_t kStageSize = 512;
constexpr size_t kStageSlack = 8;

struct Stage {
  std::string& output;
  char buf[kStageSize];
  size_t k = 0;
  explicit Stage(std::string& out) : output(out) {}
  void make_room() {
    if (k > kStageSize - kStageSlack) flush();
  }
  void flush() {
    output.append(buf, k);
    k = 0;
  }
  void put(char c) { buf[k++] = c; }
  void put(const char* s, size_t n) {
    std::memcpy(buf + k, s, n);
    k += n;
  }
  void put_code_point(uint32_t cp) { k += encode_utf8(cp, buf + k); }
};

constexpr uint64_t kOnes16 = 0x0001000100010001ULL;
constexpr uint64_t kHigh16 = 0x8000800080008000ULL;

// Four units that are all ASCII and need no JSON escape.
inline bool block4_clean_json_ascii(uint64_t x) {
  if ((x & 0xFF80FF80FF80FF80ULL) != 0) return false;
  uint64_t below_space = (x - kOnes16 * 0x20) & ~x;
  uint64_t q = x ^ (kOnes16 * '"');
  uint64_t b = x ^ (kOnes16 * '\\');
  uint64_t quote = (q - kOnes16) & ~q;
  uint64_t backslash = (b - kOnes16) & ~b;
  return ((below_space | quote | backslash) & kHigh16) == 0;
}

#if defined(__SSE2__)
// Narrows eight units into out (8 bytes written) and returns how many of them, from the first,
// are ASCII that needs no JSON escape; only those bytes are meant to be kept.
inline unsigned clean_json_ascii_prefix8_sse2(const uint8_t* in, char* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128());
  const __m128i special = _mm_or_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(0x20)),
                                       _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')),
                                                    _mm_cmpeq_epi16(v, _mm_set1_epi16('\\'))));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
  // Two mask bits per unit.
  const unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_xor_si128(ascii, _mm_set1_epi16(-1)), special)));
  return stop == 0 ? 8 : static_cast<unsigned>(__builtin_ctz(stop)) / 2;
}
#endif

template <EscapeMode kMode>
void convert_utf16(std::string& output, const uint8_t* p, uint64_t units) {
  if constexpr (kMode == kEscapeJson || kMode == kEscapeXml) output.reserve(output.size() + 6 * units);
  else output.reserve(output.size() + 3 * units);
  Stage s(output);
  uint64_t i = 0;
  while (i < units) {
    if constexpr (kMode == kEscapeJson) {
      // Runs of plain ASCII, eight or four units at a time.
#if defined(__SSE2__)
      // The clean units before the first one that needs attention are kept from each block.
      bool stopped = false;
      while (i + 8 <= units) {
        if (s.k + 8 > kStageSize) s.flush();
        const unsigned clean = clean_json_ascii_prefix8_sse2(p + 2 * i, s.buf + s.k);
        s.k += clean;
        i += clean;
        if (clean < 8) {
          stopped = true;
          break;
        }
      }
      while (!stopped && i + 4 <= units) {
#else
      while (i + 4 <= units) {
#endif
        if (s.k + 4 > kStageSize) s.flush();
        uint64_t x = load_le64(p + 2 * i);
        if (!block4_clean_json_ascii(x)) break;
        s.buf[s.k] = static_cast<char>(x);
        s.buf[s.k + 1] = static_cast<char>(x >> 16);
        s.buf[s.k + 2] = static_cast<char>(x >> 32);
        s.buf[s.k + 3] = static_cast<char>(x >> 48);
        s.k += 4;
        i += 4;
      }
      if (i == units) break;
    }
    s.make_room();
    uint16_t u = load_le16(p + 2 * i);
    ++i;
    if (u < 0x80) {
      if constexpr (kMode == kEscapeJson) {
        if (kJsonEscape.c[u] != 0) s.k += put_json_escape(s.buf + s.k, static_cast<uint8_t>(u), kUpperHex);
        else s.put(static_cast<char>(u));
      } else if constexpr (kMode == kEscapeXml) {
        switch (u) {
          case '&': s.put("&amp;", 5); break;
          case '<': s.put("&lt;", 4); break;
          case '>': s.put("&gt;", 4); break;
          case '"': s.put("&quot;", 6); break;
          case '\'': s.put("&apos;", 6); break;
          default:
            s.put(u < 0x20 && u != '\t' && u != '\n' && u != '\r' ? '_' : static_cast<char>(u));
        }
      } else {
        s.put(static_cast<char>(u));
      }
      continue;
    }
    uint32_t cp = u;
    bool unpaired = false;
    if (is_surrogate(u)) {
      if (is_high_surrogate(u) && i < units) {
        uint16_t low = load_le16(p + 2 * i);
        if (is_low_surrogate(low)) {
          cp = combine_surrogates(u, low);
          ++i;
        } else {
          unpaired = true;
        }
      } else {
        unpaired = true;
      }
    }
    if constexpr (kMode == kEscapeXml) {
      if (unpaired || cp == 0xFFFE || cp == 0xFFFF) {
        s.put('_');
        continue;
      }
    }
    s.put_code_point(unpaired ? kReplacementCharacter : cp);
  }
  s.flush();
}

}  // namespace

void escape_utf8_text(std::string& output, std::string_view text, EscapeMode mode) {
  if (mode == kEscapeJson) {
    escape_utf8_json(output, text.data(), text.size());
  } else if (mode == kEscapeXml) {
    escape_utf8_xml(output, text.data(), text.size());
  } else {
    output.append(text);
  }
}

void escape_utf16_text(std::string& output, const uint8_t* bytes, uint64_t byte_len, uint64_t num_chars,
                       EscapeMode mode) {
  uint64_t units = std::min(num_chars, byte_len / 2);
  if (units == 0) return;
  if (mode == kEscapeJson) convert_utf16<kEscapeJson>(output, bytes, units);
  else if (mode == kEscapeXml) convert_utf16<kEscapeXml>(output, bytes, units);
  else convert_utf16<kEscapeRaw>(output, bytes, units);
}

}  // namespace quillmoor::internal

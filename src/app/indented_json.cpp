#include "src/app/indented_json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json/text.h"

namespace quillmoor::app {

namespace {

using json::Kind;
using json::Node;

constexpr std::string_view kSpaces =
    "                                                                                                    "
    "                                                                                                    ";

// Writes the indented text as it is.
struct PlainText {
  json::StringSink& sink;
  void put(char c) { sink.put(c); }
  void put(const char* p, size_t n) { sink.put(p, n); }
  void string(std::string_view text) { json::put_json_string(sink, text); }
  void line_feed() { sink.put('\n'); }
  void indent(size_t width) {
    for (; width > kSpaces.size(); width -= kSpaces.size()) sink.put(kSpaces.data(), kSpaces.size());
    sink.put(kSpaces.data(), width);
  }
};

// The second escape of every byte that a JSON string escapes: the escape's own characters
// escaped again (a backslash doubles, a quote gains one).
constexpr std::array<json::json_detail::Escape, 256> make_double_escape_table() {
  std::array<json::json_detail::Escape, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const json::json_detail::Escape& once = json::json_detail::kEscapes[c];
    json::json_detail::Escape twice{};
    for (uint8_t k = 0; k < once.length; ++k) {
      const char e = once.text[k];
      if (e == '\\' || e == '"') twice.text[twice.length++] = '\\';
      twice.text[twice.length++] = e;
    }
    table[c] = twice;
  }
  return table;
}

inline constexpr std::array<json::json_detail::Escape, 256> kDoubleEscapes = make_double_escape_table();

// Writes the indented text escaped for a JSON string. Structure, numbers and literals need no
// escape; quotes, line feeds and string contents get theirs here. Each step first makes room
// for the most it can write plus some slack, then stores with fixed-size copies. The position
// goes from step to step by value, so that it stays in a register: kept in memory, it would be
// reloaded after every store, as a store through a char pointer may change anything.
class EscapedWriter {
 public:
  EscapedWriter(json::StringWriter& sink, const json::Document& doc)
      : sink_(sink),
        nodes_(doc.nodes.data()),
        strings_(doc.strings.data()),
        strings_end_(doc.strings.data() + doc.strings.size()),
        end_(sink.room_end()) {}

  // Writes the value at node index at, from the sink's position on.
  void write(uint32_t at) { sink_.move_to(value(sink_.room(0), at, 0).p); }

 private:
  // Fixed-size copies may store this far past what a step writes.
  static constexpr size_t kSlack = 32;
  // A sign and 20 digits, or a real's shortest text and ".0".
  static constexpr size_t kMaxNumberText = 40;
  // Source bytes of a long string given room at a time; a multiple of the 16-byte blocks.
  static constexpr size_t kStringPiece = 256;

  struct Step {
    char* p;        // the position after what was written
    uint32_t next;  // the index after the subtree written
  };

  char* room(char* p, size_t n) {
    if (static_cast<size_t>(end_ - p) < n + kSlack) [[unlikely]] return grow(p, n + kSlack);
    return p;
  }
  [[gnu::noinline]] char* grow(char* p, size_t n) {
    sink_.move_to(p);
    p = sink_.room(n);
    end_ = sink_.room_end();
    return p;
  }

  static char* put2(char* p, const char* two) {
    std::memcpy(p, two, 2);
    return p + 2;
  }

  Step value(char* p, uint32_t at, unsigned depth) {
    const Node& node = nodes_[at];
    switch (node.kind) {
      case Kind::Null:
        p = room(p, 4);
        std::memcpy(p, "null", 4);
        return {p + 4, at + 1};
      case Kind::Bool:
        p = room(p, 5);
        std::memcpy(p, node.b ? "true " : "false", 5);
        return {p + (node.b ? 4 : 5), at + 1};
      case Kind::UInt:
      case Kind::Int:
      case Kind::Double: {
        json::PresizedSink out{room(p, kMaxNumberText)};
        if (node.kind == Kind::UInt) {
          json::put_decimal(out, node.u);
        } else if (node.kind == Kind::Int) {
          if (node.i < 0) out.put('-');
          // Two's-complement negation keeps INT64_MIN exact.
          json::put_decimal(out, node.i < 0 ? uint64_t{0} - static_cast<uint64_t>(node.i) : static_cast<uint64_t>(node.i));
        } else {
          json::put_real(out, node.d);
        }
        return {out.p, at + 1};
      }
      case Kind::String: return {string(p, node), at + 1};
      case Kind::Array: return container(p, at, depth, '[', ']', /*members=*/false);
      case Kind::Object: return container(p, at, depth, '{', '}', /*members=*/true);
    }
    return {p, at + 1};
  }

  Step container(char* p, uint32_t at, unsigned depth, char open, char close, bool members) {
    const uint32_t count = nodes_[at].count;
    // The separator, line feed and indentation of a child, then a key's ": ".
    const size_t child_room = 2 * size_t{depth} + 8;
    p = room(p, child_room);
    *p++ = open;
    uint32_t child = at + 1;
    for (uint32_t k = 0; k < count; ++k) {
      p = room(p, child_room);
      if (k != 0) *p++ = ',';
      p = newline(p, depth + 1);
      if (members) {
        p = string(p, nodes_[child]);
        p = room(p, 2);
        p = put2(p, ": ");
        ++child;
      }
      const Step step = value(p, child, depth + 1);
      p = step.p;
      child = step.next;
    }
    p = room(p, child_room);
    if (count != 0) p = newline(p, depth);
    *p++ = close;
    return {p, nodes_[at].end};
  }

  // A line feed and two spaces a level; at most kSlack bytes are stored past them.
  static char* newline(char* p, unsigned depth) {
    p = put2(p, "\\n");
    size_t width = size_t{depth} * 2;
    for (; width > kSlack; width -= kSlack) {
      std::memcpy(p, kSpaces.data(), kSlack);
      p += kSlack;
    }
    std::memcpy(p, kSpaces.data(), kSlack);
    return p + width;
  }

  // A string node with its quotes: at most 7 bytes a byte (a control character escaped
  // twice). The room is asked for the worst case of the whole string only while the room
  // left holds it; a longer string goes piece by piece, as asking for 7 times a long string
  // up front would grow the reply far past what it takes.
  char* string(char* p, const Node& node) {
    const size_t n = node.str.length;
    if (static_cast<size_t>(end_ - p) < 7 * n + 4 + kSlack) [[unlikely]] return long_string(p, node);
    p = put2(p, "\\\"");
    p = escaped_text(p, strings_ + node.str.offset, node.str.length);
    return put2(p, "\\\"");
  }

  [[gnu::noinline]] char* long_string(char* p, const Node& node) {
    p = room(p, 2);
    p = put2(p, "\\\"");
    const char* s = strings_ + node.str.offset;
    for (size_t left = node.str.length; left != 0;) {
      const size_t piece = left < kStringPiece ? left : kStringPiece;
      p = escaped_text(room(p, 7 * piece + 2), s, piece);
      s += piece;
      left -= piece;
    }
    return put2(p, "\\\"");
  }

  // The n bytes at s escaped twice, into room for 7 bytes a byte and the slack.
  [[gnu::always_inline]] char* escaped_text(char* p, const char* s, size_t n) {
#if defined(__SSE2__)
    const char* const stop = s + n;
    for (; s < stop; s += 16) {
      const size_t left = static_cast<size_t>(stop - s);
      // A whole block may be read up to the end of the document's strings; bytes past the
      // text are dropped from the mask. Nearer the end the block is copied out first.
      alignas(16) char bytes[32];
      __m128i x;
      if (strings_end_ - s >= 16) {
        x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      } else {
        std::memset(bytes, 0, 16);
        std::memcpy(bytes, s, left < 16 ? left : 16);
        x = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
      }
      unsigned mask = json::json_detail::escape_mask16(x);
      size_t block = 16;
      if (left < 16) {
        block = left;
        mask &= (1u << left) - 1;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
      if (mask == 0) {
        p += block;
        continue;
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(bytes), x);
      _mm_store_si128(reinterpret_cast<__m128i*>(bytes + 16), _mm_setzero_si128());
      size_t done = 0;
      do {
        const size_t j = static_cast<size_t>(__builtin_ctz(mask));
        std::memcpy(p, bytes + done, 16);
        p += j - done;
        const json::json_detail::Escape& e = kDoubleEscapes[static_cast<uint8_t>(bytes[j])];
        std::memcpy(p, e.text, sizeof e.text);
        p += e.length;
        done = j + 1;
        mask &= mask - 1;
      } while (mask != 0);
      std::memcpy(p, bytes + done, 16);
      p += block - done;
    }
#else
    for (const char* const stop = s + n; s < stop; ++s) {
      const json::json_detail::Escape& e = kDoubleEscapes[static_cast<uint8_t>(*s)];
      if (e.length == 0) {
        *p++ = *s;
      } else {
        std::memcpy(p, e.text, sizeof e.text);
        p += e.length;
      }
    }
#endif
    return p;
  }

  json::StringWriter& sink_;
  const Node* nodes_;
  const char* strings_;
  const char* strings_end_;  // blocks may be read up to here
  char* end_;                // the end of the sink's room
};

// Bytes that escaping twice adds to text.
uint64_t double_escape_growth(std::string_view text) {
  return json::json_detail::escape_growth_with<kDoubleEscapes>(text);
}

// Counts what EscapedWriter would write; strings are measured by their escapes.
struct EscapedSize {
  uint64_t& size;
  void put(char) { ++size; }
  void put(const char*, size_t n) { size += n; }
  void line_feed() { size += 2; }
  void indent(size_t width) { size += width; }
  void string(std::string_view text) { size += 4 + text.size() + double_escape_growth(text); }
};

// The indented text through Out: PlainText writes it, EscapedSize measures it escaped.
template <class Out>
class IndentedWriter {
 public:
  IndentedWriter(Out& out, const json::Document& doc) : out_(out), doc_(doc) {}

  // Writes the value at node index `at`; returns the index after its subtree.
  uint32_t value(uint32_t at, unsigned depth) {
    const Node& node = doc_.nodes[at];
    switch (node.kind) {
      case Kind::Null: out_.put("null", 4); break;
      case Kind::Bool: node.b ? out_.put("true", 4) : out_.put("false", 5); break;
      case Kind::UInt: json::put_decimal(out_, node.u); break;
      case Kind::Int:
        if (node.i < 0) out_.put('-');
        // Two's-complement negation keeps INT64_MIN exact.
        json::put_decimal(out_, node.i < 0 ? uint64_t{0} - static_cast<uint64_t>(node.i) : static_cast<uint64_t>(node.i));
        break;
      case Kind::Double: json::put_real(out_, node.d); break;
      case Kind::String: out_.string(string_of(node)); break;
      case Kind::Array: return container(at, depth, '[', ']', /*members=*/false);
      case Kind::Object: return container(at, depth, '{', '}', /*members=*/true);
    }
    return at + 1;
  }

 private:
  uint32_t container(uint32_t at, unsigned depth, char open, char close, bool members) {
    const uint32_t count = doc_.nodes[at].count;
    out_.put(open);
    uint32_t child = at + 1;
    for (uint32_t k = 0; k < count; ++k) {
      if (k != 0) out_.put(',');
      newline(depth + 1);
      if (members) {
        out_.string(string_of(doc_.nodes[child]));
        out_.put(": ", 2);
        ++child;
      }
      child = value(child, depth + 1);
    }
    if (count != 0) newline(depth);
    out_.put(close);
    return doc_.nodes[at].end;
  }

  void newline(unsigned depth) {
    out_.line_feed();
    out_.indent(size_t{depth} * 2);
  }

  std::string_view string_of(const Node& node) const { return doc_.strings.substr(node.str.offset, node.str.length); }

  Out& out_;
  const json::Document& doc_;
};

}  // namespace

void put_indented_json(std::string& out, json::ValueRef value) {
  const json::Document* doc = value.document();
  if (doc == nullptr || value.index() >= doc->nodes.size()) {
    out.append("null");
    return;
  }
  json::StringSink sink{out};
  PlainText text{sink};
  IndentedWriter<PlainText>(text, *doc).value(value.index(), 0);
}

void put_indented_json_escaped(json::StringWriter& out, json::ValueRef value) {
  const json::Document* doc = value.document();
  if (doc == nullptr || value.index() >= doc->nodes.size()) {
    out.put("null", 4);
    return;
  }
  EscapedWriter(out, *doc).write(value.index());
}

uint64_t indented_json_escaped_size(json::ValueRef value) {
  const json::Document* doc = value.document();
  if (doc == nullptr || value.index() >= doc->nodes.size()) return 4;
  uint64_t size = 0;
  EscapedSize counter{size};
  IndentedWriter<EscapedSize>(counter, *doc).value(value.index(), 0);
  return size;
}

uint64_t indented_json_escaped_size_bound(json::ValueRef value) {
  const json::Document* doc = value.document();
  if (doc == nullptr || value.index() >= doc->nodes.size()) return 4;
  // Each node: a line feed, at most two spaces per level (no deeper than the node count), a
  // separator, its text of at most 32 bytes or its quotes; each string byte at most 7 bytes
  // (a control character escaped twice).
  const uint64_t nodes = doc->nodes[value.index()].end - value.index();
  constexpr uint64_t kMaxNodes = uint64_t{1} << 24;
  if (nodes > kMaxNodes) return UINT64_MAX;
  return nodes * (2 * nodes + 48) + 7 * uint64_t{doc->strings.size()};
}

std::string indented_json_text(json::ValueRef value) {
  // One warm scratch buffer per thread, then an exact-size copy: rows keep no spare capacity.
  thread_local std::string scratch;
  scratch.clear();
  put_indented_json(scratch, value);
  std::string text(scratch);
  // Do not let one huge record pin its buffer for the rest of the thread's life.
  if (scratch.capacity() > (std::string::size_type{4} << 20)) std::string().swap(scratch);
  return text;
}

}  // namespace quillmoor::app

#include "src/app/indented_json.h"

#include <array>
#include <cstdint>
#include <type_traits>

#include "src/app/json_text.h"

namespace quillmoor::app {

namespace {

using json::Kind;
using json::Node;

constexpr std::string_view kSpaces =
    "                                                                                                    "
    "                                                                                                    ";

// Writes the indented text as it is.
struct PlainText {
  StringSink& sink;
  void put(char c) { sink.put(c); }
  void put(const char* p, size_t n) { sink.put(p, n); }
  void string(std::string_view text) { put_json_string(sink, text); }
  void line_feed() { sink.put('\n'); }
};

// The second escape of every byte that a JSON string escapes: the escape's own characters
// escaped again (a backslash doubles, a quote gains one).
constexpr std::array<json_detail::Escape, 256> make_double_escape_table() {
  std::array<json_detail::Escape, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const json_detail::Escape& once = json_detail::kEscapes[c];
    json_detail::Escape twice{};
    for (uint8_t k = 0; k < once.length; ++k) {
      const char e = once.text[k];
      if (e == '\\' || e == '"') twice.text[twice.length++] = '\\';
      twice.text[twice.length++] = e;
    }
    table[c] = twice;
  }
  return table;
}

inline constexpr std::array<json_detail::Escape, 256> kDoubleEscapes = make_double_escape_table();

// Writes the indented text escaped for a JSON string. Structure, numbers and literals need no
// escape; quotes, line feeds and string contents get theirs here.
struct EscapedText {
  StringWriter& sink;
  const char* strings_end;  // the end of the document's string bytes: blocks may be read up to it

  void put(char c) { sink.put(c); }
  void put(const char* p, size_t n) { sink.put(p, n); }
  void line_feed() { sink.put("\\n", 2); }
  void string(std::string_view text) {
    sink.put("\\\"", 2);
    const char* s = text.data();
    const size_t n = text.size();
    size_t done = 0;
    for (size_t i = 0; i < n; i += 16) {
      // Bit k: byte i + k of the text needs an escape.
      unsigned mask = 0;
      const size_t left = n - i;
#if defined(__SSE2__)
      if (s + i + 16 <= strings_end) {
        // A whole block may be read even where the text ends before it; the bits past the
        // end are dropped.
        mask = json_detail::escape_mask16(s + i);
        if (left < 16) mask &= (1u << left) - 1;
      } else
#endif
      {
        const size_t block = left < 16 ? left : 16;
        for (size_t k = 0; k < block; ++k) {
          if (kDoubleEscapes[static_cast<uint8_t>(s[i + k])].length != 0) mask |= 1u << k;
        }
      }
      while (mask != 0) {
        const size_t j = i + static_cast<size_t>(__builtin_ctz(mask));
        const json_detail::Escape& e = kDoubleEscapes[static_cast<uint8_t>(s[j])];
        sink.put(s + done, j - done);
        sink.put(e.text, e.length);
        done = j + 1;
        mask &= mask - 1;
      }
    }
    sink.put(s + done, n - done);
    sink.put("\\\"", 2);
  }
};

// Counts what EscapedText would write; strings are measured by their escapes.
struct EscapedSize {
  uint64_t& size;
  void put(char) { ++size; }
  void put(const char*, size_t n) { size += n; }
  void line_feed() { size += 2; }
  void string(std::string_view text) {
    uint64_t n = 4 + text.size();
    for (const char c : text) {
      const uint8_t length = kDoubleEscapes[static_cast<uint8_t>(c)].length;
      if (length != 0) n += length - 1;
    }
    size += n;
  }
};

template <class Out>
class IndentedWriter {
 public:
  IndentedWriter(Out out, const json::Document& doc) : out_(out), doc_(doc) {}

  // Writes the value at node index `at`; returns the index after its subtree.
  uint32_t value(uint32_t at, unsigned depth) {
    const Node& node = doc_.nodes[at];
    switch (node.kind) {
      case Kind::Null: out_.put("null", 4); break;
      case Kind::Bool: node.b ? out_.put("true", 4) : out_.put("false", 5); break;
      case Kind::UInt: put_decimal(out_, node.u); break;
      case Kind::Int:
        if (node.i < 0) out_.put('-');
        // Two's-complement negation keeps INT64_MIN exact.
        put_decimal(out_, node.i < 0 ? uint64_t{0} - static_cast<uint64_t>(node.i) : static_cast<uint64_t>(node.i));
        break;
      case Kind::Double: put_real(out_, node.d); break;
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
    if constexpr (std::is_same_v<Out, EscapedSize>) {
      out_.size += uint64_t{depth} * 2;
      return;
    }
    for (size_t left = size_t{depth} * 2; left != 0;) {
      const size_t n = left < kSpaces.size() ? left : kSpaces.size();
      out_.put(kSpaces.data(), n);
      left -= n;
    }
  }

  std::string_view string_of(const Node& node) const { return doc_.strings.substr(node.str.offset, node.str.length); }

  Out out_;
  const json::Document& doc_;
};

}  // namespace

void put_indented_json(std::string& out, json::ValueRef value) {
  const json::Document* doc = value.document();
  if (doc == nullptr || value.index() >= doc->nodes.size()) {
    out.append("null");
    return;
  }
  StringSink sink{out};
  IndentedWriter<PlainText>(PlainText{sink}, *doc).value(value.index(), 0);
}

void put_indented_json_escaped(StringWriter& out, json::ValueRef value) {
  const json::Document* doc = value.document();
  if (doc == nullptr || value.index() >= doc->nodes.size()) {
    out.put("null", 4);
    return;
  }
  IndentedWriter<EscapedText>(EscapedText{out, doc->strings.data() + doc->strings.size()}, *doc)
      .value(value.index(), 0);
}

uint64_t indented_json_escaped_size(json::ValueRef value) {
  const json::Document* doc = value.document();
  if (doc == nullptr || value.index() >= doc->nodes.size()) return 4;
  uint64_t size = 0;
  IndentedWriter<EscapedSize>(EscapedSize{size}, *doc).value(value.index(), 0);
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

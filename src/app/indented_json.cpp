#include "src/app/indented_json.h"

#include <cstdint>

#include "src/app/json_text.h"

namespace quillmoor::app {

namespace {

using json::Kind;
using json::Node;

constexpr std::string_view kSpaces =
    "                                                                                                    "
    "                                                                                                    ";

class IndentedWriter {
 public:
  IndentedWriter(std::string& out, const json::Document& doc) : sink_{out}, doc_(doc) {}

  // Writes the value at node index `at`; returns the index after its subtree.
  uint32_t value(uint32_t at, unsigned depth) {
    const Node& node = doc_.nodes[at];
    switch (node.kind) {
      case Kind::Null: sink_.put("null", 4); break;
      case Kind::Bool: node.b ? sink_.put("true", 4) : sink_.put("false", 5); break;
      case Kind::UInt: put_decimal(sink_, node.u); break;
      case Kind::Int:
        if (node.i < 0) sink_.put('-');
        // Two's-complement negation keeps INT64_MIN exact.
        put_decimal(sink_, node.i < 0 ? uint64_t{0} - static_cast<uint64_t>(node.i) : static_cast<uint64_t>(node.i));
        break;
      case Kind::Double: put_real(sink_, node.d); break;
      case Kind::String: put_json_string(sink_, string_of(node)); break;
      case Kind::Array: return container(at, depth, '[', ']', /*members=*/false);
      case Kind::Object: return container(at, depth, '{', '}', /*members=*/true);
    }
    return at + 1;
  }

 private:
  uint32_t container(uint32_t at, unsigned depth, char open, char close, bool members) {
    const uint32_t count = doc_.nodes[at].count;
    sink_.put(open);
    uint32_t child = at + 1;
    for (uint32_t k = 0; k < count; ++k) {
      if (k != 0) sink_.put(',');
      newline(depth + 1);
      if (members) {
        put_json_string(sink_, string_of(doc_.nodes[child]));
        sink_.put(": ", 2);
        ++child;
      }
      child = value(child, depth + 1);
    }
    if (count != 0) newline(depth);
    sink_.put(close);
    return doc_.nodes[at].end;
  }

  void newline(unsigned depth) {
    sink_.put('\n');
    for (size_t left = size_t{depth} * 2; left != 0;) {
      const size_t n = left < kSpaces.size() ? left : kSpaces.size();
      sink_.put(kSpaces.data(), n);
      left -= n;
    }
  }

  std::string_view string_of(const Node& node) const {
    return std::string_view(doc_.strings).substr(node.str.offset, node.str.length);
  }

  StringSink sink_;
  const json::Document& doc_;
};

}  // namespace

void put_indented_json(std::string& out, json::ValueRef value) {
  const json::Document* doc = value.document();
  if (doc == nullptr || value.index() >= doc->nodes.size()) {
    out.append("null");
    return;
  }
  IndentedWriter(out, *doc).value(value.index(), 0);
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

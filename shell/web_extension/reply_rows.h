// How the page's process takes a piece of a reply's rows apart before its engine parses them.
// A row's xml is most of its text and full of escapes, which the engine's JSON parser reads
// several times slower than the program writes them; read here instead, the xml goes to the
// engine as plain text, and only the rest of each row as JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmoor::shell {

// Ends each xml text in SplitRows::texts: a control character, which the xml of a row (JSON
// text) never holds raw.
inline constexpr char kXmlTextEnd = '\x01';

// Takes apart the JSON text of an array of rows as the program writes them ({…,"xml":"…"}
// each, xml last). An xml that is not all ASCII stays in its row, so that the engine keeps
// texts one byte wide. One splitter serves every piece of a page's replies: its memory, once
// grown, is not touched afresh for each.
class RowSplitter {
 public:
  // False when the text is not such an array; the parts are then not meaningful.
  bool split(std::string_view rows_json);

  // The rows as a JSON array, with "xml":0 where the xml went to texts; NUL-terminated.
  const char* heads() const { return heads_.c_str(); }
  // Those rows' xml, in row order, each ended by kXmlTextEnd.
  std::string_view texts() const { return std::string_view(texts_.data(), texts_size_); }
  // How many rows' xml went to texts.
  size_t moved() const { return moved_; }

 private:
  std::string heads_;
  std::string texts_;  // only grows; texts_size_ of it are used
  size_t texts_size_ = 0;
  size_t moved_ = 0;
};

}  // namespace quillmoor::shell

/*
 * Out-of-line escape growth over the shared table, and a whole quoted JSON string built into one
 * buffer reserved to its exact size.
 */
#include "json/text.h"

namespace quillmoor::json {

namespace json_detail {

size_t escape_growth(std::string_view text) { return escape_growth_with<kEscapes>(text); }

}  // namespace json_detail

std::string json_string_text(std::string_view text) {
  std::string out;
  out.reserve(json_string_size(text));
  StringSink sink{out};
  put_json_string(sink, text);
  return out;
}

}  // namespace quillmoor::json

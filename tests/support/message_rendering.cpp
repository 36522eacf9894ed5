/*
 * Opens a log with message data and collects describe() of each rendered record, then offers two
 * text helpers for comparing those results: one widens short control escapes, the other cuts out
 * the RenderingInfo member.
 */
#include "tests/support/message_rendering.h"

#include <utility>

#include "quillmoor/evtx_parser.h"
#include "quillmoor/record_stream.h"
#include "tests/support/document_text.h"
#include "tests/support/file_fixtures.h"

namespace quillmoor::testing {

std::vector<std::string> render_log(const std::string& path, const MessageData& data, uint64_t workers) {
  ParserSettings settings;
  settings.worker_count = workers;
  settings.message_archive = data.archive;
  settings.provider_catalog = data.catalog;
  OpenedEvtx opened = open_or_fail(path, std::move(settings));
  // A log that fails to open yields no lines.
  if (opened.parser == nullptr) return {};
  RecordStream stream(opened.cursor);
  std::vector<std::string> out;
  while (auto record = stream.next_rendered_record()) out.push_back(describe(*record));
  return out;
}

std::string as_written(std::string text) {
  const std::pair<std::string, std::string> escapes[] = {{"\\r", "\\u000d"}, {"\\n", "\\u000a"}, {"\\t", "\\u0009"}};
  for (const auto& [from, to] : escapes) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      if (at > 0 && text[at - 1] == '\\') continue;  // an escaped backslash followed by a letter
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

std::string rendering_info_of(const std::string& text) {
  const std::string key = ",\"RenderingInfo\":";
  const size_t at = text.rfind(key);
  // The last occurrence of the key is taken, and the two closing braces at the end are left out of
  // the result.
  if (at == std::string::npos || !text.ends_with("}}")) return "<none>";
  return text.substr(at + key.size(), text.size() - at - key.size() - 2);
}

}  // namespace quillmoor::testing

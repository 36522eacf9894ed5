#include "shell/gtk/file_drop.h"

#include "json/text.h"

namespace quillmoor::shell {

void deliver_dropped_uris(const WindowContext& window, const std::vector<std::string>& uris, int x, int y) {
  if (window.events == nullptr) return;
  std::string payload = "{\"paths\":[";
  bool first = true;
  for (const std::string& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) continue;
    // A file name that is not UTF-8 cannot travel as JSON text; the page could not open it.
    if (g_utf8_validate(path, -1, nullptr)) {
      if (!first) payload += ',';
      payload += json::json_string_text(path);
      first = false;
    }
    g_free(path);
  }
  payload += "],\"position\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}}";
  window.events->emit(kDragDropEvent, payload, window.label);
}

}  // namespace quillmoor::shell

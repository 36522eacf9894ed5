#include "shell/event_bus.h"

#include <algorithm>

#include "src/app/json_text.h"

namespace quillmoor::shell {

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string invalid_event_name_message(std::string_view name) {
  return "invalid event name " + app::json_string_text(name) +
         ": only letters, digits, '-', '/', ':' and '_' are allowed";
}

std::variant<uint64_t, std::string> EventBus::listen(std::string_view event, std::string_view window_label,
                                                     uint64_t handler) {
  if (!valid_event_name(event)) return invalid_event_name_message(event);
  const uint64_t id = next_id_++;
  listeners_.push_back(Listener{id, std::string(event), std::string(window_label), handler});
  return id;
}

void EventBus::unlisten(std::string_view event, uint64_t id) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
}

std::optional<std::string> EventBus::emit(std::string_view event, std::string_view payload_json,
                                          std::optional<std::string_view> target_window) {
  if (!valid_event_name(event)) return invalid_event_name_message(event);
  const uint64_t event_id = next_event_id_++;
  // The payload travels as a string literal and is parsed by the page, so that no text of a
  // payload is ever read as script.
  const std::string event_text = app::json_string_text(event);
  const std::string payload_text = app::json_string_text(payload_json);
  // Listeners may be removed by a delivery; walk a copy.
  const std::vector<Listener> listeners = listeners_;
  for (const Listener& l : listeners) {
    if (l.event != event) continue;
    if (target_window && l.window_label != *target_window) continue;
    if (!deliver_) continue;
    std::string script = "window.__quillmoorEvents&&window.__quillmoorEvents.deliver(";
    script += std::to_string(l.handler) + "," + std::to_string(l.id) + "," + event_text + "," +
              std::to_string(event_id) + "," + payload_text + ");";
    deliver_(l.window_label, script);
  }
  return std::nullopt;
}

void EventBus::forget_window(std::string_view window_label) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.window_label == window_label; });
}

}  // namespace quillmoor::shell

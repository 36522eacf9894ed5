// Events between the native side and the pages: listeners registered by the pages' event
// calls, and the delivery of an emitted event to the listeners' pages as scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmoor::shell {

// Event names: letters, digits, '-', '/', ':' and '_', 1 to 256 of them.
bool valid_event_name(std::string_view name);

// The event of a file drop on a web view; its payload is {"paths":[...],"position":{"x":X,"y":Y}}.
inline constexpr std::string_view kDragDropEvent = "quillmoor://drag-drop";

class EventBus {
 public:
  // Runs a script in the page of the window with that label.
  using Deliver = std::function<void(std::string_view window_label, const std::string& script)>;
  void set_delivery(Deliver deliver) { deliver_ = std::move(deliver); }

  // Registers the page handler `handler` of the window for the event: the listener's id, or
  // the rejection text for a bad event name or when kMaxEventListeners are kept already.
  std::variant<uint64_t, std::string> listen(std::string_view event, std::string_view window_label, uint64_t handler);
  // Removes the listener; an unknown id is no error.
  void unlisten(std::string_view event, uint64_t id);
  // Delivers the payload (JSON text) to every listener of the event, or only to those of the
  // target window: one script per page, carrying the payload once. A bad event name gives its
  // rejection text.
  std::optional<std::string> emit(std::string_view event, std::string_view payload_json,
                                  std::optional<std::string_view> target_window = std::nullopt);
  // Drops the listeners of a window whose page went away.
  void forget_window(std::string_view window_label);

  size_t listener_count() const { return listeners_.size(); }

 private:
  struct Listener {
    uint64_t id;
    std::string event;
    std::string window_label;
    uint64_t handler;
  };
  std::vector<Listener> listeners_;
  uint64_t next_id_ = 1;
  uint64_t next_event_id_ = 1;
  Deliver deliver_;
};

std::string invalid_event_name_message(std::string_view name);

}  // namespace quillmoor::shell

// Events between the native side and the pages: listeners registered by the pages' event
// calls, and the delivery of an emitted event to the listeners' pages as scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

// The answer to a call whose page is gone by the time it would be served.
inline constexpr std::string_view kGonePageMessage = "the page that made this call is gone";

// One event on its way to one page: the payload once, with the page's listeners of it.
struct EventDelivery {
  std::string window_label;
  std::string event;
  uint64_t id = 0;  // the event's number, the same for every page it goes to
  // The JSON text as emitted, shared by the pages it goes to; the page parses it.
  std::shared_ptr<const std::string> payload;
  std::string listeners;  // [[handler,listener],…]

  // What it holds, as counted against kMaxDeliveryBytesInFlight.
  size_t bytes() const { return event.size() + listeners.size() + (payload ? payload->size() : 0); }
};

// The delivery as a script for the page's main world. The payload travels as a string literal
// and is parsed by the page, so that no text of a payload is ever read as script.
std::string delivery_script(const EventDelivery& delivery);

class EventBus {
 public:
  // Runs a script in the page of the window with that label; the delivery is over when it returns.
  using Deliver = std::function<void(std::string_view window_label, const std::string& script)>;
  void set_delivery(Deliver deliver);
  // Hands an event to the page of the window with that label, which runs it later; `done` is to
  // be called once, when the page has run it or it was dropped. Until then the delivery is in
  // flight and counts against kMaxDeliveriesInFlight and kMaxDeliveryBytesInFlight.
  using DeliveryDone = std::function<void()>;
  using LaterDeliver = std::function<void(EventDelivery delivery, DeliveryDone done)>;
  void set_delivery(LaterDeliver deliver) { deliver_ = std::move(deliver); }

  // Registers the page handler `handler` of the window's page `page` (its committed load) for the
  // event: the listener's id, or the rejection text for a bad event name, when kMaxEventListeners
  // are kept already, or when that page is gone (the window has committed a later one).
  std::variant<uint64_t, std::string> listen(std::string_view event, std::string_view window_label, uint64_t handler,
                                             uint64_t page = 0);
  // Removes the listener; an unknown id is no error.
  void unlisten(std::string_view event, uint64_t id);
  // Delivers the payload (JSON text) to every listener of the event, or only to those of the
  // target window: one delivery per page, carrying the payload once; the pages share its one
  // copy. A bad event name gives its rejection text, and so does an event whose deliveries would
  // pass the limits of deliveries in flight (none of them is sent then).
  std::optional<std::string> emit(std::string_view event, std::string payload_json,
                                  std::optional<std::string_view> target_window = std::nullopt);
  // Drops the listeners of a window whose page went away.
  void forget_window(std::string_view window_label);
  // The window committed its page `page`: the listeners of its earlier pages are dropped, and
  // none of those pages may listen again. Pages of one window are numbered upwards.
  void page_committed(std::string_view window_label, uint64_t page);

  size_t listener_count() const { return listeners_.size(); }
  size_t deliveries_in_flight() const { return in_flight_->deliveries; }
  size_t delivery_bytes_in_flight() const { return in_flight_->bytes; }

 private:
  struct Listener {
    uint64_t id;
    std::string event;
    std::string window_label;
    uint64_t handler;
    uint64_t page;
  };
  struct WindowPage {
    std::string window_label;
    uint64_t page;
  };
  // The page a window shows now; 0 for a window that never told.
  uint64_t current_page(std::string_view window_label) const;
  // Shared with the deliveries' `done`, which may come after the bus is gone.
  struct InFlight {
    size_t deliveries = 0;
    size_t bytes = 0;
  };
  std::vector<Listener> listeners_;
  std::vector<WindowPage> pages_;  // one entry per window that committed a page
  std::shared_ptr<InFlight> in_flight_ = std::make_shared<InFlight>();
  uint64_t next_id_ = 1;
  uint64_t next_event_id_ = 1;
  LaterDeliver deliver_;
};

std::string invalid_event_name_message(std::string_view name);

}  // namespace quillmoor::shell

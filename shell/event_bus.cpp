/*
 * Keeps the listeners per window and page, and turns an emit into one delivery per listening
 * window, carrying that window's [handler, listener] pairs and one shared payload. Page numbers
 * from page_committed decide which listens and listeners are stale. In-flight counts, shared with
 * each delivery's `done`, bound what an emit may add.
 */
#include "shell/event_bus.h"

#include <algorithm>

#include "json/text.h"
#include "shell/limits.h"

namespace quillmoor::shell {

bool valid_event_name(std::string_view name) {
  // Only ASCII passes the character test, so the byte length here is also the character count.
  if (name.empty() || name.size() > 256) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string invalid_event_name_message(std::string_view name) {
  return "invalid event name " + json::json_string_text(name) +
         ": only letters, digits, '-', '/', ':' and '_' are allowed";
}

std::string delivery_script(const EventDelivery& delivery) {
  // An absent payload travels as the text null, quoted like any other payload, so the page parses
  // it to null.
  const std::string_view payload = delivery.payload ? std::string_view(*delivery.payload) : std::string_view("null");
  std::string script = "window.__quillmoorEvents&&window.__quillmoorEvents.deliver(";
  script += json::json_string_text(delivery.event);
  script += ',';
  script += std::to_string(delivery.id);
  script += ',';
  script += json::json_string_text(payload);
  script += ',';
  // The pairs are already JSON built by emit, so they go in unquoted.
  script += delivery.listeners;
  script += ");";
  return script;
}

void EventBus::set_delivery(Deliver deliver) {
  // A plain script runner becomes a later deliverer whose `done` is called right after the script
  // is handed on, so its deliveries never stay in flight.
  set_delivery(LaterDeliver([deliver = std::move(deliver)](EventDelivery delivery, const DeliveryDone& done) {
    deliver(delivery.window_label, delivery_script(delivery));
    done();
  }));
}

uint64_t EventBus::current_page(std::string_view window_label) const {
  for (const WindowPage& p : pages_) {
    if (p.window_label == window_label) return p.page;
  }
  // A window that never committed a page reads as 0, so every page number passes the stale checks
  // for it.
  return 0;
}

std::variant<uint64_t, std::string> EventBus::listen(std::string_view event, std::string_view window_label,
                                                     uint64_t handler, uint64_t page) {
  if (!valid_event_name(event)) return invalid_event_name_message(event);
  // A listen that waited while its page went: the page after it must not get its events.
  if (page < current_page(window_label)) return std::string(kGonePageMessage);
  // The cap is checked before an id is taken, so a refused listen uses up no id.
  if (listeners_.size() >= kMaxEventListeners) {
    return "the pages listen " + std::to_string(kMaxEventListeners) +
           " times, the most the shell keeps; stop listening to something first";
  }
  const uint64_t id = next_id_++;
  listeners_.push_back(Listener{id, std::string(event), std::string(window_label), handler, page});
  return id;
}

void EventBus::unlisten(std::string_view event, uint64_t id) {
  // Both id and event must match; an id given with another event removes nothing.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
}

std::optional<std::string> EventBus::emit(std::string_view event, std::string payload_json,
                                          std::optional<std::string_view> target_window) {
  if (!valid_event_name(event)) return invalid_event_name_message(event);
  // The number is taken before the page and limit checks, so an emit that reaches no page or is
  // refused still uses one up.
  const uint64_t event_id = next_event_id_++;
  // Each page gets the payload once, with the list of its listeners as [handler, listener]
  // pairs, and hands the one parsed value to each: the cost of an event is its payload times
  // the pages, not times the listeners.
  std::vector<EventDelivery> pages;
  for (const Listener& l : listeners_) {
    if (l.event != event) continue;
    if (target_window && l.window_label != *target_window) continue;
    if (l.page < current_page(l.window_label)) continue;
    auto page = std::find_if(pages.begin(), pages.end(), [&](const EventDelivery& p) { return p.window_label == l.window_label; });
    // The pairs text starts as "[", so a size above 1 below means a pair is already in: "[[3,7]"
    // gets a comma before the next pair.
    if (page == pages.end()) page = pages.insert(pages.end(), EventDelivery{l.window_label, {}, event_id, nullptr, "["});
    if (page->listeners.size() > 1) page->listeners += ',';
    page->listeners += '[';
    page->listeners += std::to_string(l.handler);
    page->listeners += ',';
    page->listeners += std::to_string(l.id);
    page->listeners += ']';
  }
  // With no deliverer or no listening page the emit succeeds with nothing counted or sent.
  if (!deliver_ || pages.empty()) return std::nullopt;
  auto payload = std::make_shared<const std::string>(std::move(payload_json));
  size_t bytes = 0;
  for (EventDelivery& page : pages) {
    page.event = std::string(event);
    page.payload = payload;
    page.listeners += ']';
    // The shared payload is counted once per page: a 1000-byte payload to three pages counts 3000
    // bytes plus names and pairs.
    bytes += page.bytes();
  }
  // A page may answer an event by emitting again: what it has not run yet is bounded, so that
  // such a loop is refused instead of queueing without end.
  if (std::optional<std::string> refusal = past_limit(in_flight_->deliveries + pages.size(), kMaxDeliveriesInFlight,
                                                      "event deliveries in flight")) {
    return refusal;
  }
  if (std::optional<std::string> refusal =
          past_limit(in_flight_->bytes + bytes, kMaxDeliveryBytesInFlight, "bytes of event deliveries in flight")) {
    return refusal;
  }
  // Both limits are checked before anything is sent, so an event reaches all its pages or none.
  for (EventDelivery& page : pages) {
    const size_t size = page.bytes();
    in_flight_->deliveries += 1;
    in_flight_->bytes += size;
    // The callback holds its own share of the counts and the size it added, so it takes back
    // exactly that even after the bus is gone.
    deliver_(std::move(page), [in_flight = in_flight_, size] {
      in_flight->deliveries -= 1;
      in_flight->bytes -= size;
    });
  }
  return std::nullopt;
}

void EventBus::forget_window(std::string_view window_label) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.window_label == window_label; });
}

void EventBus::page_committed(std::string_view window_label, uint64_t page) {
  auto known = std::find_if(pages_.begin(), pages_.end(), [&](const WindowPage& p) { return p.window_label == window_label; });
  // A window first seen starts at page 0, which max then raises.
  if (known == pages_.end()) known = pages_.insert(pages_.end(), WindowPage{std::string(window_label), 0});
  // max keeps the number from going back when an older page is reported after a newer one.
  known->page = std::max(known->page, page);
  const uint64_t now = known->page;
  // Only listeners of pages below the current one go; those of the current page stay.
  std::erase_if(listeners_, [&](const Listener& l) { return l.window_label == window_label && l.page < now; });
}

}  // namespace quillmoor::shell

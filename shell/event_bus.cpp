#include "shell/event_bus.h"

#include <algorithm>

#include "json/text.h"
#include "shell/limits.h"

namespace quillmoor::shell {

bool valid_event_name(std::string_view name) {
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

void EventBus::set_delivery(Deliver deliver) {
  set_delivery(LaterDeliver([deliver = std::move(deliver)](std::string_view label, const std::string& script,
                                                            const DeliveryDone& done) {
    deliver(label, script);
    done();
  }));
}

uint64_t EventBus::current_page(std::string_view window_label) const {
  for (const WindowPage& p : pages_) {
    if (p.window_label == window_label) return p.page;
  }
  return 0;
}

std::variant<uint64_t, std::string> EventBus::listen(std::string_view event, std::string_view window_label,
                                                     uint64_t handler, uint64_t page) {
  if (!valid_event_name(event)) return invalid_event_name_message(event);
  // A listen that waited while its page went: the page after it must not get its events.
  if (page < current_page(window_label)) return std::string(kGonePageMessage);
  if (listeners_.size() >= kMaxEventListeners) {
    return "the pages listen " + std::to_string(kMaxEventListeners) +
           " times, the most the shell keeps; stop listening to something first";
  }
  const uint64_t id = next_id_++;
  listeners_.push_back(Listener{id, std::string(event), std::string(window_label), handler, page});
  return id;
}

void EventBus::unlisten(std::string_view event, uint64_t id) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
}

std::optional<std::string> EventBus::emit(std::string_view event, std::string_view payload_json,
                                          std::optional<std::string_view> target_window) {
  if (!valid_event_name(event)) return invalid_event_name_message(event);
  const uint64_t event_id = next_event_id_++;
  // Each page gets the payload once, with the list of its listeners as [handler, listener]
  // pairs, and hands the one parsed value to each: the cost of an event is its payload times
  // the pages, not times the listeners. The payload travels as a string literal and is parsed
  // by the page, so that no text of a payload is ever read as script.
  struct PageDelivery {
    std::string_view window_label;
    std::string pairs;
  };
  std::vector<PageDelivery> pages;
  for (const Listener& l : listeners_) {
    if (l.event != event) continue;
    if (target_window && l.window_label != *target_window) continue;
    if (l.page < current_page(l.window_label)) continue;
    auto page = std::find_if(pages.begin(), pages.end(), [&](const PageDelivery& p) { return p.window_label == l.window_label; });
    if (page == pages.end()) page = pages.insert(pages.end(), PageDelivery{l.window_label, {}});
    if (!page->pairs.empty()) page->pairs += ',';
    page->pairs += '[';
    page->pairs += std::to_string(l.handler);
    page->pairs += ',';
    page->pairs += std::to_string(l.id);
    page->pairs += ']';
  }
  if (!deliver_ || pages.empty()) return std::nullopt;
  const std::string event_text = json::json_string_text(event);
  const std::string payload_text = json::json_string_text(payload_json);
  // The labels are copied: a delivery may remove listeners.
  std::vector<std::pair<std::string, std::string>> scripts;
  scripts.reserve(pages.size());
  for (const PageDelivery& page : pages) {
    // Appended piece by piece: the payload is copied once per page, into its script.
    std::string script = "window.__quillmoorEvents&&window.__quillmoorEvents.deliver(";
    script += event_text;
    script += ',';
    script += std::to_string(event_id);
    script += ',';
    script += payload_text;
    script += ",[";
    script += page.pairs;
    script += "]);";
    scripts.emplace_back(std::string(page.window_label), std::move(script));
  }
  // A page may answer an event by emitting again: what it has not run yet is bounded, so that
  // such a loop is refused instead of queueing without end.
  size_t bytes = 0;
  for (const auto& entry : scripts) bytes += entry.second.size();
  if (std::optional<std::string> refusal = past_limit(in_flight_->deliveries + scripts.size(), kMaxDeliveriesInFlight,
                                                      "event deliveries in flight")) {
    return refusal;
  }
  if (std::optional<std::string> refusal =
          past_limit(in_flight_->bytes + bytes, kMaxDeliveryBytesInFlight, "bytes of event deliveries in flight")) {
    return refusal;
  }
  for (auto& [label, script] : scripts) {
    const size_t size = script.size();
    in_flight_->deliveries += 1;
    in_flight_->bytes += size;
    deliver_(label, std::move(script), [in_flight = in_flight_, size] {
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
  if (known == pages_.end()) known = pages_.insert(pages_.end(), WindowPage{std::string(window_label), 0});
  known->page = std::max(known->page, page);
  const uint64_t now = known->page;
  std::erase_if(listeners_, [&](const Listener& l) { return l.window_label == window_label && l.page < now; });
}

}  // namespace quillmoor::shell

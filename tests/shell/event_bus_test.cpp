// The event bus: listeners, targets and the scripts that carry events to pages.
#include "shell/event_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "shell/limits.h"

namespace quillmoor::shell {
namespace {

struct Delivered {
  std::vector<std::pair<std::string, std::string>> scripts;  // window label, script
};

EventBus bus_into(Delivered& d) {
  EventBus bus;
  bus.set_delivery([&d](std::string_view label, const std::string& script) { d.scripts.emplace_back(label, script); });
  return bus;
}

TEST(EventBus, DeliversToEveryListenerOfTheEventUntilItStops) {
  Delivered d;
  EventBus bus = bus_into(d);
  const uint64_t a = std::get<uint64_t>(bus.listen("opened", "main", 7));
  const uint64_t b = std::get<uint64_t>(bus.listen("opened", "other", 8));
  std::get<uint64_t>(bus.listen("closed", "main", 9));
  ASSERT_NE(a, b);

  EXPECT_FALSE(bus.emit("opened", "{\"n\":1}"));
  ASSERT_EQ(d.scripts.size(), 2u);
  EXPECT_EQ(d.scripts[0].first, "main");
  EXPECT_EQ(d.scripts[0].second, "window.__quillmoorEvents&&window.__quillmoorEvents.deliver(\"opened\",1,"
                                 "\"{\\\"n\\\":1}\",[[7," + std::to_string(a) + "]]);");
  EXPECT_EQ(d.scripts[1].first, "other");

  d.scripts.clear();
  EXPECT_FALSE(bus.emit("opened", "2", std::string_view("other")));
  ASSERT_EQ(d.scripts.size(), 1u);
  EXPECT_EQ(d.scripts[0].first, "other");

  d.scripts.clear();
  bus.unlisten("opened", a);
  bus.unlisten("opened", 12345);  // unknown: no error
  bus.unlisten("closed", b);      // the id of another event: nothing removed
  EXPECT_FALSE(bus.emit("opened", "3"));
  ASSERT_EQ(d.scripts.size(), 1u);
  EXPECT_EQ(d.scripts[0].first, "other");

  bus.forget_window("other");
  d.scripts.clear();
  EXPECT_FALSE(bus.emit("opened", "4"));
  EXPECT_TRUE(d.scripts.empty());
  EXPECT_EQ(bus.listener_count(), 1u);
}

// Listeners belong to the page (the committed load) that made them, not to its window.
TEST(EventBus, ANewPageHasNoneOfTheOldPagesListeners) {
  Delivered d;
  EventBus bus = bus_into(d);
  bus.page_committed("main", 1);
  std::get<uint64_t>(bus.listen("secret", "main", 7, 1));
  std::get<uint64_t>(bus.listen("secret", "other", 8, 0));
  bus.page_committed("main", 2);
  // A listen of the gone page that came late is refused, not kept for the new one.
  EXPECT_EQ(std::get<std::string>(bus.listen("secret", "main", 9, 1)), "the page that made this call is gone");
  EXPECT_EQ(bus.listener_count(), 1u);
  EXPECT_FALSE(bus.emit("secret", "{}"));
  ASSERT_EQ(d.scripts.size(), 1u);
  EXPECT_EQ(d.scripts[0].first, "other");

  // The new page listens and is the only one of its window served; a page number seen before
  // never comes back.
  const uint64_t mine = std::get<uint64_t>(bus.listen("secret", "main", 10, 2));
  bus.page_committed("main", 1);
  d.scripts.clear();
  EXPECT_FALSE(bus.emit("secret", "{}", std::string_view("main")));
  ASSERT_EQ(d.scripts.size(), 1u);
  EXPECT_NE(d.scripts[0].second.find("[[10," + std::to_string(mine) + "]]"), std::string::npos) << d.scripts[0].second;
}

TEST(EventBus, PayloadTextNeverBecomesScript) {
  Delivered d;
  EventBus bus = bus_into(d);
  std::get<uint64_t>(bus.listen("x", "main", 1));
  EXPECT_FALSE(bus.emit("x", "1);alert(1);(\"\n\u2028"));
  ASSERT_EQ(d.scripts.size(), 1u);
  // The payload is one string literal: its quote and line break are escaped.
  EXPECT_NE(d.scripts[0].second.find(",\"1);alert(1);(\\\"\\n\u2028\",[[1,1]]);"), std::string::npos) << d.scripts[0].second;
}

TEST(EventBus, APayloadGoesOncePerPageWhateverTheListeners) {
  const std::string big(8 << 20, 'x');
  const std::string payload = "\"" + big + "\"";
  const struct {
    const char* name;
    int main_listeners;
    int other_listeners;
    int other_events;  // listeners of another event in "main"
    size_t scripts;
  } cases[] = {
      {"control: one listener", 1, 0, 0, 1},
      {"100 listeners of one page", 100, 0, 5, 1},
      {"100 listeners in each of two pages", 100, 100, 0, 2},
      {"no listener", 0, 0, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Delivered d;
    EventBus bus = bus_into(d);
    for (int i = 0; i < c.main_listeners; ++i) std::get<uint64_t>(bus.listen("big", "main", 1000 + i));
    for (int i = 0; i < c.other_listeners; ++i) std::get<uint64_t>(bus.listen("big", "other", 2000 + i));
    for (int i = 0; i < c.other_events; ++i) std::get<uint64_t>(bus.listen("small", "main", 3000 + i));
    ASSERT_FALSE(bus.emit("big", payload));
    ASSERT_EQ(d.scripts.size(), c.scripts);
    size_t bytes = 0;
    for (const auto& [label, script] : d.scripts) {
      bytes += script.size();
      const int listeners = label == "main" ? c.main_listeners : c.other_listeners;
      // Every listener of the page is named in its one script: [handler,id] pairs.
      EXPECT_EQ(static_cast<int>(std::count(script.begin(), script.end(), '[')) - 1, listeners) << label;
    }
    EXPECT_LE(bytes, c.scripts * (payload.size() + 4 + 64 + 32 * 100));
  }
}

TEST(EventBus, KeepsAtMostTheLimitOfListeners) {
  Delivered d;
  EventBus bus = bus_into(d);
  uint64_t last = 0;
  for (size_t i = 0; i < kMaxEventListeners; ++i) last = std::get<uint64_t>(bus.listen("e", "main", i));
  const auto refused = bus.listen("e", "main", 1);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused),
            "the pages listen 10000 times, the most the shell keeps; stop listening to something first");
  bus.unlisten("e", last);
  EXPECT_TRUE(std::holds_alternative<uint64_t>(bus.listen("e", "main", 1))) << "room again after an unlisten";
  EXPECT_FALSE(bus.emit("e", "1"));
  EXPECT_EQ(d.scripts.size(), 1u);
}

TEST(EventBus, RefusesBadEventNames) {
  Delivered d;
  EventBus bus = bus_into(d);
  for (const std::string& bad : {std::string(), std::string("has space"), std::string("quote\""), std::string(257, 'a'),
                                 std::string("semi;colon")}) {
    const auto listened = bus.listen(bad, "main", 1);
    ASSERT_TRUE(std::holds_alternative<std::string>(listened)) << bad;
    EXPECT_NE(std::get<std::string>(listened).find("invalid event name"), std::string::npos);
    EXPECT_TRUE(bus.emit(bad, "1"));
  }
  for (const char* good : {"a", "quillmoor://drag-drop", "my_event-1/sub:x"}) {
    EXPECT_TRUE(valid_event_name(good)) << good;
  }
  EXPECT_EQ(bus.listener_count(), 0u);
  EXPECT_TRUE(d.scripts.empty());
}


// Deliveries the pages have not run yet: a page runs them when the test says.
struct LaterPages {
  struct Pending {
    std::string label;
    size_t bytes;
    EventBus::DeliveryDone done;
  };
  std::deque<Pending> pending;
  size_t delivered = 0;
  void attach(EventBus& bus) {
    bus.set_delivery([this](EventDelivery delivery, EventBus::DeliveryDone done) {
      pending.push_back({delivery.window_label, delivery.bytes(), std::move(done)});
      ++delivered;
    });
  }
  // The oldest delivery is run by its page; its label.
  std::string run_one() {
    Pending p = std::move(pending.front());
    pending.pop_front();
    p.done();
    return p.label;
  }
};

TEST(EventBus, DeliveriesInFlightStopAtTheirLimit) {
  EventBus bus;
  LaterPages pages;
  pages.attach(bus);
  std::get<uint64_t>(bus.listen("e", "main", 1));
  for (size_t i = 0; i < kMaxDeliveriesInFlight; ++i) ASSERT_FALSE(bus.emit("e", "1")) << i;
  EXPECT_EQ(bus.deliveries_in_flight(), kMaxDeliveriesInFlight);
  EXPECT_EQ(bus.emit("e", "1").value_or(""),
            "1001 event deliveries in flight, past the limit of 1000 event deliveries in flight");
  EXPECT_EQ(pages.delivered, kMaxDeliveriesInFlight) << "a refused event is sent to no page";
  // An event for two pages needs two places.
  std::get<uint64_t>(bus.listen("e", "other", 2));
  pages.run_one();
  EXPECT_EQ(bus.emit("e", "1").value_or(""),
            "1001 event deliveries in flight, past the limit of 1000 event deliveries in flight");
  pages.run_one();
  EXPECT_FALSE(bus.emit("e", "1"));
  EXPECT_EQ(bus.deliveries_in_flight(), kMaxDeliveriesInFlight);
  while (!pages.pending.empty()) pages.run_one();
  EXPECT_EQ(bus.deliveries_in_flight(), 0u);
  EXPECT_EQ(bus.delivery_bytes_in_flight(), 0u);
}

TEST(EventBus, BytesInFlightStopAtTheirLimit) {
  EventBus bus;
  LaterPages pages;
  pages.attach(bus);
  std::get<uint64_t>(bus.listen("big", "main", 1));
  // Events 1 to 9 go by, so that the ids from here on have two digits and every script the
  // same length around its payload.
  for (int i = 0; i < 9; ++i) ASSERT_FALSE(bus.emit("big", "x"));
  while (!pages.pending.empty()) pages.run_one();
  ASSERT_FALSE(bus.emit("big", "x"));
  const size_t around = pages.pending.back().bytes - 1;
  pages.run_one();
  // Sixteen scripts that fill the limit exactly, then one byte more.
  const size_t share = kMaxDeliveryBytesInFlight / 16;
  const std::string payload(share - around, 'p');
  for (int i = 0; i < 16; ++i) ASSERT_FALSE(bus.emit("big", payload)) << i;
  EXPECT_EQ(bus.delivery_bytes_in_flight(), kMaxDeliveryBytesInFlight);
  EXPECT_EQ(bus.emit("big", "").value_or(""),
            std::to_string(kMaxDeliveryBytesInFlight + around) +
                " bytes of event deliveries in flight, past the limit of 268435456 bytes of event deliveries in flight");
  pages.run_one();
  EXPECT_FALSE(bus.emit("big", payload)) << "room again once a page ran one";
  EXPECT_EQ(bus.delivery_bytes_in_flight(), kMaxDeliveryBytesInFlight);
}

// A page whose listener emits its own event twice: every delivery it runs asks for two more.
TEST(EventBus, AListenerThatEmitsItsOwnEventTwiceIsHeldToTheLimit) {
  EventBus bus;
  LaterPages pages;
  pages.attach(bus);
  std::get<uint64_t>(bus.listen("again", "main", 1));
  ASSERT_FALSE(bus.emit("again", "0"));
  size_t refused = 0;
  size_t most_in_flight = 0;
  for (int step = 0; step < 20'000 && !pages.pending.empty(); ++step) {
    pages.run_one();
    for (int twice = 0; twice < 2; ++twice) refused += bus.emit("again", "0").has_value();
    most_in_flight = std::max(most_in_flight, bus.deliveries_in_flight());
  }
  EXPECT_EQ(most_in_flight, kMaxDeliveriesInFlight);
  EXPECT_EQ(pages.pending.size(), kMaxDeliveriesInFlight) << "the page keeps being served";
  EXPECT_GT(refused, 0u);
}

// A delivery finished after its bus is gone changes nothing.
TEST(EventBus, ADeliveryMayFinishAfterTheBus) {
  LaterPages pages;
  {
    EventBus bus;
    pages.attach(bus);
    std::get<uint64_t>(bus.listen("e", "main", 1));
    ASSERT_FALSE(bus.emit("e", "1"));
  }
  EXPECT_EQ(pages.run_one(), "main");
}

}  // namespace
}  // namespace quillmoor::shell

// The event bus: listeners, targets and the scripts that carry events to pages.
#include "shell/event_bus.h"

#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace
}  // namespace quillmoor::shell

// Event deliveries handed on a step at a time: a step writes at most its bytes of payload (a
// larger payload goes on in later steps) and sends at most its deliveries; every delivery goes
// once, in order, and one that cannot go is dropped with its `done` called.
#include "shell/delivery_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quillmoor::shell {
namespace {

// What one step did: the pieces written, "delivery:bytes", and the deliveries sent.
struct Step {
  std::vector<std::string> pieces;
  std::vector<size_t> sent;
  bool operator==(const Step&) const = default;
};

void PrintTo(const Step& s, std::ostream* os) {
  *os << "{";
  for (const std::string& p : s.pieces) *os << p << " ";
  *os << "| sent";
  for (size_t i : s.sent) *os << " " << i;
  *os << "}";
}

DeliveryQueue::Delivery delivery_of(size_t index, size_t payload_bytes, std::vector<size_t>* done = nullptr) {
  DeliveryQueue::Delivery d;
  d.event.window_label = "main";
  d.event.id = index;  // the test's number for it
  d.event.payload = std::make_shared<const std::string>(payload_bytes, 'p');
  d.done = [done, index] {
    if (done != nullptr) done->push_back(index);
  };
  return d;
}

// The steps of 4,194,304 bytes and 64 deliveries each until the queue is empty.
std::vector<Step> steps_of(const std::vector<size_t>& sizes, size_t refuse = SIZE_MAX) {
  DeliveryQueue queue;
  for (size_t i = 0; i < sizes.size(); ++i) queue.push(delivery_of(i, sizes[i]));
  std::vector<Step> steps;
  while (!queue.empty() && steps.size() < 100) {
    Step step;
    queue.step(
        4'194'304, 64,
        [&](DeliveryQueue::Delivery& d, std::string_view piece) {
          step.pieces.push_back(std::to_string(d.event.id) + ":" + std::to_string(piece.size()));
          return d.event.id != refuse;
        },
        [&](DeliveryQueue::Delivery d) { step.sent.push_back(d.event.id); });
    steps.push_back(step);
  }
  return steps;
}

TEST(DeliveryQueue, StepsKeepWithinFourMiBOfPayloadAndSixtyFourDeliveries) {
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"nothing waits", {}, {}},
      {"small payloads in one step", {10, 20, 30}, {{{"0:10", "1:20", "2:30"}, {0, 1, 2}}}},
      {"an empty payload goes too", {0, 5}, {{{"0:0", "1:5"}, {0, 1}}}},
      {"exactly 4 MiB in one step", {2'097'152, 2'097'152, 1},
       {{{"0:2097152", "1:2097152"}, {0, 1}}, {{"2:1"}, {2}}}},
      {"one byte over 4 MiB goes on in the next step", {2'097'152, 2'097'153},
       {{{"0:2097152", "1:2097152"}, {0}}, {{"1:1"}, {1}}}},
      {"a 16 MiB payload is written over five steps, in order with the others", {1, 16'777'216, 1},
       {{{"0:1", "1:4194303"}, {0}},
        {{"1:4194304"}, {}},
        {{"1:4194304"}, {}},
        {{"1:4194304"}, {}},
        {{"1:1", "2:1"}, {1, 2}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(steps_of(c.sizes), c.steps) << c.what;
}

TEST(DeliveryQueue, ThousandSmallDeliveriesGoSixtyFourAStepInOrder) {
  const std::vector<Step> steps = steps_of(std::vector<size_t>(1000, 100));
  ASSERT_EQ(steps.size(), 16u);  // 15 of 64 and one of 40
  std::vector<size_t> order;
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].sent.size(), i < 15 ? 64u : 40u) << i;
    order.insert(order.end(), steps[i].sent.begin(), steps[i].sent.end());
  }
  ASSERT_EQ(order.size(), 1000u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
}

TEST(DeliveryQueue, ADeliveryThatCannotGoIsDroppedOnceAndTheNextGoesOn) {
  DeliveryQueue queue;
  std::vector<size_t> done;
  for (size_t i = 0; i < 3; ++i) queue.push(delivery_of(i, 3'000'000, &done));
  std::vector<size_t> sent;
  std::vector<std::string> pieces;
  const auto step = [&] {
    queue.step(
        4'194'304, 64,
        [&](DeliveryQueue::Delivery& d, std::string_view piece) {
          pieces.push_back(std::to_string(d.event.id) + ":" + std::to_string(piece.size()));
          return !(d.event.id == 1 && d.written > 0);  // its page goes after its first piece
        },
        [&](DeliveryQueue::Delivery d) { sent.push_back(d.event.id); });
  };
  step();
  EXPECT_EQ(pieces, (std::vector<std::string>{"0:3000000", "1:1194304"}));
  step();
  EXPECT_EQ(pieces, (std::vector<std::string>{"0:3000000", "1:1194304", "1:1805696", "2:3000000"}))
      << "the dropped delivery's bytes are not counted against the step";
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(sent, (std::vector<size_t>{0, 2}));
  EXPECT_EQ(done, (std::vector<size_t>{1})) << "only the dropped one is done by the queue";
}

}  // namespace
}  // namespace quillmoor::shell

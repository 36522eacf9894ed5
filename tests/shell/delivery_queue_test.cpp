// Event deliveries handed to the pages a slice at a time: a slice keeps within its scripts and
// bytes (a larger script goes alone), and every delivery goes once, in order.
#include "shell/delivery_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmoor::shell {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// The script sizes of each slice, the queue handed out until it is empty.
std::vector<std::vector<size_t>> slices_of(const std::vector<size_t>& sizes, std::vector<size_t>* order = nullptr) {
  DeliveryQueue queue;
  for (size_t i = 0; i < sizes.size(); ++i) {
    queue.push({"main", 0, std::string(sizes[i], 'x'), [order, i] {
                  if (order != nullptr) order->push_back(i);
                }});
  }
  std::vector<std::vector<size_t>> slices;
  while (!queue.empty()) {
    std::vector<size_t> slice;
    for (DeliveryQueue::Delivery& d : queue.next_slice()) {
      slice.push_back(d.script.size());
      d.done();
    }
    slices.push_back(slice);
  }
  return slices;
}

TEST(DeliveryQueue, SlicesKeepWithinFourMiBAndSixtyFourScripts) {
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
    std::vector<std::vector<size_t>> slices;
  };
  const Case cases[] = {
      {"nothing waits", {}, {}},
      {"small scripts together", {10, 20, 30}, {{10, 20, 30}}},
      {"exactly 4 MiB in one slice", {2 * kMiB, 2 * kMiB, 1}, {{2 * kMiB, 2 * kMiB}, {1}}},
      {"one byte over 4 MiB splits", {2 * kMiB, 2 * kMiB + 1}, {{2 * kMiB}, {2 * kMiB + 1}}},
      {"a 16 MiB script goes alone", {1, 16 * kMiB, 1}, {{1}, {16 * kMiB}, {1}}},
      {"four 16 MiB scripts, one a slice", {16 * kMiB, 16 * kMiB, 16 * kMiB, 16 * kMiB},
       {{16 * kMiB}, {16 * kMiB}, {16 * kMiB}, {16 * kMiB}}},
  };
  for (const Case& c : cases) EXPECT_EQ(slices_of(c.sizes), c.slices) << c.what;
}

TEST(DeliveryQueue, ThousandSmallDeliveriesGoSixtyFourASliceInOrder) {
  std::vector<size_t> order;
  const std::vector<std::vector<size_t>> slices = slices_of(std::vector<size_t>(1000, 100), &order);
  ASSERT_EQ(slices.size(), 16u);  // 15 of 64 and one of 40
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(slices[i].size(), 64u) << i;
  EXPECT_EQ(slices[15].size(), 40u);
  ASSERT_EQ(order.size(), 1000u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace quillmoor::shell

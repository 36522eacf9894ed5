// Event deliveries waiting for the main loop. They are handed to the pages a slice at a time,
// each slice from its own turn of the loop, so that the loop answers its window and its other
// calls between slices however much a page emits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace quillmoor::shell {

class DeliveryQueue {
 public:
  struct Delivery {
    std::string window_label;
    uint64_t page = 0;  // the page of that window the script was made for
    std::string script;
    std::function<void()> done;  // called once, when the page has run the script or it was dropped
  };

  void push(Delivery delivery) { waiting_.push_back(std::move(delivery)); }
  bool empty() const { return waiting_.empty(); }
  size_t size() const { return waiting_.size(); }

  // The next slice, in order: the first waiting delivery, and those behind it while the slice
  // keeps within kMaxDeliverySliceBytes and kMaxDeliverySliceScripts (a script larger than that
  // goes alone).
  std::vector<Delivery> next_slice();

 private:
  std::deque<Delivery> waiting_;
};

}  // namespace quillmoor::shell

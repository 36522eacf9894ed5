// Event deliveries waiting for the main loop. Their payloads are handed on a step at a time,
// each step from its own turn of the loop and bounded in bytes and deliveries, so that the loop
// answers its window and its other calls between steps however much a page emits, and however
// large one payload is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <utility>

#include "shell/event_bus.h"

namespace quillmoor::shell {

class DeliveryQueue {
 public:
  struct Delivery {
    uint64_t page = 0;  // the page of its window the event was emitted for
    EventDelivery event;
    std::function<void()> done;  // called once, when the page has run the event or it was dropped
    size_t written = 0;          // bytes of the payload handed on so far
    int file = -1;               // where the writer puts the payload; the writer's to close
  };

  void push(Delivery delivery) { waiting_.push_back(std::move(delivery)); }
  bool empty() const { return waiting_.empty(); }
  size_t size() const { return waiting_.size(); }

  // Hands on the next piece of the first waiting delivery's payload, `write(delivery, piece)`
  // (an empty piece for an empty payload); whether the delivery can still go. One that cannot is
  // dropped and its `done` called.
  using Write = std::function<bool(Delivery& delivery, std::string_view piece)>;
  // A delivery whose payload is all written, taken from the queue.
  using Send = std::function<void(Delivery delivery)>;
  // One step, in order: pieces of at most `bytes` of payload in all (a payload larger than what
  // is left of them goes on in later steps) and at most `deliveries` sent.
  void step(size_t bytes, size_t deliveries, const Write& write, const Send& send);

  // Every delivery still waiting, taken from the queue (for the writer to close their files).
  std::deque<Delivery> take_all() { return std::exchange(waiting_, {}); }

 private:
  std::deque<Delivery> waiting_;
};

}  // namespace quillmoor::shell

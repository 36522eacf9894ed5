// Event deliveries handed to the pages from turns of the main loop of their own, a slice at a
// time (shell/delivery_queue.h), instead of inside the call that emitted them.
#pragma once

#include <glib.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/delivery_queue.h"

namespace quillmoor::shell {

class PacedDeliveries {
 public:
  // Hands one script to page `page` of the window with that label; `done` as for the queue.
  using Hand = std::function<void(std::string_view window_label, uint64_t page, const std::string& script,
                                  std::function<void()> done)>;
  explicit PacedDeliveries(Hand hand) : hand_(std::move(hand)) {}
  ~PacedDeliveries();
  PacedDeliveries(const PacedDeliveries&) = delete;
  PacedDeliveries& operator=(const PacedDeliveries&) = delete;

  // Queues the delivery; it goes in a later turn of the main loop, in order.
  void push(std::string_view window_label, uint64_t page, std::string script, std::function<void()> done);

 private:
  static gboolean hand_slice(gpointer self);

  Hand hand_;
  DeliveryQueue queue_;
  guint source_ = 0;
};

}  // namespace quillmoor::shell

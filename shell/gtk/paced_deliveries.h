// Event deliveries handed to the pages from turns of the main loop of their own, a bounded step
// at a time (shell/delivery_queue.h), instead of inside the call that emitted them. A payload
// is written into a sealed memory file, a piece a step, and the file goes to the page's process
// (shell/event_handover.h), where the extension runs the event: no script of it is built, and
// WebKit copies none of it, on the main loop.
#pragma once

#include <glib.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "shell/delivery_queue.h"

namespace quillmoor::shell {

class PacedDeliveries {
 public:
  // The web view that shows page `page` of the window with that label; null once that page or
  // window is gone.
  using ViewOf = std::function<WebKitWebView*(std::string_view window_label, uint64_t page)>;
  explicit PacedDeliveries(ViewOf view_of) : view_of_(std::move(view_of)) {}
  ~PacedDeliveries();
  PacedDeliveries(const PacedDeliveries&) = delete;
  PacedDeliveries& operator=(const PacedDeliveries&) = delete;

  // Queues the event for page `page` of its window; it goes in later turns of the main loop, in
  // order. `done` as for the queue.
  void push(uint64_t page, EventDelivery event, std::function<void()> done);

 private:
  static gboolean step(gpointer self);
  bool write(DeliveryQueue::Delivery& delivery, std::string_view piece);
  void send(DeliveryQueue::Delivery delivery);

  ViewOf view_of_;
  DeliveryQueue queue_;
  guint source_ = 0;
};

}  // namespace quillmoor::shell

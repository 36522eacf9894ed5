/*
 * Drains the queue in order: each step writes pieces of the front payload through `write` until
 * the byte budget is spent, sends each delivery once its payload is whole, and drops any whose
 * write fails, calling its `done`.
 */
#include "shell/delivery_queue.h"

#include <algorithm>
#include <utility>

namespace quillmoor::shell {

void DeliveryQueue::step(size_t bytes, size_t deliveries, const Write& write, const Send& send) {
  size_t sent = 0;
  while (!waiting_.empty() && sent < deliveries) {
    Delivery& front = waiting_.front();
    const std::string_view payload = front.event.payload ? std::string_view(*front.event.payload) : std::string_view();
    const size_t left = payload.size() - front.written;
    // Only a delivery with bytes still to write waits for the next step; an empty payload is
    // written and sent even with no bytes left.
    if (left > 0 && bytes == 0) break;
    const size_t piece = std::min(left, bytes);
    if (!write(front, payload.substr(front.written, piece))) {
      Delivery dropped = std::move(front);
      waiting_.pop_front();
      if (dropped.done) dropped.done();
      continue;
    }
    front.written += piece;
    bytes -= piece;
    if (front.written < payload.size()) break;
    Delivery whole = std::move(front);
    waiting_.pop_front();
    send(std::move(whole));
    ++sent;
  }
}

}  // namespace quillmoor::shell

#include "shell/delivery_queue.h"

#include "shell/limits.h"

namespace quillmoor::shell {

std::vector<DeliveryQueue::Delivery> DeliveryQueue::next_slice() {
  std::vector<Delivery> slice;
  size_t bytes = 0;
  while (!waiting_.empty() && slice.size() < kMaxDeliverySliceScripts) {
    const size_t next = waiting_.front().script.size();
    if (!slice.empty() && bytes + next > kMaxDeliverySliceBytes) break;
    bytes += next;
    slice.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  return slice;
}

}  // namespace quillmoor::shell

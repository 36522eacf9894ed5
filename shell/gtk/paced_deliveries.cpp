#include "shell/gtk/paced_deliveries.h"

#include "shell/gtk/heap_trim.h"

namespace quillmoor::shell {

PacedDeliveries::~PacedDeliveries() {
  if (source_ != 0) g_source_remove(source_);
}

void PacedDeliveries::push(std::string_view window_label, uint64_t page, std::string script,
                           std::function<void()> done) {
  queue_.push(DeliveryQueue::Delivery{std::string(window_label), page, std::move(script), std::move(done)});
  // At the window's own priority: the loop runs its X events and this source in turn.
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, hand_slice, this, nullptr);
}

gboolean PacedDeliveries::hand_slice(gpointer data) {
  auto* self = static_cast<PacedDeliveries*>(data);
  size_t bytes = 0;
  for (DeliveryQueue::Delivery& delivery : self->queue_.next_slice()) {
    bytes += delivery.script.size();
    self->hand_(delivery.window_label, delivery.page, delivery.script, std::move(delivery.done));
  }
  trim_heap_after(bytes);
  if (!self->queue_.empty()) return G_SOURCE_CONTINUE;
  self->source_ = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace quillmoor::shell

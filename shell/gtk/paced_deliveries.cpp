#include "shell/gtk/paced_deliveries.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "shell/event_handover.h"
#include "shell/gtk/heap_trim.h"
#include "shell/limits.h"

namespace quillmoor::shell {

PacedDeliveries::~PacedDeliveries() {
  if (source_ != 0) g_source_remove(source_);
  for (DeliveryQueue::Delivery& delivery : queue_.take_all()) {
    if (delivery.file >= 0) close(delivery.file);
  }
}

void PacedDeliveries::push(uint64_t page, EventDelivery event, std::function<void()> done) {
  queue_.push(DeliveryQueue::Delivery{page, std::move(event), std::move(done)});
  // At the window's own priority: the loop runs its X events and this source in turn.
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, step, this, nullptr);
}

gboolean PacedDeliveries::step(gpointer data) {
  auto* self = static_cast<PacedDeliveries*>(data);
  size_t written = 0;
  self->queue_.step(
      kMaxDeliveryStepBytes, kMaxDeliveryStepEvents,
      [self, &written](DeliveryQueue::Delivery& delivery, std::string_view piece) {
        written += piece.size();
        return self->write(delivery, piece);
      },
      [self](DeliveryQueue::Delivery delivery) { self->send(std::move(delivery)); });
  // The payloads written are freed as their deliveries go.
  trim_heap_after(written);
  if (!self->queue_.empty()) return G_SOURCE_CONTINUE;
  self->source_ = 0;
  return G_SOURCE_REMOVE;
}

bool PacedDeliveries::write(DeliveryQueue::Delivery& delivery, std::string_view piece) {
  // The page it was made for is gone: the new page must not run the old page's events.
  const bool gone = view_of_(delivery.event.window_label, delivery.page) == nullptr;
  if (!gone && delivery.file < 0) delivery.file = memfd_create("quillmoor-event", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  bool written = !gone && delivery.file >= 0;
  while (written && !piece.empty()) {
    const ssize_t n = ::write(delivery.file, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) piece.remove_prefix(static_cast<size_t>(n));
  }
  if (!written && delivery.file >= 0) {
    close(delivery.file);
    delivery.file = -1;
  }
  return written;
}

void PacedDeliveries::send(DeliveryQueue::Delivery delivery) {
  WebKitWebView* view = view_of_(delivery.event.window_label, delivery.page);
  const int file = std::exchange(delivery.file, -1);
  // Sealed: the page's process reads a file nobody can change or resize any more.
  if (view == nullptr || fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(file);
    delivery.done();
    return;
  }
  GUnixFDList* fds = g_unix_fd_list_new();
  const bool carried = g_unix_fd_list_append(fds, file, nullptr) >= 0;
  close(file);  // the list holds its own descriptor
  if (!carried) {
    g_object_unref(fds);
    delivery.done();
    return;
  }
  const EventDelivery& event = delivery.event;
  GVariant* parameters = g_variant_new("(sts)", event.event.c_str(), static_cast<guint64>(event.id),
                                       event.listeners.c_str());
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(kEventDeliveryMessage, parameters, fds);
  g_object_unref(fds);
  // WebKit answers every message once, with an error when the page or the view went away.
  webkit_web_view_send_message_to_page(
      view, message, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::function<void()>> finished(static_cast<std::function<void()>*>(data));
        WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (answer != nullptr) g_object_unref(answer);
        (*finished)();
      },
      new std::function<void()>(std::move(delivery.done)));
}

}  // namespace quillmoor::shell

#include "shell/web_extension/event_delivery.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/event_handover.h"

namespace quillmoor::shell {

namespace {

// The payload file's bytes, read whole; null when it is not a sealed file or cannot be read.
GBytes* payload_of(int fd) {
  const int seals = fcntl(fd, F_GET_SEALS);
  const int needed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  struct stat info {};
  if (seals < 0 || (seals & needed) != needed || fstat(fd, &info) != 0 || info.st_size < 0) return nullptr;
  const auto size = static_cast<size_t>(info.st_size);
  auto* data = static_cast<char*>(g_malloc(size + 1));
  data[size] = '\0';
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      g_free(data);
      return nullptr;
    }
    done += static_cast<size_t>(n);
  }
  return g_bytes_new_take(data, size);
}

// The payload as the page's value: its JSON text parsed here, from the file's bytes, or the text
// itself when it is not JSON (as the bridge's deliver takes it). A NUL byte cannot be in JSON text
// and would end the parse early, so a payload holding one stays text.
JSCValue* payload_value(JSCContext* realm, GBytes* payload) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(payload, &size));
  if (size > 0 && std::memchr(data, '\0', size) == nullptr) {
    JSCValue* parsed = jsc_value_new_from_json(realm, data);
    if (jsc_context_get_exception(realm) == nullptr && parsed != nullptr) return parsed;
    jsc_context_clear_exception(realm);
    if (parsed != nullptr) g_object_unref(parsed);
  }
  return jsc_value_new_string_from_bytes(realm, payload);
}

// deliverParsed(event, id, payload, listeners) of the bridge's window.__quillmoorEvents in the
// realm; whether it was called.
bool call_deliver(JSCContext* realm, const char* event, guint64 id, GBytes* payload, const char* listeners) {
  JSCValue* global = jsc_context_get_global_object(realm);
  JSCValue* events = jsc_value_object_get_property(global, "__quillmoorEvents");
  g_object_unref(global);
  JSCValue* deliver = jsc_value_is_object(events) ? jsc_value_object_get_property(events, "deliverParsed") : nullptr;
  g_object_unref(events);
  bool called = false;
  if (deliver != nullptr && jsc_value_is_function(deliver)) {
    JSCValue* pairs = jsc_value_new_from_json(realm, listeners);
    if (pairs != nullptr && jsc_value_is_array(pairs)) {
      JSCValue* name = jsc_value_new_string(realm, event);
      JSCValue* number = jsc_value_new_number(realm, static_cast<double>(id));
      JSCValue* value = payload_value(realm, payload);
      JSCValue* result = jsc_value_function_call(deliver, JSC_TYPE_VALUE, name, JSC_TYPE_VALUE, number,
                                                 JSC_TYPE_VALUE, value, JSC_TYPE_VALUE, pairs, G_TYPE_NONE);
      called = true;
      if (result != nullptr) g_object_unref(result);
      g_object_unref(value);
      g_object_unref(number);
      g_object_unref(name);
    }
    if (pairs != nullptr) g_object_unref(pairs);
  }
  if (deliver != nullptr) g_object_unref(deliver);
  if (jsc_context_get_exception(realm) != nullptr) jsc_context_clear_exception(realm);
  return called;
}

}  // namespace

bool is_event_delivery(WebKitUserMessage* message) {
  return g_strcmp0(webkit_user_message_get_name(message), kEventDeliveryMessage) == 0;
}

void run_event_delivery(WebKitUserMessage* message, JSCContext* app_realm) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  bool run = false;
  if (app_realm != nullptr && parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sts)")) &&
      fds != nullptr && g_unix_fd_list_get_length(fds) == 1) {
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);
    GBytes* payload = fd >= 0 ? payload_of(fd) : nullptr;
    if (fd >= 0) close(fd);
    if (payload != nullptr) {
      const char* event = nullptr;
      guint64 id = 0;
      const char* listeners = nullptr;
      g_variant_get(parameters, "(&st&s)", &event, &id, &listeners);
      run = call_deliver(app_realm, event, id, payload, listeners);
      g_bytes_unref(payload);
    }
  }
  webkit_user_message_send_reply(message, webkit_user_message_new(run ? kEventRun : kEventNotRun, nullptr));
}

}  // namespace quillmoor::shell

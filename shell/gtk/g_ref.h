// Owning pointer to a GObject: one reference, dropped with the pointer.
#pragma once

#include <glib-object.h>

#include <memory>

namespace quillmoor::shell {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};

template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// The T kept on `object` under `key`: made on first use, deleted with the object.
template <class T>
T& object_data(gpointer object, const char* key) {
  auto* data = static_cast<T*>(g_object_get_data(G_OBJECT(object), key));
  if (data == nullptr) {
    data = new T;
    g_object_set_data_full(G_OBJECT(object), key, data, [](gpointer p) { delete static_cast<T*>(p); });
  }
  return *data;
}

}  // namespace quillmoor::shell

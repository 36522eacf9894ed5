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

}  // namespace quillmoor::shell

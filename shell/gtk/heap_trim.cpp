#include "shell/gtk/heap_trim.h"

#include <glib.h>
#include <malloc.h>

namespace quillmoor::shell {

namespace {

// Work below this leaves little behind; trimming after it would cost more than it gives back.
constexpr size_t kLargeWorkBytes = size_t{8} << 20;
// Quiet time before the trim: a burst reuses the pages it freed instead of faulting them in again.
constexpr guint kTrimDelayMs = 1000;

guint g_trim_source = 0;

}  // namespace

void trim_heap_after(size_t bytes) {
  if (bytes < kLargeWorkBytes) return;
  if (g_trim_source != 0) g_source_remove(g_trim_source);
  g_trim_source = g_timeout_add(kTrimDelayMs, [](gpointer) -> gboolean {
    g_trim_source = 0;
    malloc_trim(0);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

}  // namespace quillmoor::shell

// RGBA pixels as a GDK pixbuf.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/app_context.h"
#include "shell/gtk/g_ref.h"

namespace quillmoor::shell {

// A pixbuf holding a copy of the pixels, or null when the image is empty or its bytes are not
// width × height × 4.
GRef<GdkPixbuf> pixbuf_of(const RgbaImage& image);

}  // namespace quillmoor::shell

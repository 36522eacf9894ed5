// A window's menu bar in its place: the view it sits in below the window's other widgets, and
// a bar taken out of its window, destroyed a slice at a time between turns of the main loop.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>

namespace quillmoor::shell {

// A slice of a menu bar's build or take-down: at least this many entries, then as many as fit
// in the time.
inline constexpr size_t kMenuSliceLeastEntries = 64;
inline constexpr gint64 kMenuSliceMicroseconds = 20'000;

// The window's menu bar sits in a view of it that lets the window be narrower than the bar's
// entries: GTK would otherwise widen the window to all of them (past what X can show).
GtkWidget* bar_place(GtkWidget* bar);

// Hides the bar's place at once and destroys its entries a slice at a time between turns of
// the main loop (each is a window of its own on the display), a submenu's before its item, then
// the place. The bar's place is its ancestor just below the window's layout box.
void take_apart(GtkWidget* bar);

}  // namespace quillmoor::shell

/*
 * Carries out a default menu item's action on the window it was shown in, through GTK window calls
 * or the web view's editing commands.
 */
#include "shell/gtk/native_menu_actions.h"

#include <vector>

#include "shell/gtk/window_context.h"

namespace quillmoor::shell {

void run_native(NativeAction action, WindowContext& window) {
  GtkWindow* w = window.window;
  WebKitWebView* view = window.web_view;
  // With no GTK window in the context, no action runs, the editing commands included.
  if (w == nullptr) return;
  switch (action) {
    case NativeAction::None: break;
    case NativeAction::CloseWindow: gtk_window_close(w); break;
    case NativeAction::Quit: {
      std::vector<WindowContext*> all{&window};
      // With a directory, Quit closes each window it lists as open; without one, only this window.
      if (window.directory != nullptr) all = window.directory->open_windows();
      for (WindowContext* each : all) gtk_window_close(each->window);
      break;
    }
    case NativeAction::Undo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO); break;
    case NativeAction::Redo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO); break;
    case NativeAction::Cut: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT); break;
    case NativeAction::Copy: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY); break;
    case NativeAction::Paste: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE); break;
    case NativeAction::SelectAll:
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case NativeAction::Fullscreen: {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      // A window with no GdkWindow yet counts as not full screen, so the toggle asks for full
      // screen.
      const bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      full ? gtk_window_unfullscreen(w) : gtk_window_fullscreen(w);
      break;
    }
    case NativeAction::Minimize: gtk_window_iconify(w); break;
    // Maximize toggles: a maximized window is restored, any other is maximized.
    case NativeAction::Maximize: gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w); break;
  }
}

}  // namespace quillmoor::shell

// The window family "window": what the page may read about its windows and monitors, the
// maximise toggle of the drag region, and the native events of each window (resized, moved,
// focused, blurred, close requested) sent to the window's page.
//
// Positions, the outer size and the native events' sizes are physical pixels: logical pixels
// times the scale factor. The inner size, the window's client area (menu bar included), is in
// logical pixels, as the page lays itself out. The outer size and position include the frame
// that a window manager draws, when there is one.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/families/family_arguments.h"
#include "shell/gtk/families/window_arguments.h"
#include "shell/family.h"
#include "shell/gtk/window_context.h"
#include "json/text.h"

namespace quillmoor::shell {

namespace {

// Event names the native handlers below emit to the window's own page; the payloads are JSON from
// size_json, position_json, or the literal null.
constexpr std::string_view kResizedEvent = "quillmoor://resize";
constexpr std::string_view kMovedEvent = "quillmoor://move";
constexpr std::string_view kFocusEvent = "quillmoor://focus";
constexpr std::string_view kBlurEvent = "quillmoor://blur";
constexpr std::string_view kCloseRequestedEvent = "quillmoor://close-requested";

// GTK's integer scale factor for the window. Logical values are multiplied by it to give physical
// pixels; for example, 800 logical pixels at scale 2 become 1600.
int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// Null until the window is realized, which is why the position and size readers fall back to the
// GtkWindow calls.
GdkWindow* gdk_window_of(GtkWindow* window) { return gtk_widget_get_window(GTK_WIDGET(window)); }

// The window's configuration by label (its maximisable and minimisable settings).
const WindowConfig* config_of(const WindowContext& window) {
  // Without an app there is no configuration, and the callers then treat the window as allowed to
  // maximise and minimise.
  if (window.app == nullptr) return nullptr;
  // Linear search by label; the first configuration with the window's label wins.
  for (const WindowConfig& config : window.app->config.windows) {
    if (config.label == window.label) return &config;
  }
  return nullptr;
}

// GDK reports geometry and work area in logical pixels, and both are scaled by the monitor's own
// factor rather than by any window's. For example, a 1920x1080 monitor at scale 2 reports a size
// of 3840x2160.
std::string monitor_json(GdkMonitor* monitor) {
  // Answering null here lets callers pass a failed monitor lookup straight through as a JSON null.
  if (monitor == nullptr) return "null";
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // A monitor with no model string is named null rather than given an empty name.
  const char* model = gdk_monitor_get_model(monitor);
  std::string out = "{\"name\":";
  out += model == nullptr ? "null" : json::json_string_text(model);
  out += ",\"position\":" + position_json(geometry.x * scale, geometry.y * scale);
  out += ",\"size\":" + size_json(geometry.width * scale, geometry.height * scale);
  out += ",\"workArea\":{\"position\":" + position_json(work.x * scale, work.y * scale) +
         ",\"size\":" + size_json(work.width * scale, work.height * scale) + "}";
  out += ",\"scaleFactor\":" + std::to_string(scale) + "}";
  return out;
}

void get_all_windows(FamilyCall& call) {
  std::string out = "[";
  for (WindowContext* window : open_windows(call)) {
    // A size above one means an entry already follows the opening bracket, so commas go between
    // entries and never trail.
    if (out.size() > 1) out += ',';
    out += json::json_string_text(window->label);
  }
  call.reply.resolve(out + "]");
}

void inner_position(FamilyCall& call) {
  WindowContext* w = window_arg(call);
  if (w == nullptr) return;
  int x = 0, y = 0;
  // A realized window gives the client area's origin in root coordinates. Otherwise
  // gtk_window_get_position supplies the position GTK keeps for the window.
  if (GdkWindow* gdk = gdk_window_of(w->window)) {
    gdk_window_get_origin(gdk, &x, &y);
  } else {
    gtk_window_get_position(w->window, &x, &y);
  }
  const int scale = scale_of(w->window);
  call.reply.resolve(position_json(x * scale, y * scale));
}

// When the window is realized, the rectangle includes any window-manager frame. Before that it is
// only the position and size GTK keeps, with no frame.
GdkRectangle outer_frame(GtkWindow* window) {
  GdkRectangle frame{};
  if (GdkWindow* gdk = gdk_window_of(window)) {
    gdk_window_get_frame_extents(gdk, &frame);
  } else {
    gtk_window_get_position(window, &frame.x, &frame.y);
    gtk_window_get_size(window, &frame.width, &frame.height);
  }
  return frame;
}

void outer_position(FamilyCall& call) {
  WindowContext* w = window_arg(call);
  if (w == nullptr) return;
  const GdkRectangle frame = outer_frame(w->window);
  const int scale = scale_of(w->window);
  call.reply.resolve(position_json(frame.x * scale, frame.y * scale));
}

void inner_size(FamilyCall& call) {
  WindowContext* w = window_arg(call);
  if (w == nullptr) return;
  int width = 0, height = 0;
  // The realized client area gives the size directly; an unrealized window falls back to the size
  // GTK keeps. Unlike the outer size, the result is not scaled.
  if (GdkWindow* gdk = gdk_window_of(w->window)) {
    width = gdk_window_get_width(gdk);
    height = gdk_window_get_height(gdk);
  } else {
    gtk_window_get_size(w->window, &width, &height);
  }
  // The page lays itself out in CSS pixels, so the client area is given in logical pixels.
  call.reply.resolve(size_json(width, height));
}

void outer_size(FamilyCall& call) {
  WindowContext* w = window_arg(call);
  if (w == nullptr) return;
  const GdkRectangle frame = outer_frame(w->window);
  const int scale = scale_of(w->window);
  call.reply.resolve(size_json(frame.width * scale, frame.height * scale));
}

void scale_factor(FamilyCall& call) {
  // The reply is a bare JSON integer; nothing is sent when window_arg has already rejected the
  // call.
  if (WindowContext* w = window_arg(call)) call.reply.resolve(std::to_string(scale_of(w->window)));
}

void title(FamilyCall& call) {
  WindowContext* w = window_arg(call);
  if (w == nullptr) return;
  const char* text = gtk_window_get_title(w->window);
  // An untitled window answers an empty JSON string instead of null.
  call.reply.resolve(json::json_string_text(text == nullptr ? "" : text));
}

// "dark" when the desktop prefers dark applications or its GTK theme is a dark variant.
void theme(FamilyCall& call) {
  WindowContext* w = window_arg(call);
  if (w == nullptr) return;
  GtkSettings* settings = gtk_settings_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(w->window)));
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  // g_object_get hands back its own copy of the theme name, which is why it is freed below.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
  bool dark = prefer_dark != FALSE;
  if (theme_name != nullptr) {
    // The name is lowercased first, so "Adwaita-Dark" and "adwaita:dark" both count as dark
    // through the suffix test.
    gchar* lower = g_ascii_strdown(theme_name, -1);
    dark = dark || g_str_has_suffix(lower, "-dark") || g_str_has_suffix(lower, ":dark");
    g_free(lower);
    g_free(theme_name);
  }
  call.reply.resolve(dark ? "\"dark\"" : "\"light\"");
}

// Shared by the monitor commands; a null result means window_arg has already rejected the call.
GdkDisplay* display_of(FamilyCall& call) {
  WindowContext* w = window_arg(call);
  return w == nullptr ? nullptr : gtk_widget_get_display(GTK_WIDGET(w->window));
}

void cursor_position(FamilyCall& call) {
  WindowContext* w = window_arg(call);
  if (w == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat == nullptr ? nullptr : gdk_seat_get_pointer(seat);
  // A display with no default seat, or a seat with no pointer, rejects the call rather than
  // answering with a zero point.
  if (pointer == nullptr) return call.reply.reject("this display has no pointer");
  int x = 0, y = 0;
  // The position is scaled with the addressed window's factor, not the factor of the monitor under
  // the pointer.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int scale = scale_of(w->window);
  call.reply.resolve(position_json(x * scale, y * scale));
}

void primary_monitor(FamilyCall& call) {
  // A display without a primary monitor answers null through monitor_json.
  if (GdkDisplay* display = display_of(call)) call.reply.resolve(monitor_json(gdk_display_get_primary_monitor(display)));
}

void current_monitor(FamilyCall& call) {
  WindowContext* w = window_arg(call);
  if (w == nullptr) return;
  GdkWindow* gdk = gdk_window_of(w->window);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->window));
  // An unrealized window has no GdkWindow to locate, so it answers null.
  call.reply.resolve(gdk == nullptr ? "null" : monitor_json(gdk_display_get_monitor_at_window(display, gdk)));
}

void available_monitors(FamilyCall& call) {
  GdkDisplay* display = display_of(call);
  if (display == nullptr) return;
  std::string out = "[";
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (i > 0) out += ',';
    out += monitor_json(gdk_display_get_monitor(display, i));
  }
  call.reply.resolve(out + "]");
}

// {x, y} in physical pixels: the monitor that holds the point, or null.
void monitor_from_point(FamilyCall& call) {
  // The point is parsed before the window lookup, so a malformed point is rejected even when the
  // label is also wrong.
  Point point;
  if (!take_arg(point_arg(call.command, "point", call.arguments), point, call.reply)) return;
  GdkDisplay* display = display_of(call);
  if (display == nullptr) return;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    // Each monitor's logical bounds are scaled by its own factor to compare with the physical
    // point. Left and top edges count as inside; right and bottom edges do not. For example, a
    // monitor at x 0 with width 1920 and scale 1 holds x 1919.5 but not 1920, so a shared edge
    // belongs to the next monitor.
    if (point.x >= double(g.x) * scale && point.x < double(g.x + g.width) * scale && point.y >= double(g.y) * scale &&
        point.y < double(g.y + g.height) * scale) {
      return call.reply.resolve(monitor_json(monitor));
    }
  }
  call.reply.resolve("null");
}

// The reader takes a plain function pointer, so the lambdas that FLAG passes must capture nothing.
void answer_flag(FamilyCall& call, bool (*read)(const WindowContext&)) {
  if (WindowContext* w = window_arg(call)) call.reply.resolve(read(*w) ? "true" : "false");
}

bool has_state(const WindowContext& w, GdkWindowState state) {
  GdkWindow* gdk = gdk_window_of(w.window);
  // Bitmask test on GDK's state flags; an unrealized window reports false for every state.
  return gdk != nullptr && (gdk_window_get_state(gdk) & state) != 0;
}

bool maximizable(const WindowContext& w) {
  const WindowConfig* config = config_of(w);
  // Both conditions are required: a fixed-size window never counts as maximisable, whatever its
  // configuration says.
  return gtk_window_get_resizable(w.window) && (config == nullptr || config->maximizable);
}

// Each use defines a command that answers true or false. The expression sees the window resolved
// by window_arg as w.
#define FLAG(command, expression)                                                        \
  void command(FamilyCall& call) {                                                       \
    answer_flag(call, [](const WindowContext& w) -> bool { return expression; });        \
  }
FLAG(is_always_on_top, has_state(w, GDK_WINDOW_STATE_ABOVE))
FLAG(is_closable, gtk_window_get_deletable(w.window))
FLAG(is_decorated, gtk_window_get_decorated(w.window))
FLAG(is_enabled, gtk_widget_get_sensitive(GTK_WIDGET(w.window)))
FLAG(is_focused, gtk_window_is_active(w.window))
FLAG(is_fullscreen, has_state(w, GDK_WINDOW_STATE_FULLSCREEN))
FLAG(is_maximizable, maximizable(w))
FLAG(is_maximized, gtk_window_is_maximized(w.window))
FLAG(is_minimizable, config_of(w) == nullptr || config_of(w)->minimizable)
FLAG(is_minimized, has_state(w, GDK_WINDOW_STATE_ICONIFIED))
FLAG(is_resizable, gtk_window_get_resizable(w.window))
FLAG(is_visible, gtk_widget_get_visible(GTK_WIDGET(w.window)))
#undef FLAG

// A Linux desktop has neither an Android activity nor an iOS scene.
void activity_name(FamilyCall& call) {
  // window_arg still runs, so an unknown label is rejected instead of answering null.
  if (window_arg(call) != nullptr) call.reply.resolve("null");
}
void scene_identifier(FamilyCall& call) {
  if (window_arg(call) != nullptr) call.reply.resolve("null");
}

// The drag region's double click: maximises the window, or restores a maximised one.
void internal_toggle_maximize(FamilyCall& call) {
  WindowContext* w = window_arg(call);
  if (w == nullptr) return;
  // A window that is not maximisable is left alone, yet the call still resolves with null, so the
  // drag region sees no error.
  if (maximizable(*w)) {
    if (gtk_window_is_maximized(w->window)) {
      gtk_window_unmaximize(w->window);
    } else {
      gtk_window_maximize(w->window);
    }
  }
  call.reply.resolve("null");
}

// Names the page uses to call each handler; TableFamily dispatches on them.
constexpr TableFamily::Command kCommands[] = {
    {"get_all_windows", get_all_windows},
    {"inner_position", inner_position},
    {"outer_position", outer_position},
    {"inner_size", inner_size},
    {"outer_size", outer_size},
    {"scale_factor", scale_factor},
    {"title", title},
    {"theme", theme},
    {"cursor_position", cursor_position},
    {"primary_monitor", primary_monitor},
    {"current_monitor", current_monitor},
    {"available_monitors", available_monitors},
    {"monitor_from_point", monitor_from_point},
    {"is_always_on_top", is_always_on_top},
    {"is_closable", is_closable},
    {"is_decorated", is_decorated},
    {"is_enabled", is_enabled},
    {"is_focused", is_focused},
    {"is_fullscreen", is_fullscreen},
    {"is_maximizable", is_maximizable},
    {"is_maximized", is_maximized},
    {"is_minimizable", is_minimizable},
    {"is_minimized", is_minimized},
    {"is_resizable", is_resizable},
    {"is_visible", is_visible},
    {"activity_name", activity_name},
    {"scene_identifier", scene_identifier},
    {"internal_toggle_maximize", internal_toggle_maximize},
};

// What the window's native events last reported, so that only changes go to the page.
struct NativeEvents {
  WindowContext* window;
  // G_MININT and -1 act as values no configure event reports, so the first event always sends both
  // a resize and a move.
  int x = G_MININT, y = G_MININT, width = -1, height = -1;
};

void send(const WindowContext& window, std::string_view event, const std::string& payload) {
  // A window without an event sink drops the event silently.
  if (window.events != nullptr) window.events->emit(event, payload, window.label);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* state = static_cast<NativeEvents*>(data);
  const int scale = scale_of(state->window->window);
  // The comparison uses the unscaled event values, so a change of scale factor alone sends nothing
  // even though the physical size changes.
  if (event->width != state->width || event->height != state->height) {
    state->width = event->width;
    state->height = event->height;
    send(*state->window, kResizedEvent, size_json(event->width * scale, event->height * scale));
  }
  if (event->x != state->x || event->y != state->y) {
    state->x = event->x;
    state->y = event->y;
    send(*state->window, kMovedEvent, position_json(event->x * scale, event->y * scale));
  }
  // Returning FALSE lets GTK's own handling of the configure event continue.
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  // Focus and blur carry no payload beyond the literal null and are sent on every change, with no
  // deduplication.
  send(*static_cast<NativeEvents*>(data)->window, kFocusEvent, "null");
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  send(*static_cast<NativeEvents*>(data)->window, kBlurEvent, "null");
  return FALSE;
}

// The page is told, and the window closes all the same: the page may not destroy windows, so
// a close that waited for it could never end.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  send(*static_cast<NativeEvents*>(data)->window, kCloseRequestedEvent, "null");
  return FALSE;
}

// Adds native-event wiring to the plain command table; the commands themselves are the same
// kCommands.
class WindowFamily final : public TableFamily {
 public:
  WindowFamily() : TableFamily("window", kCommands) {}

  void attach_window(WindowContext& window) override {
    // A context without a native window gets no event wiring and stays silent.
    if (window.window == nullptr) return;
    // The state holds a pointer to the context, so the context must outlive the native window.
    auto* state = new NativeEvents{&window};
    // The GObject owns the state and deletes it when the window is finalized. That lifetime covers
    // every signal handler below, which all share the same pointer.
    g_object_set_data_full(G_OBJECT(window.window), "quillmoor-native-events", state,
                           [](gpointer p) { delete static_cast<NativeEvents*>(p); });
    g_signal_connect(window.window, "configure-event", G_CALLBACK(on_configure), state);
    g_signal_connect(window.window, "focus-in-event", G_CALLBACK(on_focus_in), state);
    g_signal_connect(window.window, "focus-out-event", G_CALLBACK(on_focus_out), state);
    g_signal_connect(window.window, "delete-event", G_CALLBACK(on_delete), state);
  }
};

}  // namespace

// Each call builds a new family; the per-window state is created only later, in attach_window.
std::unique_ptr<CommandFamily> make_window_family() { return std::make_unique<WindowFamily>(); }

}  // namespace quillmoor::shell

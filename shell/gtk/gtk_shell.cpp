// The GTK 3 + WebKitGTK shell: builder, application, windows, web views and the transport of
// page calls (WebKit's script message handler with a reply).
#include "shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_services.h"
#include "shell/gtk/call_entry.h"
#include "shell/gtk/g_ref.h"
#include "shell/gtk/file_drop.h"
#include "shell/gtk/main_loop_inbox.h"
#include "shell/gtk/paced_deliveries.h"
#include "shell/gtk/page_calls.h"
#include "shell/gtk/pixbuf.h"
#include "shell/gtk/window_context.h"
#include "shell/page_bridge.h"
#include "shell/page_channel.h"

namespace quillmoor::shell {

class GtkShellApp;

namespace {

// Everything one window needs in its signal handlers.
struct WindowSlot {
  WindowContext context;
  GtkShellApp* app = nullptr;
};

std::string all_page_scripts(const FamilyRegistry& families) {
  std::string script(page_bridge_script());
  for (const std::unique_ptr<CommandFamily>& family : families.families()) {
    const std::string extra = family->page_script();
    if (!extra.empty()) script.append("\n").append(extra);
  }
  return script;
}

// A page never writes a file: every download is cancelled as it starts, before WebKit asks where
// to put it.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// A dropped file must never replace the page: navigations to local files are refused. A response
// the view cannot show would become a download: it is ignored instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && g_str_has_prefix(uri, "file:")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // A new page has none of the old page's calls, answers, listeners or events.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* slot = static_cast<WindowSlot*>(data);
    page_committed(view);
    slot->context.events->page_committed(slot->context.label, page_of(view));
  }
}

void on_drag_data_received(GtkWidget*, GdkDragContext* drag, gint x, gint y, GtkSelectionData* data, guint, guint time,
                           gpointer user_data) {
  auto* slot = static_cast<WindowSlot*>(user_data);
  gchar** uris = gtk_selection_data_get_uris(data);
  std::vector<std::string> list;
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) list.emplace_back(*u);
  g_strfreev(uris);
  deliver_dropped_uris(slot->context, list, x, y);
  gtk_drag_finish(drag, TRUE, FALSE, time);
}

}  // namespace

class GtkShellApp final : public Application, public WindowDirectory {
 public:
  GtkShellApp(AppContext context, FamilyRegistry families, std::unique_ptr<CommandHandler> handler)
      : context_(std::move(context)),
        families_(std::move(families)),
        handler_(std::move(handler)),
        off_loop_(std::make_unique<OffLoopHandler>(*handler_, main_loop_poster())) {
    router_ = std::make_unique<CallRouter>(context_.permissions, context_.config.build.dev_url.origin(), families_,
                                           *off_loop_, &services_);
    // Events go to the pages a step at a time from turns of the main loop of their own, never
    // inside the call that emitted them. Each is made for the page its window shows now, and
    // dropped if another page comes first.
    events_.set_delivery([this](EventDelivery delivery, EventBus::DeliveryDone done) {
      uint64_t page = 0;
      for (const std::unique_ptr<WindowSlot>& slot : windows_) {
        if (slot->context.label == delivery.window_label && slot->context.web_view != nullptr) {
          page = page_of(slot->context.web_view);
        }
      }
      paced_.push(page, std::move(delivery), std::move(done));
    });
  }

  std::variant<int, ShellError> run() override {
    for (const WindowConfig& config : context_.config.windows) {
      if (!config.create_at_startup) continue;
      if (std::optional<ShellError> error = create_window(config)) return *error;
    }
    if (open_windows_ > 0) gtk_main();
    return 0;
  }

  std::vector<WindowContext*> open_windows() const override {
    std::vector<WindowContext*> open;
    for (const std::unique_ptr<WindowSlot>& slot : windows_) {
      if (slot->context.window != nullptr) open.push_back(&slot->context);
    }
    return open;
  }

  void window_closed() {
    if (--open_windows_ == 0) gtk_main_quit();
  }

 private:
  std::optional<ShellError> create_window(const WindowConfig& config);
  // The web view with the page bridge and scripts, the window and the box that holds the view,
  // put into the window's context; nothing is shown or connected yet.
  std::optional<ShellError> build_window_widgets(const WindowConfig& config, WindowContext& context);
  // The configured title, sizes, states and icon.
  void apply_window_options(const WindowConfig& config, GtkWindow* window);
  // The page bridge's calls, the web view's navigation and load signals, dropped files and the
  // window's end.
  void wire_window(const WindowConfig& config, WindowSlot& slot);

  AppContext context_;
  FamilyRegistry families_;
  std::unique_ptr<CommandHandler> handler_;
  std::unique_ptr<OffLoopHandler> off_loop_;  // runs the handler's calls off the main loop
  std::unique_ptr<CallRouter> router_;
  EventBus events_;
  ResourceTable resources_;
  const AppServices services_{&events_, &context_, &resources_};
  std::vector<std::unique_ptr<WindowSlot>> windows_;
  int open_windows_ = 0;
  // Gone first: no step is taken once the windows go.
  PacedDeliveries paced_{[this](std::string_view label, uint64_t page) -> WebKitWebView* {
    for (const std::unique_ptr<WindowSlot>& slot : windows_) {
      if (slot->context.label != label) continue;
      WebKitWebView* view = slot->context.web_view;
      return view != nullptr && page_of(view) == page ? view : nullptr;
    }
    return nullptr;
  }};
};

namespace {

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* slot = static_cast<WindowSlot*>(data);
  slot->context.window = nullptr;
  slot->context.layout = nullptr;
  slot->context.web_view = nullptr;
  slot->context.events->forget_window(slot->context.label);
  slot->app->window_closed();
}

}  // namespace

std::optional<ShellError> GtkShellApp::create_window(const WindowConfig& config) {
  auto slot = std::make_unique<WindowSlot>();
  slot->context.label = config.label;
  slot->context.events = &events_;
  slot->context.app = &context_;
  slot->context.router = router_.get();
  slot->context.resources = &resources_;
  slot->context.directory = this;
  slot->app = this;

  if (std::optional<ShellError> error = build_window_widgets(config, slot->context)) return error;
  apply_window_options(config, slot->context.window);
  wire_window(config, *slot);
  ++open_windows_;
  for (const std::unique_ptr<CommandFamily>& family : families_.families()) family->attach_window(slot->context);

  webkit_web_view_load_uri(slot->context.web_view, page_address(context_.config.build.dev_url, config.page).c_str());
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(slot->context.window));
  windows_.push_back(std::move(slot));
  return std::nullopt;
}

std::optional<ShellError> GtkShellApp::build_window_widgets(const WindowConfig& config, WindowContext& context) {
  // No script message handler: the page's calls come only as messages of the page process's
  // extension (shell/gtk/call_entry.h), so no page script has a way in of its own.
  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string scripts = all_page_scripts(families_);
  WebKitUserScript* script = webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);

  // No page cache: a page brought back from it gets no new window object, so the page process's
  // extension is not told that the main frame's realm changed (it checks the realm of every reply
  // it takes on its own as well).
  GRef<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-javascript", config.javascript ? TRUE : FALSE, "enable-developer-extras",
      config.devtools.value_or(false) ? TRUE : FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "enable-page-cache", FALSE, nullptr));
  const std::string& csp = context_.config.security.content_security_policy;
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), "settings",
                                            settings.get(), "default-content-security-policy",
                                            csp.empty() ? nullptr : csp.c_str(), nullptr));
  if (view == nullptr) return ShellError{"the web view of window \"" + config.label + "\" could not be created"};

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) {
    gtk_widget_destroy(view);
    return ShellError{"the window \"" + config.label + "\" could not be created"};
  }
  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(layout), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), layout);
  context.window = GTK_WINDOW(window);
  context.web_view = WEBKIT_WEB_VIEW(view);
  context.layout = GTK_BOX(layout);
  return std::nullopt;
}

void GtkShellApp::apply_window_options(const WindowConfig& config, GtkWindow* window) {
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.inner_size.width),
                              static_cast<int>(config.inner_size.height));
  GdkGeometry hints{};
  int hint_mask = 0;
  if (config.min_inner_size) {
    hints.min_width = static_cast<int>(config.min_inner_size->width);
    hints.min_height = static_cast<int>(config.min_inner_size->height);
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size) {
    hints.max_width = static_cast<int>(config.max_inner_size->width);
    hints.max_height = static_cast<int>(config.max_inner_size->height);
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  if (hint_mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(hint_mask));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focus);
  if (config.x && config.y) gtk_window_move(window, static_cast<int>(*config.x), static_cast<int>(*config.y));
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  if (context_.default_window_icon) {
    if (GRef<GdkPixbuf> icon = pixbuf_of(*context_.default_window_icon)) gtk_window_set_icon(window, icon.get());
  }
}

void GtkShellApp::wire_window(const WindowConfig& config, WindowSlot& slot) {
  WebKitWebView* view = slot.context.web_view;
  GtkWidget* window = GTK_WIDGET(slot.context.window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_page_message), &slot.context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &slot);
  if (config.drag_drop_enabled) {
    // The window, not the web view, takes dropped files, so that WebKit never opens them.
    gtk_drag_dest_unset(GTK_WIDGET(view));
    static const GtkTargetEntry kUriList{const_cast<char*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, &kUriList, 1, GDK_ACTION_COPY);
    g_signal_connect(window, "drag-data-received", G_CALLBACK(on_drag_data_received), &slot);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &slot);
}

namespace {

class GtkAppBuilder final : public AppBuilder {
 public:
  explicit GtkAppBuilder(std::string web_extension_dir)
      : web_extension_dir_(std::move(web_extension_dir)), handler_(std::make_unique<DecliningHandler>()) {
    for (std::unique_ptr<CommandFamily>& family : builtin_families()) families_.add(std::move(family));
  }

  void register_family(std::unique_ptr<CommandFamily> family) override { families_.add(std::move(family)); }
  void set_command_handler(std::unique_ptr<CommandHandler> handler) override { handler_ = std::move(handler); }

  std::variant<std::unique_ptr<Application>, ShellError> build(AppContext context) override {
    if (!gtk_init_check(nullptr, nullptr)) return ShellError{"failed to initialise GTK: cannot open the display"};
    if (!context.permissions) return ShellError{"the application context carries no permission lists"};
    WebKitWebContext* web = webkit_web_context_get_default();
    g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), nullptr);
    // Before the first web view starts a page process. The extension hands replies only to the
    // app's own page, which it knows by this origin.
    if (!web_extension_dir_.empty()) {
      webkit_web_context_set_web_extensions_directory(web, web_extension_dir_.c_str());
      webkit_web_context_set_web_extensions_initialization_user_data(
          web, g_variant_new_string(context.config.build.dev_url.origin().c_str()));
    }
    return std::unique_ptr<Application>(
        std::make_unique<GtkShellApp>(std::move(context), std::move(families_), std::move(handler_)));
  }

 private:
  std::string web_extension_dir_;
  FamilyRegistry families_;
  std::unique_ptr<CommandHandler> handler_;
};

}  // namespace

std::unique_ptr<AppBuilder> make_gtk_app_builder(std::string web_extension_dir) {
  return std::make_unique<GtkAppBuilder>(std::move(web_extension_dir));
}

}  // namespace quillmoor::shell

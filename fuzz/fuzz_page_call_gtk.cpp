// Page calls of the real built-in families in a real window (run under a virtual display): a
// short program of calls, each repeated, through the program's permissions and router, with the
// window, resource table and event bus kept from one input to the next as a page keeps them.
// The search is for cost as much as for crashes: after every call the main loop is run until it
// settles, and what the page made the shell hold is counted (resources and their bytes,
// listeners, top-level windows, widgets, main-loop iterations per call) against its bound. The
// libFuzzer build (QUILLMOOR_FUZZ_WATCHDOG) also times each call and watches the resident memory;
// the replay that ctest runs counts only.
// Input: calls, each a key byte (an index into kKeys), a repeat byte (1 to 32 times) and the
// arguments as JSON text up to a newline. In the arguments "$R" stands for the last resource id
// answered and "$I" for the repeat's index.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "json/document.h"
#include "program/app_context_builder.h"
#include "shell/app_services.h"
#include "shell/call_router.h"
#include "shell/gtk/window_context.h"
#include "shell/gtk_shell.h"
#include "shell/limits.h"
#include "tests/support/command_calls.h"

namespace {

using namespace quillmoor;
using quillmoor::testing::Answers;
using quillmoor::testing::RecordingResolver;

constexpr const char* kKeys[] = {
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup",
    "plugin:menu|set_as_window_menu", "plugin:menu|create_default", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:menu|set_enabled", "plugin:menu|is_enabled", "plugin:menu|set_checked", "plugin:menu|is_checked",
    "plugin:menu|set_accelerator", "plugin:menu|set_icon", "plugin:resources|close", "plugin:image|new",
    "plugin:image|size", "plugin:image|rgba", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
    "plugin:event|emit_to", "plugin:path|resolve", "plugin:path|join", "plugin:path|normalize",
    "plugin:path|resolve_directory", "plugin:path|basename", "plugin:path|locate_program", "plugin:window|title",
    "plugin:window|inner_size", "plugin:window|get_all_windows", "plugin:window|monitor_from_point",
    "plugin:window|available_monitors", "plugin:webview|webview_size", "plugin:dialog|open", "plugin:app|name",
    "plugin:window|set_title",
};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

// Bounds of what one page may make the shell hold, as the shell's limits imply them: a shown
// menu entry is a handful of widgets, the window itself a few hundred. Top-level windows: the
// page's window, the dialogs open at once with the few a file chooser makes of its own (three
// seen), and one for each GTK menu shown (a pop-up, and every submenu of a shown menu, each an
// entry).
constexpr size_t kGtkToplevelsPerDialog = 8;
constexpr size_t kMaxToplevels = 1 + shell::kMaxOpenDialogs * kGtkToplevelsPerDialog + shell::kMaxPopupsPerWindow +
                                 shell::kMaxShownMenuEntries;
constexpr size_t kMaxWidgets = 8 * shell::kMaxShownMenuEntries + 4096;
// Turns of the main loop a call may take to settle (no timer of the shell's runs that often).
constexpr size_t kMaxLoopTurnsPerCall = 20'000;
constexpr size_t kMaxCallsPerInput = 64;

struct World {
  World() : app(program::build_app_context(shell::EmbeddedAssetTables{})) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new();
    GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(layout), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), layout);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    gtk_window_set_title(GTK_WINDOW(window), "Quillmoor");
    context.label = "main";
    context.window = GTK_WINDOW(window);
    context.layout = GTK_BOX(layout);
    context.web_view = WEBKIT_WEB_VIEW(view);
    context.events = &events;
    context.resources = &resources;
    events.set_delivery([](std::string_view, const std::string&) {});
    for (std::unique_ptr<shell::CommandFamily>& family : shell::builtin_families()) families.add(std::move(family));
    families.add(shell::make_dialog_family());
    services.app = &app;
    router = std::make_unique<shell::CallRouter>(app.permissions, app.config.build.dev_url.origin(), families, handler,
                                                 &services);
    context.app = &app;
    context.router = router.get();
    gtk_widget_show_all(window);
    for (const std::unique_ptr<shell::CommandFamily>& family : families.families()) family->attach_window(context);
  }

  shell::AppContext app;
  shell::EventBus events;
  shell::ResourceTable resources;
  shell::AppServices services{&events, nullptr, &resources};
  shell::WindowContext context;
  shell::FamilyRegistry families;
  shell::DecliningHandler handler;
  std::unique_ptr<shell::CallRouter> router;
  GtkWidget* window;
  std::deque<Answers> answers;  // calls answered later keep their record here
};

World& world() {
  static World* const w = [] {
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "no display: run this under xvfb-run (tests/shell/xvfb.sh)\n");
      std::exit(1);
    }
    return new World;
  }();
  return *w;
}

// Runs the main loop until nothing is pending: the turns it took.
size_t settle() {
  size_t turns = 0;
  while (g_main_context_iteration(nullptr, FALSE)) {
    if (++turns > kMaxLoopTurnsPerCall) fuzz::fail("the main loop did not settle after a call");
  }
  return turns;
}

void count_widgets(GtkWidget* widget, size_t& count) {
  ++count;
  if (count > kMaxWidgets) return;
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer n) { count_widgets(child, *static_cast<size_t*>(n)); },
        &count);
  }
  if (GTK_IS_MENU_ITEM(widget)) {
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) count_widgets(submenu, count);
  }
}

// What the page made the shell hold, against its bounds.
void check_holdings() {
  World& w = world();
  if (w.resources.ledger().resources > shell::kMaxLiveResources) fuzz::fail("more live resources than the limit");
  if (w.resources.ledger().bytes > shell::kMaxLiveResourceBytes) fuzz::fail("more resource bytes than the limit");
  if (w.events.listener_count() > shell::kMaxEventListeners) fuzz::fail("more listeners than the limit");
  GList* toplevels = gtk_window_list_toplevels();
  size_t windows = 0;
  size_t dialogs = 0;
  size_t widgets = 0;
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    ++windows;
    if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) ++dialogs;
    count_widgets(GTK_WIDGET(l->data), widgets);
  }
  g_list_free(toplevels);
  if (dialogs > shell::kMaxOpenDialogs) fuzz::fail("more dialogs open at once than the limit");
  if (windows > kMaxToplevels) fuzz::fail("the page made top-level windows without bound");
  if (widgets > kMaxWidgets) fuzz::fail("the page made widgets without bound");
}

// Dialogs the input opened are cancelled, as a person would.
void cancel_dialogs() {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
    }
  }
  g_list_free(toplevels);
  settle();
}

#if defined(QUILLMOOR_FUZZ_WATCHDOG)
size_t resident_kib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  size_t kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmRSS: %zu kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}
#endif

std::string with_values(std::string_view args, uint64_t last_rid, size_t index) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == '$' && i + 1 < args.size() && (args[i + 1] == 'R' || args[i + 1] == 'I')) {
      out += std::to_string(args[i + 1] == 'R' ? last_rid : index);
      ++i;
    } else {
      out += args[i];
    }
  }
  return out;
}

// The resource id in an answer: the number itself or {"rid": N}.
void remember_rid(const Answers& a, uint64_t& last_rid) {
  if (a.resolved != 1) return;
  const json::ParseResult reply = json::Document::parse(a.reply);
  if (!reply.ok()) fuzz::fail("an answer is not JSON");
  const json::ValueRef root = reply->root();
  if (root.kind() == json::Kind::UInt) last_rid = root.as_u64();
  if (const std::optional<json::ValueRef> rid = root.find("rid"); rid && rid->kind() == json::Kind::UInt) {
    last_rid = rid->as_u64();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
#if defined(QUILLMOOR_FUZZ_WATCHDOG)
  static const size_t baseline_kib = resident_kib();
#endif
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  uint64_t last_rid = 0;
  w.answers.clear();
  for (size_t calls = 0; rest.size() >= 2 && calls < kMaxCallsPerInput; ++calls) {
    const char* key = kKeys[static_cast<uint8_t>(rest[0]) % kKeyCount];
    const size_t repeats = 1 + static_cast<uint8_t>(rest[1]) % 32;
    rest.remove_prefix(2);
    const size_t end = rest.find('\n');
    const std::string_view args = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    for (size_t i = 0; i < repeats; ++i) {
      const std::string text = with_values(args, last_rid, i);
      std::variant<app::CommandArguments, std::string> arguments = shell::read_page_payload(shell::JsonText{text});
      if (std::holds_alternative<std::string>(arguments)) break;
      shell::PageCall call;
      call.key = key;
      call.arguments = std::move(std::get<app::CommandArguments>(arguments));
      call.page_url = w.app.config.build.dev_url.origin() + "/";
      call.window_label = w.context.label;
      call.webview_label = w.context.label;
      call.window = &w.context;
      Answers& answers = w.answers.emplace_back();
#if defined(QUILLMOOR_FUZZ_WATCHDOG)
      const auto started = std::chrono::steady_clock::now();
#endif
      w.router->route(std::move(call), shell::Reply(std::make_unique<RecordingResolver>(answers)));
      settle();
#if defined(QUILLMOOR_FUZZ_WATCHDOG)
      if (std::chrono::steady_clock::now() - started > std::chrono::seconds(2)) {
        std::fprintf(stderr, "%s held the main loop for more than 2 s\n", key);
        fuzz::fail("a call held the main loop too long");
      }
      if (resident_kib() > baseline_kib + (size_t{1} << 20)) fuzz::fail("the program grew by more than 1 GiB");
#endif
      if (answers.resolved + answers.rejected > 1) fuzz::fail("a call was answered twice");
      if (answers.rejected == 1) {
        const json::ParseResult value = json::Document::parse(answers.rejection);
        if (!value.ok() || !value->root().is_string()) fuzz::fail("a rejection is not a JSON string");
        if (value->root().as_string().size() > shell::kMaxRejectionTextBytes) fuzz::fail("a rejection is too long");
      }
      remember_rid(answers, last_rid);
      check_holdings();
    }
  }
  cancel_dialogs();
  for (const Answers& a : w.answers) {
    if (a.resolved + a.rejected != 1) fuzz::fail("a call was left unanswered");
  }
  return 0;
}

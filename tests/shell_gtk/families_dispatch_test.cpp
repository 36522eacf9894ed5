// Every one of the 175 built-in command keys through the real permission check and the real
// families, in a real window: allowed and served (with its answer), allowed but unservable
// (with its exact answer), refused.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "shell/call_router.h"
#include "json/text.h"
#include "shell/gtk_shell.h"
#include "shell/shell_version.h"
#include "program/app_context_builder.h"
#include "program/page_permissions.h"
#include "tests/program/configuration_golden.h"
#include "tests/shell_gtk/family_call_fixture.h"

namespace quillmoor::shell {
namespace {

using testing::Answers;
using testing::FamilyCallFixture;

// Selects how a row's answer is checked. Reply: resolved once, and the reply text must equal
// `text` exactly. ReplyMatching: resolved once, and `text` is a regular expression that must match
// the whole reply. Rejection: rejected once, and the rejection must equal `text` after JSON
// quoting. Later: not answered when sent; the reply arrives only after the test cancels the file
// dialog.
enum class Want { Reply, ReplyMatching, Rejection, Later };

// One call to the router. `key` is "plugin:family|command" and must be among all_command_keys().
// `args` is JSON text that the fixture parses.
struct Row {
  const char* key;
  const char* args;
  Want want;
  const char* text;  // the exact reply or rejection, or a pattern the reply matches
};

// The application's identity as the program configures it, as JSON strings.
const std::string kName = json::json_string_text(program::kProductName);
// kAllowed keeps only c_str() pointers into these strings. Namespace-scope objects in one
// translation unit are built in the order they are defined, so these must be defined above
// kAllowed. They are JSON string text, quotes included, so a Reply row compares them directly with
// the reply.
const std::string kVersion = json::json_string_text(program::kVersionText);
const std::string kIdentifier = json::json_string_text(program::kIdentifier);
const std::string kShell = json::json_string_text(kShellVersion);

// One exact rejection shared by image|from_bytes and image|from_path. It is written unquoted here
// because the test JSON-quotes it before comparing.
constexpr char kNoImageFormats[] =
    "this build of the shell lacks image file formats: create the image from RGBA pixels with plugin:image|new";
// The one monitor of the test's virtual display, 1600 × 1000.
#define MONITOR                                                                                   \
  R"(\{"name":("[^"]*"|null),"position":\{"x":0,"y":0\},"size":\{"width":1600,"height":1000\},)" \
  R"("workArea":\{"position":\{"x":0,"y":0\},"size":\{"width":1600,"height":1000\}\},"scaleFactor":1\})"
// Regex for a single monitor object. The name may be any JSON string without inner quotes, or
// null. Position, size, work area and scale must match the fixed 1600 × 1000 display.
constexpr char kMonitor[] = MONITOR;
// Escaped brackets around exactly one MONITOR, so the match fails if available_monitors lists two
// or more monitors, or none.
constexpr char kMonitorList[] = "\\[" MONITOR "\\]";

// The 98 allowed keys, in the order they run: later rows use the resources earlier rows made
// (ids count from 1 in a fresh table); a key may come more than once.
const Row kAllowed[] = {
    // Application.
    {"plugin:app|name", "{}", Want::Reply, kName.c_str()},
    {"plugin:app|version", "{}", Want::Reply, kVersion.c_str()},
    {"plugin:app|identifier", "{}", Want::Reply, kIdentifier.c_str()},
    {"plugin:app|shell_version", "{}", Want::Reply, kShell.c_str()},
    {"plugin:app|bundle_type", "{}", Want::Reply, "null"},
    {"plugin:app|supports_multiple_windows", "{}", Want::Reply, "true"},
    {"plugin:app|register_listener", R"({"event":"x","handler":1})", Want::Rejection, "Command register_listener not found"},
    {"plugin:app|remove_listener", R"({"event":"x","id":1})", Want::Rejection, "Command remove_listener not found"},
    // Events.
    {"plugin:event|listen", R"({"event":"e","handler":3})", Want::Reply, "1"},
    {"plugin:event|emit", R"({"event":"e","payload":"1"})", Want::Reply, "null"},
    {"plugin:event|emit_to", R"({"target":"main","event":"e","payload":"2"})", Want::Reply, "null"},
    {"plugin:event|unlisten", R"({"event":"e","listener":1})", Want::Reply, "null"},
    // Images: image 1 is 2 × 1 pixels.
    {"plugin:image|new", R"({"rgba":[1,2,3,4,5,6,7,255],"width":2,"height":1})", Want::Reply, "1"},
    {"plugin:image|size", R"({"rid":1})", Want::Reply, R"({"width":2,"height":1})"},
    {"plugin:image|rgba", R"({"rid":1})", Want::Reply, "[1,2,3,4,5,6,7,255]"},
    {"plugin:image|from_bytes", R"({"bytes":[137,80,78,71]})", Want::Rejection, kNoImageFormats},
    {"plugin:image|from_path", R"({"path":"/usr/share/icons/x.png"})", Want::Rejection, kNoImageFormats},
    // Menus: menu bar 2 holds submenu 3, which holds item 4, separator 6 and check item 5.
    {"plugin:menu|new", R"({"kind":"menu","id":"bar"})", Want::Reply, R"({"rid":2,"id":"bar","kind":"menu"})"},
    {"plugin:menu|new", R"({"kind":"submenu","id":"file","text":"&File"})", Want::Reply,
     R"({"rid":3,"id":"file","kind":"submenu"})"},
    {"plugin:menu|new", R"({"kind":"item","id":"open","text":"Open…","accelerator":"Ctrl+O"})", Want::Reply,
     R"({"rid":4,"id":"open","kind":"menu item"})"},
    {"plugin:menu|new", R"({"kind":"check","id":"wrap","text":"Wrap","checked":true})", Want::Reply,
     R"({"rid":5,"id":"wrap","kind":"check item"})"},
    {"plugin:menu|new", R"({"kind":"separator","id":"sep"})", Want::Reply, R"({"rid":6,"id":"sep","kind":"separator"})"},
    {"plugin:menu|append", R"({"rid":3,"items":[4,5]})", Want::Reply, "null"},
    {"plugin:menu|prepend", R"({"rid":2,"items":[3]})", Want::Reply, "null"},
    {"plugin:menu|insert", R"({"rid":3,"items":[6],"position":1})", Want::Reply, "null"},
    {"plugin:menu|items", R"({"rid":3})", Want::Reply,
     R"([{"rid":4,"id":"open","kind":"menu item"},{"rid":6,"id":"sep","kind":"separator"},)"
     R"({"rid":5,"id":"wrap","kind":"check item"}])"},
    {"plugin:menu|get", R"({"rid":2,"id":"wrap"})", Want::Reply, R"({"rid":5,"id":"wrap","kind":"check item"})"},
    {"plugin:menu|text", R"({"rid":4})", Want::Reply, R"("Open…")"},
    {"plugin:menu|set_text", R"({"rid":4,"text":"&Open…"})", Want::Reply, "null"},
    {"plugin:menu|is_enabled", R"({"rid":4})", Want::Reply, "true"},
    {"plugin:menu|set_enabled", R"({"rid":4,"enabled":false})", Want::Reply, "null"},
    {"plugin:menu|is_checked", R"({"rid":5})", Want::Reply, "true"},
    {"plugin:menu|set_checked", R"({"rid":5,"checked":false})", Want::Reply, "null"},
    {"plugin:menu|set_accelerator", R"({"rid":4,"accelerator":"CmdOrCtrl+Shift+O"})", Want::Reply, "null"},
    {"plugin:menu|set_icon", R"({"rid":4,"icon":1})", Want::Reply, "null"},
    {"plugin:menu|set_as_window_menu", R"({"rid":2})", Want::Reply, "null"},
    {"plugin:menu|set_as_app_menu", R"({"rid":2})", Want::Reply, "null"},
    {"plugin:menu|set_as_windows_menu", R"({"rid":3})", Want::Reply, "null"},
    {"plugin:menu|set_as_help_menu", R"({"rid":3})", Want::Reply, "null"},
    {"plugin:menu|popup", R"({"rid":3,"at":{"x":10,"y":10}})", Want::Reply, "null"},
    {"plugin:menu|remove", R"({"rid":3,"item":6})", Want::Reply, "null"},
    {"plugin:menu|remove_at", R"({"rid":3,"position":0})", Want::Reply, R"({"rid":4,"id":"open","kind":"menu item"})"},
    {"plugin:menu|create_default", "{}", Want::Reply, R"({"rid":7,"id":"quillmoor-default-menu","kind":"menu"})"},
    // Paths.
    {"plugin:path|resolve_directory", R"({"directory":"temp","path":"a/../b"})", Want::Reply, R"("/tmp/b")"},
    {"plugin:path|resolve", R"({"paths":["/x","y","../z"]})", Want::Reply, R"("/x/z")"},
    {"plugin:path|normalize", R"({"path":"/a//b/./c/.."})", Want::Reply, R"("/a/b")"},
    {"plugin:path|join", R"({"paths":["a","/b","c/"]})", Want::Reply, R"("a/b/c")"},
    {"plugin:path|dirname", R"({"path":"/var/log/x.evtx"})", Want::Reply, R"("/var/log")"},
    {"plugin:path|extname", R"({"path":"/var/log/x.evtx"})", Want::Reply, R"("evtx")"},
    {"plugin:path|basename", R"({"path":"/var/log/x.evtx","ext":".evtx"})", Want::Reply, R"("x")"},
    {"plugin:path|is_absolute", R"({"path":"rel/x"})", Want::Reply, "false"},
    {"plugin:path|locate_program", R"({"name":"sh"})", Want::ReplyMatching, R"("/.*/sh")"},
    // Resources: closes image 1.
    {"plugin:resources|close", R"({"rid":1})", Want::Reply, "null"},
    // Tray icons: no such family in this shell.
    {"plugin:tray|new", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|get_by_id", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|remove_by_id", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|set_icon", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|set_icon_from_path", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|set_icon_from_bytes", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|set_icon_as_template", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|set_native_icon", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|set_menu", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|set_title", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|set_tooltip", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|set_visible", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|set_temp_dir_path", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|set_show_menu_on_left_click", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|set_show_menu_on_right_click", "{}", Want::Rejection, "plugin tray not found"},
    {"plugin:tray|show_menu", "{}", Want::Rejection, "plugin tray not found"},
    // Web views.
    {"plugin:webview|get_all_webviews", "{}", Want::Reply, R"([{"label":"main","windowLabel":"main"}])"},
    {"plugin:webview|webview_position", "{}", Want::Reply, R"({"x":0,"y":0})"},
    {"plugin:webview|webview_size", R"({"label":"main"})", Want::Reply, R"({"width":640,"height":480})"},
    {"plugin:webview|internal_toggle_devtools", "{}", Want::Rejection, "Command internal_toggle_devtools not found"},
    // Windows.
    {"plugin:window|get_all_windows", "{}", Want::Reply, R"(["main"])"},
    {"plugin:window|inner_position", "{}", Want::Reply, R"({"x":0,"y":0})"},
    {"plugin:window|outer_position", "{}", Want::Reply, R"({"x":0,"y":0})"},
    {"plugin:window|inner_size", "{}", Want::Reply, R"({"width":640,"height":480})"},
    {"plugin:window|outer_size", "{}", Want::Reply, R"({"width":640,"height":480})"},
    {"plugin:window|scale_factor", "{}", Want::Reply, "1"},
    {"plugin:window|title", "{}", Want::Reply, R"("Quillmoor")"},
    {"plugin:window|theme", "{}", Want::ReplyMatching, R"("light"|"dark")"},
    {"plugin:window|cursor_position", "{}", Want::ReplyMatching, R"(\{"x":[0-9]+,"y":[0-9]+\})"},
    {"plugin:window|primary_monitor", "{}", Want::ReplyMatching, kMonitor},
    {"plugin:window|current_monitor", "{}", Want::ReplyMatching, kMonitor},
    {"plugin:window|available_monitors", "{}", Want::ReplyMatching, kMonitorList},
    {"plugin:window|monitor_from_point", R"({"point":{"x":1599,"y":999.5}})", Want::ReplyMatching, kMonitor},
    {"plugin:window|is_always_on_top", "{}", Want::Reply, "false"},
    {"plugin:window|is_closable", "{}", Want::Reply, "true"},
    {"plugin:window|is_decorated", "{}", Want::Reply, "true"},
    {"plugin:window|is_enabled", "{}", Want::Reply, "true"},
    {"plugin:window|is_focused", "{}", Want::ReplyMatching, "true|false"},
    {"plugin:window|is_fullscreen", "{}", Want::Reply, "false"},
    {"plugin:window|is_maximizable", "{}", Want::Reply, "true"},
    {"plugin:window|is_maximized", "{}", Want::Reply, "false"},
    {"plugin:window|is_minimizable", "{}", Want::Reply, "true"},
    {"plugin:window|is_minimized", "{}", Want::Reply, "false"},
    {"plugin:window|is_resizable", "{}", Want::Reply, "true"},
    {"plugin:window|is_visible", "{}", Want::Reply, "true"},
    {"plugin:window|activity_name", "{}", Want::Reply, "null"},
    {"plugin:window|scene_identifier", "{}", Want::Reply, "null"},
    {"plugin:window|internal_toggle_maximize", "{}", Want::Reply, "null"},
    // The file dialog answers when the user closes it.
    {"plugin:dialog|open", "{}", Want::Later, "null"},
};

// Builds every command key that any permission manifest allows. The family is the manifest name
// after its first ':'. If the name has no ':', find returns npos and npos + 1 wraps to 0, so the
// whole name is used. Example: manifest "core:menu" with command "new" yields "plugin:menu|new".
std::set<std::string> all_command_keys() {
  std::set<std::string> keys;
  for (const auto& [manifest, m] : program::build_permission_manifests()) {
    const std::string family = manifest.substr(manifest.find(':') + 1);
    for (const auto& [id, permission] : m.permissions) {
      // A std::set keeps each key once, even when several permissions allow the same command.
      for (const std::string& command : permission.allow_commands) keys.insert("plugin:" + family + "|" + command);
    }
  }
  return keys;
}

// Runs in two passes. First, every allowed row is routed in order and its answer checked. Then
// every remaining key is routed and must be refused by the ACL. All calls go to one fixture, so
// resource ids and window state carry over from row to row.
TEST(FamilyDispatch, EveryCommandKeyIsServedAnsweredOrRefused) {
  FamilyCallFixture f;
  const std::set<std::string> keys = all_command_keys();
  const json::Document golden = testing::configuration_golden();
  // Stops before reading members of the golden document if it failed to load.
  ASSERT_FALSE(golden.empty());
  // The manifests must yield as many distinct keys as the golden configuration's
  // permissions.commandCount, so the two can't drift apart silently.
  ASSERT_EQ(keys.size(), golden.root().find("permissions")->find("commandCount")->as_u64());
  std::set<std::string> allowed;
  // Order matters. For example, menu rows expect rids 2 to 7 because image|new took rid 1 first.
  for (const Row& row : kAllowed) {
    SCOPED_TRACE(row.key);
    EXPECT_TRUE(keys.count(row.key)) << "not a command key";
    // Keys that repeat, such as plugin:menu|new (sent five times), are counted once here.
    allowed.insert(row.key);
    // The dialog's answer comes later, so `answers` lives in this scope for the whole call. The
    // call must first be unanswered. cancel_dialog must then find a visible file chooser and see
    // the call answered. A cancelled open replies "null".
    if (row.want == Want::Later) {
      Answers answers;
      f.send(answers, row.key, row.args);
      EXPECT_EQ(answers.resolved + answers.rejected, 0);
      EXPECT_TRUE(f.cancel_dialog(answers));
      EXPECT_EQ(answers.reply, row.text);
      // Skips the immediate route() below, which would otherwise fail its own "answered at once"
      // check.
      continue;
    }
    // route() itself expects exactly one resolve or reject before it returns.
    const Answers answers = f.route(row.key, row.args);
    switch (row.want) {
      case Want::Reply:
        // On failure, the streamed rejection text shows why the call was refused.
        EXPECT_EQ(answers.resolved, 1) << answers.rejection;
        EXPECT_EQ(answers.reply, row.text);
        break;
      case Want::ReplyMatching:
        EXPECT_EQ(answers.resolved, 1) << answers.rejection;
        // regex_match needs the whole reply to match. So "true|false" accepts only those two
        // words, not replies that merely contain one.
        EXPECT_TRUE(std::regex_match(answers.reply, std::regex(row.text))) << answers.reply;
        break;
      case Want::Rejection:
        EXPECT_EQ(answers.rejected, 1) << answers.reply;
        // Rejections arrive as JSON text, so the row's plain message is quoted before comparing.
        EXPECT_EQ(answers.rejection, testing::json_quoted(row.text));
        break;
      // Never reached, because Later rows continue above; the case only keeps the switch covering
      // every Want.
      case Want::Later: break;
    }
  }
  EXPECT_EQ(allowed.size(), program::granted_command_keys().size());
  // Comparing with a vector built from the sorted set passes only if granted_command_keys() lists
  // the same keys in lexicographic order, with no repeats.
  EXPECT_EQ(std::vector<std::string>(allowed.begin(), allowed.end()), program::granted_command_keys());

  // Second pass: every key that no row sent must be refused. The message names the full key.
  int refused = 0;
  for (const std::string& key : keys) {
    if (allowed.count(key)) continue;
    SCOPED_TRACE(key);
    // Empty arguments are used for every refused key, since the ACL refusal is expected whatever
    // the arguments are.
    const Answers answers = f.route(key, "{}");
    EXPECT_EQ(answers.rejection, testing::json_quoted("Command " + key + " not allowed by ACL"));
    ++refused;
  }
  // Confirms the loop routed every key outside the allowed set.
  EXPECT_EQ(static_cast<size_t>(refused), keys.size() - allowed.size());
  // After all the refused calls, the context must still hold its window.
  EXPECT_TRUE(f.fixture.context.window != nullptr) << "no refused command may have closed the window";
}

}  // namespace
}  // namespace quillmoor::shell

/*
 * Describes the core command families and the dialog plugin as permission manifests, and resolves
 * the grants the page actually receives. Each family lists its commands and a default subset.
 * Every command yields an allow- and a deny- permission whose identifier has underscores turned to
 * hyphens, and each manifest's default set names the allow- ones. A collecting "core" manifest's
 * default set refers to each family's default set. The page's resolved grants are built
 * separately: they contain each family's defaults plus the dialog's open command, as plugin
 * command keys, for local origin in windows matching one pattern.
 */
#include "program/page_permissions.h"

#include <algorithm>
#include <iterator>
#include <span>

namespace quillmoor::program {

namespace {

// The key names the manifest and, after its colon, the collecting set's reference; the family name
// builds the command keys. For example, key "core:window" goes with family "window".
struct FamilyManifest {
  std::string_view key;     // the manifest's key
  std::string_view family;  // the family name in command keys
  std::span<const std::string_view> commands;
  std::span<const std::string_view> defaults;  // the default set's commands, in declared order
};

constexpr std::string_view kAppCommands[] = {
    "version", "name", "identifier", "shell_version", "bundle_type", "supports_multiple_windows",
    "register_listener", "remove_listener", "exit", "app_hide", "app_show", "set_app_theme", "set_dock_visibility",
    "default_window_icon", "fetch_data_store_identifiers", "remove_data_store", "fetch_profile_identifiers",
    "remove_profile"};
// Only the queries and listener registration are granted. Exit, hiding and showing, theming, dock
// visibility, the window icon and the data store and profile commands are not.
constexpr std::string_view kAppDefaults[] = {"version", "name", "identifier", "shell_version", "bundle_type",
                                             "supports_multiple_windows", "register_listener", "remove_listener"};

constexpr std::string_view kEventCommands[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view kImageCommands[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view kMenuCommands[] = {
    "new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
    "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu", "set_as_help_menu", "text", "set_text",
    "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon"};

constexpr std::string_view kPathCommands[] = {"resolve_directory", "resolve", "normalize", "join", "dirname",
                                              "extname", "basename", "is_absolute", "locate_program"};

constexpr std::string_view kResourceCommands[] = {"close"};

constexpr std::string_view kTrayCommands[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_icon_from_path", "set_icon_from_bytes",
    "set_icon_as_template", "set_native_icon", "set_menu", "set_title", "set_tooltip", "set_visible",
    "set_temp_dir_path", "set_show_menu_on_left_click", "set_show_menu_on_right_click", "show_menu"};

constexpr std::string_view kWebviewCommands[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools", "create_webview",
    "create_webview_window", "webview_close", "webview_show", "webview_hide", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "set_webview_focus", "reparent", "print", "clear_all_browsing_data",
    "set_webview_background_color", "set_webview_auto_resize"};
// Only the three queries and the devtools toggle are granted; creating, closing, reparenting,
// printing and every setter are not.
constexpr std::string_view kWebviewDefaults[] = {"get_all_webviews", "webview_position", "webview_size",
                                                 "internal_toggle_devtools"};

constexpr std::string_view kWindowCommands[] = {
    "get_all_windows", "inner_position", "outer_position", "inner_size", "outer_size", "scale_factor", "title",
    "theme", "cursor_position", "primary_monitor", "current_monitor", "available_monitors", "monitor_from_point",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
    "activity_name", "scene_identifier", "internal_toggle_maximize",
    "create", "destroy", "close", "show", "hide", "center", "maximize", "unmaximize", "minimize", "unminimize",
    "toggle_maximize", "start_dragging", "start_resize_dragging", "request_user_attention", "set_resizable",
    "set_maximizable", "set_minimizable", "set_closable", "set_title", "set_enabled", "set_decorations",
    "set_shadow", "set_effects", "set_always_on_top", "set_always_on_bottom", "set_visible_on_all_workspaces",
    "set_content_protected", "set_size", "set_min_size", "set_max_size", "set_size_constraints", "set_position",
    "set_fullscreen", "set_simple_fullscreen", "set_focus", "set_focusable", "set_skip_taskbar", "set_cursor_grab",
    "set_cursor_visible", "set_cursor_icon", "set_cursor_position", "set_ignore_cursor_events", "set_icon",
    "set_background_color", "set_badge_count", "set_badge_label", "set_overlay_icon", "set_progress_bar",
    "set_title_bar_style", "set_theme", "set_prevent_overflow"};
// Granted: the queries and the internal maximise toggle, by name, so that a command added to the
// list above is granted only when it is named here too.
constexpr std::string_view kWindowDefaults[] = {
    "get_all_windows", "inner_position", "outer_position", "inner_size", "outer_size", "scale_factor", "title",
    "theme", "cursor_position", "primary_monitor", "current_monitor", "available_monitors", "monitor_from_point",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
    "activity_name", "scene_identifier", "internal_toggle_maximize"};

// Event, image, menu, path, resources and tray pass their command list as their defaults too, so
// every command of theirs is granted. App, webview and window grant only their named defaults.
constexpr FamilyManifest kFamilies[] = {
    {"core:app", "app", kAppCommands, kAppDefaults},
    {"core:event", "event", kEventCommands, kEventCommands},
    {"core:image", "image", kImageCommands, kImageCommands},
    {"core:menu", "menu", kMenuCommands, kMenuCommands},
    {"core:path", "path", kPathCommands, kPathCommands},
    {"core:resources", "resources", kResourceCommands, kResourceCommands},
    {"core:tray", "tray", kTrayCommands, kTrayCommands},
    {"core:webview", "webview", kWebviewCommands, kWebviewDefaults},
    {"core:window", "window", kWindowCommands, kWindowDefaults},
};

// A default names a command of its own family: a misspelt grant would allow nothing.
constexpr bool defaults_are_commands(const FamilyManifest& family) {
  for (const std::string_view granted : family.defaults) {
    if (std::find(family.commands.begin(), family.commands.end(), granted) == family.commands.end()) return false;
  }
  return true;
}
// Checked at compile time over every family, so a default missing from its own command list stops
// the build.
static_assert(std::all_of(std::begin(kFamilies), std::end(kFamilies), defaults_are_commands));

constexpr std::string_view kCollectingKey = "core";
constexpr std::string_view kDialogKey = "dialog";
constexpr std::string_view kDefaultSet = "default";
// Of the dialog's permissions only this one reaches the page's resolved grants. Its command is
// taken by stripping "allow-", which gives "open".
constexpr std::string_view kGrantedDialogPermission = "allow-open";

// The prefix is copied unchanged and each underscore in the command becomes a hyphen. For example,
// "allow-" with "set_always_on_top" gives "allow-set-always-on-top".
std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (const char c : command) id += c == '_' ? '-' : c;
  return id;
}

shell::Permission allowing(std::string id, std::string_view command) {
  shell::Permission p;
  p.identifier = std::move(id);
  p.allow_commands.emplace_back(command);
  return p;
}

shell::Permission denying(std::string id, std::string_view command) {
  shell::Permission p;
  p.identifier = std::move(id);
  p.deny_commands.emplace_back(command);
  return p;
}

// The name gives both identifiers and the command is what they guard, so several names can guard
// one command, as the dialog's ask, confirm and message do.
void add_pair(shell::PermissionManifest& m, std::string_view name, std::string_view command) {
  std::string allow = permission_id("allow-", name);
  std::string deny = permission_id("deny-", name);
  m.permissions.emplace(allow, allowing(allow, command));
  m.permissions.emplace(deny, denying(deny, command));
}

shell::PermissionManifest family_manifest(const FamilyManifest& family) {
  shell::PermissionManifest m;
  m.default_set.identifier = kDefaultSet;
  for (const std::string_view command : family.commands) add_pair(m, command, command);
  // The default set holds permission identifiers in the order the defaults are declared, not the
  // permissions themselves.
  for (const std::string_view command : family.defaults) m.default_set.permissions.push_back(permission_id("allow-", command));
  return m;
}

shell::PermissionManifest dialog_manifest() {
  shell::PermissionManifest m;
  m.default_set.identifier = kDefaultSet;
  // Asking, confirming and plain messages are three permissions of the one message command.
  add_pair(m, "ask", "message");
  add_pair(m, "confirm", "message");
  add_pair(m, "message", "message");
  add_pair(m, "save", "save");
  add_pair(m, "open", "open");
  // The manifest's default set lists message, save and open, but resolve_page_permissions grants
  // the page only open; the two are built independently of each other.
  m.default_set.permissions = {"allow-message", "allow-save", "allow-open"};
  return m;
}

shell::PermissionManifest collecting_manifest() {
  shell::PermissionManifest m;
  m.default_set.identifier = kDefaultSet;
  for (const FamilyManifest& family : kFamilies) {
    // Takes the text after the colon, so "core:window" becomes "window:default". A key without a
    // colon would stay whole, since npos plus one is zero.
    m.default_set.permissions.push_back(std::string(family.key.substr(family.key.find(':') + 1)) + ":" +
                                        std::string(kDefaultSet));
  }
  return m;
}

// The plugin prefix, then the family, a bar and the command. For family "window" and command
// "title", that is the prefix followed by "window|title".
std::string command_key(std::string_view family, std::string_view command) {
  std::string key(shell::kPluginPrefix);
  key.append(family).append("|").append(command);
  return key;
}

}  // namespace

// Eleven manifests: one per entry of kFamilies (nine), the dialog and the collecting "core", each
// under its own key.
std::map<std::string, shell::PermissionManifest> build_permission_manifests() {
  std::map<std::string, shell::PermissionManifest> manifests;
  for (const FamilyManifest& family : kFamilies) manifests.emplace(family.key, family_manifest(family));
  manifests.emplace(kDialogKey, dialog_manifest());
  manifests.emplace(kCollectingKey, collecting_manifest());
  return manifests;
}

// The keys are sorted before they are returned, whatever order the families and the dialog key
// were added in.
std::vector<std::string> granted_command_keys() {
  std::vector<std::string> keys;
  for (const FamilyManifest& family : kFamilies) {
    for (const std::string_view command : family.defaults) keys.push_back(command_key(family.family, command));
  }
  // "allow-open" minus its "allow-" prefix gives "open", so the key added is the one for
  // dialog|open.
  keys.push_back(command_key(kDialogKey, kGrantedDialogPermission.substr(std::string_view("allow-").size())));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Every granted key gets a single rule: local origin, limited to windows matching the given
// pattern. With insert_or_assign, a key that came twice would keep only the last rule list.
shell::ResolvedPermissions resolve_page_permissions(const shell::GlobPattern& window) {
  shell::ResolvedPermissions resolved;
  for (std::string& key : granted_command_keys()) {
    shell::CommandRule rule;
    rule.origin = shell::OriginKind::Local;
    rule.window_patterns.push_back(window);
    std::vector<shell::CommandRule> rules;
    rules.push_back(std::move(rule));
    resolved.allowed.insert_or_assign(std::move(key), std::move(rules));
  }
  resolved.check_app_commands = false;
  return resolved;
}

}  // namespace quillmoor::program

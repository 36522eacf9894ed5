// The page's permission lists and the check of every page call, with the compiled-in lists.
#include "program/page_permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/document.h"
#include "program/app_context_builder.h"
#include "shell/permissions.h"
#include "tests/program/configuration_golden.h"

namespace quillmoor::program {
namespace {

using shell::CallOrigin;
using shell::OriginKind;

// The authority as start-up builds it, with the program's window pattern.
shell::PermissionAuthority compiled_authority() {
  return shell::make_permission_authority(build_permission_manifests(),
                                          resolve_page_permissions(*shell::GlobPattern::compile(ParsedConstants{}.window_pattern)));
}

// The members of a golden array.
std::vector<json::ValueRef> strings_of(json::ValueRef array) {
  std::vector<json::ValueRef> out;
  std::optional<json::ValueRef> e = array.first_child();
  for (uint32_t i = 0; i < array.size(); ++i, e = e->next_sibling()) out.push_back(*e);
  return out;
}

std::string family_of(const std::string& key) {
  const size_t bar = key.find('|');
  return key.substr(shell::kPluginPrefix.size(), bar - shell::kPluginPrefix.size());
}

TEST(PagePermissions, ManifestsHoldEveryCommandAsAnAllowAndDenyPair) {
  const std::map<std::string, shell::PermissionManifest> manifests = build_permission_manifests();
  struct Expected {
    size_t commands, permissions, defaults;
  };
  // Per manifest, as the golden file counts them.
  const json::Document golden = testing::configuration_golden();
  ASSERT_FALSE(golden.empty());
  const json::ValueRef golden_permissions = *golden.root().find("permissions");
  const json::ValueRef golden_manifests = *golden_permissions.find("manifests");
  std::map<std::string, Expected> expected;
  std::optional<json::ValueRef> entry = golden_manifests.first_child();
  for (uint32_t i = 0; i < golden_manifests.size(); ++i) {
    const json::ValueRef counts = entry->next_sibling();
    expected[std::string(entry->as_string())] = {counts.find("commands")->as_u64(), counts.find("permissions")->as_u64(),
                                                 counts.find("defaults")->as_u64()};
    entry = counts.next_sibling();
  }
  ASSERT_EQ(manifests.size(), expected.size());
  size_t all_commands = 0, all_permissions = 0;
  for (const auto& [key, m] : manifests) {
    ASSERT_TRUE(expected.count(key)) << key;
    const Expected& e = expected.at(key);
    std::set<std::string> commands;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.description || p.scope_allow || p.scope_deny || p.platforms || p.version) << id;
      EXPECT_EQ(p.allow_commands.size() + p.deny_commands.size(), 1u) << id;
      const bool allows = !p.allow_commands.empty();
      EXPECT_TRUE(id.starts_with(allows ? "allow-" : "deny-")) << id;
      commands.insert(allows ? p.allow_commands[0] : p.deny_commands[0]);
      // Every allowing permission has its denying twin.
      if (allows) {
        EXPECT_TRUE(m.permissions.count("deny-" + id.substr(6))) << id;
      }
    }
    EXPECT_EQ(commands.size(), e.commands) << key;
    EXPECT_EQ(m.permissions.size(), e.permissions) << key;
    EXPECT_EQ(m.default_set.permissions.size(), e.defaults) << key;
    EXPECT_TRUE(m.default_set.description.empty());
    EXPECT_TRUE(m.sets.empty());
    EXPECT_FALSE(m.global_scope_schema);
    for (const std::string& member : m.default_set.permissions) {
      if (key != "core") {
        EXPECT_TRUE(m.permissions.count(member)) << key << " " << member;
        EXPECT_TRUE(member.starts_with("allow-")) << "a default set has no denying member: " << member;
      }
    }
    all_commands += e.commands;
    all_permissions += m.permissions.size();
  }
  EXPECT_EQ(all_commands, golden_permissions.find("commandCount")->as_u64());
  EXPECT_EQ(all_permissions, golden_permissions.find("permissionCount")->as_u64());
  std::vector<std::string> dialog_defaults;
  for (const json::ValueRef& member : strings_of(*golden_permissions.find("dialogDefaultSet"))) {
    dialog_defaults.emplace_back(member.as_string());
  }
  EXPECT_EQ(manifests.at("dialog").default_set.permissions, dialog_defaults);
  // Identifiers write the command's underscores as hyphens.
  EXPECT_TRUE(manifests.at("core:window").permissions.count("allow-inner-size"));
  EXPECT_EQ(manifests.at("core:window").permissions.at("allow-inner-size").allow_commands[0], "inner_size");
}

TEST(PagePermissions, GrantsTheGoldenKeysToMainFromTheLocalOrigin) {
  const std::vector<std::string> keys = granted_command_keys();
  const json::Document golden = testing::configuration_golden();
  ASSERT_FALSE(golden.empty());
  std::vector<std::string> golden_keys;
  for (const json::ValueRef& key : strings_of(*golden.root().find("permissions")->find("granted"))) {
    golden_keys.emplace_back(key.as_string());
  }
  ASSERT_EQ(keys, golden_keys);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  std::map<std::string, int> per_family;
  for (const std::string& key : keys) ++per_family[family_of(key)];
  // Each family's granted keys are its manifest's default set.
  std::map<std::string, int> expected;
  for (const auto& [key, m] : build_permission_manifests()) {
    if (key == "core") continue;
    expected[key.substr(key.find(':') + 1)] = key == "dialog" ? 1 : static_cast<int>(m.default_set.permissions.size());
  }
  EXPECT_EQ(per_family, expected);

  const shell::PermissionAuthority authority = compiled_authority();
  EXPECT_EQ(authority.allowed.size(), keys.size());
  EXPECT_TRUE(authority.denied.empty());
  EXPECT_TRUE(authority.scopes_by_key.empty());
  EXPECT_TRUE(authority.scopes_by_family.empty());
  EXPECT_TRUE(authority.scope_caches.empty());
  EXPECT_FALSE(authority.check_app_commands);
  for (const auto& [key, rules] : authority.allowed) {
    ASSERT_EQ(rules.size(), 1u) << key;
    EXPECT_EQ(rules[0].origin, OriginKind::Local);
    ASSERT_EQ(rules[0].window_patterns.size(), 1u);
    EXPECT_EQ(rules[0].window_patterns[0].text(), golden.root().find("permissions")->find("windowPattern")->as_string());
    EXPECT_TRUE(rules[0].webview_patterns.empty());
    EXPECT_FALSE(rules[0].scope_key);
  }
}

// The window family grants its queries and the maximise toggle, named here one by one: a
// command added anywhere to the family's list must not change what a page may call.
TEST(PagePermissions, WindowGrantsAreTheNamedQueries) {
  const std::set<std::string> expected = {
      "activity_name",   "available_monitors", "current_monitor",          "cursor_position", "get_all_windows",
      "inner_position",  "inner_size",         "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated",    "is_enabled",         "is_focused",               "is_fullscreen",   "is_maximizable",
      "is_maximized",    "is_minimizable",     "is_minimized",             "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",  "outer_size",               "primary_monitor", "scale_factor",
      "scene_identifier", "theme",             "title"};
  ASSERT_EQ(expected.size(), 28u);
  std::set<std::string> granted;
  for (const std::string& key : granted_command_keys()) {
    if (family_of(key) == "window") granted.insert(key.substr(key.find('|') + 1));
  }
  EXPECT_EQ(granted, expected);
  const std::map<std::string, shell::PermissionManifest> manifests = build_permission_manifests();
  const shell::PermissionManifest& window = manifests.at("core:window");
  std::set<std::string> defaults;
  for (const std::string& id : window.default_set.permissions) {
    ASSERT_TRUE(window.permissions.count(id)) << id;
    defaults.insert(window.permissions.at(id).allow_commands.at(0));
  }
  EXPECT_EQ(defaults, expected);
}

// The check as the page meets it: from "main", each key of the golden list passes, and every
// other command of every family's manifest is refused.
TEST(PagePermissions, MainPassesExactlyTheGoldenKeys) {
  const shell::PermissionAuthority authority = compiled_authority();
  const CallOrigin local{OriginKind::Local, {}};
  const json::Document golden = testing::configuration_golden();
  ASSERT_FALSE(golden.empty());
  std::set<std::string> granted;
  for (const json::ValueRef& key : strings_of(*golden.root().find("permissions")->find("granted"))) {
    granted.emplace(key.as_string());
  }
  ASSERT_EQ(granted.size(), 98u);
  for (const std::string& key : granted) {
    EXPECT_FALSE(shell::check_call(authority, {key, local, "main", "main"})) << key;
  }
  std::set<std::string> refused;  // a command can be allowed by more than one permission
  for (const auto& [manifest_key, manifest] : build_permission_manifests()) {
    if (manifest_key == "core") continue;  // collects the others' default sets
    const std::string family = manifest_key.substr(manifest_key.find(':') + 1);
    for (const auto& [identifier, permission] : manifest.permissions) {
      for (const std::string& command : permission.allow_commands) {
        const std::string key = std::string(shell::kPluginPrefix) + family + "|" + command;
        if (granted.count(key) != 0 || !refused.insert(key).second) continue;
        EXPECT_EQ(shell::check_call(authority, {key, local, "main", "main"}).value_or("<allowed>"),
                  "Command " + key + " not allowed by ACL");
      }
    }
  }
  // Of the 175 commands of the families' manifests, all but the granted ones were checked.
  EXPECT_EQ(refused.size(), 175u - granted.size());
}

TEST(PagePermissions, CheckOfPageCalls) {
  const shell::PermissionAuthority authority = compiled_authority();
  const CallOrigin local{OriginKind::Local, {}};
  const CallOrigin remote{OriginKind::Remote, "https://evil.example/"};
  struct Case {
    const char* what;
    const char* key;
    const CallOrigin& origin;
    const char* window;
    bool allowed;
  };
  const Case cases[] = {
      {"an allowed query", "plugin:window|inner_size", local, "main", true},
      {"the file-open dialog", "plugin:dialog|open", local, "main", true},
      {"a tray call passes the check", "plugin:tray|new", local, "main", true},
      {"the listener pair passes", "plugin:app|register_listener", local, "main", true},
      {"the developer-tools toggle passes", "plugin:webview|internal_toggle_devtools", local, "main", true},
      {"the image creation from bytes passes", "plugin:image|from_bytes", local, "main", true},
      {"the maximise toggle passes", "plugin:window|internal_toggle_maximize", local, "main", true},
      {"a window setter", "plugin:window|set_size", local, "main", false},
      {"starting a window move", "plugin:window|start_dragging", local, "main", false},
      {"the file-save dialog", "plugin:dialog|save", local, "main", false},
      {"message boxes", "plugin:dialog|message", local, "main", false},
      {"exiting the application", "plugin:app|exit", local, "main", false},
      {"an unknown family", "plugin:nosuch|thing", local, "main", false},
      {"a key without a command", "plugin:window", local, "main", false},
      {"another letter case of the label", "plugin:window|inner_size", local, "Main", false},
      {"a longer label", "plugin:window|inner_size", local, "main2", false},
      {"an empty label", "plugin:window|inner_size", local, "", false},
      {"another letter case of the family", "plugin:Window|inner_size", local, "main", false},
      {"another letter case of the command", "plugin:window|Inner_size", local, "main", false},
      {"another letter case of the prefix", "Plugin:window|inner_size", local, "main", true /* not a plugin key */},
      {"open_evtx from the local origin", "open_evtx", local, "main", true},
      {"open_evtx from another window", "open_evtx", local, "other", true},
      {"an unknown own command from the local origin", "anything_else", local, "main", true},
      {"the channel-data command", "plugin:__quillmoor|fetch_channel_data", local, "main", true},
      {"an allowed query from a remote page", "plugin:window|inner_size", remote, "main", false},
      {"open_evtx from a remote page", "open_evtx", remote, "main", false},
      {"the channel-data command from a remote page", "plugin:__quillmoor|fetch_channel_data", remote, "main", false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> refusal = shell::check_call(authority, {c.key, c.origin, c.window, c.window});
    if (c.allowed) {
      EXPECT_FALSE(refusal) << c.what;
    } else {
      EXPECT_EQ(refusal.value_or("<allowed>"), std::string("Command ") + c.key + " not allowed by ACL") << c.what;
    }
  }
}

TEST(PagePermissions, DeniedRulesWinAndLookUpOnlyTheOrigin) {
  shell::PermissionAuthority authority = compiled_authority();
  shell::CommandRule deny;
  deny.origin = OriginKind::Local;
  authority.denied["plugin:window|title"].push_back(deny);
  const CallOrigin local{OriginKind::Local, {}};
  EXPECT_TRUE(shell::check_call(authority, {"plugin:window|title", local, "main", "main"}));
  EXPECT_FALSE(shell::lookup_command_rules(authority, {"plugin:window|title", local, "main", "main"}));
  EXPECT_FALSE(shell::check_call(authority, {"plugin:window|inner_size", local, "main", "main"}));

  // A remote rule admits only the addresses its pattern matches.
  shell::CommandRule remote_rule;
  remote_rule.origin = OriginKind::Remote;
  remote_rule.remote_url = shell::GlobPattern::compile("https://trusted.example/*");
  remote_rule.window_patterns.push_back(*shell::GlobPattern::compile("main"));
  authority.allowed["plugin:path|join"].push_back(remote_rule);
  EXPECT_FALSE(shell::check_call(
      authority, {"plugin:path|join", CallOrigin{OriginKind::Remote, "https://trusted.example/x"}, "main", "main"}));
  EXPECT_TRUE(shell::check_call(
      authority, {"plugin:path|join", CallOrigin{OriginKind::Remote, "https://other.example/x"}, "main", "main"}));

  // With check_app_commands, the program's own commands need a rule too.
  authority.check_app_commands = true;
  EXPECT_TRUE(shell::check_call(authority, {"open_evtx", local, "main", "main"}));
}

TEST(PagePermissions, OriginOfTheCallingPage) {
  const std::string app = "http://localhost:1420";
  EXPECT_EQ(shell::call_origin("http://localhost:1420/", app).kind, OriginKind::Local);
  EXPECT_EQ(shell::call_origin("http://localhost:1420/deep/page.html?q#f", app).kind, OriginKind::Local);
  // Whole ports and schemes: one that extends the app's port, one it extends, another scheme.
  for (const char* other : {"http://localhost:14200/", "http://localhost:142/", "ws://localhost:1420/",
                            "http://127.0.0.1:1420/", "http://localhost:1421/", "https://localhost:1420/",
                            "http://localhost:1420@evil.example/", "file:///tmp/x.html", "about:blank", ""}) {
    const CallOrigin o = shell::call_origin(other, app);
    EXPECT_EQ(o.kind, OriginKind::Remote) << other;
    EXPECT_EQ(o.url, other);
  }
}

}  // namespace
}  // namespace quillmoor::program

// What the shell is told about the application when it is built: its configuration (identity,
// windows, security policy, where the page comes from), package information, icons, the page's
// permission lists and the table of embedded page files. Plain data, built once at start-up.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/permissions.h"
#include "shell/url.h"

namespace quillmoor::shell {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with numbers without leading zeros; nothing otherwise.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct RgbaImage {
  std::vector<uint8_t> rgba;  // width × height pixels, top-down rows, 4 bytes each
  uint32_t width = 0;
  uint32_t height = 0;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// One window of the application. Defaults are the shell's; the comments say what they mean.
struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";  // relative to the application's page base
  std::string title = "Quillmoor";
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<double> x, y;
  bool center = false;
  bool create_at_startup = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  bool drag_drop_enabled = true;  // files dropped on the web view go to the page as an event
  bool private_browsing = false, browser_extensions = false, zoom_hotkeys = false;
  bool browser_accelerator_keys = true;
  bool javascript = true;
  bool use_https_scheme = false;
  std::optional<bool> devtools;              // unset: the shell decides
  std::optional<bool> background_throttling;  // unset: the shell decides
  bool link_previews = true, form_autofill = true;
  std::optional<std::string> user_agent, additional_browser_args, proxy_url, data_directory;
};

struct SecurityConfig {
  std::string content_security_policy;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
};

struct BuildConfig {
  Url dev_url;             // the base of the application's pages
  std::string frontend_dist;  // where packaging finds the page, relative to the config folder
};

// Read by packaging tools only.
struct BundleConfig {
  std::vector<std::string> icons;
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
  std::string release;
  LogicalSize dmg_window_size{0, 0};
  LogicalSize dmg_app_position{0, 0};
  LogicalSize dmg_applications_link_position{0, 0};
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  BundleConfig bundle;
  std::map<std::string, std::string> plugins;  // family name → JSON settings
  bool tray_icon = false;
  bool global_page_interface = false;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The page files compiled into the program and their policy hashes.
struct EmbeddedAssetTables {
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::string> global_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
};

class AssetProvider {
 public:
  explicit AssetProvider(EmbeddedAssetTables tables) : tables_(std::move(tables)) {}
  const std::vector<uint8_t>* find(const std::string& path) const {
    const auto it = tables_.files.find(path);
    return it == tables_.files.end() ? nullptr : &it->second;
  }
  const EmbeddedAssetTables& tables() const { return tables_; }

 private:
  EmbeddedAssetTables tables_;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::optional<RgbaImage> app_icon;
  std::optional<RgbaImage> default_window_icon;
  std::shared_ptr<GuardedAuthority> permissions;
  std::unique_ptr<AssetProvider> assets;
  std::vector<std::string> plugin_page_scripts;
};

}  // namespace quillmoor::shell

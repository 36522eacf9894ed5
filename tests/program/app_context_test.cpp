// The compiled-in configuration, against its golden file, and the default window icon.
#include "program/app_context_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "json/document.h"
#include "json/text.h"
#include "program/window_icon.h"
#include "tests/program/configuration_golden.h"
#include "tests/support/document_text.h"

namespace quillmoor::program {
namespace {

// The context as JSON text, each member written as the golden file names it: every value the
// context holds that the program sets, so that the golden file pins all of them.
std::string text(std::string_view s) { return json::json_string_text(s); }
std::string flag(bool b) { return b ? "true" : "false"; }
std::string number(double d) {
  if (d == static_cast<double>(static_cast<int64_t>(d))) return std::to_string(static_cast<int64_t>(d));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}
std::string size(const shell::LogicalSize& s) {
  return "{\"width\":" + number(s.width) + ",\"height\":" + number(s.height) + "}";
}
std::string position(const shell::LogicalSize& s) {
  return "{\"x\":" + number(s.width) + ",\"y\":" + number(s.height) + "}";
}
template <class T, class Write>
std::string optional(const std::optional<T>& v, Write write) {
  return v ? write(*v) : "null";
}
std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) out += (out.size() > 1 ? "," : "") + text(item);
  return out + "]";
}

std::string window_json(const shell::WindowConfig& w, const shell::Url& dev_url) {
  std::string out = "{\"label\":" + text(w.label) + ",\"page\":" + text(w.page) +
                    ",\"address\":" + text(shell::page_address(dev_url, w.page)) + ",\"title\":" + text(w.title) +
                    ",\"innerSize\":" + size(w.inner_size) + ",\"minInnerSize\":" + optional(w.min_inner_size, size) +
                    ",\"maxInnerSize\":" + optional(w.max_inner_size, size) + ",\"x\":" + optional(w.x, number) +
                    ",\"y\":" + optional(w.y, number);
  const std::pair<const char*, bool> flags[] = {
      {"center", w.center},
      {"createAtStartup", w.create_at_startup},
      {"resizable", w.resizable},
      {"maximizable", w.maximizable},
      {"minimizable", w.minimizable},
      {"closable", w.closable},
      {"decorations", w.decorations},
      {"shadow", w.shadow},
      {"visible", w.visible},
      {"focus", w.focus},
      {"focusable", w.focusable},
      {"fullscreen", w.fullscreen},
      {"maximized", w.maximized},
      {"transparent", w.transparent},
      {"alwaysOnTop", w.always_on_top},
      {"alwaysOnBottom", w.always_on_bottom},
      {"visibleOnAllWorkspaces", w.visible_on_all_workspaces},
      {"skipTaskbar", w.skip_taskbar},
      {"contentProtected", w.content_protected},
      {"dragDropEnabled", w.drag_drop_enabled},
      {"privateBrowsing", w.private_browsing},
      {"browserExtensions", w.browser_extensions},
      {"zoomHotkeys", w.zoom_hotkeys},
      {"browserAcceleratorKeys", w.browser_accelerator_keys},
      {"javascript", w.javascript},
      {"useHttpsScheme", w.use_https_scheme},
      {"linkPreviews", w.link_previews},
      {"formAutofill", w.form_autofill},
  };
  for (const auto& [name, value] : flags) out += ",\"" + std::string(name) + "\":" + flag(value);
  out += ",\"devtools\":" + optional(w.devtools, flag) +
         ",\"backgroundThrottling\":" + optional(w.background_throttling, flag) +
         ",\"userAgent\":" + optional(w.user_agent, text) +
         ",\"additionalBrowserArgs\":" + optional(w.additional_browser_args, text) +
         ",\"proxyUrl\":" + optional(w.proxy_url, text) + ",\"dataDirectory\":" + optional(w.data_directory, text);
  return out + "}";
}

std::string context_json(const shell::AppContext& c) {
  const shell::AppConfig& config = c.config;
  std::string windows = "[";
  for (const shell::WindowConfig& w : config.windows) {
    windows += (windows.size() > 1 ? "," : "") + window_json(w, config.build.dev_url);
  }
  windows += "]";
  std::string plugins = "{";
  for (const auto& [name, settings] : config.plugins) plugins += (plugins.size() > 1 ? "," : "") + text(name) + ":" + settings;
  plugins += "}";
  const shell::BundleConfig& b = config.bundle;
  const shell::PackageInfo& p = c.package;
  const auto icon = [](const shell::RgbaImage& image) {
    return "{\"width\":" + std::to_string(image.width) + ",\"height\":" + std::to_string(image.height) + "}";
  };
  const shell::EmbeddedAssetTables* assets = c.assets ? &c.assets->tables() : nullptr;
  return "{\"productName\":" + text(config.product_name) + ",\"version\":" + text(config.version) +
         ",\"identifier\":" + text(config.identifier) + ",\"windows\":" + windows +
         ",\"security\":{\"contentSecurityPolicy\":" + text(config.security.content_security_policy) +
         ",\"freezePrototype\":" + flag(config.security.freeze_prototype) +
         ",\"assetProtocolEnabled\":" + flag(config.security.asset_protocol_enabled) +
         ",\"assetProtocolScope\":" + list(config.security.asset_protocol_scope) + "}" +
         ",\"build\":{\"devUrl\":" + text(config.build.dev_url.text()) +
         ",\"frontendDist\":" + text(config.build.frontend_dist) + "}" +
         ",\"bundle\":{\"icons\":" + list(b.icons) + ",\"macosMinimumSystemVersion\":" +
         text(b.macos_minimum_system_version) + ",\"iosMinimumSystemVersion\":" + text(b.ios_minimum_system_version) +
         ",\"release\":" + text(b.release) + ",\"dmgWindowSize\":" + size(b.dmg_window_size) +
         ",\"dmgAppPosition\":" + position(b.dmg_app_position) +
         ",\"dmgApplicationsLinkPosition\":" + position(b.dmg_applications_link_position) + "}" +
         ",\"plugins\":" + plugins + ",\"trayIcon\":" + flag(config.tray_icon) +
         ",\"globalPageInterface\":" + flag(config.global_page_interface) +
         ",\"package\":{\"name\":" + text(p.name) + ",\"version\":{\"major\":" + std::to_string(p.version.major) +
         ",\"minor\":" + std::to_string(p.version.minor) + ",\"patch\":" + std::to_string(p.version.patch) +
         ",\"preRelease\":" + text(p.version.pre_release) + ",\"build\":" + text(p.version.build) + "}" +
         ",\"authors\":" + text(p.authors) + ",\"description\":" + text(p.description) +
         ",\"packageName\":" + text(p.package_name) + "}" + ",\"appIcon\":" + optional(c.app_icon, icon) +
         ",\"defaultWindowIcon\":" + optional(c.default_window_icon, icon) +
         ",\"permissions\":" + flag(c.permissions != nullptr) + ",\"assets\":" +
         (assets == nullptr ? std::string("null")
                            : "{\"files\":" + std::to_string(assets->files.size()) +
                                  ",\"globalHashes\":" + std::to_string(assets->global_hashes.size()) +
                                  ",\"pageHashes\":" + std::to_string(assets->page_hashes.size()) + "}") +
         ",\"pluginPageScripts\":" + list(c.plugin_page_scripts) + "}";
}

// Every value of the built context against the golden file's "context", member for member.
TEST(AppContext, MatchesTheGoldenConfiguration) {
  const json::Document golden_file = testing::configuration_golden();
  ASSERT_FALSE(golden_file.empty());
  const json::ValueRef golden = *golden_file.root().find("context");
  const json::Document built = testing::parse_json(context_json(build_app_context(shell::EmbeddedAssetTables{})));
  ASSERT_FALSE(built.empty());
  ASSERT_EQ(built.root().size(), golden.size()) << testing::compact_json(built);
  std::optional<json::ValueRef> key = golden.first_child();
  for (uint32_t i = 0; i < golden.size(); ++i) {
    const std::string name(key->as_string());
    const json::ValueRef value = key->next_sibling();
    const std::optional<json::ValueRef> got = built.root().find(name);
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(testing::compact_json(*got), testing::compact_json(value)) << name;
    key = value.next_sibling();
  }
}

// Start-up parses the constants the golden file holds as text into the context's values.
TEST(AppContext, ParsedConstantsAreTheCompiledInOnes) {
  const ParsedConstants constants;
  EXPECT_EQ(constants.dev_url, kDevUrl);
  EXPECT_EQ(constants.version, kVersionText);
  const shell::AppContext c = build_app_context(shell::EmbeddedAssetTables{});
  EXPECT_EQ(c.config.build.dev_url.text(), kDevUrl);
  EXPECT_EQ(c.config.version, kVersionText);
  EXPECT_EQ(c.config.windows.at(0).label, constants.window_pattern);
}

TEST(WindowIcon, ProgramCarriesItsIconsFrom16To256Pixels) {
  std::vector<uint32_t> sizes;
  for (const EmbeddedIcon& icon : embedded_icons()) {
    sizes.push_back(icon.size);
    const std::optional<shell::RgbaImage> image = decode_png(icon.png);
    ASSERT_TRUE(image) << icon.size;
    EXPECT_EQ(image->width, icon.size);
    EXPECT_EQ(image->height, icon.size);
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{16, 32, 48, 64, 128, 256}));
}

TEST(WindowIcon, LoadsTheSizeTheSystemAsksFor) {
  struct Case {
    IconMetrics metrics;
    uint32_t width, height;
  };
  const Case cases[] = {
      {{32, 32}, 32, 32}, {{0, 0}, 32, 32},   {{-5, -1}, 32, 32}, {{48, 48}, 48, 48},
      {{20, 20}, 20, 20}, {{300, 300}, 300, 300}, {{16, 0}, 16, 32},
  };
  for (const Case& c : cases) {
    const std::optional<shell::RgbaImage> icon = load_window_icon(c.metrics, embedded_icons());
    ASSERT_TRUE(icon) << c.metrics.width;
    EXPECT_EQ(icon->width, c.width);
    EXPECT_EQ(icon->height, c.height);
    ASSERT_EQ(icon->rgba.size(), size_t{c.width} * c.height * 4);
    // The corner is transparent, the middle is opaque: a real picture, not zeros.
    EXPECT_LT(icon->rgba[3], 128);
    const size_t middle = (size_t{c.height / 2} * c.width + c.width / 2) * 4;
    EXPECT_EQ(icon->rgba[middle + 3], 255);
  }
}

TEST(WindowIcon, AnyFailureLeavesTheIconAbsent) {
  const uint8_t not_png[] = {1, 2, 3, 4};
  const EmbeddedIcon broken[] = {{32, not_png}};
  EXPECT_FALSE(load_window_icon({32, 32}, broken));
  EXPECT_FALSE(load_window_icon({32, 32}, {}));
  EXPECT_FALSE(load_window_icon({100000, 100000}, embedded_icons()));
  std::vector<uint8_t> truncated(embedded_icons()[1].png.begin(), embedded_icons()[1].png.end());
  truncated.resize(truncated.size() / 2);
  const EmbeddedIcon cut[] = {{32, truncated}};
  EXPECT_FALSE(load_window_icon({32, 32}, cut));
}

}  // namespace
}  // namespace quillmoor::program

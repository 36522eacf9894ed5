// The compiled-in configuration and the default window icon.
#include "program/app_context_builder.h"

#include <gtest/gtest.h>

#include "program/window_icon.h"

namespace quillmoor::program {
namespace {

TEST(AppContext, HoldsTheCompiledInConfiguration) {
  const shell::AppContext c = build_app_context(shell::EmbeddedAssetTables{});
  EXPECT_EQ(c.config.product_name, "Quillmoor");
  EXPECT_EQ(c.config.version, "0.1.0");
  EXPECT_TRUE(c.config.identifier.ends_with(".Quillmoor") && c.config.identifier.find('.') < c.config.identifier.size())
      << c.config.identifier;
  EXPECT_EQ(c.config.security.content_security_policy,
            "default-src 'self'; img-src 'self' asset: https://asset.quillmoor.localhost; "
            "style-src 'self' 'unsafe-inline'");
  EXPECT_FALSE(c.config.security.freeze_prototype);
  EXPECT_FALSE(c.config.security.asset_protocol_enabled);
  EXPECT_TRUE(c.config.security.asset_protocol_scope.empty());
  EXPECT_EQ(c.config.build.dev_url.text(), "http://localhost:1420/");
  EXPECT_EQ(shell::page_address(c.config.build.dev_url, c.config.windows.at(0).page), "http://localhost:1420/");
  EXPECT_EQ(c.config.build.frontend_dist, "../dist");
  EXPECT_TRUE(c.config.plugins.empty());
  EXPECT_FALSE(c.config.tray_icon);
  EXPECT_FALSE(c.config.global_page_interface);
  EXPECT_EQ(c.config.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png", "icons/icon.png"}));

  ASSERT_EQ(c.config.windows.size(), 1u);
  const shell::WindowConfig& w = c.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Quillmoor");
  EXPECT_EQ(w.inner_size.width, 1280);
  EXPECT_EQ(w.inner_size.height, 800);
  ASSERT_TRUE(w.min_inner_size);
  EXPECT_EQ(w.min_inner_size->width, 900);
  EXPECT_EQ(w.min_inner_size->height, 560);
  EXPECT_FALSE(w.max_inner_size);
  EXPECT_FALSE(w.x || w.y || w.center);
  EXPECT_TRUE(w.create_at_startup && w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.decorations && w.shadow && w.visible && w.focus && w.focusable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.visible_on_all_workspaces);
  EXPECT_FALSE(w.skip_taskbar || w.content_protected);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.private_browsing || w.browser_extensions || w.zoom_hotkeys);
  EXPECT_TRUE(w.browser_accelerator_keys && w.javascript && w.link_previews && w.form_autofill);
  EXPECT_FALSE(w.use_https_scheme);
  EXPECT_FALSE(w.devtools || w.background_throttling || w.user_agent || w.proxy_url || w.data_directory);

  EXPECT_EQ(c.package.name, "Quillmoor");
  EXPECT_EQ(c.package.version.major, 0u);
  EXPECT_EQ(c.package.version.minor, 1u);
  EXPECT_EQ(c.package.version.patch, 0u);
  EXPECT_TRUE(c.package.version.pre_release.empty() && c.package.version.build.empty());
  EXPECT_EQ(c.package.authors, "Quillmoor");
  EXPECT_EQ(c.package.description, "Quillmoor \xE2\x80\x94 fast, offline Windows Event Log (.evtx) viewer");
  EXPECT_EQ(c.package.package_name, "quillmoor");

  ASSERT_TRUE(c.config_dir);
  EXPECT_EQ(c.config_dir->front(), '/');
  EXPECT_FALSE(c.app_icon);
  ASSERT_TRUE(c.default_window_icon);
  EXPECT_EQ(c.default_window_icon->width, 32u);
  EXPECT_EQ(c.default_window_icon->height, 32u);
  ASSERT_TRUE(c.permissions);
  ASSERT_TRUE(c.assets);
  EXPECT_TRUE(c.assets->tables().files.empty());
  EXPECT_TRUE(c.assets->tables().global_hashes.empty());
  EXPECT_TRUE(c.assets->tables().page_hashes.empty());
  EXPECT_TRUE(c.plugin_page_scripts.empty());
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

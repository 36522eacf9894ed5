/*
 * Assembles the shell's application context from compiled-in constants: the configuration with the
 * single main window, the page's security policy and bundle settings, then the embedded assets,
 * the default window icon, package information and a permission authority. Three constants are
 * parsed along the way: the development URL, the version and the window pattern. They are checked
 * in that order, and the first failure panics, so a context is returned only when all three parse.
 * The one-argument form uses the default constants; a test passes broken ones through the second
 * form to see start-up fail.
 */
#include "program/app_context_builder.h"

#include "program/page_permissions.h"
#include "program/panic.h"
#include "program/window_icon.h"

namespace quillmoor::program {

namespace {

// The window opens with an inner size of 1280 by 800 and cannot be made smaller than 900 by 560.
shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = "main";
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.inner_size = {1280, 800};
  w.min_inner_size = shell::LogicalSize{900, 560};
  return w;
}

shell::BundleConfig bundle_settings() {
  shell::BundleConfig b;
  b.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png"};
  b.macos_minimum_system_version = "10.13";
  b.ios_minimum_system_version = "15.0";
  b.release = "1";
  b.dmg_window_size = {660, 400};
  b.dmg_app_position = {180, 170};
  b.dmg_applications_link_position = {480, 170};
  return b;
}

}  // namespace

shell::AppContext build_app_context(shell::EmbeddedAssetTables assets) {
  return build_app_context(std::move(assets), ParsedConstants{});
}

shell::AppContext build_app_context(shell::EmbeddedAssetTables assets, const ParsedConstants& constants) {
  shell::AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersionText);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window());
  config.security.content_security_policy = std::string(kContentSecurityPolicy);

  // Parsed from the given constants rather than from kDevUrl directly, so a test's broken URL
  // reaches this check; the panic message quotes the text that failed.
  std::optional<shell::Url> dev_url = shell::parse_url(constants.dev_url);
  if (!dev_url) panic("the development URL \"" + std::string(constants.dev_url) + "\" does not parse");
  config.build.dev_url = std::move(*dev_url);
  config.build.frontend_dist = "../dist";
  config.bundle = bundle_settings();

  shell::AppContext context;
  context.config = std::move(config);
  context.assets = std::make_unique<shell::AssetProvider>(std::move(assets));
  context.default_window_icon = load_default_window_icon();

  std::optional<shell::SemanticVersion> version = shell::parse_semantic_version(constants.version);
  if (!version) panic("the version \"" + std::string(constants.version) + "\" is not a semantic version");
  context.package.name = std::string(kProductName);
  context.package.version = std::move(*version);
  context.package.authors = "Quillmoor";
  context.package.description = "Quillmoor \u2014 fast, offline Windows Event Log (.evtx) viewer";
  context.package.package_name = "quillmoor";

  // The compiled pattern is the only window the page's grants name. The authority pairs it with
  // the full manifests and is held behind a shared pointer.
  std::optional<shell::GlobPattern> pattern = shell::GlobPattern::compile(constants.window_pattern);
  if (!pattern) panic("the window pattern \"" + std::string(constants.window_pattern) + "\" does not compile");
  context.permissions = std::make_shared<shell::GuardedAuthority>(
      shell::make_permission_authority(build_permission_manifests(), resolve_page_permissions(*pattern)));

  return context;
}

}  // namespace quillmoor::program

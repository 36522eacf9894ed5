// The compiled-in configuration of the application: identity, the window "main", the page's
// content security policy, where the page comes from, package information, the default
// window icon and the page's permission lists.
#pragma once

#include <string_view>

#include "shell/app_context.h"

namespace quillmoor::program {

inline constexpr std::string_view kProductName = "Quillmoor";
inline constexpr std::string_view kVersionText = "0.1.0";
inline constexpr std::string_view kIdentifier = "org.quillmoor.Quillmoor";
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";
inline constexpr std::string_view kAssetOrigin = "https://asset.quillmoor.localhost";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' asset: https://asset.quillmoor.localhost; style-src 'self' 'unsafe-inline'";

// The constants that building parses; a test can put broken ones in to see start-up fail.
struct ParsedConstants {
  std::string_view dev_url = kDevUrl;
  std::string_view version = kVersionText;
  std::string_view window_pattern = "main";
};

// Builds the whole context. A constant that does not parse panics (ends the calling thread).
shell::AppContext build_app_context(shell::EmbeddedAssetTables assets);
shell::AppContext build_app_context(shell::EmbeddedAssetTables assets, const ParsedConstants& constants);

}  // namespace quillmoor::program

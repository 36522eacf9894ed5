/*
 * Decides whether a page call is admitted under the resolved permission lists.
 * make_permission_authority moves those lists into one authority and gives each scope key an empty
 * cache. lookup_command_rules looks up the call's key: any denied rule matching the origin ends
 * the search, and otherwise the allowed rules whose origin and window or web view label match are
 * kept. check_call decides whether the call needs a permission at all, and turns a missing one
 * into the rejection text.
 */
#include "shell/permissions.h"

#include "shell/url.h"

namespace quillmoor::shell {

namespace {

bool origin_matches(const CommandRule& rule, const CallOrigin& origin) {
  if (rule.origin != origin.kind) return false;
  // Local rules match any local call without looking at a URL; a remote rule with no remote_url
  // admits no address.
  if (origin.kind == OriginKind::Local) return true;
  return rule.remote_url && rule.remote_url->matches(origin.url);
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  for (const GlobPattern& p : patterns) {
    if (p.matches(label)) return true;
  }
  return false;
}

}  // namespace

PermissionAuthority make_permission_authority(std::map<std::string, PermissionManifest> manifests,
                                              ResolvedPermissions resolved) {
  PermissionAuthority authority;
  authority.manifests = std::move(manifests);
  authority.allowed = std::move(resolved.allowed);
  authority.denied = std::move(resolved.denied);
  authority.scopes_by_key = std::move(resolved.scopes_by_key);
  authority.scopes_by_family = std::move(resolved.scopes_by_family);
  for (const auto& entry : authority.scopes_by_key) authority.scope_caches.emplace(entry.first, ScopeCache{});
  authority.check_app_commands = resolved.check_app_commands;
  return authority;
}

std::optional<std::vector<const CommandRule*>> lookup_command_rules(const PermissionAuthority& authority,
                                                                    const CallSite& call) {
  // The denied side looks only at the origin.
  if (const auto denied = authority.denied.find(call.key); denied != authority.denied.end()) {
    for (const CommandRule& rule : denied->second) {
      // A deny rule matches by origin alone, so it refuses the key whatever window or web view
      // makes the call.
      if (origin_matches(rule, call.origin)) return std::nullopt;
    }
  }
  const auto allowed = authority.allowed.find(call.key);
  if (allowed == authority.allowed.end()) return std::nullopt;
  std::vector<const CommandRule*> admitting;
  for (const CommandRule& rule : allowed->second) {
    if (!origin_matches(rule, call.origin)) continue;
    // Either label is enough: the web view's label against webview_patterns, or the window's
    // against window_patterns.
    if (any_matches(rule.webview_patterns, call.webview_label) || any_matches(rule.window_patterns, call.window_label)) {
      admitting.push_back(&rule);
    }
  }
  if (admitting.empty()) return std::nullopt;
  return admitting;
}

std::optional<std::string> check_call(const PermissionAuthority& authority, const CallSite& call) {
  const bool has_permission = lookup_command_rules(authority, call).has_value();
  const bool is_plugin = call.key.starts_with(kPluginPrefix);
  bool counts;
  // Remote calls always need a permission. Local plugin calls need one unless they are the
  // channel-data fetch, and local unprefixed calls need one only when check_app_commands is set.
  if (call.origin.kind == OriginKind::Remote) {
    counts = true;
  } else if (is_plugin) {
    counts = call.key != kFetchChannelDataKey;
  } else {
    counts = authority.check_app_commands;
  }
  // When the call does not count, it passes even with no admitting rule.
  if (!counts || has_permission) return std::nullopt;
  std::string message = "Command ";
  message.append(call.key).append(" not allowed by ACL");
  return message;
}

CallOrigin call_origin(std::string_view page_url, std::string_view app_origin) {
  const std::optional<std::string> origin = url_origin(page_url);
  // A page is local only when its parsed origin equals app_origin byte for byte; a URL with no
  // parsable origin is remote and keeps its full address.
  if (origin && *origin == app_origin) return CallOrigin{OriginKind::Local, {}};
  return CallOrigin{OriginKind::Remote, std::string(page_url)};
}

}  // namespace quillmoor::shell

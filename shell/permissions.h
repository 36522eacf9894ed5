// The page's permission lists as the shell holds them, and the check of every page call.
//
// Built-in commands are called under the key "plugin:FAMILY|COMMAND" and the lists are keyed by
// it, byte for byte. The program's own commands carry no prefix.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/glob_pattern.h"

namespace quillmoor::shell {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// Where a call comes from, and which calls a rule admits.
enum class OriginKind : uint8_t { Local, Remote };

struct CallOrigin {
  OriginKind kind = OriginKind::Local;
  std::string url;  // Remote: the page's address
};

struct CommandRule {
  OriginKind origin = OriginKind::Local;
  std::optional<GlobPattern> remote_url;  // Remote rules: the addresses they admit
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<uint64_t> scope_key;
};

using CommandRules = std::map<std::string, std::vector<CommandRule>, std::less<>>;

// Allowed and denied values of a scope, as JSON texts.
struct ResolvedScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A permission of a family's manifest: what it allows and denies.
struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::vector<std::string>> scope_allow;
  std::optional<std::vector<std::string>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::string> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // in declared order
};

struct PermissionManifest {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<std::string> global_scope_schema;
};

struct ResolvedPermissions {
  CommandRules allowed;
  CommandRules denied;
  std::map<uint64_t, ResolvedScope> scopes_by_key;
  std::map<std::string, ResolvedScope> scopes_by_family;
  bool check_app_commands = false;  // whether unprefixed commands from Local are checked
};

// Values the shell caches per scope; none of the compiled-in permissions has a scope.
struct ScopeCache {
  std::vector<std::string> values;
};

struct PermissionAuthority {
  std::map<std::string, PermissionManifest> manifests;
  CommandRules allowed;
  CommandRules denied;
  std::map<uint64_t, ResolvedScope> scopes_by_key;
  std::map<std::string, ResolvedScope> scopes_by_family;
  std::map<uint64_t, ScopeCache> scope_caches;
  ScopeCache family_scope_cache;
  bool check_app_commands = false;
};

PermissionAuthority make_permission_authority(std::map<std::string, PermissionManifest> manifests,
                                              ResolvedPermissions resolved);

// One page call as the check sees it.
struct CallSite {
  std::string_view key;  // the command name as called
  const CallOrigin& origin;
  std::string_view window_label;
  std::string_view webview_label;
};

// The rules that admit the call, or nothing when it has no permission.
std::optional<std::vector<const CommandRule*>> lookup_command_rules(const PermissionAuthority& authority,
                                                                    const CallSite& call);

// The key of the shell's own command that fetches a page channel's data: never checked.
inline constexpr std::string_view kFetchChannelDataKey = "plugin:__quillmoor|fetch_channel_data";

// Nothing when the call may go on; the rejection text "Command {} not allowed by ACL" otherwise.
std::optional<std::string> check_call(const PermissionAuthority& authority, const CallSite& call);

// The origin of a call from the page at page_url, given the application's own origin.
CallOrigin call_origin(std::string_view page_url, std::string_view app_origin);

// The authority behind the lock that each check takes.
class GuardedAuthority {
 public:
  explicit GuardedAuthority(PermissionAuthority authority) : authority_(std::move(authority)) {}
  std::optional<std::string> check(const CallSite& call) const {
    std::lock_guard<std::mutex> hold(lock_);
    return check_call(authority_, call);
  }

 private:
  mutable std::mutex lock_;
  PermissionAuthority authority_;
};

}  // namespace quillmoor::shell

// The page's permission lists: the manifests of the shell's command families, and the commands
// granted to the window "main", resolved into the shell's PermissionAuthority.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/permissions.h"

namespace quillmoor::program {

// The eleven manifests by family key: nine built-in families, the file dialog, and the
// collecting family whose default set is the nine default sets.
std::map<std::string, shell::PermissionManifest> build_permission_manifests();

// The command keys granted to "main", in ascending byte order.
std::vector<std::string> granted_command_keys();

// Every granted key allowed from the local origin for windows matching the pattern ("main");
// nothing denied, no scopes.
shell::ResolvedPermissions resolve_page_permissions(const shell::GlobPattern& window);

}  // namespace quillmoor::program

// The resources family "resources": the page closes what the shell holds for it (images,
// menus, menu items) by id. A menu that is shown keeps showing what it holds; only the id goes.
#include "shell/families/family_arguments.h"
#include "shell/families/window_free_families.h"
#include "shell/family.h"

namespace quillmoor::shell {

namespace {

void close(FamilyCall& call) {
  const FoundResource found = any_resource_arg(call, "rid");
  if (!found.resource) return;
  resources_of(call)->close(found.id);
  call.reply.resolve("null");
}

constexpr TableFamily::Command kCommands[] = {
    {"close", close},
};

}  // namespace

std::unique_ptr<CommandFamily> make_resources_family() {
  return std::make_unique<TableFamily>("resources", kCommands);
}

}  // namespace quillmoor::shell

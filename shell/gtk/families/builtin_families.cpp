/*
 * Expands the family list twice under two FAMILY definitions: first declaring each
 * make_<name>_family factory, then calling each in list order.
 */
#include "shell/family.h"

namespace quillmoor::shell {

#define FAMILY(name) std::unique_ptr<CommandFamily> make_##name##_family();
#include "shell/families/family_list.h"
#undef FAMILY

std::vector<std::unique_ptr<CommandFamily>> builtin_families() {
  std::vector<std::unique_ptr<CommandFamily>> families;
#define FAMILY(name) families.push_back(make_##name##_family());
#include "shell/families/family_list.h"
#undef FAMILY
  return families;
}

}  // namespace quillmoor::shell

// Argument readers and answer texts shared by the built-in families, in the words of
// shell/arguments.h: every rejection names the argument.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/arguments.h"
#include "shell/family.h"
#include "shell/resource_table.h"

namespace quillmoor::shell {

// "invalid args `KEY` for command `COMMAND`: CAUSE"
inline std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view cause) {
  return app::invalid_args(command, key, cause).message;
}

// An absent or null member gives nothing; any other non-string is rejected.
Arg<std::optional<std::string>> optional_string_arg(std::string_view command, std::string_view key,
                                                    const app::CommandArguments& args);
// A boolean; an absent or null member gives the fallback.
Arg<bool> optional_bool_arg(std::string_view command, std::string_view key, const app::CommandArguments& args,
                            bool fallback);
Arg<bool> bool_arg(std::string_view command, std::string_view key, const app::CommandArguments& args);
// The strings of an array, as views into the arguments (which must outlive them).
Arg<std::vector<std::string_view>> string_list_arg(std::string_view command, std::string_view key,
                                                   const app::CommandArguments& args);
Arg<std::vector<uint64_t>> id_list_arg(std::string_view command, std::string_view key,
                                       const app::CommandArguments& args);

// Whether the quantity of argument `key` (its bytes, its elements) is within the limit of
// shell/limits.h; otherwise the call is rejected naming the limit, and false returned.
bool within_limit(FamilyCall& call, std::string_view key, size_t value, size_t limit, std::string_view unit);
// The same for a text of at most kMaxShownTextBytes, which GTK is to show.
bool shown_text_within_limit(FamilyCall& call, std::string_view key, std::string_view text);

// Three of the readers above over a value already found, for members of nested objects: `key`
// is the member's path that a rejection names, such as "options.title". Nothing stands for an
// absent or null member.
Arg<std::optional<std::string>> optional_string_value(std::string_view command, std::string_view key,
                                                      std::optional<json::ValueRef> value);
Arg<bool> optional_bool_value(std::string_view command, std::string_view key, std::optional<json::ValueRef> value,
                              bool fallback);
Arg<std::vector<std::string_view>> string_list_value(std::string_view command, std::string_view key,
                                                     json::ValueRef value);

struct Point {
  double x = 0;
  double y = 0;
};
// {x, y} of finite numbers.
Arg<Point> point_arg(std::string_view command, std::string_view key, const app::CommandArguments& args);

// The resource under the id in argument `key`, when it is of type T (whose kKind names it);
// otherwise the call is rejected (missing id, unknown or closed id, another kind of resource)
// and null returned.
struct FoundResource {
  std::shared_ptr<Resource> resource;
  uint64_t id = 0;
};
FoundResource any_resource_arg(FamilyCall& call, std::string_view key);
void reject_resource_kind(FamilyCall& call, std::string_view key, const FoundResource& found, std::string_view want);
template <class T>
std::shared_ptr<T> resource_arg(FamilyCall& call, std::string_view key) {
  FoundResource found = any_resource_arg(call, key);
  if (!found.resource) return nullptr;
  std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(found.resource);
  if (!typed) reject_resource_kind(call, key, found, T::kKind);
  return typed;
}
// The application's resource table, or a rejection and null when the call has none.
ResourceTable* resources_of(FamilyCall& call);

// {"width":W,"height":H} and {"x":X,"y":Y}, numbers as integers when they are whole.
std::string size_json(double width, double height);
std::string position_json(double x, double y);
std::string number_json(double value);

}  // namespace quillmoor::shell

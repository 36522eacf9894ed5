// Reading the arguments of a family's command. Each reader gives the value or the rejection
// text "invalid args `KEY` for command `COMMAND`: CAUSE", the same words the application's own
// command uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/document.h"
#include "shell/family.h"
#include "src/app/command.h"

namespace quillmoor::shell {

template <class T>
struct Arg {
  std::optional<T> value;
  std::string error;  // the rejection text, when there is no value
};

// The member of the argument object, or nothing when it is absent or null.
std::optional<json::ValueRef> optional_member(const app::CommandArguments& args, std::string_view key);
// The same for a member of a nested object (a value that is no object has no members).
std::optional<json::ValueRef> optional_member(json::ValueRef object, std::string_view key);

Arg<std::string> string_arg(std::string_view command, std::string_view key, const app::CommandArguments& args);
Arg<uint64_t> u64_arg(std::string_view command, std::string_view key, const app::CommandArguments& args);

// Moves the value into out, or rejects the call with the text: false then.
template <class T>
bool take_arg(Arg<T>&& arg, T& out, Reply& reply) {
  if (!arg.value) {
    reply.reject(arg.error);
    return false;
  }
  out = std::move(*arg.value);
  return true;
}

}  // namespace quillmoor::shell

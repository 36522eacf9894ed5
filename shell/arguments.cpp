#include "shell/arguments.h"

namespace quillmoor::shell {

namespace {

std::string invalid(std::string_view command, std::string_view key, std::string_view cause) {
  std::string message = "invalid args `";
  message.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return message;
}

std::variant<json::ValueRef, std::string> required(std::string_view command, std::string_view key,
                                                   const app::CommandArguments& args) {
  if (std::holds_alternative<app::RawPayload>(args)) {
    return invalid(command, key,
                   "command " + std::string(command) + " expected a value for key " + std::string(key) +
                       " but the IPC call used a bytes payload");
  }
  const std::optional<json::ValueRef> value = std::get<json::Document>(args).root().find(key);
  if (!value) return invalid(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
  return *value;
}

}  // namespace

std::optional<json::ValueRef> optional_member(const app::CommandArguments& args, std::string_view key) {
  const json::Document* doc = std::get_if<json::Document>(&args);
  if (doc == nullptr || doc->empty()) return std::nullopt;
  std::optional<json::ValueRef> value = doc->root().find(key);
  if (!value || value->is_null()) return std::nullopt;
  return value;
}

Arg<std::string> string_arg(std::string_view command, std::string_view key, const app::CommandArguments& args) {
  std::variant<std::string, app::ArgumentError> value = app::string_argument(command, key, args);
  if (auto* error = std::get_if<app::ArgumentError>(&value)) return {std::nullopt, std::move(error->message)};
  return {std::move(std::get<std::string>(value)), {}};
}

Arg<uint64_t> u64_arg(std::string_view command, std::string_view key, const app::CommandArguments& args) {
  std::variant<json::ValueRef, std::string> value = required(command, key, args);
  if (auto* error = std::get_if<std::string>(&value)) return {std::nullopt, std::move(*error)};
  const json::ValueRef v = std::get<json::ValueRef>(value);
  if (v.kind() != json::Kind::UInt) return {std::nullopt, invalid(command, key, "expected an unsigned integer")};
  return {v.as_u64(), {}};
}

Arg<bool> bool_arg(std::string_view command, std::string_view key, const app::CommandArguments& args, bool fallback) {
  const std::optional<json::ValueRef> v = optional_member(args, key);
  if (!v) return {fallback, {}};
  if (v->kind() != json::Kind::Bool) return {std::nullopt, invalid(command, key, "expected a boolean")};
  return {v->as_bool(), {}};
}

}  // namespace quillmoor::shell

/*
 * Wraps the application's argument readers so that each result becomes an Arg holding either the
 * value or the rejection message, and looks up optional members of the argument object.
 */
#include "shell/arguments.h"

namespace quillmoor::shell {

std::optional<json::ValueRef> optional_member(const app::CommandArguments& args, std::string_view key) {
  const json::Document* doc = std::get_if<json::Document>(&args);
  // Raw byte arguments and an empty document have no members, so both read as absent.
  if (doc == nullptr || doc->empty()) return std::nullopt;
  return optional_member(doc->root(), key);
}

std::optional<json::ValueRef> optional_member(json::ValueRef object, std::string_view key) {
  std::optional<json::ValueRef> value = object.find(key);
  if (!value || value->is_null()) return std::nullopt;
  return value;
}

Arg<std::string> string_arg(std::string_view command, std::string_view key, const app::CommandArguments& args) {
  std::variant<std::string, app::ArgumentError> value = app::string_argument(command, key, args);
  if (auto* error = std::get_if<app::ArgumentError>(&value)) return {std::nullopt, std::move(error->message)};
  return {std::move(std::get<std::string>(value)), {}};
}

Arg<uint64_t> u64_arg(std::string_view command, std::string_view key, const app::CommandArguments& args) {
  std::variant<json::ValueRef, app::ArgumentError> value = app::argument_value(command, key, args);
  if (auto* error = std::get_if<app::ArgumentError>(&value)) return {std::nullopt, std::move(error->message)};
  const json::ValueRef v = std::get<json::ValueRef>(value);
  // Only an unsigned integer is taken: a negative number, a fraction or any other kind is rejected
  // as a mismatch against "u64".
  if (v.kind() != json::Kind::UInt) return {std::nullopt, app::type_mismatch(command, key, v, "u64").message};
  return {v.as_u64(), {}};
}

}  // namespace quillmoor::shell

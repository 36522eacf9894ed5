/*
 * Serves the single open_evtx command. dispatch_command checks the call's name, extracts the
 * "path" string argument and runs open_evtx_reply with the resolver's early-rows sink, then
 * answers through the resolver exactly once. Argument extraction runs argument_value, then a type
 * check, then a copy. Each failure becomes an ArgumentError message built by invalid_args or
 * type_mismatch, and reject receives it as JSON string text.
 */
#include "src/app/command.h"

#include "json/text.h"
#include "src/app/open_log.h"
#include "src/app/reply_writer.h"

namespace quillmoor::app {

namespace {

constexpr std::string_view kOpenEvtx = "open_evtx";
constexpr std::string_view kPathKey = "path";

// How a type mismatch names the value it found.
std::string describe_unexpected(json::ValueRef value) {
  std::string text;
  json::StringSink sink{text};
  switch (value.kind()) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case json::Kind::UInt:
      json::put_decimal(sink, value.as_u64());
      return "integer `" + text + "`";
    case json::Kind::Int:
      // Negates in unsigned arithmetic so only the magnitude is printed, even for the most
      // negative value: -5 gives 0 - (2^64 - 5) = 5, printed after the minus sign.
      json::put_decimal(sink, uint64_t{0} - static_cast<uint64_t>(value.as_i64()));
      return "integer `-" + text + "`";
    case json::Kind::Double:
      json::put_real(sink, value.as_double());
      return "floating point `" + text + "`";
    case json::Kind::String: return "string";
    case json::Kind::Array: return "sequence";
    case json::Kind::Object: return "map";
  }
  // Fallback for a kind that none of the cases above return for.
  return "value";
}

}  // namespace

ArgumentError invalid_args(std::string_view command, std::string_view key, std::string_view cause) {
  std::string message = "invalid args `";
  message.append(key).append("` for command `").append(command).append("`: ").append(cause);
  return ArgumentError{std::move(message)};
}

std::variant<json::ValueRef, ArgumentError> argument_value(std::string_view command, std::string_view key,
                                                          const CommandArguments& arguments) {
  // A bytes payload has no members to look up, so every key is reported as the wrong kind of
  // payload rather than missing.
  if (std::holds_alternative<RawPayload>(arguments)) {
    std::string cause = "command ";
    cause.append(command).append(" expected a value for key ").append(key);
    cause.append(" but the IPC call used a bytes payload");
    return invalid_args(command, key, cause);
  }
  const json::ValueRef root = std::get<json::Document>(arguments).root();
  // A payload that is not an object has no members, so its key is missing.
  const std::optional<json::ValueRef> value = root.find(key);
  if (!value) {
    std::string cause = "command ";
    cause.append(command).append(" missing required key ").append(key);
    return invalid_args(command, key, cause);
  }
  return *value;
}

ArgumentError type_mismatch(std::string_view command, std::string_view key, json::ValueRef found,
                            std::string_view expected) {
  return invalid_args(command, key, "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected));
}

std::variant<std::string, ArgumentError> string_argument(std::string_view command, std::string_view key,
                                                         const CommandArguments& arguments) {
  std::variant<json::ValueRef, ArgumentError> value = argument_value(command, key, arguments);
  // Passes the lookup's own rejection through unchanged.
  if (auto* error = std::get_if<ArgumentError>(&value)) return std::move(*error);
  const json::ValueRef found = std::get<json::ValueRef>(value);
  if (!found.is_string()) return type_mismatch(command, key, found, "a string");
  // Copied because the ValueRef lives only as long as the arguments.
  return std::string(found.as_string());
}

bool dispatch_command(CommandCall call) {
  // Returning false leaves the call unanswered, so the shell must reject it itself.
  if (call.command != kOpenEvtx) return false;

  std::variant<std::string, ArgumentError> path = string_argument(kOpenEvtx, kPathKey, call.arguments);
  if (std::holds_alternative<ArgumentError>(path)) {
    // The message is encoded as a JSON string, since reject takes JSON value text.
    call.resolver->reject(json::json_string_text(std::get<ArgumentError>(path).message));
    return true;
  }

  // Rows are written into the reply as records are decoded, never all kept at once.
  std::variant<std::string, OpenError> reply = open_evtx_reply(std::get<std::string>(path), call.resolver->early_rows());
  // Releases the path's text once the open no longer needs it.
  std::get<std::string>(path) = std::string();
  if (std::holds_alternative<OpenError>(reply)) {
    call.resolver->reject(json::json_string_text(std::get<OpenError>(reply).message));
    return true;
  }
  // resolve still receives the whole reply text, even when rows already went to early_rows.
  call.resolver->resolve(std::move(std::get<std::string>(reply)));
  return true;
}

std::string command_not_found_message(std::string_view command) {
  std::string message = "Command ";
  message.append(command).append(" not found");
  return message;
}

}  // namespace quillmoor::app

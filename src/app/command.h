// The application's command handler: the one command open_evtx, reached by page calls
// through the shell. A shell implements CallResolver, builds a CommandCall per page call and
// hands it to dispatch_command; when that returns false the shell rejects the call itself
// with command_not_found_message.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/document.h"
#include "src/app/early_rows.h"

namespace quillmoor::app {

// The one-shot reply channel of a call. The handler calls exactly one of the two, once.
class CallResolver {
 public:
  virtual ~CallResolver() = default;
  // json_text: the call's result as JSON text.
  virtual void resolve(std::string json_text) = 0;
  // json_value: the call's failure as JSON value text (the handler always passes a string).
  virtual void reject(std::string json_value) = 0;
  // Where the rows of a long result may go before resolve() is called, or null. resolve()
  // still gets the whole text; the resolver says how it uses the rows it got first.
  virtual EarlyRows* early_rows() { return nullptr; }
  // Set once the answer is no longer wanted (the page that asked is gone); read from whatever
  // thread runs the call. Null when the answer is always wanted.
  virtual std::shared_ptr<const std::atomic<bool>> cancel_flag() { return nullptr; }
};

// A payload the shell received as raw bytes instead of JSON arguments.
struct RawPayload {
  std::vector<uint8_t> bytes;
};

using CommandArguments = std::variant<json::Document, RawPayload>;

// One page call. The handler takes it by value and releases every part on every path.
struct CommandCall {
  std::string command;  // UTF-8, as the page called it
  CommandArguments arguments;
  std::unique_ptr<CallResolver> resolver;  // never null
};

// Serves open_evtx: answers the call exactly once and returns true. Any other name is
// declined: nothing is answered and the result is false.
[[nodiscard]] bool dispatch_command(CommandCall call);

// What the shell answers a declined call: "Command {} not found".
std::string command_not_found_message(std::string_view command);

// The shell's extraction of a string argument: the text, or the error text of the rejection.
struct ArgumentError {
  std::string message;
};
[[nodiscard]] std::variant<std::string, ArgumentError> string_argument(std::string_view command,
                                                                       std::string_view key,
                                                                       const CommandArguments& arguments);

// The member `key` of the argument object (of any type), or the rejection for a bytes payload or
// a missing key. The value lives as long as the arguments.
[[nodiscard]] std::variant<json::ValueRef, ArgumentError> argument_value(std::string_view command,
                                                                        std::string_view key,
                                                                        const CommandArguments& arguments);
// "invalid args `{key}` for command `{command}`: {cause}"
[[nodiscard]] ArgumentError invalid_args(std::string_view command, std::string_view key, std::string_view cause);
// The rejection for a member of another type: "... invalid type: {found}, expected {expected}".
[[nodiscard]] ArgumentError type_mismatch(std::string_view command, std::string_view key, json::ValueRef found,
                                          std::string_view expected);

}  // namespace quillmoor::app

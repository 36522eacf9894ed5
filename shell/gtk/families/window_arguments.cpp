/*
 * Works out which open windows a family call may address. open_windows asks the caller's
 * directory, or falls back to the caller alone while its native window exists. window_arg reads
 * the optional "label" argument, defaults to the caller, and rejects the call when nothing
 * matches, so handlers only need to check for null.
 */
#include "shell/gtk/families/window_arguments.h"

#include <optional>
#include <string>

#include "shell/families/family_arguments.h"
#include "shell/gtk/window_context.h"
#include "json/text.h"

namespace quillmoor::shell {

std::vector<WindowContext*> open_windows(FamilyCall& call) {
  if (call.window == nullptr) return {};
  if (call.window->directory != nullptr) return call.window->directory->open_windows();
  if (call.window->window == nullptr) return {};
  return {call.window};
}

WindowContext* window_arg(FamilyCall& call) {
  std::optional<std::string> label;
  if (!take_arg(optional_string_arg(call.command, "label", call.arguments), label, call.reply)) return nullptr;
  if (!label) {
    if (call.window != nullptr && call.window->window != nullptr) return call.window;
    call.reply.reject("the calling window is closed");
    return nullptr;
  }
  // Labels are compared exactly, and the first open window carrying the label wins.
  for (WindowContext* window : open_windows(call)) {
    if (window->label == *label) return window;
  }
  call.reply.reject(
      invalid_args_message(call.command, "label", "no open window labelled " + json::json_string_text(*label)));
  return nullptr;
}

}  // namespace quillmoor::shell

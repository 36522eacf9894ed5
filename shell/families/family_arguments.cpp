/*
 * Reads typed values out of a command's JSON arguments and builds the page's JSON answers for
 * sizes and positions. Each reader returns an Arg that holds either the value or a rejection text
 * naming the command and key. Required readers fetch the member through app::argument_value, and
 * the optional ones take optional_member and fill in a fallback. The resource helpers go from an
 * id argument, through the window's ResourceTable, to the shared resource; they reject the call
 * themselves on failure, so callers only test the result.
 */
#include "shell/families/family_arguments.h"

#include <charconv>
#include <cmath>

#include "shell/app_services.h"
#include "shell/limits.h"
#include "json/text.h"

namespace quillmoor::shell {

namespace {

// The member, or the rejection text for a missing one (a bytes payload has no members).
std::optional<json::ValueRef> member(std::string_view command, std::string_view key, const app::CommandArguments& args,
                                     std::string& error) {
  // argument_value gives either the member or an ArgumentError. The error's message is moved into
  // `error`, so callers can return it as their Arg's rejection.
  std::variant<json::ValueRef, app::ArgumentError> value = app::argument_value(command, key, args);
  if (auto* e = std::get_if<app::ArgumentError>(&value)) {
    error = std::move(e->message);
    return std::nullopt;
  }
  return std::get<json::ValueRef>(value);
}

std::string type_error(std::string_view command, std::string_view key, json::ValueRef found, std::string_view expected) {
  return app::type_mismatch(command, key, found, expected).message;
}

// All three JSON number kinds count, so 3, -3 and 3.5 all pass.
bool is_number(json::ValueRef v) {
  return v.kind() == json::Kind::Int || v.kind() == json::Kind::UInt || v.kind() == json::Kind::Double;
}

// Int and UInt are converted to double, so point_arg can test and use all three kinds alike.
double number_of(json::ValueRef v) {
  switch (v.kind()) {
    case json::Kind::Int: return static_cast<double>(v.as_i64());
    case json::Kind::UInt: return static_cast<double>(v.as_u64());
    default: return v.as_double();
  }
}

}  // namespace

Arg<std::optional<std::string>> optional_string_value(std::string_view command, std::string_view key,
                                                      std::optional<json::ValueRef> v) {
  // A missing member gives an engaged Arg that holds an empty optional. This differs from a wrong
  // type, which gives nullopt plus an error text.
  if (!v) return {std::optional<std::string>(), {}};
  if (!v->is_string()) return {std::nullopt, type_error(command, key, *v, "a string or null")};
  return {std::optional<std::string>(std::string(v->as_string())), {}};
}

Arg<std::optional<std::string>> optional_string_arg(std::string_view command, std::string_view key,
                                                    const app::CommandArguments& args) {
  return optional_string_value(command, key, optional_member(args, key));
}

Arg<bool> optional_bool_value(std::string_view command, std::string_view key, std::optional<json::ValueRef> v,
                              bool fallback) {
  if (!v) return {fallback, {}};
  if (v->kind() != json::Kind::Bool) return {std::nullopt, type_error(command, key, *v, "a boolean")};
  return {v->as_bool(), {}};
}

Arg<bool> optional_bool_arg(std::string_view command, std::string_view key, const app::CommandArguments& args,
                            bool fallback) {
  return optional_bool_value(command, key, optional_member(args, key), fallback);
}

Arg<bool> bool_arg(std::string_view command, std::string_view key, const app::CommandArguments& args) {
  std::string error;
  const std::optional<json::ValueRef> v = member(command, key, args, error);
  if (!v) return {std::nullopt, error};
  if (v->kind() != json::Kind::Bool) return {std::nullopt, type_error(command, key, *v, "a boolean")};
  return {v->as_bool(), {}};
}

Arg<std::vector<std::string_view>> string_list_value(std::string_view command, std::string_view key,
                                                     json::ValueRef v) {
  if (!v.is_array()) return {std::nullopt, type_error(command, key, v, "an array of strings")};
  std::vector<std::string_view> list;
  list.reserve(v.size());
  std::optional<json::ValueRef> e = v.first_child();
  // The loop stops at whichever runs out first, the array's size or its siblings. The first
  // non-string element rejects the whole list.
  for (uint32_t i = 0; i < v.size() && e; ++i, e = e->next_sibling()) {
    if (!e->is_string()) return {std::nullopt, type_error(command, key, *e, "an array of strings")};
    list.push_back(e->as_string());
  }
  return {std::move(list), {}};
}

Arg<std::vector<std::string_view>> string_list_arg(std::string_view command, std::string_view key,
                                                   const app::CommandArguments& args) {
  std::string error;
  const std::optional<json::ValueRef> v = member(command, key, args, error);
  if (!v) return {std::nullopt, error};
  return string_list_value(command, key, *v);
}

Arg<std::vector<uint64_t>> id_list_arg(std::string_view command, std::string_view key,
                                       const app::CommandArguments& args) {
  std::string error;
  const std::optional<json::ValueRef> v = member(command, key, args, error);
  if (!v) return {std::nullopt, error};
  if (!v->is_array()) return {std::nullopt, type_error(command, key, *v, "an array of resource ids")};
  std::vector<uint64_t> list;
  std::optional<json::ValueRef> e = v->first_child();
  for (uint32_t i = 0; i < v->size() && e; ++i, e = e->next_sibling()) {
    // Only elements of kind UInt are ids. Any other kind, even a whole Double, rejects the whole
    // list.
    if (e->kind() != json::Kind::UInt) return {std::nullopt, type_error(command, key, *e, "an array of resource ids")};
    list.push_back(e->as_u64());
  }
  return {std::move(list), {}};
}

Arg<Point> point_arg(std::string_view command, std::string_view key, const app::CommandArguments& args) {
  std::string error;
  const std::optional<json::ValueRef> v = member(command, key, args, error);
  if (!v) return {std::nullopt, error};
  // A non-object leaves x and y empty. It then falls into the same single rejection as a missing,
  // non-numeric or non-finite coordinate.
  const std::optional<json::ValueRef> x = v->is_object() ? v->find("x") : std::nullopt;
  const std::optional<json::ValueRef> y = v->is_object() ? v->find("y") : std::nullopt;
  if (!x || !y || !is_number(*x) || !is_number(*y) || !std::isfinite(number_of(*x)) ||
      !std::isfinite(number_of(*y))) {
    return {std::nullopt, invalid_args_message(command, key, "expected {x, y} of finite numbers")};
  }
  return {Point{number_of(*x), number_of(*y)}, {}};
}

// past_limit gives a refusal text when value passes limit. In that case the call is rejected
// naming `key`, and the result tells the caller whether to go on.
bool within_limit(FamilyCall& call, std::string_view key, size_t value, size_t limit, std::string_view unit) {
  const std::optional<std::string> refusal = past_limit(value, limit, unit);
  if (refusal) call.reply.reject(invalid_args_message(call.command, key, *refusal));
  return !refusal;
}

bool shown_text_within_limit(FamilyCall& call, std::string_view key, std::string_view text) {
  return within_limit(call, key, text.size(), kMaxShownTextBytes, "bytes");
}

ResourceTable* resources_of(FamilyCall& call) {
  if (call.services == nullptr || call.services->resources == nullptr) {
    call.reply.reject("resources need a window");
    return nullptr;
  }
  return call.services->resources;
}

// Reads the id, gets the table, then looks the id up. Each failure rejects the call and returns an
// empty FoundResource, whose null resource is what resource_arg tests.
FoundResource any_resource_arg(FamilyCall& call, std::string_view key) {
  uint64_t id = 0;
  if (!take_arg(u64_arg(call.command, key, call.arguments), id, call.reply)) return {};
  ResourceTable* table = resources_of(call);
  if (table == nullptr) return {};
  std::shared_ptr<Resource> found = table->find(id);
  if (!found) {
    call.reply.reject(invalid_args_message(call.command, key,
                                           "no resource with id " + std::to_string(id) + " (unknown or closed)"));
    return {};
  }
  return {std::move(found), id};
}

// Example text: "resource 7 is of kind menu, expected image".
void reject_resource_kind(FamilyCall& call, std::string_view key, const FoundResource& found, std::string_view want) {
  call.reply.reject(invalid_args_message(call.command, key,
                                         "resource " + std::to_string(found.id) + " is of kind " +
                                             std::string(found.resource->kind()) + ", expected " + std::string(want)));
}

// Whole values below 9e15 in magnitude print as integers through int64_t, which holds them
// exactly: 3.0 gives "3" and -12.0 gives "-12". Other values use to_chars' shortest round-trip
// form, so 2.5 gives "2.5". Infinities and NaN become null because JSON has no text for them.
std::string number_json(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == std::floor(value) && std::fabs(value) < 9.0e15) {
    return std::to_string(static_cast<int64_t>(value));
  }
  char text[32];
  // The shortest form of any double fits in 32 chars, so r.ptr marks the end of the written text.
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, static_cast<size_t>(r.ptr - text));
}

// Example: size_json(800, 600.5) gives {"width":800,"height":600.5}.
std::string size_json(double width, double height) {
  return "{\"width\":" + number_json(width) + ",\"height\":" + number_json(height) + "}";
}

std::string position_json(double x, double y) { return "{\"x\":" + number_json(x) + ",\"y\":" + number_json(y) + "}"; }

}  // namespace quillmoor::shell

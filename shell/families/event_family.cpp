// The events family: the page's listen, unlisten, emit and emit_to, over the application's
// event bus.
#include <utility>

#include "shell/app_services.h"
#include "shell/arguments.h"
#include "shell/event_bus.h"
#include "shell/families/window_free_families.h"
#include "shell/family.h"

namespace quillmoor::shell {

namespace {

// Gets the bus from the call's services. When the call has no services, or they carry no bus, the
// call is rejected here, so callers only need to return on null.
EventBus* bus_of(FamilyCall& call) {
  if (call.services == nullptr || call.services->events == nullptr) {
    call.reply.reject("events need a window");
    return nullptr;
  }
  return call.services->events;
}

// Registers handler `handler` for `event` under the calling window's label and page, and answers
// the listener id as decimal text. An error text from the bus becomes the rejection. Both
// arguments are read before the bus is looked up, so a bad argument is reported even without a
// window.
void listen(FamilyCall& call) {
  std::string event;
  uint64_t handler = 0;
  if (!take_arg(string_arg(call.command, "event", call.arguments), event, call.reply)) return;
  if (!take_arg(u64_arg(call.command, "handler", call.arguments), handler, call.reply)) return;
  EventBus* bus = bus_of(call);
  if (bus == nullptr) return;
  std::variant<uint64_t, std::string> id = bus->listen(event, call.window_label, handler, call.page);
  if (auto* error = std::get_if<std::string>(&id)) return call.reply.reject(*error);
  call.reply.resolve(std::to_string(std::get<uint64_t>(id)));
}

void unlisten(FamilyCall& call) {
  std::string event;
  uint64_t listener = 0;
  if (!take_arg(string_arg(call.command, "event", call.arguments), event, call.reply)) return;
  if (!take_arg(u64_arg(call.command, "listener", call.arguments), listener, call.reply)) return;
  EventBus* bus = bus_of(call);
  if (bus == nullptr) return;
  // bus->unlisten returns nothing here, so the page gets null for known and unknown listener ids
  // alike.
  bus->unlisten(event, listener);
  call.reply.resolve("null");
}

// Shared by emit and emit_to. A null target passes no window label to the bus, while a label names
// the receiving window. A refusal text from the bus rejects the call.
void emit_event(FamilyCall& call, std::optional<std::string_view> target) {
  std::string event;
  std::string payload;
  if (!take_arg(string_arg(call.command, "event", call.arguments), event, call.reply)) return;
  if (!take_arg(string_arg(call.command, "payload", call.arguments), payload, call.reply)) return;
  EventBus* bus = bus_of(call);
  if (bus == nullptr) return;
  if (std::optional<std::string> error = bus->emit(event, std::move(payload), target)) return call.reply.reject(*error);
  call.reply.resolve("null");
}

void emit(FamilyCall& call) { emit_event(call, std::nullopt); }

// The target is read first, so a missing target is reported before any fault in event or payload.
void emit_to(FamilyCall& call) {
  std::string target;
  if (!take_arg(string_arg(call.command, "target", call.arguments), target, call.reply)) return;
  emit_event(call, target);
}

constexpr TableFamily::Command kCommands[] = {
    {"listen", listen},
    {"unlisten", unlisten},
    {"emit", emit},
    {"emit_to", emit_to},
};

}  // namespace

std::unique_ptr<CommandFamily> make_event_family() { return std::make_unique<TableFamily>("event", kCommands); }

}  // namespace quillmoor::shell

#include "shell/gtk/call_entry.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "json/text.h"
#include "shell/event_bus.h"
#include "shell/gtk/call_parts.h"
#include "shell/gtk/g_ref.h"
#include "shell/gtk/heap_trim.h"
#include "shell/gtk/main_loop_inbox.h"
#include "shell/gtk/page_calls.h"
#include "shell/gtk/window_context.h"
#include "shell/limits.h"
#include "shell/ordered_worker.h"
#include "shell/page_channel.h"

namespace quillmoor::shell {

namespace {

// The one thread that reads every view's calls. Never ended: it lives as long as the program.
OrderedWorker& call_reader() {
  static auto* worker = new OrderedWorker(main_loop_poster());
  return *worker;
}

// The calls of one view being read off the main loop, counted with those waiting on its road.
struct CallsBeingRead {
  size_t calls = 0;
  size_t bytes = 0;
};

CallsBeingRead& being_read(WebKitWebView* view) {
  return object_data<CallsBeingRead>(view, "quillmoor-calls-being-read");
}

// One string of a call's parameters, its bytes still those of the message.
CallString call_string(GVariant* string) {
  CallString s;
  GVariant* bytes = nullptr;
  gboolean present = FALSE;
  gboolean well_formed = FALSE;
  guint64 measured = 0;
  g_variant_get(string, "(bbt@ay)", &present, &well_formed, &measured, &bytes);
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(bytes, &size, 1);
  s.present = present;
  s.well_formed = well_formed;
  s.measured = measured;
  s.bytes = data == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(data), size);
  g_variant_unref(bytes);  // the bytes stay the parameters', which the caller holds
  return s;
}

// A call's parameters read and parsed; on the reading thread.
std::variant<ParsedCall, std::string> read_call(GVariant* parameters) {
  CallParts parts;
  gboolean is_object = FALSE;
  GVariant* cmd = nullptr;
  GVariant* args = nullptr;
  GVariant* bytes64 = nullptr;
  g_variant_get(parameters, "(&s&sb@(bbtay)@(bbtay)@(bbtay))", nullptr, nullptr, &is_object, &cmd, &args, &bytes64);
  parts.is_object = is_object;
  parts.cmd = call_string(cmd);
  parts.args = call_string(args);
  parts.bytes64 = call_string(bytes64);
  std::variant<ParsedCall, std::string> read = parse_call(parts);
  g_variant_unref(cmd);
  g_variant_unref(args);
  g_variant_unref(bytes64);
  return read;
}

// A call come in, until it is read: its answer and what the program knows of it. Made and ended
// on the main loop; the reading thread only carries it.
struct ComingCall {
  Reply answer;
  ScriptReplyResolver* resolver;
  PageCall call;
  size_t bytes;
};

// The call's parsed parts, back on the main loop: refused, dropped with its gone page, or served
// in the page's order (the calls read before it have come back before it).
void call_read(std::unique_ptr<ComingCall> coming, std::variant<ParsedCall, std::string> read) {
  WebKitWebView* view = coming->call.window->web_view;
  trim_heap_after(coming->bytes);
  if (view == nullptr) {
    coming->answer.reject("the window is closing");
    return;
  }
  CallsBeingRead& book = being_read(view);
  book.calls -= 1;
  book.bytes -= coming->bytes;
  // Its page gone while it was read: never served, its answer thrown away.
  if (!road_of(view).is_current(coming->call.page)) return;
  if (auto* refusal = std::get_if<std::string>(&read)) {
    coming->answer.reject(*refusal);
    return;
  }
  ParsedCall& parsed = std::get<ParsedCall>(read);
  coming->call.key = std::move(parsed.key);
  coming->call.arguments = std::move(parsed.arguments);
  serve_in_order(std::move(coming->call), std::move(coming->answer), coming->resolver);
}

void take_call(WebKitWebView* view, WebKitUserMessage* message, WindowContext* window) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  const std::string gone = json::json_string_text(kGonePageMessage);
  // Only the page's process's extension sends calls, each stamped with its document. A call of
  // a page gone (or not yet told) is refused at once, unread.
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kPageCallParameters))) {
    reply_to_call(message, CallReplyKind::kError, gone);
    return;
  }
  const char* stamp = nullptr;
  const char* frame = nullptr;
  g_variant_get_child(parameters, 0, "&s", &stamp);
  g_variant_get_child(parameters, 1, "&s", &frame);
  if (!stamp_is_current(road_of(view).stamp(), stamp)) {
    reply_to_call(message, CallReplyKind::kError, gone);
    return;
  }
  // Counted with the calls being read: past what may wait, refused before anything is kept.
  CallsBeingRead& book = being_read(view);
  const size_t bytes = g_variant_get_size(parameters);
  if (road_of(view).full(kMaxWaitingCalls - std::min(book.calls, kMaxWaitingCalls)) ||
      book.bytes + bytes > kMaxWaitingCallBytes) {
    reply_to_call(message, CallReplyKind::kError, json::json_string_text(too_many_waiting()));
    return;
  }
  ScriptReplyResolver* resolver = nullptr;
  Reply answer = page_call_reply(message, view, &resolver);
  auto coming = std::make_unique<ComingCall>(ComingCall{std::move(answer), resolver, PageCall{}, bytes});
  if (window == nullptr || window->router == nullptr || window->web_view != view) {
    coming->answer.reject("the window is closing");
    return;
  }
  // Judged by the frame that made the call, as its page's process tells.
  coming->call.page_url = frame;
  coming->call.window_label = window->label;
  coming->call.webview_label = window->label;
  coming->call.window = window;
  coming->call.page = road_of(view).page();
  book.calls += 1;
  book.bytes += bytes;

  std::shared_ptr<GVariant> held(g_variant_ref(parameters), g_variant_unref);
  auto carried = std::make_shared<std::unique_ptr<ComingCall>>(std::move(coming));
  call_reader().run([held, carried]() -> std::function<void()> {
    auto read = std::make_shared<std::variant<ParsedCall, std::string>>(read_call(held.get()));
    return [carried, read] { call_read(std::move(*carried), std::move(*read)); };
  });
}

}  // namespace

gboolean on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer window_context) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kPageCallMessage) == 0) {
    take_call(view, message, static_cast<WindowContext*>(window_context));
    return TRUE;
  }
  if (g_strcmp0(name, kPageStampMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return TRUE;
  const char* stamp = nullptr;
  g_variant_get(parameters, "(&s)", &stamp);
  road_of(view).set_stamp(stamp);
  return TRUE;
}

}  // namespace quillmoor::shell

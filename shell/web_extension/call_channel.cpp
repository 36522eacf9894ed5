#include "shell/web_extension/call_channel.h"

#include <errno.h>
#include <sys/random.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "shell/limits.h"
#include "shell/page_channel.h"
#include "shell/page_text.h"

namespace quillmoor::shell {

namespace {

WebKitWebExtension* g_extension = nullptr;
WebKitScriptWorld* g_call_world = nullptr;  // kept for the process's life

// What the page's process keeps of one page's calls: the stamp and count of the main frame's
// document, and the world's send function of that document when it is the app's page.
struct CallChannel {
  std::shared_ptr<CallsInFlight> in_flight = std::make_shared<CallsInFlight>();
  std::string stamp;
  WebKitFrame* main_frame = nullptr;
  JSCValue* send = nullptr;

  ~CallChannel() {
    g_clear_object(&send);
    g_clear_object(&main_frame);
  }
};

CallChannel& channel_of(WebKitWebPage* page) {
  static constexpr char kKey[] = "quillmoor-calls";
  auto* channel = static_cast<CallChannel*>(g_object_get_data(G_OBJECT(page), kKey));
  if (channel == nullptr) {
    channel = new CallChannel;
    g_object_set_data_full(G_OBJECT(page), kKey, channel, [](gpointer c) { delete static_cast<CallChannel*>(c); });
  }
  return *channel;
}

// A new stamp from the kernel's random source; empty when it has nothing to give (the program
// then serves none of the document's calls).
std::string new_stamp() {
  unsigned char bytes[kPageStampBytes];
  size_t done = 0;
  while (done < sizeof bytes) {
    const ssize_t n = getrandom(bytes + done, sizeof bytes - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::string();
    done += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string stamp;
  for (const unsigned char b : bytes) {
    stamp.push_back(kHex[b >> 4]);
    stamp.push_back(kHex[b & 0xF]);
  }
  return stamp;
}

// In the calls' world: send(stamp, frame, isObject, cmd, args, bytes64, settle) posts the call to
// the program and settles it once: settle(0, text) with a reply as text, settle(1, token) with a
// held reply's token, settle(2, message) with a rejection. Each string the page gave crosses as it
// is; nothing of the page's world is touched here.
constexpr char kSendScript[] = R"JS((function () {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.quillmoor;
  if (!handler) return null;
  const post = handler.postMessage.bind(handler);
  return function (stamp, frame, isObject, cmd, args, bytes64, settle) {
    let call = null;
    if (isObject) {
      call = {};
      if (typeof cmd === 'string') call.cmd = cmd;
      if (typeof args === 'string') call.args = args;
      if (typeof bytes64 === 'string') call.bytes64 = bytes64;
    }
    try {
      post({ page: stamp, frame: frame, call: call }).then(function (value) {
        if (typeof value === 'string') settle(0, value);
        else settle(1, String(value && value.mapped));
      }, function (error) {
        settle(2, error && typeof error.message === 'string' ? error.message : String(error));
      });
    } catch (error) {
      settle(2, String(error));
    }
  };
})())JS";

// In the app page's realm, made before its own scripts run: the invoke function over the native
// admit. The call's strings are read once, here, and measured by their length.
constexpr char kInvokeScript[] = R"JS((function (admit) {
  const P = Promise;
  const E = Error;
  const str = function (v) { return typeof v === 'string' ? v : null; };
  return function (message) {
    return new P(function (resolve, reject) {
      const isObject = message !== null && (typeof message === 'object' || typeof message === 'function');
      const cmd = str(isObject ? message.cmd : null);
      const args = str(isObject ? message.args : null);
      const bytes64 = str(isObject ? message.bytes64 : null);
      const refusal = admit(isObject, cmd, args, bytes64, cmd === null ? 0 : cmd.length,
                            args === null ? 0 : args.length, bytes64 === null ? 0 : bytes64.length,
                            function (text) { resolve(text); },
                            function (token) { resolve({ mapped: token }); },
                            function (text) { reject(new E(text)); });
      if (refusal !== null) reject(new E(refusal));
    });
  };
}))JS";

// One call let in and not yet answered: the page's functions that settle its Promise.
struct PendingCall {
  std::shared_ptr<CallsInFlight> in_flight;
  size_t bytes;
  JSCValue* done;
  JSCValue* mapped;
  JSCValue* fail;
  bool settled = false;

  void let_go() {
    if (settled) return;
    settled = true;
    in_flight->release(bytes);
  }
  // Also when the world drops a call that was never answered.
  ~PendingCall() {
    let_go();
    g_clear_object(&done);
    g_clear_object(&mapped);
    g_clear_object(&fail);
  }
};

void settle(JSCValue* kind, JSCValue* value, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  if (call->settled) return;
  call->let_go();
  const int which = kind != nullptr && jsc_value_is_number(kind) ? jsc_value_to_int32(kind) : 2;
  JSCValue* target = which == 0 ? call->done : which == 1 ? call->mapped : call->fail;
  JSCValue* result = jsc_value_function_call(target, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  JSCContext* realm = jsc_value_get_context(target);
  if (jsc_context_get_exception(realm) != nullptr) jsc_context_clear_exception(realm);
  g_clear_object(&call->done);
  g_clear_object(&call->mapped);
  g_clear_object(&call->fail);
}

// The text a rejection carries to the bridge: a JSON string (the refusals are plain ASCII).
JSCValue* refusal_value(JSCContext* realm, const std::string& text) {
  return jsc_value_new_string(realm, ("\"" + text + "\"").c_str());
}

// A string's length in UTF-16 units, as the invoke function measured it.
size_t units_of(JSCValue* length) {
  const double n = length != nullptr && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  return std::isfinite(n) && n > 0 ? static_cast<size_t>(n) : 0;
}

JSCValue* admit(JSCValue* is_object, JSCValue* cmd, JSCValue* args, JSCValue* bytes64, JSCValue* cmd_units,
                JSCValue* args_units, JSCValue* bytes64_units, JSCValue* done, JSCValue* mapped, JSCValue* fail,
                gpointer page_id) {
  JSCContext* realm = jsc_context_get_current();
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id));
  if (page == nullptr) return refusal_value(realm, "the page that made this call is gone");
  CallChannel& channel = channel_of(page);
  if (channel.send == nullptr || channel.main_frame == nullptr) {
    return refusal_value(realm, "the page's calls have no way to the program");
  }
  // A payload longer in UTF-16 units than its limit in bytes is past it in UTF-8 too: refused here
  // with the program's own words, before it crosses.
  const size_t args_length = units_of(args_units);
  const size_t bytes64_length = units_of(bytes64_units);
  if (args_length > kMaxCallPayloadBytes) {
    return refusal_value(realm, payload_text_refusal(PageStringMeasure{true, args_length}).value_or(""));
  }
  if (bytes64_length > kMaxCallPayloadBase64Chars) {
    return refusal_value(realm, base64_payload_refusal(PageStringMeasure{true, bytes64_length}).value_or(""));
  }
  const size_t bytes = call_bytes_of_units(units_of(cmd_units) + args_length + bytes64_length);
  if (std::optional<std::string> refusal = channel.in_flight->admit(bytes)) return refusal_value(realm, *refusal);

  auto* call = new PendingCall{channel.in_flight, bytes, JSC_VALUE(g_object_ref(done)), JSC_VALUE(g_object_ref(mapped)),
                               JSC_VALUE(g_object_ref(fail))};
  JSCContext* world = jsc_value_get_context(channel.send);
  JSCValue* settler = jsc_value_new_function(world, nullptr, G_CALLBACK(settle), call,
                                             [](gpointer c) { delete static_cast<PendingCall*>(c); }, G_TYPE_NONE, 2,
                                             JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* stamp = jsc_value_new_string(world, channel.stamp.c_str());
  const char* uri = webkit_frame_get_uri(channel.main_frame);
  JSCValue* frame = jsc_value_new_string(world, uri == nullptr ? "" : uri);
  JSCValue* result = jsc_value_function_call(channel.send, JSC_TYPE_VALUE, stamp, JSC_TYPE_VALUE, frame, JSC_TYPE_VALUE,
                                             is_object, JSC_TYPE_VALUE, cmd, JSC_TYPE_VALUE, args, JSC_TYPE_VALUE,
                                             bytes64, JSC_TYPE_VALUE, settler, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  if (jsc_context_get_exception(world) != nullptr) jsc_context_clear_exception(world);
  g_object_unref(frame);
  g_object_unref(stamp);
  g_object_unref(settler);
  return jsc_value_new_null(realm);
}

// The calls' world's send function for the frame's document; null when its handler is missing.
JSCValue* send_function(WebKitFrame* frame) {
  JSCContext* world = webkit_frame_get_js_context_for_script_world(frame, g_call_world);
  if (world == nullptr) return nullptr;
  JSCValue* send = jsc_context_evaluate(world, kSendScript, -1);
  if (jsc_context_get_exception(world) != nullptr || send == nullptr || !jsc_value_is_function(send)) {
    jsc_context_clear_exception(world);
    g_clear_object(&send);
  }
  g_object_unref(world);
  return send;
}

// Puts the invoke function into the app page's realm.
void define_invoke(WebKitWebPage* page, JSCContext* realm) {
  JSCValue* make = jsc_context_evaluate(realm, kInvokeScript, -1);
  if (jsc_context_get_exception(realm) != nullptr || make == nullptr || !jsc_value_is_function(make)) {
    jsc_context_clear_exception(realm);
    if (make != nullptr) g_object_unref(make);
    return;
  }
  JSCValue* native = jsc_value_new_function(realm, nullptr, G_CALLBACK(admit),
                                            GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, JSC_TYPE_VALUE, 10,
                                            JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
                                            JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
                                            JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* invoke = jsc_value_function_call(make, JSC_TYPE_VALUE, native, G_TYPE_NONE);
  if (invoke != nullptr && jsc_value_is_function(invoke)) {
    JSCValue* global = jsc_context_get_global_object(realm);
    jsc_value_object_define_property_data(global, kInvokeFunction, JSCValuePropertyFlags(0), invoke);
    g_object_unref(global);
  }
  if (jsc_context_get_exception(realm) != nullptr) jsc_context_clear_exception(realm);
  if (invoke != nullptr) g_object_unref(invoke);
  g_object_unref(native);
  g_object_unref(make);
}

}  // namespace

void start_call_channel(WebKitWebExtension* extension) {
  g_extension = extension;
  if (g_call_world == nullptr) g_call_world = webkit_script_world_new_with_name(kCallWorldName);
}

void new_call_document(WebKitWebPage* page, WebKitFrame* frame, JSCContext* app_realm) {
  CallChannel& channel = channel_of(page);
  // The calls of the document before are counted on their own, and their stamp is refused from
  // now on.
  channel.in_flight = std::make_shared<CallsInFlight>();
  g_clear_object(&channel.send);
  if (channel.main_frame != frame) {
    g_clear_object(&channel.main_frame);
    channel.main_frame = WEBKIT_FRAME(g_object_ref(frame));
  }
  channel.stamp = app_realm == nullptr ? std::string() : new_stamp();
  // Sent before the document can make a call: the program takes a page's messages in order.
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kPageStampMessage, g_variant_new("(s)", channel.stamp.c_str())), nullptr, nullptr,
      nullptr);
  if (app_realm == nullptr || channel.stamp.empty()) return;
  channel.send = send_function(frame);
  define_invoke(page, app_realm);
}

bool is_current_document(WebKitWebPage* page, std::string_view stamp) {
  return stamp_is_current(channel_of(page).stamp, stamp);
}

}  // namespace quillmoor::shell

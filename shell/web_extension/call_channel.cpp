#include "shell/web_extension/call_channel.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/g_ref.h"
#include "shell/limits.h"
#include "shell/page_channel.h"
#include "shell/page_text.h"

namespace quillmoor::shell {

namespace {

WebKitWebExtension* g_extension = nullptr;
WebKitScriptWorld* g_call_world = nullptr;  // kept for the process's life

// What the page's process keeps of one page's calls: the stamp and count of the main frame's
// document, and the world's measuring function of that document when it is the app's page.
struct CallChannel {
  std::shared_ptr<CallsInFlight> in_flight = std::make_shared<CallsInFlight>();
  std::string stamp;
  WebKitFrame* main_frame = nullptr;
  JSCValue* measure = nullptr;

  ~CallChannel() {
    g_clear_object(&measure);
    g_clear_object(&main_frame);
  }
};

CallChannel& channel_of(WebKitWebPage* page) { return object_data<CallChannel>(page, "quillmoor-calls"); }

// A new stamp; empty when the kernel has no random bytes to give (the program then serves none of
// the document's calls).
std::string new_stamp() { return random_hex(kPageStampBytes).value_or(std::string()); }

// In the calls' world, whose builtins no page script can change: measures a string of a call,
// its UTF-8 length, counted only until it passes `limit` (a string of more than `limit` UTF-16
// units is past it uncounted), and whether it holds a lone surrogate (-1). Nothing is copied.
constexpr char kMeasureScript[] = R"JS((function (s, limit) {
  const n = s.length;
  if (n > limit) return n;
  let bytes = 0;
  for (let i = 0; i < n && bytes <= limit; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c < 0xD800 || c > 0xDFFF) bytes += 3;
    else if (c > 0xDBFF) return -1;
    else {
      const d = s.charCodeAt(++i);
      if (!(d >= 0xDC00 && d <= 0xDFFF)) return -1;
      bytes += 4;
    }
  }
  return bytes;
}))JS";

// In the app page's realm, made before its own scripts run: the invoke function over the native
// admit. The call's strings are read once, here, and measured by their length.
constexpr char kInvokeScript[] = R"JS((function (admit) {
  const P = Promise;
  const E = Error;
  const later = setTimeout;
  const str = function (v) { return typeof v === 'string' ? v : null; };
  // Refusals wait for a task of their own, one task for all those made before it runs: a page that
  // calls again at each refusal still lets its own loop turn, and with it the answers that free
  // room, and a burst of refusals costs one task, not one each.
  let refused = null;
  const refuseAll = function () {
    const list = refused;
    refused = null;
    for (let i = 0; i < list.length; i += 2) list[i](new E(list[i + 1]));
  };
  // The call's strings are not kept by what settles its Promise: only resolve and reject are
  // captured, so a call waiting for its answer holds none of its text.
  return function (message) {
    let resolve = null;
    let reject = null;
    const promise = new P(function (yes, no) { resolve = yes; reject = no; });
    const isObject = message !== null && (typeof message === 'object' || typeof message === 'function');
    const cmd = str(isObject ? message.cmd : null);
    const args = str(isObject ? message.args : null);
    const bytes64 = str(isObject ? message.bytes64 : null);
    const refusal = admit(isObject, cmd, args, bytes64, cmd === null ? 0 : cmd.length,
                          args === null ? 0 : args.length, bytes64 === null ? 0 : bytes64.length,
                          resolve, function (token) { resolve({ mapped: token }); },
                          function (text) { reject(new E(text)); });
    if (refusal !== null) {
      if (refused === null) {
        refused = [];
        later(refuseAll, 0);
      }
      refused[refused.length] = reject;
      refused[refused.length] = refusal;
    }
    return promise;
  };
}))JS";

// One call let in and not yet answered: the page's functions that settle its Promise.
struct PendingCall {
  std::shared_ptr<CallsInFlight> in_flight;
  size_t bytes;
  JSCValue* done;
  JSCValue* mapped;
  JSCValue* fail;
  std::string stamp;  // of the document that made the call
  bool settled = false;

  PendingCall(std::shared_ptr<CallsInFlight> counted, size_t size, JSCValue* d, JSCValue* m, JSCValue* f,
              std::string document)
      : in_flight(std::move(counted)),
        bytes(size),
        done(JSC_VALUE(g_object_ref(d))),
        mapped(JSC_VALUE(g_object_ref(m))),
        fail(JSC_VALUE(g_object_ref(f))),
        stamp(std::move(document)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void let_go() {
    if (settled) return;
    settled = true;
    in_flight->release(bytes);
  }
  ~PendingCall() {
    let_go();
    g_clear_object(&done);
    g_clear_object(&mapped);
    g_clear_object(&fail);
  }
};

// The call's answer from the program: its Promise settled with the reply's text, a held reply's
// token, or the rejection's text.
void settle(PendingCall& call, CallReplyKind kind, GBytes* text) {
  call.let_go();
  JSCValue* target = kind == CallReplyKind::kText ? call.done : kind == CallReplyKind::kMapped ? call.mapped : call.fail;
  JSCContext* realm = jsc_value_get_context(target);
  JSCValue* value = jsc_value_new_string_from_bytes(realm, text);
  JSCValue* result = jsc_value_function_call(target, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  g_object_unref(value);
  if (jsc_context_get_exception(realm) != nullptr) jsc_context_clear_exception(realm);
}

void on_call_answered(GObject* page, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
  // The answer of a document gone settles nothing: no script of it runs any more, and calling into
  // its realm would only hold up the document that came after.
  if (!stamp_is_current(channel_of(WEBKIT_WEB_PAGE(page)).stamp, call->stamp)) {
    if (reply != nullptr) g_object_unref(reply);
    return;
  }
  GVariant* parameters = reply == nullptr ? nullptr : webkit_user_message_get_parameters(reply);
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(kPageCallReplyParameters))) {
    guint32 kind = 0;
    GVariant* text = nullptr;
    g_variant_get(parameters, "(u@ay)", &kind, &text);
    GBytes* bytes = g_variant_get_data_as_bytes(text);
    settle(*call, kind <= 2 ? CallReplyKind(kind) : CallReplyKind::kError, bytes);
    g_bytes_unref(bytes);
    g_variant_unref(text);
  } else {
    static constexpr char kLost[] = "\"the call's answer was lost on its way back\"";
    GBytes* bytes = g_bytes_new_static(kLost, sizeof kLost - 1);
    settle(*call, CallReplyKind::kError, bytes);
    g_bytes_unref(bytes);
  }
  if (reply != nullptr) g_object_unref(reply);
}

// One string of a call as it crosses: "(bbtay)", see kPageCallMessage. Measured here, at the
// page's own cost, and converted to UTF-8 only when well-formed and within `limit`.
GVariant* call_string(JSCValue* measure, JSCValue* string, size_t limit) {
  const bool present = string != nullptr && jsc_value_is_string(string);
  bool well_formed = true;
  guint64 measured = 0;
  GBytes* bytes = nullptr;
  if (present) {
    JSCContext* world = jsc_value_get_context(measure);
    JSCValue* n = jsc_value_function_call(measure, JSC_TYPE_VALUE, string, G_TYPE_DOUBLE, static_cast<double>(limit),
                                          G_TYPE_NONE);
    const bool counted = jsc_context_get_exception(world) == nullptr && n != nullptr && jsc_value_is_number(n);
    const double count = counted ? jsc_value_to_double(n) : 0;
    if (n != nullptr) g_object_unref(n);
    jsc_context_clear_exception(world);
    if (!counted) return nullptr;
    well_formed = count >= 0;
    measured = well_formed ? static_cast<guint64>(count) : 0;
    if (well_formed && measured <= limit) bytes = jsc_value_to_string_as_bytes(string);
  }
  if (bytes == nullptr) bytes = g_bytes_new_static("", 0);
  GVariant* text = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return g_variant_new("(bbt@ay)", present, well_formed, measured, text);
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
  if (channel.measure == nullptr || channel.main_frame == nullptr) {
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

  GVariant* strings[3] = {call_string(channel.measure, cmd, kMaxCommandNameBytes),
                          call_string(channel.measure, args, kMaxCallPayloadBytes),
                          call_string(channel.measure, bytes64, kMaxCallPayloadBase64Chars)};
  if (strings[0] == nullptr || strings[1] == nullptr || strings[2] == nullptr) {
    for (GVariant* string : strings) {
      if (string != nullptr) g_variant_unref(g_variant_ref_sink(string));
    }
    channel.in_flight->release(bytes);
    return refusal_value(realm, std::string(kUnreadableCall));
  }
  auto* call = new PendingCall(channel.in_flight, bytes, done, mapped, fail, channel.stamp);
  const char* uri = webkit_frame_get_uri(channel.main_frame);
  GVariant* parameters = g_variant_new("(ssb@(bbtay)@(bbtay)@(bbtay))", channel.stamp.c_str(), uri == nullptr ? "" : uri,
                                       is_object != nullptr && jsc_value_to_boolean(is_object), strings[0], strings[1],
                                       strings[2]);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kPageCallMessage, parameters), nullptr,
                                       on_call_answered, call);
  return jsc_value_new_null(realm);
}

// The calls' world's measuring function for the frame's document.
JSCValue* measure_function(WebKitFrame* frame) {
  JSCContext* world = webkit_frame_get_js_context_for_script_world(frame, g_call_world);
  if (world == nullptr) return nullptr;
  JSCValue* measure = jsc_context_evaluate(world, kMeasureScript, -1);
  if (jsc_context_get_exception(world) != nullptr || measure == nullptr || !jsc_value_is_function(measure)) {
    jsc_context_clear_exception(world);
    g_clear_object(&measure);
  }
  g_object_unref(world);
  return measure;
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
  g_clear_object(&channel.measure);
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
  channel.measure = measure_function(frame);
  define_invoke(page, app_realm);
}

bool is_current_document(WebKitWebPage* page, std::string_view stamp) {
  return stamp_is_current(channel_of(page).stamp, stamp);
}

}  // namespace quillmoor::shell

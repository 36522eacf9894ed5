#include "shell/gtk/page_calls.h"

#include <string>

#include "shell/call_router.h"
#include "shell/gtk/g_ref.h"
#include "shell/gtk/window_context.h"
#include "shell/page_bridge.h"

namespace quillmoor::shell {

namespace {

// Answers one page call through WebKit. The reply's JSON text goes to the page as a string,
// which the page's bridge parses. The text is written one byte wide first (characters beyond
// ASCII as \u escapes, the same JSON value): a string with one such character anywhere would
// otherwise be held two bytes per character in every copy WebKit makes on its way to the page.
// The text is freed as soon as the string holds it, before the string is sent.
class ScriptReplyResolver final : public app::CallResolver {
 public:
  ScriptReplyResolver(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReplyResolver() override {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  ScriptReplyResolver(const ScriptReplyResolver&) = delete;
  ScriptReplyResolver& operator=(const ScriptReplyResolver&) = delete;

  void resolve(std::string json_text) override {
    std::string text = one_byte_wide_reply(std::move(json_text));
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    GRef<JSCValue> value(jsc_value_new_string_from_bytes(context_, bytes));
    g_bytes_unref(bytes);
    std::string().swap(text);
    webkit_script_message_reply_return_value(reply_, value.get());
  }

  void reject(std::string json_value) override {
    webkit_script_message_reply_return_error_message(reply_, json_value.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

GRef<JSCValue> property(JSCValue* object, const char* name) {
  return GRef<JSCValue>(jsc_value_object_get_property(object, name));
}

std::string utf8_of(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data == nullptr ? "" : data, size);
  g_bytes_unref(bytes);
  return text;
}

}  // namespace

gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer window_context) {
  auto* window = static_cast<WindowContext*>(window_context);
  Reply answer(std::make_unique<ScriptReplyResolver>(reply, jsc_value_get_context(message)));
  if (window->router == nullptr || window->web_view == nullptr) {
    answer.reject("the window is closing");
    return TRUE;
  }
  if (!jsc_value_is_object(message)) {
    answer.reject("invalid call: a call is an object {cmd, args}");
    return TRUE;
  }
  GRef<JSCValue> cmd = property(message, "cmd");
  if (!jsc_value_is_string(cmd.get())) {
    answer.reject("invalid call: the command name must be a string");
    return TRUE;
  }

  PageCall call;
  call.key = utf8_of(cmd.get());
  const char* uri = webkit_web_view_get_uri(window->web_view);
  call.page_url = uri == nullptr ? "" : uri;
  call.window_label = window->label;
  call.webview_label = window->label;
  call.window = window;

  std::variant<app::CommandArguments, std::string> arguments;
  // Typed arrays lose their type on the way out of the page, so raw bytes travel as base64.
  GRef<JSCValue> bytes = property(message, "bytes64");
  if (jsc_value_is_string(bytes.get())) {
    const std::string text = utf8_of(bytes.get());
    gsize size = 0;
    guchar* data = text.empty() ? nullptr : g_base64_decode(text.c_str(), &size);
    arguments = read_page_payload(RawBytes{std::span<const uint8_t>(data, data == nullptr ? 0 : size)});
    g_free(data);
  } else {
    GRef<JSCValue> args = property(message, "args");
    if (!jsc_value_is_string(args.get())) {
      answer.reject("invalid call: the arguments must be JSON text or base64 bytes");
      return TRUE;
    }
    const std::string text = utf8_of(args.get());
    arguments = read_page_payload(JsonText{text});
  }
  if (auto* error = std::get_if<std::string>(&arguments)) {
    answer.reject(*error);
    return TRUE;
  }
  call.arguments = std::move(std::get<app::CommandArguments>(arguments));
  window->router->route(std::move(call), std::move(answer));
  return TRUE;
}

}  // namespace quillmoor::shell

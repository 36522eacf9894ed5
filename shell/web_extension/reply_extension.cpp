// Loaded by WebKit into the page's process: takes a large reply from the program as sealed
// memory files and parses them where they lie into the main frame's own values, so that the
// text is neither converted, carried through WebKit's messages nor copied into the page on its
// way. The rows of a long reply come ahead in pieces while the program still reads the log,
// and are parsed as they come; the reply itself comes last.
//
// Each reply is held under the one-shot token the program made for the call it answers; the
// main frame's __quillmoorTakeReply(token) hands it over once and forgets it. Replies are parsed
// only in the realm of the app's own page (its origin comes from the program), looked up when
// each message comes: never in that of a page of another origin, nor in one WebKit brought back
// from its back/forward cache. A new document in the main frame drops whatever its predecessor
// did not take. Built without the sanitizers: WebKit's web process is not instrumented.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/argument_shape.h"
#include "shell/gtk/g_ref.h"
#include "shell/handover.h"
#include "shell/web_extension/call_channel.h"
#include "shell/web_extension/event_delivery.h"
#include "shell/web_extension/held_replies.h"
#include "shell/web_extension/reply_rows.h"

namespace {

using namespace quillmoor::shell;

// One reference to a value of the page's engine.
class JsValue {
 public:
  explicit JsValue(JSCValue* value) : value_(value) {}
  JsValue(JsValue&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  JsValue& operator=(JsValue&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~JsValue() {
    if (value_ != nullptr) g_object_unref(value_);
  }
  JSCValue* get() const { return value_; }

 private:
  JSCValue* value_;
};

using Held = HeldReplies<JsValue>::Held;

// What the page's process keeps for one page: the replies its main frame has not taken, and the
// realm of the main frame's document while that document is the app's page.
struct PageReplies {
  HeldReplies<JsValue> held;
  WebKitFrame* main_frame = nullptr;  // once its window has been cleared
  JSCContext* app_realm = nullptr;    // null while the main frame shows any other document
  JSCValue* fill_xml = nullptr;     // a function of that realm, seen by nobody else (kFillXml)
  RowSplitter splitter;

  // A new document in the main frame: the app's page with its realm, or (null) any other.
  void new_document(JSCContext* app_document);
  ~PageReplies() {
    held.clear();
    g_clear_object(&fill_xml);
    g_clear_object(&app_realm);
    g_clear_object(&main_frame);
  }
};

// fill_xml(rows, texts): gives each row whose xml is not a string the next of the texts (each
// ended by kXmlTextEnd), in order; whether they were just enough. The built-ins it needs are
// taken before the page's own scripts run.
constexpr char kFillXml[] = R"JS((function () {
  const split = Function.prototype.call.bind(String.prototype.split);
  return function (rows, texts) {
    const xml = split(texts, '\x01');
    let k = 0;
    for (let i = 0; i < rows.length; i++) {
      const row = rows[i];
      if (typeof row.xml !== 'string') {
        if (k + 1 >= xml.length) return false;
        row.xml = xml[k++];
      }
    }
    return k + 1 === xml.length;
  };
})())JS";
static_assert(kXmlTextEnd == '\x01', "kFillXml splits the texts at kXmlTextEnd");

void PageReplies::new_document(JSCContext* app_document) {
  held.clear();
  g_clear_object(&fill_xml);
  g_clear_object(&app_realm);
  if (app_document == nullptr) return;
  app_realm = JSC_CONTEXT(g_object_ref(app_document));
  fill_xml = jsc_context_evaluate(app_realm, kFillXml, -1);
  if (jsc_context_get_exception(app_realm) != nullptr || fill_xml == nullptr || !jsc_value_is_function(fill_xml)) {
    jsc_context_clear_exception(app_realm);
    g_clear_object(&fill_xml);
  }
}

WebKitWebExtension* g_extension = nullptr;
// The origin of the app's own page, "scheme://host:port", as the program's configuration has it.
std::string g_app_origin;
constexpr char kRepliesKey[] = "quillmoor-replies";

PageReplies& replies_of(WebKitWebPage* page) { return object_data<PageReplies>(page, kRepliesKey); }

// The realm a reply may be parsed in now: the main frame's document's, looked up afresh, when it
// is the app's page whose window was cleared last. Null for any other document, also for the
// app's page restored from WebKit's back/forward cache, whose window is not cleared again.
JSCContext* app_realm_now(const PageReplies& replies) {
  if (replies.app_realm == nullptr || replies.main_frame == nullptr) return nullptr;
  const char* uri = webkit_frame_get_uri(replies.main_frame);
  if (uri == nullptr || !is_app_page(uri, g_app_origin)) return nullptr;
  JSCContext* now =
      webkit_frame_get_js_context_for_script_world(replies.main_frame, webkit_script_world_get_default());
  const bool same = now == replies.app_realm;
  if (now != nullptr) g_object_unref(now);
  return same ? replies.app_realm : nullptr;
}

// The size of a file that nobody can change or resize any more; 0 for any other.
size_t sealed_size(int fd) {
  const int seals = fcntl(fd, F_GET_SEALS);
  const int needed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  struct stat info {};
  if (seals < 0 || (seals & needed) != needed || fstat(fd, &info) != 0 || info.st_size <= 0) return 0;
  return static_cast<size_t>(info.st_size);
}

// A sealed file's text, mapped for reading while it lives: JSON text ended by one NUL byte.
class MappedText {
 public:
  explicit MappedText(int fd) {
    const size_t size = sealed_size(fd);
    if (size == 0) return;
    void* mapping = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (mapping == MAP_FAILED) return;
    mapping_ = mapping;
    size_ = size;
  }
  ~MappedText() {
    if (mapping_ != nullptr) munmap(mapping_, size_);
  }
  MappedText(const MappedText&) = delete;
  MappedText& operator=(const MappedText&) = delete;

  // The text before the NUL, which ends it and is nowhere else; null when it is not so.
  const char* c_str() const {
    const char* text = static_cast<const char*>(mapping_);
    if (text == nullptr || text[size_ - 1] != '\0' || std::memchr(text, '\0', size_ - 1) != nullptr) return nullptr;
    return text;
  }
  std::string_view text() const { return std::string_view(static_cast<const char*>(mapping_), size_ - 1); }
  size_t size() const { return size_; }

 private:
  void* mapping_ = nullptr;
  size_t size_ = 0;
};

// JSON text parsed in the realm; null when it is not JSON.
JSCValue* parse_json(JSCContext* realm, const char* text) {
  if (realm == nullptr || text == nullptr) return nullptr;
  JSCValue* value = jsc_value_new_from_json(realm, text);
  if (jsc_context_get_exception(realm) != nullptr) {
    jsc_context_clear_exception(realm);
    g_clear_object(&value);
  }
  return value;
}

// A piece of rows, "[row,…]", parsed in the app's realm: the xml of each row as plain text, the
// rest as JSON (see reply_rows.h); the whole as JSON when it cannot be taken apart. Null when it
// is not an array.
JSCValue* parse_rows(PageReplies& replies, const MappedText& file) {
  const char* text = file.c_str();
  if (text == nullptr) return nullptr;
  RowSplitter& split = replies.splitter;
  if (!split.split(file.text()) || split.moved() == 0 || replies.fill_xml == nullptr) {
    return parse_json(replies.app_realm, text);
  }
  JSCValue* rows = parse_json(replies.app_realm, split.heads());
  if (rows == nullptr || !jsc_value_is_array(rows)) {
    if (rows != nullptr) g_object_unref(rows);
    return nullptr;
  }
  GBytes* bytes = g_bytes_new_static(split.texts().data(), split.texts().size());
  JSCValue* texts = jsc_value_new_string_from_bytes(replies.app_realm, bytes);
  g_bytes_unref(bytes);
  JSCValue* filled = jsc_value_function_call(replies.fill_xml, JSC_TYPE_VALUE, rows, JSC_TYPE_VALUE, texts, G_TYPE_NONE);
  const bool whole = filled != nullptr && jsc_value_is_boolean(filled) && jsc_value_to_boolean(filled);
  if (filled != nullptr) g_object_unref(filled);
  g_object_unref(texts);
  if (jsc_context_get_exception(replies.app_realm) != nullptr) jsc_context_clear_exception(replies.app_realm);
  if (!whole) g_clear_object(&rows);
  return rows;
}

// The message's parameters of the given type and its one file; false when it has not both.
bool read_message(WebKitUserMessage* message, const char* type, GVariant*& parameters, int& fd) {
  parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  fd = -1;
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(type)) || fds == nullptr ||
      g_unix_fd_list_get_length(fds) != 1) {
    return false;
  }
  fd = g_unix_fd_list_get(fds, 0, nullptr);
  return fd >= 0;
}

// The parameters' string member at `index`, whole: the token is the first, the stamp the second.
std::string string_of(GVariant* parameters, gsize index) {
  GVariant* member = g_variant_get_child_value(parameters, index);
  gsize size = 0;
  const char* text = g_variant_get_string(member, &size);
  std::string token(text, size);
  g_variant_unref(member);
  return token;
}

std::string token_of(GVariant* parameters) { return string_of(parameters, 0); }

// Whether a message made for the document of the stamp in its parameters finds that document
// still in the main frame. A message of a document gone is dropped before its file is read:
// mapping and parsing it would hold up the page that came after.
bool for_current_document(WebKitWebPage* page, GVariant* parameters) {
  return is_current_document(page, string_of(parameters, 1));
}

// The file's text and values are charged to the held reply before the engine parses them: the
// oldest others are dropped first, so that the engine never holds them and the new one together.
void charge_before_parse(PageReplies& replies, Held& held, const MappedText& file) {
  replies.held.charge(held, file.size(), argument_shape(file.text()).values);
}

// A piece of a reply's rows, ahead of the reply: parsed now, held until the reply comes.
void on_rows(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = nullptr;
  int fd = -1;
  const bool read = read_message(message, "(ss)", parameters, fd) && for_current_document(page, parameters);
  const std::string token = read ? token_of(parameters) : std::string();
  PageReplies& replies = replies_of(page);
  JSCContext* realm = app_realm_now(replies);
  Held* held = nullptr;
  if (token.size() == kHandoverTokenChars && realm != nullptr) {
    held = replies.held.find(token);
    if (held == nullptr) held = &replies.held.add(token, realm);
  }
  // Rows that find no room, or no app page to be parsed in, are missing when their reply comes,
  // which is then refused. Rows after their reply belong to no call, and rows after a broken
  // piece are refused with the reply anyway: none is worth parsing.
  if (held == nullptr || held->reply || held->broken || held->realm != realm) {
    if (fd >= 0) close(fd);
    return;
  }
  JSCValue* rows = nullptr;
  {
    const MappedText file(fd);
    if (file.c_str() != nullptr) {
      charge_before_parse(replies, *held, file);
      rows = parse_rows(replies, file);
    }
  }
  close(fd);
  if (rows == nullptr || !jsc_value_is_array(rows)) {
    held->broken = true;
    if (rows != nullptr) g_object_unref(rows);
    return;
  }
  held->rows.emplace_back(rows);
}

// The reply: held with the pieces of rows that came ahead under its token, if they all came, it
// finds room and the main frame shows the app's page.
void on_reply(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = nullptr;
  int fd = -1;
  std::string token;
  guint64 pieces = 0;
  if (read_message(message, "(sst)", parameters, fd) && for_current_document(page, parameters)) {
    token = token_of(parameters);
    g_variant_get_child(parameters, 2, "t", &pieces);
  }
  PageReplies& replies = replies_of(page);
  JSCContext* realm = app_realm_now(replies);
  Held* held = token.size() == kHandoverTokenChars ? replies.held.find(token) : nullptr;
  JSCValue* reply = nullptr;
  if (token.size() == kHandoverTokenChars && realm != nullptr) {
    // Its rows all came (or none went ahead and there is room for it).
    const bool can_hold = held == nullptr ? pieces == 0
                                          : !held->broken && !held->reply && held->realm == realm &&
                                                held->rows.size() == pieces;
    if (can_hold) {
      const MappedText file(fd);
      if (file.c_str() != nullptr) {
        if (held == nullptr) held = &replies.held.add(token, realm);
        charge_before_parse(replies, *held, file);
        reply = parse_json(realm, file.c_str());
      }
    }
  }
  if (fd >= 0) close(fd);
  if (reply == nullptr || !jsc_value_is_object(reply)) {
    if (reply != nullptr) g_object_unref(reply);
    if (held != nullptr && !held->reply) replies.held.remove(held);
    webkit_user_message_send_reply(message, webkit_user_message_new(kHandoverRefused, nullptr));
    return;
  }
  held->reply.emplace(reply);
  webkit_user_message_send_reply(message, webkit_user_message_new(kHandoverHeld, nullptr));
}

// The rows that went ahead under the token will have no reply: they are forgotten.
void on_dropped(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return;
  PageReplies& replies = replies_of(page);
  const Held* held = replies.held.find(token_of(parameters));
  if (held != nullptr && !held->reply) replies.held.remove(held);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (is_event_delivery(message)) {
    run_event_delivery(message, app_realm_now(replies_of(page)));
    return TRUE;
  }
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kHandoverRowsMessage) == 0) {
    on_rows(page, message);
    return TRUE;
  }
  if (g_strcmp0(name, kHandoverMessage) == 0) {
    on_reply(page, message);
    return TRUE;
  }
  if (g_strcmp0(name, kHandoverDroppedMessage) == 0) {
    on_dropped(page, message);
    return TRUE;
  }
  return FALSE;
}

// The held reply under the token as [reply, rows…], once, to the realm it was parsed in; null
// otherwise. The token is the whole string, whatever characters it holds.
JSCValue* take_reply(JSCValue* token, gpointer page_id) {
  JSCContext* caller = jsc_context_get_current();
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id));
  if (page == nullptr || token == nullptr || !jsc_value_is_string(token)) return jsc_value_new_null(caller);
  GBytes* bytes = jsc_value_to_string_as_bytes(token);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::optional<std::vector<JsValue>> parts =
      replies_of(page).held.take(std::string_view(data == nullptr ? "" : data, data == nullptr ? 0 : size), caller);
  g_bytes_unref(bytes);
  if (!parts) return jsc_value_new_null(caller);
  GPtrArray* array = g_ptr_array_new();
  for (const JsValue& part : *parts) g_ptr_array_add(array, part.get());
  JSCValue* value = jsc_value_new_array_from_garray(caller, array);
  g_ptr_array_unref(array);
  return value;
}

// Every new document of the main frame drops what its predecessor did not take and gets a new
// stamp for its calls; only the app's page gets the functions that make calls and take replies,
// and only its realm parses them.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  PageReplies& replies = replies_of(page);
  if (replies.main_frame != frame) {
    g_clear_object(&replies.main_frame);
    replies.main_frame = WEBKIT_FRAME(g_object_ref(frame));
  }
  const char* uri = webkit_frame_get_uri(frame);
  if (uri == nullptr || !is_app_page(uri, g_app_origin)) {
    replies.new_document(nullptr);
    new_call_document(page, frame, nullptr);
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  replies.new_document(context);
  new_call_document(page, frame, context);
  JSCValue* take = jsc_value_new_function(context, kTakeReplyFunction, G_CALLBACK(take_reply),
                                          GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, JSC_TYPE_VALUE,
                                          1, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, kTakeReplyFunction, JSCValuePropertyFlags(0), take);
  g_object_unref(global);
  g_object_unref(take);
  g_object_unref(context);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

// The user data is the app page's origin, as a string.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              const GVariant* user_data) {
  g_extension = extension;
  start_call_channel(extension);
  auto* origin = const_cast<GVariant*>(user_data);
  if (origin != nullptr && g_variant_is_of_type(origin, G_VARIANT_TYPE_STRING)) {
    g_app_origin = g_variant_get_string(origin, nullptr);
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}

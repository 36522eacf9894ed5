// Loaded by WebKit into the page's process: takes a large reply from the program as sealed
// memory files and parses them where they lie into the main frame's own values, so that the
// text is neither converted, carried through WebKit's messages nor copied into the page on its
// way. The rows of a long reply come ahead in pieces while the program still reads the log,
// and are parsed as they come; the reply itself comes last.
//
// Each reply is held under the one-shot token the program made for the call it answers; the
// main frame's __quillmoorTakeReply(token) hands it over once and forgets it. A new document
// in the main frame drops whatever its predecessor did not take. Built without the sanitizers:
// WebKit's web process is not instrumented.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/handover.h"
#include "shell/web_extension/reply_rows.h"

namespace {

using namespace quillmoor::shell;

// The parsed parts of one reply: the reply itself last, once it has come, and before it the
// pieces of its rows that came ahead, in order.
struct HeldReply {
  std::string token;
  std::vector<JSCValue*> rows;
  JSCValue* reply = nullptr;
  bool broken = false;  // a piece of rows could not be read or parsed

  HeldReply(std::string t) : token(std::move(t)) {}
  HeldReply(HeldReply&& other) noexcept
      : token(std::move(other.token)), rows(std::move(other.rows)), reply(std::exchange(other.reply, nullptr)),
        broken(other.broken) {}
  HeldReply& operator=(HeldReply&& other) noexcept {
    std::swap(token, other.token);
    std::swap(rows, other.rows);
    std::swap(reply, other.reply);
    std::swap(broken, other.broken);
    return *this;
  }
  ~HeldReply() {
    for (JSCValue* piece : rows) g_object_unref(piece);
    if (reply != nullptr) g_object_unref(reply);
  }
};

// The replies a page's main frame has not taken yet, and those whose rows are still coming,
// oldest first.
struct PageReplies {
  std::deque<HeldReply> held;
  JSCContext* context = nullptr;  // the main frame's document's, where replies are parsed
  JSCValue* fill_xml = nullptr;   // a function of that document, seen by nobody else (kFillXml)
  RowSplitter splitter;

  void new_document(JSCContext* document_context);
  ~PageReplies() {
    held.clear();
    g_clear_object(&fill_xml);
    g_clear_object(&context);
  }

  HeldReply* find(const char* token);
  HeldReply& add(const char* token) {
    if (held.size() >= kMaxHeldReplies) held.pop_front();
    return held.emplace_back(token);
  }
  void remove(const HeldReply* reply) {
    for (auto it = held.begin(); it != held.end(); ++it) {
      if (&*it == reply) {
        held.erase(it);
        return;
      }
    }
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

void PageReplies::new_document(JSCContext* document_context) {
  held.clear();
  g_clear_object(&fill_xml);
  g_clear_object(&context);
  context = JSC_CONTEXT(g_object_ref(document_context));
  fill_xml = jsc_context_evaluate(context, kFillXml, -1);
  if (jsc_context_get_exception(context) != nullptr || fill_xml == nullptr || !jsc_value_is_function(fill_xml)) {
    jsc_context_clear_exception(context);
    g_clear_object(&fill_xml);
  }
}

WebKitWebExtension* g_extension = nullptr;
constexpr char kRepliesKey[] = "quillmoor-replies";

PageReplies& replies_of(WebKitWebPage* page) {
  auto* replies = static_cast<PageReplies*>(g_object_get_data(G_OBJECT(page), kRepliesKey));
  if (replies == nullptr) {
    replies = new PageReplies;
    g_object_set_data_full(G_OBJECT(page), kRepliesKey, replies, [](gpointer p) { delete static_cast<PageReplies*>(p); });
  }
  return *replies;
}

// The size of a file that nobody can change or resize any more; 0 for any other.
size_t sealed_size(int fd) {
  const int seals = fcntl(fd, F_GET_SEALS);
  const int needed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  struct stat info {};
  if (seals < 0 || (seals & needed) != needed || fstat(fd, &info) != 0 || info.st_size <= 0) return 0;
  return static_cast<size_t>(info.st_size);
}

// Compares every character whatever the first difference, so that a take's time tells nothing
// about how much of a guess was right.
bool same_token(const std::string& held, const char* token) {
  if (std::strlen(token) != held.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < held.size(); ++i) difference |= static_cast<unsigned char>(held[i] ^ token[i]);
  return difference == 0;
}

HeldReply* PageReplies::find(const char* token) {
  for (HeldReply& reply : held) {
    if (same_token(reply.token, token)) return &reply;
  }
  return nullptr;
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

 private:
  void* mapping_ = nullptr;
  size_t size_ = 0;
};

// JSON text parsed in the page's engine; null when it is not JSON.
JSCValue* parse_json(JSCContext* context, const char* text) {
  if (context == nullptr || text == nullptr) return nullptr;
  JSCValue* value = jsc_value_new_from_json(context, text);
  if (jsc_context_get_exception(context) != nullptr) {
    jsc_context_clear_exception(context);
    g_clear_object(&value);
  }
  return value;
}

// A piece of rows, "[row,…]", parsed: the xml of each row as plain text, the rest as JSON (see
// reply_rows.h); the whole as JSON when it cannot be taken apart. Null when it is not an array.
JSCValue* parse_rows(PageReplies& replies, const MappedText& file) {
  const char* text = file.c_str();
  if (text == nullptr) return nullptr;
  RowSplitter& split = replies.splitter;
  if (!split.split(file.text()) || split.moved() == 0 || replies.fill_xml == nullptr) {
    return parse_json(replies.context, text);
  }
  JSCValue* rows = parse_json(replies.context, split.heads());
  if (rows == nullptr || !jsc_value_is_array(rows)) {
    if (rows != nullptr) g_object_unref(rows);
    return nullptr;
  }
  GBytes* bytes = g_bytes_new_static(split.texts().data(), split.texts().size());
  JSCValue* texts = jsc_value_new_string_from_bytes(replies.context, bytes);
  g_bytes_unref(bytes);
  JSCValue* filled = jsc_value_function_call(replies.fill_xml, JSC_TYPE_VALUE, rows, JSC_TYPE_VALUE, texts, G_TYPE_NONE);
  const bool whole = filled != nullptr && jsc_value_is_boolean(filled) && jsc_value_to_boolean(filled);
  if (filled != nullptr) g_object_unref(filled);
  g_object_unref(texts);
  if (jsc_context_get_exception(replies.context) != nullptr) jsc_context_clear_exception(replies.context);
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

// A piece of a reply's rows, ahead of the reply: parsed now, held until the reply comes.
void on_rows(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = nullptr;
  int fd = -1;
  const char* token = nullptr;
  if (read_message(message, "(s)", parameters, fd)) g_variant_get(parameters, "(&s)", &token);
  if (token == nullptr || std::strlen(token) != kHandoverTokenChars) {
    if (fd >= 0) close(fd);
    return;
  }
  PageReplies& replies = replies_of(page);
  HeldReply* held = replies.find(token);
  if (held == nullptr) held = &replies.add(token);
  // Rows after their reply belong to no call, and rows after a broken piece are refused with
  // the reply anyway: neither is worth parsing.
  if (held->reply != nullptr || held->broken) {
    close(fd);
    return;
  }
  JSCValue* rows = nullptr;
  {
    const MappedText file(fd);
    rows = parse_rows(replies, file);
  }
  close(fd);
  if (rows == nullptr || !jsc_value_is_array(rows)) {
    held->broken = true;
    if (rows != nullptr) g_object_unref(rows);
    return;
  }
  held->rows.push_back(rows);
}

// The reply: held with the pieces of rows that came ahead under its token, if they all came.
void on_reply(WebKitWebPage* page, WebKitUserMessage* message) {
  GVariant* parameters = nullptr;
  int fd = -1;
  const char* token = nullptr;
  guint64 pieces = 0;
  if (read_message(message, "(st)", parameters, fd)) g_variant_get(parameters, "(&st)", &token, &pieces);
  PageReplies& replies = replies_of(page);
  HeldReply* held = token == nullptr ? nullptr : replies.find(token);
  JSCValue* reply = nullptr;
  if (token != nullptr && std::strlen(token) == kHandoverTokenChars) {
    const bool rows_whole = held == nullptr ? pieces == 0 : !held->broken && held->reply == nullptr && held->rows.size() == pieces;
    if (rows_whole) {
      const MappedText file(fd);
      reply = parse_json(replies.context, file.c_str());
    }
  }
  if (fd >= 0) close(fd);
  if (reply == nullptr || !jsc_value_is_object(reply)) {
    if (reply != nullptr) g_object_unref(reply);
    if (held != nullptr) replies.remove(held);
    webkit_user_message_send_reply(message, webkit_user_message_new(kHandoverRefused, nullptr));
    return;
  }
  if (held == nullptr) held = &replies.add(token);
  held->reply = reply;
  webkit_user_message_send_reply(message, webkit_user_message_new(kHandoverHeld, nullptr));
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kHandoverRowsMessage) == 0) {
    on_rows(page, message);
    return TRUE;
  }
  if (g_strcmp0(name, kHandoverMessage) == 0) {
    on_reply(page, message);
    return TRUE;
  }
  return FALSE;
}

// The held reply under the token as [reply, rows…], once; null otherwise.
JSCValue* take_reply(char* token, gpointer page_id) {
  JSCContext* context = jsc_context_get_current();
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id));
  if (page == nullptr || token == nullptr) return jsc_value_new_null(context);
  PageReplies& replies = replies_of(page);
  HeldReply* held = replies.find(token);
  if (held == nullptr || held->reply == nullptr) return jsc_value_new_null(context);
  GPtrArray* parts = g_ptr_array_new();
  g_ptr_array_add(parts, held->reply);
  for (JSCValue* rows : held->rows) g_ptr_array_add(parts, rows);
  JSCValue* value = jsc_value_new_array_from_garray(context, parts);
  g_ptr_array_unref(parts);
  replies.remove(held);
  return value;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  replies_of(page).new_document(context);
  JSCValue* take = jsc_value_new_function(context, kTakeReplyFunction, G_CALLBACK(take_reply),
                                          GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, JSC_TYPE_VALUE,
                                          1, G_TYPE_STRING);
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

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              const GVariant*) {
  g_extension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}

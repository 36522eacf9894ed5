// Loaded by WebKit into the page's process: takes a large reply's bytes from the program as a
// sealed memory file and gives them to the main frame's bridge as an ArrayBuffer, read once
// into the page engine's own memory, so that the text is neither converted nor carried through
// WebKit's messages on its way to the page. (An ArrayBuffer over the file's mapping would save
// that one read, but memory from outside the engine's cage cannot back an ArrayBuffer in the
// page's process: the engine stops the process.)
//
// Each reply is held under the one-shot token the program made for the call it answers; the
// main frame's __quillmoorTakeReply(token) hands it over once and forgets it. A new document
// in the main frame drops whatever its predecessor did not take. Built without the sanitizers:
// WebKit's web process is not instrumented.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "shell/handover.h"

namespace {

using namespace quillmoor::shell;

struct HeldReply {
  std::string token;
  int fd;
  size_t size;
};

// The replies a page's main frame has not taken yet, oldest first.
struct PageReplies {
  std::deque<HeldReply> held;

  void drop_all() {
    for (HeldReply& reply : held) close(reply.fd);
    held.clear();
  }
  ~PageReplies() { drop_all(); }
};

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

bool read_all(int fd, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kHandoverMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  const char* token = nullptr;
  int fd = -1;
  size_t size = 0;
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")) && fds != nullptr &&
      g_unix_fd_list_get_length(fds) == 1) {
    g_variant_get(parameters, "(&s)", &token);
    fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd >= 0) size = sealed_size(fd);
  }
  if (size == 0 || token == nullptr || std::string(token).size() != kHandoverTokenChars) {
    if (fd >= 0) close(fd);
    webkit_user_message_send_reply(message, webkit_user_message_new(kHandoverRefused, nullptr));
    return TRUE;
  }
  PageReplies& replies = replies_of(page);
  if (replies.held.size() >= kMaxHeldReplies) {
    close(replies.held.front().fd);
    replies.held.pop_front();
  }
  replies.held.push_back(HeldReply{token, fd, size});
  webkit_user_message_send_reply(message, webkit_user_message_new(kHandoverHeld, nullptr));
  return TRUE;
}

// The reply held under the token as an ArrayBuffer, once; null otherwise. The file is closed
// as soon as it has been read, which frees it.
JSCValue* take_reply(char* token, gpointer page_id) {
  JSCContext* context = jsc_context_get_current();
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id));
  if (page == nullptr || token == nullptr) return jsc_value_new_null(context);
  PageReplies& replies = replies_of(page);
  for (auto it = replies.held.begin(); it != replies.held.end(); ++it) {
    if (!same_token(it->token, token)) continue;
    const HeldReply reply = *it;
    replies.held.erase(it);
    JSCValue* bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, reply.size);
    gsize length = 0;
    auto* data = static_cast<uint8_t*>(jsc_value_typed_array_get_data(bytes, &length));
    const bool read = data != nullptr && length == reply.size && read_all(reply.fd, data, reply.size);
    close(reply.fd);
    JSCValue* buffer = read ? jsc_value_typed_array_get_buffer(bytes) : jsc_value_new_null(context);
    g_object_unref(bytes);
    return buffer;
  }
  return jsc_value_new_null(context);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  replies_of(page).drop_all();
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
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

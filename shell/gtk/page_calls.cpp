#include "shell/gtk/page_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/text.h"
#include "shell/call_router.h"
#include "shell/event_bus.h"
#include "shell/gtk/g_ref.h"
#include "shell/gtk/window_context.h"
#include "shell/handover.h"
#include "shell/limits.h"
#include "shell/page_bridge.h"
#include "shell/page_road.h"
#include "shell/page_channel.h"

namespace quillmoor::shell {

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A sealed memory file holding before, the text one byte wide (see return_as_string: the page's
// engine parses such text several times faster), after and a closing NUL; nobody can change or
// resize it once handed over. -1 when it cannot be made.
int sealed_file_of(std::string_view text, std::string_view before, std::string_view after, size_t& size) {
  const int fd = memfd_create("quillmoor-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  size = 0;
  const auto put = [fd, &size](std::string_view piece) {
    size += piece.size();
    return write_all(fd, piece);
  };
  const bool written = put(before) && write_one_byte_wide(text, put) && put(after) && put(std::string_view("", 1));
  if (!written || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The text of a file made by sealed_file_of, without its closing NUL.
std::optional<std::string> text_of_file(int fd, size_t size) {
  if (size == 0) return std::nullopt;
  std::string text(size - 1, '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return text;
}

// The token of one hand-over; none when the kernel has no random bytes to give.
std::optional<std::string> new_handover_token() { return random_hex(kHandoverTokenBytes); }

}  // namespace

void reply_to_call(WebKitUserMessage* message, CallReplyKind kind, std::string text) {
  auto* held = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer s) { delete static_cast<std::string*>(s); }, held);
  GVariant* parameters = g_variant_new("(u@ay)", static_cast<guint32>(kind),
                                       g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE));
  g_bytes_unref(bytes);
  webkit_user_message_send_reply(message, webkit_user_message_new(kPageCallMessage, parameters));
}

namespace {

// One call's way back to the page: the reply to its message, given once.
struct PageAnswer {
  explicit PageAnswer(WebKitUserMessage* m) : message(WEBKIT_USER_MESSAGE(g_object_ref(m))) {}
  // A call never answered (its page went first) is let go in the page's process all the same.
  ~PageAnswer() {
    if (!replied) error(json::json_string_text(kGonePageMessage));
    g_object_unref(message);
  }
  PageAnswer(const PageAnswer&) = delete;
  PageAnswer& operator=(const PageAnswer&) = delete;

  // The reply's JSON text, which the page's bridge parses. The text is written one byte wide
  // first (characters beyond ASCII as \u escapes, the same JSON value): a string with one such
  // character anywhere would be held two bytes per character in the page's engine. The text is
  // handed to the message as it is, without a copy.
  void text(std::string json_text) { send(CallReplyKind::kText, one_byte_wide_reply(std::move(json_text))); }
  void mapped(std::string token) { send(CallReplyKind::kMapped, std::move(token)); }
  void error(std::string json_value) { send(CallReplyKind::kError, std::move(json_value)); }

  WebKitUserMessage* message;
  bool replied = false;

 private:
  void send(CallReplyKind kind, std::string text) {
    if (replied) return;
    replied = true;
    reply_to_call(message, kind, std::move(text));
  }
};

}  // namespace

PageRoad& road_of(WebKitWebView* view) { return object_data<PageRoad>(view, "quillmoor-page-road"); }

namespace {

// Whether the page that made a call is still the one the view shows.
bool page_is_current(WebKitWebView* view, uint64_t page) { return view != nullptr && road_of(view).is_current(page); }

void serve(PageCall call, Reply answer, ScriptReplyResolver* resolver);

// The memory a waiting call holds: its parsed arguments and its texts.
size_t held_bytes(const PageCall& call) {
  size_t bytes = sizeof(PageCall) + sizeof(Reply) + call.key.size() + call.page_url.size() + call.window_label.size() +
                 call.webview_label.size();
  if (const auto* raw = std::get_if<app::RawPayload>(&call.arguments)) return bytes + raw->bytes.size();
  const json::Document& document = std::get<json::Document>(call.arguments);
  return bytes + document.nodes.size() * sizeof(json::Node) + document.strings.size();
}

}  // namespace

std::string too_many_waiting() {
  return "too many calls wait for an answer: at most " + std::to_string(kMaxWaitingCalls) + " calls holding " +
         std::to_string(kMaxWaitingCallBytes) + " bytes together";
}

// The call is served now, or after what is before it on the page's road. A call past the calls
// or bytes that may wait is refused.
void serve_in_order(PageCall call, Reply answer, ScriptReplyResolver* resolver) {
  struct Pending {
    PageCall call;
    Reply answer;
    ScriptReplyResolver* resolver;  // the answer's, alive while the answer is unanswered
  };
  PageRoad& road = road_of(call.window->web_view);
  const uint64_t page = call.page;
  const size_t bytes = held_bytes(call);
  auto pending = std::make_shared<Pending>(Pending{std::move(call), std::move(answer), resolver});
  const PageRoad::Admission admission = road.admit(
      page, [pending] { serve(std::move(pending->call), std::move(pending->answer), pending->resolver); }, bytes,
      kMaxWaitingCalls, kMaxWaitingCallBytes);
  if (admission == PageRoad::Admission::kRefused) pending->answer.reject(too_many_waiting());
}

namespace {

// A reply on its way to the page's process as a sealed memory file, until that process says
// it holds it under the call's token.
struct MappedHandover {
  std::shared_ptr<PageAnswer> answer;
  uint64_t page;  // the page whose call it answers
  std::string stamp;  // that page's document, as its process named it
  WebKitWebView* view;
  int fd;
  size_t size;
  std::string token;
  uint64_t pieces_ahead;  // pieces of its rows sent ahead under the token
  std::string text;       // when rows went ahead, the whole reply, to send as a string after all

  ~MappedHandover() {
    if (fd >= 0) close(fd);
    g_object_unref(view);
  }
};

// The rows that went ahead under the token will have no reply in a file: the page's process
// forgets them, so that they take no room among the replies it holds.
void drop_rows_ahead(WebKitWebView* view, const std::string& token) {
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(kHandoverDroppedMessage, g_variant_new("(s)", token.c_str())), nullptr, nullptr,
      nullptr);
}

// The page's process holds the reply: the page gets {mapped: token} and takes it with that.
// Anything else (no extension in that process, a failed send, a piece of rows missing) and the
// page gets the text as a string.
void on_handover_answered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<MappedHandover> handover(static_cast<MappedHandover*>(data));
  WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  const bool held = answer != nullptr && g_strcmp0(webkit_user_message_get_name(answer), kHandoverHeld) == 0;
  if (answer != nullptr) g_object_unref(answer);
  if (!page_is_current(handover->view, handover->page)) {
    // The page went while its reply was on its way: nobody takes it, and the road it waited on
    // is gone with the page (the new page's road is not held up by it).
    if (handover->pieces_ahead != 0) drop_rows_ahead(handover->view, handover->token);
    return;
  }
  const uint64_t page_of_reply = handover->page;
  PageAnswer& page = *handover->answer;
  if (held) {
    page.mapped(handover->token);
  } else if (!handover->text.empty()) {
    page.text(std::move(handover->text));
  } else if (std::optional<std::string> text = text_of_file(handover->fd, handover->size)) {
    page.text(std::move(*text));
  } else {
    page.error("\"the reply could not be handed to the page\"");
  }
  if (!held && handover->pieces_ahead != 0) drop_rows_ahead(handover->view, handover->token);
  // Gone before the calls that waited are served: the next open has all the memory.
  GRef<WebKitWebView> page_view(WEBKIT_WEB_VIEW(g_object_ref(handover->view)));
  handover.reset();
  road_of(page_view.get()).handover_ended(page_of_reply);
}

// A message to the page's process carrying one file (the process refuses one without it).
WebKitUserMessage* message_with_file(const char* name, GVariant* parameters, int fd) {
  GUnixFDList* fds = g_unix_fd_list_new();
  if (g_unix_fd_list_append(fds, fd, nullptr) < 0) g_clear_object(&fds);
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(name, parameters, fds);
  if (fds != nullptr) g_object_unref(fds);
  return message;
}

void send_handover(MappedHandover* handover) {
  road_of(handover->view).handover_started(handover->page);
  GVariant* parameters = g_variant_new("(sst)", handover->token.c_str(), handover->stamp.c_str(),
                                       static_cast<guint64>(handover->pieces_ahead));
  webkit_web_view_send_message_to_page(handover->view, message_with_file(kHandoverMessage, parameters, handover->fd),
                                       nullptr, on_handover_answered, handover);
}

// The rows of a long reply, sent to the page's process in pieces while the open still runs, so
// that the page's engine parses them while the reader reads.
class RowsAhead final : public app::EarlyRows {
 public:
  RowsAhead(WebKitWebView* view, uint64_t page, std::string stamp)
      : view_(view), page_(page), stamp_(std::move(stamp)) {}

  void rows(std::string_view rows_text) override {
    if (pieces_ == 0) token_ = new_handover_token();
    // Counted even when it cannot go: the page's process then refuses the reply for a piece
    // short, and the reply goes as a string.
    ++pieces_;
    bytes_ += rows_text.size();
    if (!page_is_current(view_, page_)) return;  // the reply will be thrown away
    size_t size = 0;
    const int fd = token_ ? sealed_file_of(rows_text, "[", "]", size) : -1;
    if (fd < 0) return;
    webkit_web_view_send_message_to_page(
        view_, message_with_file(kHandoverRowsMessage, g_variant_new("(ss)", token_->c_str(), stamp_.c_str()), fd),
        nullptr, nullptr, nullptr);
    close(fd);  // the message holds its own descriptor
  }

  uint64_t pieces() const { return pieces_; }
  const std::optional<std::string>& token() const { return token_; }

  // The reply without the rows that went ahead: its "records" array empty. None when the text
  // does not end with those rows.
  std::optional<std::string> reply_without_rows(const std::string& text) const {
    const uint64_t rows = bytes_ + (pieces_ - 1);  // the pieces and the commas between them
    constexpr std::string_view kEnd = "]}";
    if (pieces_ == 0 || text.size() < rows + kEnd.size() + 1 || !text.ends_with(kEnd)) return std::nullopt;
    const size_t open = text.size() - kEnd.size() - rows - 1;
    if (text[open] != '[') return std::nullopt;
    return text.substr(0, open + 1).append(kEnd);
  }

 private:
  WebKitWebView* view_;
  uint64_t page_;
  std::string stamp_;
  std::optional<std::string> token_;
  uint64_t pieces_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace

// Answers one page call through WebKit, as the reply to the call's message. A large reply goes to
// the page's process as a sealed memory file that the page's bridge takes from there (see
// shell/web_extension); a small one, or any reply when that road is closed, as a string.
class ScriptReplyResolver final : public app::CallResolver {
 public:
  ScriptReplyResolver(WebKitUserMessage* message, WebKitWebView* view)
      : answer_(std::make_shared<PageAnswer>(message)),
        view_(view == nullptr ? nullptr : WEBKIT_WEB_VIEW(g_object_ref(view))),
        page_(view == nullptr ? 0 : road_of(view).page()),
        stamp_(view == nullptr ? std::string() : road_of(view).stamp()) {}
  ~ScriptReplyResolver() override {
    release_road();
    if (rows_ahead_ && rows_ahead_->token() && rows_ahead_->pieces() != 0 && !rows_handed_over_) {
      drop_rows_ahead(view_, *rows_ahead_->token());
    }
    if (view_ != nullptr) g_object_unref(view_);
  }
  ScriptReplyResolver(const ScriptReplyResolver&) = delete;
  ScriptReplyResolver& operator=(const ScriptReplyResolver&) = delete;

  app::EarlyRows* early_rows() override {
    if (view_ == nullptr) return nullptr;
    if (!rows_ahead_) rows_ahead_.emplace(view_, page_, stamp_);
    return &*rows_ahead_;
  }

  // The call is the page's command run off the main loop: the page's later calls wait for its
  // answer, and a new page cancels it.
  void hold_road() {
    if (view_ == nullptr) return;
    cancel_ = road_of(view_).hold(page_);
    holds_road_ = cancel_ != nullptr;
  }

  std::shared_ptr<const std::atomic<bool>> cancel_flag() override { return cancel_; }

  void resolve(std::string json_text) override {
    resolve_now(std::move(json_text));
    release_road();
  }

  void reject(std::string json_value) override {
    answer_in_order([answer = answer_, text = std::move(json_value)]() mutable { answer->error(std::move(text)); });
    release_road();
  }

 private:
  void resolve_now(std::string json_text) {
    if (page_gone()) return;  // thrown away: the page that asked is gone
    if (rows_ahead_ && rows_ahead_->pieces() != 0) {
      resolve_after_rows(std::move(json_text));
      return;
    }
    std::optional<std::string> token;
    if (view_ != nullptr && json_text.size() >= kMappedReplyMinBytes) token = new_handover_token();
    size_t size = 0;
    const int fd = token ? sealed_file_of(json_text, "", "", size) : -1;
    if (fd < 0) {
      answer_as_string(std::move(json_text));
      return;
    }
    std::string().swap(json_text);  // the file holds the text now
    hand_over(std::unique_ptr<MappedHandover>(new MappedHandover{
        answer_, page_, stamp_, WEBKIT_WEB_VIEW(g_object_ref(view_)), fd, size, std::move(*token), 0, {}}));
  }

  // The call that held the page's road is answered: what waited behind it moves.
  void release_road() {
    if (!holds_road_) return;
    holds_road_ = false;
    road_of(view_).release(page_);
  }

  // Given now, or after the hand-over before it; thrown away when the page that asked is gone.
  void answer_in_order(std::function<void()> give) {
    if (view_ == nullptr) {
      give();
      return;
    }
    road_of(view_).answer(page_, std::move(give));
  }

  // The rows went ahead: only the rest of the reply goes in the file. The whole text is kept
  // until the page's process holds the reply, to go as a string if it cannot.
  void resolve_after_rows(std::string json_text) {
    std::optional<std::string> rest = rows_ahead_->reply_without_rows(json_text);
    size_t size = 0;
    const int fd = rest && rows_ahead_->token() ? sealed_file_of(*rest, "", "", size) : -1;
    if (fd < 0) {
      answer_as_string(std::move(json_text));
      return;
    }
    rows_handed_over_ = true;
    hand_over(std::unique_ptr<MappedHandover>(new MappedHandover{answer_, page_, stamp_,
                                                                 WEBKIT_WEB_VIEW(g_object_ref(view_)), fd, size,
                                                                 *rows_ahead_->token(), rows_ahead_->pieces(),
                                                                 std::move(json_text)}));
  }

  void answer_as_string(std::string json_text) {
    auto text = std::make_shared<std::string>(std::move(json_text));
    answer_in_order([answer = answer_, text] { answer->text(std::move(*text)); });
  }

  // Kept by the answer that sends it: dropped with that answer when the page goes first.
  void hand_over(std::unique_ptr<MappedHandover> handover) {
    auto kept = std::make_shared<std::unique_ptr<MappedHandover>>(std::move(handover));
    answer_in_order([kept] { send_handover(kept->release()); });
  }

  // The page that made the call is gone: its answer has nobody to go to.
  bool page_gone() const { return view_ != nullptr && !page_is_current(view_, page_); }

  std::shared_ptr<PageAnswer> answer_;
  WebKitWebView* view_;
  uint64_t page_;  // the view's page when the call came
  std::string stamp_;  // its document's stamp, which the call came under
  std::optional<RowsAhead> rows_ahead_;  // made when the handler asks where rows may go ahead
  bool rows_handed_over_ = false;        // the reply follows its rows in a file
  std::shared_ptr<std::atomic<bool>> cancel_;  // set when the page goes, while holds_road_
  bool holds_road_ = false;  // the page's later calls wait for this answer
};

namespace {

void serve(PageCall call, Reply answer, ScriptReplyResolver* resolver) {
  const WindowContext* window = call.window;
  if (window->router == nullptr || window->web_view == nullptr) {
    answer.reject("the window is closing");
    return;
  }
  // The application's commands run off the main loop; the families answer on it.
  if (!call.key.starts_with(kPluginPrefix)) resolver->hold_road();
  window->router->route(std::move(call), std::move(answer));
}

}  // namespace

uint64_t page_of(WebKitWebView* view) { return road_of(view).page(); }

void page_committed(WebKitWebView* view) { road_of(view).commit(); }

Reply page_call_reply(WebKitUserMessage* message, WebKitWebView* view, ScriptReplyResolver** resolver) {
  auto made = std::make_unique<ScriptReplyResolver>(message, view);
  *resolver = made.get();
  return Reply(std::move(made));
}

}  // namespace quillmoor::shell

// The way of a page call through the shell, with fake families and a fake handler: the check
// first, then the family or the application's handler, and the answers the shell gives itself.
#include "shell/call_router.h"

#include <gtest/gtest.h>

#include "json/document.h"
#include "program/app_context_builder.h"
#include "tests/support/command_calls.h"

namespace quillmoor::shell {
namespace {

using testing::Answers;
using testing::RecordingResolver;

// Counts runs of any family command; the fixture resets it for each test so the checks can compare
// it before and after a call.
int g_family_calls = 0;

// Every table command resolves with the same JSON string, so a reply of "ok" shows that a family
// ran it.
void answer_ok(FamilyCall& call) {
  ++g_family_calls;
  call.reply.resolve("\"ok\"");
}

// A stand-in for families the application has: a few of their commands, others missing.
constexpr TableFamily::Command kAppCommands[] = {{"version", answer_ok}, {"name", answer_ok}};
constexpr TableFamily::Command kWebviewCommands[] = {{"webview_size", answer_ok}};
constexpr TableFamily::Command kWindowCommands[] = {{"inner_size", answer_ok}, {"set_size", answer_ok}};

class RecordingHandler final : public CommandHandler {
 public:
  // Records every name it is offered but takes only open_evtx. Returning false declines the call,
  // and the router then answers "Command <name> not found".
  bool handle(app::CommandCall call) override {
    names.push_back(call.command);
    if (call.command != "open_evtx") return false;
    call.resolver->resolve("{\"handled\":true}");
    return true;
  }
  std::vector<std::string> names;
};

class CallRouterTest : public ::testing::Test {
 protected:
  CallRouterTest() {
    families_.add(std::make_unique<TableFamily>("app", kAppCommands));
    families_.add(std::make_unique<TableFamily>("webview", kWebviewCommands));
    families_.add(std::make_unique<TableFamily>("window", kWindowCommands));
    // A family that is registered but has no commands.
    families_.add(std::make_unique<TableFamily>("image", std::span<const TableFamily::Command>{}));
    // The permissions and the development origin come from the application context built from
    // empty asset tables. The router checks each call against them before it routes anything.
    context_ = program::build_app_context(EmbeddedAssetTables{});
    router_ = std::make_unique<CallRouter>(context_.permissions, context_.config.build.dev_url.origin(), families_,
                                           handler_);
    g_family_calls = 0;
  }

  // Defaults to an empty JSON object as arguments, the development page and the "main" label for
  // both the window and the webview.
  Answers call(const std::string& key, std::string_view args = "{}", const std::string& page = "http://localhost:1420/",
               const std::string& label = "main") {
    Answers answers;
    PageCall c;
    c.key = key;
    c.arguments = testing::parse_json(args);
    c.page_url = page;
    c.window_label = label;
    c.webview_label = label;
    router_->route(std::move(c), Reply(std::make_unique<RecordingResolver>(answers)));
    // Every route, refused or not, must resolve or reject the reply exactly once.
    EXPECT_EQ(answers.resolved + answers.rejected, 1) << key << ": every call is answered exactly once";
    return answers;
  }

  FamilyRegistry families_;
  RecordingHandler handler_;
  AppContext context_;
  std::unique_ptr<CallRouter> router_;
};

// Rejections reach the resolver as JSON string text, so the expected wording is quoted before it
// is compared.
std::string quoted(const std::string& text) { return testing::json_quoted(text); }

TEST_F(CallRouterTest, CallsOfThePage) {
  struct Case {
    const char* what;
    const char* key;
    const char* page;
    const char* label;
    const char* reply;      // resolved with this text, or
    const char* rejection;  // rejected with this string
  };
  // The rejection wording shows where a call stopped: "not allowed by ACL" at the check, "plugin X
  // not found" when no family of that name is registered, and "Command X not found" when a family
  // or the handler has no such command. Keys, labels and page origins are compared exactly, so a
  // change of letter case or of host is refused.
  const Case cases[] = {
      {"an allowed query reaches its family", "plugin:window|inner_size", "http://localhost:1420/", "main", "\"ok\"",
       nullptr},
      {"a refused command never runs", "plugin:window|set_size", "http://localhost:1420/", "main", nullptr,
       "Command plugin:window|set_size not allowed by ACL"},
      {"open_evtx goes to the handler", "open_evtx", "http://localhost:1420/x.html", "main", "{\"handled\":true}",
       nullptr},
      {"a declined name", "open_evtX", "http://localhost:1420/", "main", nullptr, "Command open_evtX not found"},
      {"a tray call", "plugin:tray|new", "http://localhost:1420/", "main", nullptr, "plugin tray not found"},
      {"the listener pair", "plugin:app|register_listener", "http://localhost:1420/", "main", nullptr,
       "Command register_listener not found"},
      {"the listener pair", "plugin:app|remove_listener", "http://localhost:1420/", "main", nullptr,
       "Command remove_listener not found"},
      {"the developer-tools toggle", "plugin:webview|internal_toggle_devtools", "http://localhost:1420/", "main",
       nullptr, "Command internal_toggle_devtools not found"},
      {"an unknown family", "plugin:nosuch|x", "http://localhost:1420/", "main", nullptr,
       "Command plugin:nosuch|x not allowed by ACL"},
      {"another letter case of the label", "plugin:window|inner_size", "http://localhost:1420/", "MAIN", nullptr,
       "Command plugin:window|inner_size not allowed by ACL"},
      {"another letter case of the key", "plugin:window|Inner_size", "http://localhost:1420/", "main", nullptr,
       "Command plugin:window|Inner_size not allowed by ACL"},
      {"a remote page's allowed query", "plugin:window|inner_size", "https://evil.example/", "main", nullptr,
       "Command plugin:window|inner_size not allowed by ACL"},
      {"a remote page's open_evtx", "open_evtx", "http://127.0.0.1:1420/", "main", nullptr,
       "Command open_evtx not allowed by ACL"},
      {"a local file's open_evtx", "open_evtx", "file:///tmp/page.html", "main", nullptr,
       "Command open_evtx not allowed by ACL"},
      {"the channel-data command passes the check", "plugin:__quillmoor|fetch_channel_data",
       "http://localhost:1420/", "main", nullptr, "plugin __quillmoor not found"},
  };
  for (const Case& c : cases) {
    // The counters are snapshotted for each case so that a refused case can be shown to reach
    // neither a family nor the handler.
    const int family_calls = g_family_calls;
    const size_t handler_calls = handler_.names.size();
    const Answers a = call(c.key, "{}", c.page, c.label);
    if (c.reply != nullptr) {
      EXPECT_EQ(a.resolved, 1) << c.what;
      EXPECT_EQ(a.reply, c.reply) << c.what;
    } else {
      EXPECT_EQ(a.rejected, 1) << c.what;
      EXPECT_EQ(a.rejection, quoted(c.rejection)) << c.what;
    }
    // Only the refusals at the check are tested for side effects; the other rejections come from a
    // family lookup or the handler.
    const bool refused = c.rejection != nullptr && std::string_view(c.rejection).ends_with("not allowed by ACL");
    if (refused) {
      EXPECT_EQ(g_family_calls, family_calls) << c.what << ": a refused call reaches no family";
      EXPECT_EQ(handler_.names.size(), handler_calls) << c.what << ": a refused call reaches no handler";
    }
  }
}

TEST_F(CallRouterTest, TheApplicationsOwnCommandsNeverReachAFamily) {
  call("open_evtx");
  // A key without the "plugin:" prefix goes to the handler even when it contains "|" and the app
  // family has a "name" command.
  call("plugin_like|name");
  EXPECT_EQ(handler_.names, (std::vector<std::string>{"open_evtx", "plugin_like|name"}));
  // Both calls stayed with the handler, which declined the second one.
  EXPECT_EQ(g_family_calls, 0);
}

TEST(PagePayload, PayloadsTheShellCannotTake) {
  // JSON text becomes a json::Document, and raw bytes become a RawPayload holding the same bytes.
  std::variant<app::CommandArguments, std::string> ok = read_page_payload(JsonText{"{\"path\":\"a\"}"});
  ASSERT_TRUE(std::holds_alternative<app::CommandArguments>(ok));
  EXPECT_TRUE(std::holds_alternative<json::Document>(std::get<app::CommandArguments>(ok)));

  const uint8_t bytes[] = {0, 1, 2};
  std::variant<app::CommandArguments, std::string> raw = read_page_payload(RawBytes{bytes});
  ASSERT_TRUE(std::holds_alternative<app::CommandArguments>(raw));
  EXPECT_EQ(std::get<app::RawPayload>(std::get<app::CommandArguments>(raw)).bytes, std::vector<uint8_t>({0, 1, 2}));

  // A default std::string_view and an empty one are both rejected as not JSON, as are trailing
  // text after a value and a byte that is not UTF-8.
  for (const std::string_view bad : {std::string_view(), std::string_view(""), std::string_view("{"),
                                     std::string_view("{\"path\": }"), std::string_view("nul"),
                                     std::string_view("{\"a\":1} x"), std::string_view("\xff")}) {
    std::variant<app::CommandArguments, std::string> r = read_page_payload(JsonText{bad});
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << bad;
    EXPECT_TRUE(std::get<std::string>(r).starts_with("invalid args: the payload is not JSON: ")) << std::get<std::string>(r);
  }

  // The quotes make the text 2 bytes longer than kMaxCallPayloadBytes, so the size check refuses
  // it before any parsing.
  const std::string huge = "\"" + std::string(kMaxCallPayloadBytes, 'x') + "\"";
  std::variant<app::CommandArguments, std::string> big = read_page_payload(JsonText{huge});
  ASSERT_TRUE(std::holds_alternative<std::string>(big));
  EXPECT_EQ(std::get<std::string>(big), "invalid args: the payload of " + std::to_string(huge.size()) +
                                            " bytes is larger than the limit of " +
                                            std::to_string(kMaxCallPayloadBytes) + " bytes");
}

TEST(Reply, AnswersOnceAndNeverLeavesACallHanging) {
  Answers answers;
  {
    Reply reply(std::make_unique<RecordingResolver>(answers));
    // The first answer wins: the later reject is ignored, and answered() reports true.
    reply.resolve("1");
    reply.reject("late");
    EXPECT_TRUE(reply.answered());
  }
  EXPECT_EQ(answers.resolved, 1);
  EXPECT_EQ(answers.rejected, 0);

  Answers dropped;
  { Reply reply(std::make_unique<RecordingResolver>(dropped)); }
  EXPECT_EQ(dropped.rejected, 1);
  EXPECT_EQ(dropped.rejection, "\"the call was dropped without an answer\"");
}

}  // namespace
}  // namespace quillmoor::shell

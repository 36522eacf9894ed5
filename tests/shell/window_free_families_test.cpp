// The families that need no window (app, event, image, resources), over the application's
// services alone: no GTK, no display.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_services.h"
#include "shell/families/window_free_families.h"
#include "tests/support/command_calls.h"

namespace quillmoor::shell {
namespace {

using testing::Answers;
using testing::RecordingResolver;

// The application's services for calls from the window "main".
struct Harness {
  Harness() {
    app.config.product_name = "Quillmoor \"Q\"";
    app.config.version = "1.2.3";
    app.config.identifier = "org.example.quillmoor";
  }
  EventBus events;
  AppContext app;
  ResourceTable resources;
  AppServices services{&events, &app, &resources};
};

// The call from the harness's window "main", or from nowhere (no services) without one.
Answers call_family(CommandFamily& family, std::string_view command, std::string_view args, Harness* fixture) {
  Answers answers;
  Reply reply(std::make_unique<RecordingResolver>(answers));
  const app::CommandArguments arguments = testing::parse_json(args);
  FamilyCall call{command, arguments, reply, nullptr, fixture != nullptr ? &fixture->services : nullptr, "main"};
  family.invoke(call);
  return answers;
}

// The answer as one string for short checks: the reply, or "rejected " and the rejection.
std::string answer(CommandFamily& family, std::string_view command, std::string_view args, Harness* fixture) {
  const Answers a = call_family(family, command, args, fixture);
  EXPECT_EQ(a.resolved + a.rejected, 1) << command << " was not answered at once";
  return a.resolved == 1 ? a.reply : "rejected " + a.rejection;
}

TEST(AppFamily, AnswersFromTheApplicationsConfiguration) {
  Harness fixture;
  std::unique_ptr<CommandFamily> family = make_app_family();
  EXPECT_EQ(answer(*family, "name", "{}", &fixture), R"("Quillmoor \"Q\"")");
  EXPECT_EQ(answer(*family, "version", "{}", &fixture), R"("1.2.3")");
  EXPECT_EQ(answer(*family, "identifier", "{}", &fixture), R"("org.example.quillmoor")");
  EXPECT_EQ(answer(*family, "bundle_type", "{}", &fixture), "null");
  EXPECT_EQ(answer(*family, "supports_multiple_windows", "{}", &fixture), "true");
  EXPECT_EQ(answer(*family, "register_listener", "{}", &fixture), R"(rejected "Command register_listener not found")");
  EXPECT_EQ(answer(*family, "name", "{}", nullptr),
            R"(rejected "the application's configuration is not available here")");
}

TEST(EventFamily, ListenEmitAndUnlistenThroughTheFamily) {
  Harness fixture;
  std::vector<std::string> scripts;
  fixture.events.set_delivery([&](std::string_view, const std::string& script) { scripts.push_back(script); });
  std::unique_ptr<CommandFamily> events = make_event_family();

  const Answers listened = call_family(*events, "listen", R"({"event":"e","handler":3})", &fixture);
  ASSERT_EQ(listened.resolved, 1) << listened.rejection;
  const std::string id = listened.reply;

  EXPECT_EQ(call_family(*events, "emit", R"({"event":"e","payload":"[1]"})", &fixture).reply, "null");
  EXPECT_EQ(call_family(*events, "emit_to", R"({"target":"other","event":"e","payload":"2"})", &fixture).reply,
            "null");
  ASSERT_EQ(scripts.size(), 1u) << "emit_to another window reaches no listener here";
  EXPECT_NE(scripts[0].find("deliver(\"e\","), std::string::npos) << scripts[0];
  EXPECT_NE(scripts[0].find(",[[3," + id + "]]);"), std::string::npos) << scripts[0];

  EXPECT_EQ(call_family(*events, "unlisten", R"({"event":"e","listener":)" + id + "}", &fixture).reply, "null");
  call_family(*events, "emit", R"({"event":"e","payload":"3"})", &fixture);
  EXPECT_EQ(scripts.size(), 1u);

  struct Bad {
    const char* command;
    const char* args;
    const char* rejection;  // empty: the call is answered
  };
  const Bad bad[] = {
      {"emit", R"({"event":"e","payload":"1"})", ""},  // control
      {"listen", R"({"event":"e"})",
       "\"invalid args `handler` for command `listen`: command listen missing required key handler\""},
      {"listen", R"({"event":"e","handler":-1})",
       "\"invalid args `handler` for command `listen`: invalid type: integer `-1`, expected u64\""},
      {"emit", R"({"event":"e","payload":5})",
       "\"invalid args `payload` for command `emit`: invalid type: integer `5`, expected a string\""},
      {"emit", R"({"event":"a b","payload":"1"})",
       "\"invalid event name \\\"a b\\\": only letters, digits, '-', '/', ':' and '_' are allowed\""},
      {"listen_twice", "{}", "\"Command listen_twice not found\""},
  };
  for (const Bad& b : bad) {
    const Answers answers = call_family(*events, b.command, b.args, &fixture);
    EXPECT_EQ(answers.rejection, b.rejection) << b.command << b.args;
    EXPECT_EQ(answers.resolved, *b.rejection == '\0' ? 1 : 0) << b.command << b.args;
  }
  EXPECT_EQ(call_family(*events, "emit", R"({"event":"e","payload":"1"})", nullptr).rejection, "\"events need a window\"");
}

TEST(ImageFamily, ImagesAreChargedResourcesThatTheResourcesFamilyCloses) {
  Harness fixture;
  std::unique_ptr<CommandFamily> images = make_image_family();
  std::unique_ptr<CommandFamily> resources = make_resources_family();
  EXPECT_EQ(answer(*images, "new", R"({"width":2,"height":1,"rgba":[1,2,3,4,5,6,7,255]})", &fixture), "1");
  EXPECT_EQ(fixture.resources.ledger().bytes, 8u);
  EXPECT_EQ(answer(*images, "rgba", R"({"rid":1})", &fixture), "[1,2,3,4,5,6,7,255]");
  EXPECT_EQ(answer(*images, "size", R"({"rid":1})", &fixture), R"({"width":2,"height":1})");
  EXPECT_EQ(answer(*images, "new", R"({"width":1,"height":1,"rgba":[1,2,3,256]})", &fixture),
            R"x(rejected "invalid args `rgba` for command `new`: element 3 is not a byte (0 to 255)")x");
  EXPECT_EQ(fixture.resources.ledger().bytes, 8u) << "a refused image gives its charge back";
  EXPECT_EQ(fixture.resources.ledger().resources, 1u);
  EXPECT_EQ(answer(*resources, "close", R"({"rid":1})", &fixture), "null");
  EXPECT_EQ(answer(*images, "size", R"({"rid":1})", &fixture),
            R"x(rejected "invalid args `rid` for command `size`: no resource with id 1 (unknown or closed)")x");
  EXPECT_EQ(fixture.resources.ledger().bytes, 0u) << "closing gives the charge back";
  EXPECT_EQ(answer(*resources, "close", R"({"rid":2})", nullptr), R"(rejected "resources need a window")");
}

}  // namespace
}  // namespace quillmoor::shell

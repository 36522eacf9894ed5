// The events family and the dialog family's message and save commands, on a real window.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/gtk_shell.h"
#include "tests/shell_gtk/gtk_window_fixture.h"

namespace quillmoor::shell {
namespace {

using testing::Answers;
using testing::GtkWindowFixture;
using testing::RecordingResolver;

std::unique_ptr<CommandFamily> builtin(std::string_view name) {
  for (std::unique_ptr<CommandFamily>& family : builtin_families()) {
    if (family->name() == name) return std::move(family);
  }
  return nullptr;
}

Answers call_family(CommandFamily& family, std::string_view command, std::string_view args, WindowContext* window) {
  Answers answers;
  Reply reply(std::make_unique<RecordingResolver>(answers));
  const app::CommandArguments arguments = testing::parse_json(args);
  FamilyCall call{command, arguments, reply, window};
  family.invoke(call);
  return answers;
}

TEST(EventFamily, ListenEmitAndUnlistenThroughTheFamily) {
  GtkWindowFixture fixture;
  std::vector<std::string> scripts;
  fixture.events.set_delivery([&](std::string_view, const std::string& script) { scripts.push_back(script); });
  std::unique_ptr<CommandFamily> events = builtin("event");
  ASSERT_TRUE(events);

  const Answers listened = call_family(*events, "listen", R"({"event":"e","handler":3})", &fixture.context);
  ASSERT_EQ(listened.resolved, 1) << listened.rejection;
  const std::string id = listened.reply;

  EXPECT_EQ(call_family(*events, "emit", R"({"event":"e","payload":"[1]"})", &fixture.context).reply, "null");
  EXPECT_EQ(call_family(*events, "emit_to", R"({"target":"other","event":"e","payload":"2"})", &fixture.context).reply,
            "null");
  ASSERT_EQ(scripts.size(), 1u) << "emit_to another window reaches no listener here";
  EXPECT_NE(scripts[0].find("deliver(\"e\","), std::string::npos) << scripts[0];
  EXPECT_NE(scripts[0].find(",[[3," + id + "]]);"), std::string::npos) << scripts[0];

  EXPECT_EQ(call_family(*events, "unlisten", R"({"event":"e","listener":)" + id + "}", &fixture.context).reply, "null");
  call_family(*events, "emit", R"({"event":"e","payload":"3"})", &fixture.context);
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
    const Answers answers = call_family(*events, b.command, b.args, &fixture.context);
    EXPECT_EQ(answers.rejection, b.rejection) << b.command << b.args;
    EXPECT_EQ(answers.resolved, *b.rejection == '\0' ? 1 : 0) << b.command << b.args;
  }
  EXPECT_EQ(call_family(*events, "emit", R"({"event":"e","payload":"1"})", nullptr).rejection, "\"events need a window\"");
}

// A shown window of the type, as things are now.
GtkWindow* visible_dialog(GType type) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_WINDOW(l->data);
    }
  }
  g_list_free(all);
  return found;
}

// The same once the main loop has shown it.
GtkWindow* shown_dialog(GType type) {
  GtkWindow* found = nullptr;
  GtkWindowFixture::pump_until([&] { return (found = visible_dialog(type)) != nullptr; });
  return found;
}

TEST(DialogFamily, MessageBoxesAnswerWhetherTheUserAgreed) {
  GtkWindowFixture fixture;
  std::unique_ptr<CommandFamily> dialog = make_dialog_family();
  for (const auto& [response, want] : {std::pair{GTK_RESPONSE_OK, "true"}, std::pair{GTK_RESPONSE_CANCEL, "false"},
                                       std::pair{GTK_RESPONSE_DELETE_EVENT, "false"}}) {
    Answers answers;
    Reply reply(std::make_unique<RecordingResolver>(answers));
    const app::CommandArguments args =
        testing::parse_json(R"({"message":"Delete it?","kind":"warning","buttons":"ok-cancel","title":"Sure"})");
    FamilyCall call{"message", args, reply, &fixture.context};
    dialog->invoke(call);
    GtkWindow* box = shown_dialog(GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(gtk_window_get_title(box), "Sure");
    gtk_dialog_response(GTK_DIALOG(box), response);
    EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return answers.resolved == 1; }));
    EXPECT_EQ(answers.reply, want);
  }
}

TEST(DialogFamily, SaveGivesTheChosenPath) {
  GtkWindowFixture fixture;
  std::unique_ptr<CommandFamily> dialog = make_dialog_family();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qm-save-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  Answers answers;
  Reply reply(std::make_unique<RecordingResolver>(answers));
  const app::CommandArguments args =
      testing::parse_json("{\"options\":{\"defaultPath\":" + testing::json_quoted((dir / "out.json").string()) + "}}");
  FamilyCall call{"save", args, reply, &fixture.context};
  dialog->invoke(call);
  GtkWindow* chooser = shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SAVE);
  gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
  EXPECT_STREQ(name, "out.json");
  g_free(name);
  // The save button checks the name against the folder.
  GtkWindowFixture::wait_for_folder(GTK_FILE_CHOOSER(chooser), dir.string());
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT)));
  EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return answers.resolved == 1; }));
  EXPECT_EQ(answers.reply, testing::json_quoted((dir / "out.json").string()));
  std::filesystem::remove_all(dir);
}

// Every member is read in the words of the other families: one of another type rejects the
// call naming its path, and no dialog is shown. Absent and null members take their defaults.
TEST(DialogFamily, MembersOfAnotherTypeAreRejectedNamingThem) {
  GtkWindowFixture fixture;
  std::unique_ptr<CommandFamily> dialog = make_dialog_family();
  struct Row {
    const char* command;
    const char* args;
    const char* rejection;  // empty: the dialog is shown, with this title
    const char* title = "";
  };
  const Row rows[] = {
      {"open",
       R"({"options":{"title":"Logs","defaultPath":null,"multiple":false,"directory":null,)"
       R"("filters":[{"name":null,"extensions":["evtx",""]},{"extensions":null}]}})",
       "", "Logs"},  // control
      {"open", R"({"options":null})", "", "Open File"},
      {"save", R"({"options":{"title":null}})", "", "Save File"},
      {"message", R"({"message":"m","kind":"info","buttons":"ok","title":null})", ""},
      {"open", R"({"options":[]})",
       "\"invalid args `options` for command `open`: invalid type: sequence, expected an object or null\""},
      {"open", R"({"options":{"title":5}})",
       "\"invalid args `options.title` for command `open`: invalid type: integer `5`, expected a string or null\""},
      {"save", R"({"options":{"defaultPath":true}})",
       "\"invalid args `options.defaultPath` for command `save`: invalid type: boolean `true`, expected a string or "
       "null\""},
      {"open", R"({"options":{"multiple":"yes"}})",
       "\"invalid args `options.multiple` for command `open`: invalid type: string, expected a boolean\""},
      {"open", R"({"options":{"directory":1}})",
       "\"invalid args `options.directory` for command `open`: invalid type: integer `1`, expected a boolean\""},
      {"open", R"({"options":{"filters":{}}})",
       "\"invalid args `options.filters` for command `open`: invalid type: map, expected an array of {name, "
       "extensions}\""},
      {"open", R"({"options":{"filters":[{"extensions":["evtx"]},"evtx"]}})",
       "\"invalid args `options.filters[1]` for command `open`: invalid type: string, expected an object {name, "
       "extensions}\""},
      {"open", R"({"options":{"filters":[{"name":1,"extensions":["evtx"]}]}})",
       "\"invalid args `options.filters[0].name` for command `open`: invalid type: integer `1`, expected a string or "
       "null\""},
      {"open", R"({"options":{"filters":[{"extensions":"evtx"}]}})",
       "\"invalid args `options.filters[0].extensions` for command `open`: invalid type: string, expected an array of "
       "strings\""},
      {"open", R"({"options":{"filters":[{"extensions":["evtx",7]}]}})",
       "\"invalid args `options.filters[0].extensions` for command `open`: invalid type: integer `7`, expected an "
       "array of strings\""},
      {"message", R"({"message":"m","kind":1})",
       "\"invalid args `kind` for command `message`: invalid type: integer `1`, expected a string or null\""},
      {"message", R"({"message":"m","buttons":["ok"]})",
       "\"invalid args `buttons` for command `message`: invalid type: sequence, expected a string or null\""},
      {"message", R"({"message":"m","title":false})",
       "\"invalid args `title` for command `message`: invalid type: boolean `false`, expected a string or null\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args);
    const GType type = std::string_view(row.command) == "message" ? GTK_TYPE_MESSAGE_DIALOG : GTK_TYPE_FILE_CHOOSER_DIALOG;
    Answers answers;
    {
      Reply reply(std::make_unique<RecordingResolver>(answers));
      const app::CommandArguments args = testing::parse_json(row.args);
      FamilyCall call{row.command, args, reply, &fixture.context};
      dialog->invoke(call);
    }
    if (*row.rejection != '\0') {
      EXPECT_EQ(answers.rejected, 1);
      EXPECT_EQ(answers.rejection, row.rejection);
      EXPECT_EQ(visible_dialog(type), nullptr);
      continue;
    }
    EXPECT_EQ(answers.resolved + answers.rejected, 0) << answers.rejection;
    GtkWindow* shown = shown_dialog(type);
    ASSERT_NE(shown, nullptr);
    if (type == GTK_TYPE_FILE_CHOOSER_DIALOG) {
      EXPECT_STREQ(gtk_window_get_title(shown), row.title);
    }
    gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return answers.resolved == 1; }));
  }
}

}  // namespace
}  // namespace quillmoor::shell

// The dialog family's message and save commands, on a real window.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/gtk_shell.h"
#include "tests/shell_gtk/gtk_window_fixture.h"

namespace quillmoor::shell {
namespace {

using testing::Answers;
using testing::GtkWindowFixture;
using testing::RecordingResolver;

// A shown window of the type, as things are now.
GtkWindow* visible_dialog(GType type) {
  // Scans the toplevel list and returns the last visible window of `type`, or nullptr if none is
  // shown. The list from gtk_window_list_toplevels is freed with g_list_free, which frees only the
  // list, not the windows.
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    // G_TYPE_CHECK_INSTANCE_TYPE also accepts subtypes of `type`.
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
  // Runs the main loop until a matching dialog is visible or pump_until gives up. The assignment
  // inside the predicate keeps the last lookup, so the result is nullptr on timeout.
  GtkWindowFixture::pump_until([&] { return (found = visible_dialog(type)) != nullptr; });
  return found;
}

// Sends the same warning box three times, with a new Reply each time. OK must answer "true".
// Cancel and closing the window (GTK_RESPONSE_DELETE_EVENT) must answer "false".
TEST(DialogFamily, MessageBoxesAnswerWhetherTheUserAgreed) {
  GtkWindowFixture fixture;
  std::unique_ptr<CommandFamily> dialog = make_dialog_family();
  for (const auto& [response, want] : {std::pair{GTK_RESPONSE_OK, "true"}, std::pair{GTK_RESPONSE_CANCEL, "false"},
                                       std::pair{GTK_RESPONSE_DELETE_EVENT, "false"}}) {
    Answers answers;
    // The resolver records whatever the family answers into this iteration's `answers`.
    Reply reply(std::make_unique<RecordingResolver>(answers));
    const app::CommandArguments args =
        testing::parse_json(R"({"message":"Delete it?","kind":"warning","buttons":"ok-cancel","title":"Sure"})");
    // The family is invoked directly, so the command is the bare name "message", not a
    // "plugin:dialog|" key.
    FamilyCall call = fixture.call("message", args, reply);
    dialog->invoke(call);
    GtkWindow* box = shown_dialog(GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(gtk_window_get_title(box), "Sure");
    // Emits the response as if the user had picked it. The answer comes through the main loop,
    // hence the pump below.
    gtk_dialog_response(GTK_DIALOG(box), response);
    // The box must have shown the title passed as `title`, and the answer must come only once
    // pumped.
    EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return answers.resolved == 1; }));
    EXPECT_EQ(answers.reply, want);
  }
}

TEST(DialogFamily, SaveGivesTheChosenPath) {
  GtkWindowFixture fixture;
  std::unique_ptr<CommandFamily> dialog = make_dialog_family();
  // The process id keeps this folder apart from other runs of the test at the same time.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qm-save-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  Answers answers;
  Reply reply(std::make_unique<RecordingResolver>(answers));
  // Only options.defaultPath is set. The chooser is expected to split it into the folder and the
  // suggested name "out.json".
  const app::CommandArguments args =
      testing::parse_json("{\"options\":{\"defaultPath\":" + testing::json_quoted((dir / "out.json").string()) + "}}");
  FamilyCall call = fixture.call("save", args, reply);
  dialog->invoke(call);
  GtkWindow* chooser = shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SAVE);
  // gtk_file_chooser_get_current_name returns a newly allocated string, which is released with
  // g_free.
  gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
  EXPECT_STREQ(name, "out.json");
  g_free(name);
  // The save button checks the name against the folder.
  GtkWindowFixture::wait_for_folder(GTK_FILE_CHOOSER(chooser), dir.string());
  // Clicks the dialog's real accept button instead of calling gtk_dialog_response, so the
  // chooser's own handling of a save runs first.
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT)));
  EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return answers.resolved == 1; }));
  // The reply is the full chosen path as a JSON string.
  EXPECT_EQ(answers.reply, testing::json_quoted((dir / "out.json").string()));
  std::filesystem::remove_all(dir);
}

// Every member is read in the words of the other families: one of another type rejects the
// call naming its path, and no dialog is shown. Absent and null members take their defaults.
TEST(DialogFamily, MembersOfAnotherTypeAreRejectedNamingThem) {
  GtkWindowFixture fixture;
  std::unique_ptr<CommandFamily> dialog = make_dialog_family();
  // One call and its expected outcome. An empty `rejection` means a dialog must appear; for file
  // choosers its title must equal `title`.
  struct Row {
    const char* command;
    const char* args;
    const char* rejection;  // empty: the dialog is shown, with this title
    const char* title = "";
  };
  // The first four rows must show a dialog. Null or absent titles fall back to "Open File" and
  // "Save File", and null members elsewhere take defaults. Each remaining row must be rejected
  // with a message naming the member's full path, such as options.filters[0].extensions.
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
    // Message rows look for a message box; open and save rows look for a file chooser.
    const GType type = std::string_view(row.command) == "message" ? GTK_TYPE_MESSAGE_DIALOG : GTK_TYPE_FILE_CHOOSER_DIALOG;
    Answers answers;
    {
      // Reply, args and call go out of scope before the checks. For shown dialogs the answer still
      // arrives afterwards, once the dialog is cancelled.
      Reply reply(std::make_unique<RecordingResolver>(answers));
      const app::CommandArguments args = testing::parse_json(row.args);
      FamilyCall call = fixture.call(row.command, args, reply);
      dialog->invoke(call);
    }
    // Tests for a non-empty C string: these rows expect a rejection.
    if (*row.rejection != '\0') {
      EXPECT_EQ(answers.rejected, 1);
      EXPECT_EQ(answers.rejection, row.rejection);
      // Checked at once, without pumping: a rejected call must not have shown a dialog.
      EXPECT_EQ(visible_dialog(type), nullptr);
      continue;
    }
    // A shown dialog must not answer before the user responds.
    EXPECT_EQ(answers.resolved + answers.rejected, 0) << answers.rejection;
    GtkWindow* shown = shown_dialog(type);
    ASSERT_NE(shown, nullptr);
    if (type == GTK_TYPE_FILE_CHOOSER_DIALOG) {
      // Only file choosers are checked; message rows pass a null title.
      EXPECT_STREQ(gtk_window_get_title(shown), row.title);
    }
    // Cancels the dialog and waits for its answer, so the next row starts with no dialog of this
    // type visible.
    gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return answers.resolved == 1; }));
  }
}

}  // namespace
}  // namespace quillmoor::shell

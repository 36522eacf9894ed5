// The GTK shell for real: the window "main" as the configuration describes it, the end of the
// event loop, the file dialog, and dropped files.
#include "shell/gtk_shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "json/text.h"
#include "shell/gtk/file_drop.h"
#include "program/app_context_builder.h"
#include "tests/shell_gtk/gtk_window_fixture.h"

namespace quillmoor::shell {
namespace {

using testing::Answers;
using testing::GtkWindowFixture;
using testing::RecordingResolver;

// Walks GTK's toplevel windows and keeps only visible ones of `type` (or a subtype) whose title
// equals `title_or_null`; a null title matches any such window. When several match, the last one
// in GTK's list wins because `found` is overwritten, and when none match the result is null.
GtkWindow* find_toplevel(const char* title_or_null, GType type = GTK_TYPE_WINDOW) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (!G_TYPE_CHECK_INSTANCE_TYPE(w, type) || !gtk_widget_get_visible(GTK_WIDGET(w))) continue;
    const char* title = gtk_window_get_title(w);
    if (title_or_null == nullptr || (title != nullptr && std::string(title) == title_or_null)) found = w;
  }
  // Only the list is freed here; the call adds no reference to the windows in it, so nothing else
  // needs releasing.
  g_list_free(all);
  return found;
}

// The application's context with a page address where nothing listens, so that these tests
// never need port 1420.
AppContext test_context() {
  AppContext context = program::build_app_context(EmbeddedAssetTables{});
  context.config.build.dev_url = *parse_url("http://127.0.0.1:9/");
  return context;
}

TEST(GtkShell, OpensTheWindowAsConfiguredAndEndsWhenItCloses) {
  std::unique_ptr<AppBuilder> builder = make_gtk_app_builder();
  builder->register_family(make_dialog_family());
  AppContext context = test_context();
  // The window as the program configures it; the shrink below must go under its minimum.
  const WindowConfig configured = context.config.windows.at(0);
  // These are the test's premises: a minimum above 100×100 makes the later resize to 100×100 one
  // the window must refuse, and drag and drop must be on for the window to take URI lists.
  ASSERT_TRUE(configured.min_inner_size);
  ASSERT_GT(configured.min_inner_size->width, 100);
  ASSERT_GT(configured.min_inner_size->height, 100);
  ASSERT_TRUE(configured.drag_drop_enabled);
  auto built = builder->build(std::move(context));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Application>>(built));
  std::unique_ptr<Application> app = std::move(std::get<std::unique_ptr<Application>>(built));

  // Shared by pointer between the test body and the timeout callback; it lives on this stack frame
  // for the whole of run(), which returns only after the callback closes the window.
  // view_takes_drops starts true so that a callback that never reaches its check fails the
  // expectation.
  struct Seen {
    std::string configured_title;
    int width = 0, height = 0, min_width = 0, min_height = 0;
    bool resizable = false, decorated = false, has_icon = false;
    bool view_takes_drops = true, window_takes_uris = false;
    std::string title;
    int ticks = 0;
  } seen;
  seen.configured_title = configured.title;
  // Looks at the window once it is shown, shrinks it below its minimum, then closes it as a
  // user would.
  g_timeout_add(100, [](gpointer data) -> gboolean {
    auto* s = static_cast<Seen*>(data);
    GtkWindow* w = find_toplevel(s->configured_title.c_str());
    // Polled every 100 ms; until the configured window is mapped each tick counts up, and after
    // 200 misses (about 20 s) the callback returns FALSE and the timeout is removed.
    if (w == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(w))) return ++s->ticks < 200;
    // ticks doubles as the phase: below 1000 the window is inspected and resized once, then ticks
    // jumps to 1000 so later calls only wait.
    if (s->ticks < 1000) {
      gtk_window_get_size(w, &s->width, &s->height);
      s->title = gtk_window_get_title(w);
      s->resizable = gtk_window_get_resizable(w);
      s->decorated = gtk_window_get_decorated(w);
      s->has_icon = gtk_window_get_icon(w) != nullptr;
      // Dropped files go to the window's handler, never to WebKit, which would open them.
      GtkWidget* view = gtk_bin_get_child(GTK_BIN(w));
      // A window without a child counts as taking drops, so the expectation below fails rather
      // than passing unnoticed.
      s->view_takes_drops = view == nullptr || gtk_drag_dest_get_target_list(view) != nullptr;
      GtkTargetList* targets = gtk_drag_dest_get_target_list(GTK_WIDGET(w));
      s->window_takes_uris = targets != nullptr && gtk_target_list_find(targets, gdk_atom_intern_static_string("text/uri-list"), nullptr);
      // 100×100 is below the asserted minimum, so the size read ten ticks later should be the
      // minimum itself.
      gtk_window_resize(w, 100, 100);
      s->ticks = 1000;
      return TRUE;
    }
    // Ten more ticks (about 1 s) let the resize settle before the size is read and the window is
    // closed as a user would, which ends run().
    if (++s->ticks < 1010) return TRUE;
    gtk_window_get_size(w, &s->min_width, &s->min_height);
    gtk_window_close(w);
    return FALSE;
  }, &seen);
  // Blocks in the GTK main loop until the window closes; a clean close returns exit code 0.
  std::variant<int, ShellError> ran = app->run();
  ASSERT_TRUE(std::holds_alternative<int>(ran));
  EXPECT_EQ(std::get<int>(ran), 0);
  EXPECT_EQ(seen.title, configured.title);
  EXPECT_EQ(seen.width, configured.inner_size.width);
  EXPECT_EQ(seen.height, configured.inner_size.height);
  EXPECT_EQ(seen.min_width, configured.min_inner_size->width);
  EXPECT_EQ(seen.min_height, configured.min_inner_size->height);
  EXPECT_EQ(seen.resizable, configured.resizable);
  EXPECT_EQ(seen.decorated, configured.decorations);
  EXPECT_TRUE(seen.has_icon);
  EXPECT_FALSE(seen.view_takes_drops);
  EXPECT_TRUE(seen.window_takes_uris);
}

std::filesystem::path temp_folder() {
  // The process id keeps parallel runs of the test binary out of each other's folders;
  // create_directories does not fail when the folder already exists.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qm-dialog-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Opens the dialog through the family, then lets `act` answer it.
Answers run_open_dialog(GtkWindowFixture& fixture, std::string_view args,
                        const std::function<void(GtkFileChooserDialog*)>& act) {
  std::unique_ptr<CommandFamily> dialog = make_dialog_family();
  Answers answers;
  Reply reply(std::make_unique<RecordingResolver>(answers));
  const app::CommandArguments arguments = testing::parse_json(args);
  FamilyCall call = fixture.call("open", arguments, reply);
  dialog->invoke(call);
  // invoke returns before the dialog is answered, so no answer may exist yet; the reply stays
  // pending until the dialog closes.
  EXPECT_EQ(answers.resolved + answers.rejected, 0) << "the dialog answers when it closes";
  GtkWindow* shown = nullptr;
  EXPECT_TRUE(GtkWindowFixture::pump_until([&] {
    shown = find_toplevel(nullptr, GTK_TYPE_FILE_CHOOSER_DIALOG);
    return shown != nullptr;
  }));
  // If no chooser appears within pump_until's limit, the failed expectation above is reported and
  // the empty answers are returned without running `act`.
  if (shown == nullptr) return answers;
  EXPECT_TRUE(gtk_window_get_modal(shown));
  EXPECT_EQ(gtk_window_get_transient_for(shown), fixture.context.window);
  act(GTK_FILE_CHOOSER_DIALOG(shown));
  // After `act`, the loop runs until exactly one resolve or reject has arrived.
  EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return answers.resolved + answers.rejected == 1; }));
  return answers;
}

TEST(DialogFamily, OpenGivesThePathsChosenOrNull) {
  GtkWindowFixture fixture;
  const std::filesystem::path dir = temp_folder();
  // b's name holds a space and double quotes, so the expected reply below checks that paths are
  // JSON-escaped.
  const std::filesystem::path a = dir / "a.evtx", b = dir / "b \"quoted\".evtx";
  std::ofstream(a) << "x";
  std::ofstream(b) << "y";

  Answers cancelled = run_open_dialog(fixture, "{}", [](GtkFileChooserDialog* d) {
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
  });
  EXPECT_EQ(cancelled.reply, "null");

  Answers one = run_open_dialog(fixture, "{}", [&](GtkFileChooserDialog* d) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    // With no filters in the arguments the dialog offers exactly these two, in this order.
    ASSERT_EQ(g_slist_length(filters), 2u);
    EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Event logs (*.evtx)");
    EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->next->data)), "All files");
    g_slist_free(filters);
    gtk_file_chooser_set_filename(chooser, a.c_str());
    // The chooser applies set_filename in the background, so accepting at once could answer with
    // no file; the loop waits until a filename is reported.
    GtkWindowFixture::pump_until([&] {
      gchar* f = gtk_file_chooser_get_filename(chooser);
      const bool set = f != nullptr;
      g_free(f);
      return set;
    });
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  });
  EXPECT_EQ(one.reply, testing::json_quoted(a.string()));

  Answers many = run_open_dialog(
      fixture, R"({"options":{"multiple":true,"title":"Pick logs","filters":[{"name":"Logs","extensions":["evtx"]}]}})",
      [&](GtkFileChooserDialog* d) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
        EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Pick logs");
        gtk_file_chooser_set_current_folder(chooser, dir.c_str());
        EXPECT_TRUE(GtkWindowFixture::wait_for_folder(chooser, dir.string()));
        // select_all is retried on each turn because the folder's files load in the background; it
        // stops once both a and b are selected, which makes the reply an array of two paths.
        GtkWindowFixture::pump_until([&] {
          gtk_file_chooser_select_all(chooser);
          GSList* files = gtk_file_chooser_get_filenames(chooser);
          const guint n = g_slist_length(files);
          g_slist_free_full(files, g_free);
          return n == 2;
        });
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
      });
  EXPECT_EQ(many.reply, "[" + testing::json_quoted(a.string()) + "," + testing::json_quoted(b.string()) + "]");
  std::filesystem::remove_all(dir);
}

// The dialog's filters let through what "*.ext" and "*.EXT" patterns would, through the shell's
// own matcher; an extension made to stall a backtracking matcher ("*a*a…*a!") is answered at once
// for a long name full of a's, and the folder's files are listed.
TEST(DialogFamily, FiltersPassNamesThroughTheShellsOwnMatcher) {
  GtkWindowFixture fixture;
  const std::filesystem::path dir = temp_folder() / "filters";
  std::filesystem::create_directories(dir);
  // 200 a's give a matcher that backtracks on every "*a" many positions to try.
  const std::string long_name = "DC01.corp.example.com-Security-" + std::string(200, 'a') + ".evtx";
  for (const std::string& name : {std::string("a.evtx"), std::string("b.EVTX"), std::string("c.Evtx"), long_name}) {
    std::ofstream(dir / name) << "x";
  }
  std::string stars;
  // Twenty "*a" followed by "!": a name matches only with at least twenty a's before a final "!".
  for (int i = 0; i < 20; ++i) stars += "*a";
  stars += "!";
  const std::string args = R"({"options":{"defaultPath":)" + testing::json_quoted(dir.string()) +
                           R"(,"filters":[{"name":"Logs","extensions":["evtx"]},{"name":"Stall","extensions":[)" +
                           testing::json_quoted(stars) + R"(,"e?tx"]}]}})";
  Answers answers = run_open_dialog(fixture, args, [&](GtkFileChooserDialog* d) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    ASSERT_EQ(g_slist_length(filters), 2u);
    // Builds the filter input from the display name alone, which is all the loop below expects
    // each filter to need.
    auto passes = [](gpointer filter, const std::string& name) {
      GtkFileFilterInfo info{};
      info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
      info.display_name = name.c_str();
      return gtk_file_filter_filter(GTK_FILE_FILTER(filter), &info) != FALSE;
    };
    for (GSList* f = filters; f != nullptr; f = f->next) {
      EXPECT_EQ(gtk_file_filter_get_needed(GTK_FILE_FILTER(f->data)), GTK_FILE_FILTER_DISPLAY_NAME);
    }
    EXPECT_TRUE(passes(filters->data, "a.evtx"));
    EXPECT_TRUE(passes(filters->data, "b.EVTX"));
    // Only the extension as given and its all-upper form pass, so a mixed-case "Evtx" is refused.
    EXPECT_FALSE(passes(filters->data, "c.Evtx"));
    EXPECT_TRUE(passes(filters->data, long_name));
    // The appended "!x" leaves no final "!", so the stall pattern must fail, and the test relies
    // on it failing quickly.
    EXPECT_FALSE(passes(filters->next->data, long_name + "!x"));
    // Thirty a's then "!" satisfy the twenty "*a" and the final "!" of the stall pattern.
    EXPECT_TRUE(passes(filters->next->data, "x." + std::string(30, 'a') + "!"));
    // For "e?tx" to match, the "?" must take the whole two-byte UTF-8 sequence between "e" and
    // "tx", so it matches one character rather than one byte.
    EXPECT_TRUE(passes(filters->next->data, "d.e\xC3\xA9tx"));
    // The stalling filter chosen: the folder is listed (its names match none) and the loop runs.
    gtk_file_chooser_set_filter(chooser, GTK_FILE_FILTER(filters->next->data));
    g_slist_free(filters);
    EXPECT_TRUE(GtkWindowFixture::wait_for_folder(chooser, dir.string()));
    // The condition never holds; this only runs the loop for 200 ms with the stall filter applied
    // to the listed names.
    GtkWindowFixture::pump_until([] { return false; }, std::chrono::milliseconds(200));
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
  });
  EXPECT_EQ(answers.reply, "null");
  std::filesystem::remove_all(dir);
}

TEST(DialogFamily, ADialogClosedWithItsWindowRejectsTheCall) {
  // On the heap so that close() can destroy the window while the family's call is still pending.
  auto fixture = std::make_unique<GtkWindowFixture>();
  std::unique_ptr<CommandFamily> dialog = make_dialog_family();
  Answers answers;
  {
    Reply reply(std::make_unique<RecordingResolver>(answers));
    const app::CommandArguments args = testing::parse_json("{}");
    FamilyCall call = fixture->call("open", args, reply);
    dialog->invoke(call);
  }
  ASSERT_TRUE(GtkWindowFixture::pump_until([] { return find_toplevel(nullptr, GTK_TYPE_FILE_CHOOSER_DIALOG) != nullptr; }));
  EXPECT_EQ(answers.resolved + answers.rejected, 0);
  // Destroying the window the dialog belongs to must end the dialog too, answering the pending
  // call with a rejection.
  fixture->close();
  EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return answers.rejected == 1; }));
  EXPECT_EQ(answers.rejection, "\"the call was dropped without an answer\"");
  EXPECT_EQ(find_toplevel(nullptr, GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr);
}

TEST(DialogFamily, UnknownCommandsAndBadArgumentsAreRejected) {
  GtkWindowFixture fixture;
  std::unique_ptr<CommandFamily> dialog = make_dialog_family();
  Answers answers;
  Reply reply(std::make_unique<RecordingResolver>(answers));
  const app::CommandArguments args = testing::parse_json("{}");
  FamilyCall unknown = fixture.call("ask_twice", args, reply);
  dialog->invoke(unknown);
  // Unknown commands are rejected during invoke itself; no loop turn is needed before the check.
  EXPECT_EQ(answers.rejection, "\"Command ask_twice not found\"");

  Answers no_message;
  Reply reply2(std::make_unique<RecordingResolver>(no_message));
  FamilyCall message = fixture.call("message", args, reply2);
  dialog->invoke(message);
  // "message" requires a key of the same name, and the rejection text names the command, the
  // missing key and the command again.
  EXPECT_EQ(no_message.rejection,
            "\"invalid args `message` for command `message`: command message missing required key message\"");
  EXPECT_NE(dialog->page_script().find("window.confirm"), std::string::npos);
}

TEST(FileDrop, DroppedFilesReachThePageAsOneEventWithTheirPaths) {
  GtkWindowFixture fixture;
  std::vector<std::pair<std::string, std::string>> delivered;
  fixture.events.set_delivery(
      [&](std::string_view label, const std::string& script) { delivered.emplace_back(label, script); });
  // listen returns a variant; std::get throws unless it holds an id, so a refused listen ends the
  // test here. The handler number 5 reappears as [[5,1]] in the delivered script.
  std::get<uint64_t>(fixture.events.listen(kDragDropEvent, "main", 5));
  // Only file: URIs become paths, percent-decoded; the https URI and "junk" are left out, and 12,
  // 34 become the event's position.
  deliver_dropped_uris(fixture.context,
                       {"file:///var/log/a%20b.evtx", "https://example.org/x.evtx", "file:///tmp/%C3%A9.evtx", "junk"},
                       12, 34);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, "main");
  const std::string want_payload = R"({"paths":["/var/log/a b.evtx","/tmp/é.evtx"],"position":{"x":12,"y":34}})";
  // The payload appears in the script as JSON string text, together with the event name and the
  // listener list, in a single delivery to "main".
  EXPECT_NE(delivered[0].second.find("(\"quillmoor://drag-drop\",1," + json::json_string_text(want_payload) + ",[[5,1]]);"),
            std::string::npos)
      << delivered[0].second;
}

}  // namespace
}  // namespace quillmoor::shell

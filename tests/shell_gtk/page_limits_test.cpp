// What a page controls in the dialog, menu and path families stays within shell/limits.h, on a
// real window: each limit at its edge is accepted and one past it refused with the text naming
// it, before GTK sees the quantity; and the work one change causes is held to what it touches.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "shell/gtk/paced_deliveries.h"
#include "shell/gtk_shell.h"
#include "shell/limits.h"
#include "shell/page_text.h"
#include "tests/shell_gtk/family_call_fixture.h"
#include "tests/shell_gtk/menu_item_text.h"

namespace quillmoor::shell {
namespace {

using testing::Answers;
using testing::FamilyCallFixture;
using testing::GtkWindowFixture;
using testing::label_of;
using testing::menu_bar_of;
using testing::RecordingResolver;

// The text as a JSON string, the form in which rejections carry it.
std::string quoted(const std::string& text) { return testing::json_quoted(text); }

// The answer the fixture gives for a refused call: "rejected " followed by the JSON-quoted text.
std::string rejected(std::string_view text) { return "rejected " + testing::json_quoted(text); }

// The visible toplevel windows of the type or of a type derived from it. With GTK_TYPE_DIALOG this
// finds file choosers and message dialogs alike. The list is freed; the windows are not
// referenced.
std::vector<GtkWindow*> visible_windows(GType type) {
  std::vector<GtkWindow*> found;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found.push_back(GTK_WINDOW(l->data));
    }
  }
  g_list_free(all);
  return found;
}

// Runs the main loop until a visible window of the type exists, then gives the last one listed. It
// gives null if pump_until stops first, because pump_until's result is not checked here.
GtkWindow* shown_dialog(GType type) {
  GtkWindow* found = nullptr;
  GtkWindowFixture::pump_until([&] {
    const std::vector<GtkWindow*> shown = visible_windows(type);
    found = shown.empty() ? nullptr : shown.back();
    return found != nullptr;
  });
  return found;
}

// A family's call from the fixture's window; `answers` must outlive a call answered later.
void invoke(CommandFamily& family, GtkWindowFixture& fixture, std::string_view command, const std::string& args,
            Answers& answers) {
  // The reply writes its outcome into answers through the resolver. That can happen after this
  // function has returned, when a shown dialog is answered.
  Reply reply(std::make_unique<RecordingResolver>(answers));
  const app::CommandArguments arguments = testing::parse_json(args);
  FamilyCall call = fixture.call(command, arguments, reply);
  // The family starts the call; a shown dialog keeps it open.
  family.invoke(call);
}

// Repeats the same filter count times: a count of 2 gives "[f,f]", and 0 gives "[]".
std::string filters_json(size_t count, const std::string& filter) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + filter;
  return out + "]";
}

// Distinct extensions: a count of 3 gives ["e0","e1","e2"].
std::string extensions_json(size_t count) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) out += (i ? ",\"e" : "\"e") + std::to_string(i) + "\"";
  return out + "]";
}

TEST(DialogLimits, TextsAndCountsAreAcceptedAtTheirLimitAndRefusedPastIt) {
  GtkWindowFixture fixture;
  std::unique_ptr<CommandFamily> dialog = make_dialog_family();
  // One text exactly at the limit and one a byte past it; the expected texts name 4096 and 4097
  // bytes.
  const std::string at_text(kMaxShownTextBytes, 't');
  const std::string past_text(kMaxShownTextBytes + 1, 't');
  // One filter with one extension, repeated by filters_json.
  const std::string one_filter = R"({"name":"F","extensions":["evtx"]})";
  const struct Row {
    std::string name;
    std::string command;
    std::string args;
    std::string rejection;  // empty: shown
    // Rows without page filters expect the two filters the shown dialog then offers; rows with
    // filters expect exactly those.
    size_t filters = 0;     // the filters the shown file dialog offers
  } rows[] = {
      {"title at the limit", "open", R"({"options":{"title":)" + quoted(at_text) + "}}", "", 2},
      {"title past it", "open", R"({"options":{"title":)" + quoted(past_text) + "}}",
       "invalid args `options.title` for command `open`: 4097 bytes, past the limit of 4096 bytes"},
      {"a 16 MiB title", "open", R"({"options":{"title":)" + quoted(std::string(size_t{16} << 20, 't')) + "}}",
       "invalid args `options.title` for command `open`: 16777216 bytes, past the limit of 4096 bytes"},
      {"default path at the limit", "open",
       R"({"options":{"defaultPath":)" + quoted("/" + std::string(kMaxPathBytes - 1, 'p')) + "}}", "", 2},
      {"default path past it", "open",
       R"({"options":{"defaultPath":)" + quoted("/" + std::string(kMaxPathBytes, 'p')) + "}}",
       "invalid args `options.defaultPath` for command `open`: 4097 bytes, past the limit of 4096 bytes"},
      {"filters at the limit", "open",
       R"({"options":{"filters":)" + filters_json(kMaxDialogFilters, one_filter) + "}}", "", kMaxDialogFilters},
      {"filters past it", "open",
       R"({"options":{"filters":)" + filters_json(kMaxDialogFilters + 1, one_filter) + "}}",
       "invalid args `options.filters` for command `open`: 101 filters, past the limit of 100 filters"},
      {"extensions at the limit", "open",
       R"({"options":{"filters":[{"name":"F","extensions":)" + extensions_json(kMaxFilterExtensions) + "}]}}", "", 1},
      {"extensions past it", "open",
       R"({"options":{"filters":[{"name":"F","extensions":)" + extensions_json(kMaxFilterExtensions + 1) + "}]}}",
       "invalid args `options.filters[0].extensions` for command `open`: 101 extensions, past the limit of 100 "
       "extensions"},
      {"filter name and extension at the limit", "open",
       R"({"options":{"filters":[{"name":)" + quoted(at_text) + R"(,"extensions":["evtx",)" + quoted(at_text) +
           "]}]}}",
       "", 1},
      {"filter name past it", "open",
       R"({"options":{"filters":[{"name":)" + quoted(past_text) + R"(,"extensions":["evtx"]}]}})",
       "invalid args `options.filters[0].name` for command `open`: 4097 bytes, past the limit of 4096 bytes"},
      {"extension past it", "save",
       R"({"options":{"filters":[{"name":"F","extensions":["evtx",)" + quoted(past_text) + "]}]}}",
       "invalid args `options.filters[0].extensions[1]` for command `save`: 4097 bytes, past the limit of 4096 bytes"},
      {"message and title at their limits", "message",
       R"({"message":)" + quoted(std::string(kMaxDialogMessageBytes, 'm')) + R"(,"title":)" + quoted(at_text) + "}",
       ""},
      {"message past its limit", "message", R"({"message":)" + quoted(std::string(kMaxDialogMessageBytes + 1, 'm')) + "}",
       "invalid args `message` for command `message`: 65537 bytes, past the limit of 65536 bytes"},
      {"message title past it", "message", R"({"message":"m","title":)" + quoted(past_text) + "}",
       "invalid args `title` for command `message`: 4097 bytes, past the limit of 4096 bytes"},
  };
  // The rows run one after another on the same window. Each shown dialog is cancelled and its call
  // answered before the next row starts.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The message command shows a message dialog; open and save show a file chooser.
    const GType type = row.command == "message" ? GTK_TYPE_MESSAGE_DIALOG : GTK_TYPE_FILE_CHOOSER_DIALOG;
    // A fresh Answers for each row, so its counts start at zero.
    Answers answers;
    invoke(*dialog, fixture, row.command, row.args, answers);
    if (!row.rejection.empty()) {
      // A refusal is a single reject whose text is JSON-quoted. The 16 MiB title is named with its
      // full size, 16777216 bytes.
      EXPECT_EQ(answers.rejected, 1);
      EXPECT_EQ(answers.rejection, quoted(row.rejection));
      // No loop turn runs between the call and this check.
      EXPECT_TRUE(visible_windows(type).empty()) << "nothing reached GTK";
      continue;
    }
    // A shown dialog leaves the call open: it is neither resolved nor rejected until the user
    // answers.
    EXPECT_EQ(answers.resolved + answers.rejected, 0) << answers.rejection;
    GtkWindow* shown = shown_dialog(type);
    ASSERT_NE(shown, nullptr);
    if (type == GTK_TYPE_FILE_CHOOSER_DIALOG) {
      // GTK owns the filters, so only the list is freed.
      GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(shown));
      EXPECT_EQ(g_slist_length(filters), row.filters);
      g_slist_free(filters);
    }
    // Cancelling answers the call as resolved, not rejected; the loop runs until that answer
    // arrives.
    gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return answers.resolved == 1; }));
  }
}

TEST(DialogLimits, AtMostFourDialogsAreOpenAtOnce) {
  std::deque<Answers> answers;  // outlives the window, whose end rejects the calls still open
  GtkWindowFixture fixture;
  std::unique_ptr<CommandFamily> dialog = make_dialog_family();
  // Opens kMaxOpenDialogs dialogs, alternating: even i shows an open dialog, odd i a message
  // dialog. With a limit of 4, entries 1 and 3 are the messages.
  for (size_t i = 0; i < kMaxOpenDialogs; ++i) {
    invoke(*dialog, fixture, i % 2 ? "message" : "open", i % 2 ? R"({"message":"m"})" : "{}", answers.emplace_back());
    // Each one is shown, and its call stays open.
    EXPECT_EQ(answers.back().resolved + answers.back().rejected, 0) << answers.back().rejection;
  }
  // The count in the text includes the one being refused: with 4 open, the next would make 5.
  const std::string full = quoted("5 open dialogs, past the limit of 4 open dialogs");
  // Every dialog command is refused alike: open, save and message.
  for (const auto& [command, args] : {std::pair{"open", "{}"}, std::pair{"save", "{}"}, std::pair{"message", R"({"message":"m"})"}}) {
    Answers& refused = answers.emplace_back();
    invoke(*dialog, fixture, command, args, refused);
    EXPECT_EQ(refused.rejected, 1) << command;
    EXPECT_EQ(refused.rejection, full) << command;
  }
  // Waits until all four are visible; GTK_TYPE_DIALOG takes in both kinds.
  GtkWindowFixture::pump_until([] { return visible_windows(GTK_TYPE_DIALOG).size() == kMaxOpenDialogs; });
  EXPECT_EQ(visible_windows(GTK_TYPE_DIALOG).size(), kMaxOpenDialogs);
  // A dialog the user closes makes room for one more.
  GtkWindow* one = shown_dialog(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(one, nullptr);
  gtk_dialog_response(GTK_DIALOG(one), GTK_RESPONSE_OK);
  // Exactly one of the two message calls resolves; which one depends on the dialog picked.
  EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return answers[1].resolved + answers[3].resolved == 1; }));
  Answers& again = answers.emplace_back();
  // With one dialog closed, one more is shown, and its call stays open.
  invoke(*dialog, fixture, "open", "{}", again);
  EXPECT_EQ(again.resolved + again.rejected, 0) << again.rejection;
  Answers& past = answers.emplace_back();
  // That brings the count back to four, so the next dialog is refused with the same text.
  invoke(*dialog, fixture, "open", "{}", past);
  EXPECT_EQ(past.rejection, full);
}

TEST(DialogLimits, TheRealCallPathRefusesAHugeTitleAndKeepsServing) {
  FamilyCallFixture f;
  // Through the full command path, a 16 MiB title is refused by its size.
  EXPECT_EQ(f.answer("plugin:dialog|open", R"({"options":{"title":)" + quoted(std::string(size_t{16} << 20, 't')) + "}}"),
            rejected("invalid args `options.title` for command `open`: 16777216 bytes, past the limit of 4096 bytes"));
  // A command the page may not call is still refused for that reason, not by a limit.
  EXPECT_EQ(f.answer("plugin:dialog|message", R"({"message":"m"})"),
            rejected("Command plugin:dialog|message not allowed by ACL"))
      << "what the page may call is unchanged";
  // The same fixture goes on answering: the app name comes back.
  EXPECT_EQ(f.answer("plugin:app|name", "{}"), "\"Quillmoor\"");
}

TEST(PathLimits, AProgramNameIsAFileNameAtMost) {
  FamilyCallFixture f;
  // A name of kMaxFileNameBytes, 255 bytes, is accepted. No program is found under it, so the
  // answer is null.
  EXPECT_EQ(f.answer("plugin:path|locate_program", R"({"name":)" + quoted(std::string(kMaxFileNameBytes, 'n')) + "}"),
            "null");
  // One byte more is refused, naming 256 bytes.
  EXPECT_EQ(f.answer("plugin:path|locate_program", R"({"name":)" + quoted(std::string(kMaxFileNameBytes + 1, 'n')) + "}"),
            rejected("invalid args `name` for command `locate_program`: 256 bytes, past the limit of 255 bytes"));
}

// The resource id in a {"rid":N,...} answer.
std::string rid_of(const std::string& answer) { return answer.substr(7, answer.find(',') - 7); }

std::string new_item(FamilyCallFixture& f, const std::string& text) {
  // Creates an item with the JSON-quoted text and gives back its rid as text, read from the answer
  // by rid_of.
  return rid_of(f.answer("plugin:menu|new", R"({"kind":"item","text":)" + quoted(text) + "}"));
}

// The pop-up menus over windows now, shown or not (submenus hang from items instead).
std::vector<GtkMenu*> popup_menus() {
  std::vector<GtkMenu*> menus;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    // Only menus attached to a window count. A submenu's GtkMenu is attached to a menu item
    // instead, so it is left out.
    if (GTK_IS_MENU(child) && GTK_IS_WINDOW(gtk_menu_get_attach_widget(GTK_MENU(child)))) {
      menus.push_back(GTK_MENU(child));
    }
  }
  g_list_free(all);
  return menus;
}

void close_popups() {
  // Takes down every pop-up menu over a window.
  for (GtkMenu* menu : popup_menus()) gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  // The predicate never holds, so the loop runs for the full 50 ms and lets GTK finish taking the
  // menus down.
  GtkWindowFixture::pump_until([] { return false; }, std::chrono::milliseconds(50));
}

TEST(MenuLimits, APopUpPlaceIsRangeCheckedNotCast) {
  FamilyCallFixture f;
  // A menu with one item, so a shown pop-up is not empty.
  const std::string menu = rid_of(f.answer("plugin:menu|new", R"({"kind":"menu"})"));
  ASSERT_EQ(f.answer("plugin:menu|append", R"({"rid":)" + menu + R"(,"items":[)" + new_item(f, "One") + "]}"), "null");
  const struct {
    const char* at;
    const char* refusal;  // null: shown
  } cases[] = {
      {R"({"x":32767,"y":-32767})", nullptr},
      {R"({"x":1e300,"y":0})", "1e+300 pixels, past the limit of 32767 pixels either way"},
      {R"({"x":0,"y":-1e300})", "-1e+300 pixels, past the limit of 32767 pixels either way"},
      {R"({"x":32767.5,"y":0})", "32767.5 pixels, past the limit of 32767 pixels either way"},
      {R"({"x":0,"y":-32768})", "-32768 pixels, past the limit of 32767 pixels either way"},
  };
  // Each place is checked as the number the page sent. 32767 and -32767 pass, 32767.5 is refused
  // rather than rounded down to 32767, and -32768 is refused because the limit is the same either
  // way. Very large values are named as the double prints them, so 1e300 appears as "1e+300".
  for (const auto& c : cases) {
    const std::string args = R"({"rid":)" + menu + R"(,"at":)" + c.at + "}";
    EXPECT_EQ(f.answer("plugin:menu|popup", args),
              c.refusal ? rejected(std::string("invalid args `at` for command `popup`: ") + c.refusal) : "null")
        << c.at;
  }
  // The accepted place left a pop-up shown; it is closed before the test ends.
  close_popups();
}

TEST(MenuLimits, PopUpsGiveWayToTheNextSoEmptyOnesDoNotPileUp) {
  FamilyCallFixture f;
  // A menu with no items.
  const std::string empty = rid_of(f.answer("plugin:menu|new", R"({"kind":"menu"})"));
  size_t most = 0;
  // Pops the empty menu 200 times on the same window and keeps the largest number of pop-ups seen
  // over windows at once.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(f.answer("plugin:menu|popup", R"({"rid":)" + empty + R"(,"at":{"x":5,"y":5}})"), "null");
    most = std::max(most, popup_menus().size());
  }
  // The count reaches kMaxPopupsPerWindow and never goes past it.
  EXPECT_EQ(most, kMaxPopupsPerWindow);
  // A menu holding one item.
  const std::string full = rid_of(f.answer("plugin:menu|new", R"({"kind":"menu"})"));
  ASSERT_EQ(f.answer("plugin:menu|append", R"({"rid":)" + full + R"(,"items":[)" + new_item(f, "One") + "]}"), "null");
  ASSERT_EQ(f.answer("plugin:menu|popup", R"({"rid":)" + full + R"(,"at":{"x":5,"y":5}})"), "null");
  // After it is shown, only one pop-up is over the windows, and it holds that one item rather than
  // being one of the empty ones.
  ASSERT_EQ(popup_menus().size(), 1u);
  GList* items = gtk_container_get_children(GTK_CONTAINER(popup_menus()[0]));
  EXPECT_EQ(g_list_length(items), 1u) << "the menu shown is the last one asked for";
  g_list_free(items);
  close_popups();
}

// Counts the item widgets of a shown menu (and its submenus) that GTK destroys from now on.
struct DestroyCounter {
  // The item widgets watched, submenu entries included: a bar with "File" holding "Open" counts 2.
  size_t items = 0;
  // Bumped by each watched widget's "destroy" signal through a pointer to this field, so the
  // counter must outlive those widgets.
  size_t destroyed = 0;
  // Connects to every entry of the shell and, through any submenu, to the entries below it.
  void watch(GtkMenuShell* shell) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = children; l != nullptr; l = l->next) {
      ++items;
      g_signal_connect(l->data, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer n) { ++*static_cast<size_t*>(n); }),
                       &destroyed);
      if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(l->data))) watch(GTK_MENU_SHELL(submenu));
    }
    g_list_free(children);
  }
};

// The n-th child of the shell, or null when it has fewer children. The widget is not referenced.
GtkWidget* nth_item(GtkMenuShell* shell, unsigned n) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  GtkWidget* item = GTK_WIDGET(g_list_nth_data(children, n));
  g_list_free(children);
  return item;
}

TEST(MenuLimits, AChangeTouchesOnlyWhatShowsIt) {
  DestroyCounter in_bar, in_popup, in_file;  // outlive the window, whose end destroys what they watch
  FamilyCallFixture f;
  // The menu bar: "File" holding "Open". The pop-up: 500 items. "Loose" is in no menu.
  const std::string bar = rid_of(f.answer("plugin:menu|new", R"({"kind":"menu"})"));
  const std::string file = rid_of(f.answer("plugin:menu|new", R"({"kind":"submenu","text":"File"})"));
  const std::string open = new_item(f, "Open");
  ASSERT_EQ(f.answer("plugin:menu|append", R"({"rid":)" + file + R"(,"items":[)" + open + "]}"), "null");
  ASSERT_EQ(f.answer("plugin:menu|append", R"({"rid":)" + bar + R"(,"items":[)" + file + "]}"), "null");
  ASSERT_EQ(f.answer("plugin:menu|set_as_window_menu", R"({"rid":)" + bar + "}"), "null");
  // The menu to be shown as the 500-item pop-up.
  const std::string popup = rid_of(f.answer("plugin:menu|new", R"({"kind":"menu"})"));
  std::string items;
  // The rid of "Item 0", the pop-up's first entry.
  std::string first_shown;
  for (int i = 0; i < 500; ++i) {
    const std::string item = new_item(f, "Item " + std::to_string(i));
    if (i == 0) first_shown = item;
    // Builds the list of all 500 rids, "r0,r1,…", for one append.
    items += (i ? "," : "") + item;
  }
  ASSERT_EQ(f.answer("plugin:menu|append", R"({"rid":)" + popup + R"(,"items":[)" + items + "]}"), "null");
  // "Loose" has no widget anywhere, so changing it must not touch the shown menus.
  const std::string loose = new_item(f, "Loose");
  ASSERT_EQ(f.answer("plugin:menu|popup", R"({"rid":)" + popup + R"(,"at":{"x":5,"y":5}})"), "null");
  // Exactly one pop-up is over the windows before watching starts.
  ASSERT_EQ(popup_menus().size(), 1u);
  GtkMenuShell* shown_bar = menu_bar_of(f.fixture.context);
  GtkMenuShell* shown_popup = GTK_MENU_SHELL(popup_menus()[0]);
  in_bar.watch(shown_bar);
  in_popup.watch(shown_popup);
  // "File" and its "Open".
  ASSERT_EQ(in_bar.items, 2u);
  ASSERT_EQ(in_popup.items, 500u);

  // The item's own state changes in place, wherever it shows; nothing is built anew.
  const struct {
    std::string command;
    std::string args;
  } changes[] = {
      {"set_enabled", R"({"rid":)" + loose + R"(,"enabled":false})"},
      {"set_text", R"({"rid":)" + loose + R"(,"text":"Still loose"})"},
      {"set_enabled", R"({"rid":)" + open + R"(,"enabled":false})"},
      {"set_text", R"({"rid":)" + open + R"(,"text":"Open…"})"},
      {"set_accelerator", R"({"rid":)" + open + R"(,"accelerator":"Ctrl+O"})"},
      {"set_enabled", R"({"rid":)" + first_shown + R"(,"enabled":false})"},
      {"set_text", R"({"rid":)" + first_shown + R"(,"text":"First"})"},
      {"set_accelerator", R"({"rid":)" + first_shown + R"(,"accelerator":"Ctrl+F"})"},
  };
  // After each change, no watched widget has been destroyed: enabled state, text and accelerator
  // change on the widgets that already exist.
  for (const auto& c : changes) {
    EXPECT_EQ(f.answer("plugin:menu|" + c.command, c.args), "null") << c.command << " " << c.args;
    EXPECT_EQ(in_bar.destroyed + in_popup.destroyed, 0u) << c.command << " " << c.args;
  }
  // "Open" as shown: the first entry of the submenu under the bar's first entry.
  GtkWidget* open_shown = nth_item(GTK_MENU_SHELL(gtk_menu_item_get_submenu(GTK_MENU_ITEM(nth_item(shown_bar, 0)))), 0);
  EXPECT_EQ(label_of(open_shown), "Open…");
  EXPECT_FALSE(gtk_widget_get_sensitive(open_shown));
  // Re-enabling shows on the same widget that was disabled.
  EXPECT_EQ(f.answer("plugin:menu|set_enabled", R"({"rid":)" + open + R"(,"enabled":true})"), "null");
  EXPECT_TRUE(gtk_widget_get_sensitive(open_shown));
  // Ctrl+O, set on "Open" in the changes above, fires through the window's accelerator groups
  // without the bar being rebuilt.
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(f.fixture.context.window), GDK_KEY_o, GDK_CONTROL_MASK))
      << "the accelerator added in place works";
  EXPECT_EQ(in_bar.destroyed + in_popup.destroyed, 0u);
  GtkWidget* first_widget = nth_item(shown_popup, 0);
  EXPECT_EQ(label_of(first_widget), "First");
  EXPECT_FALSE(gtk_widget_get_sensitive(first_widget));
  // The key of "Ctrl+F" is read back from the entry's accelerator label as the lowercase key f.
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(first_widget))), &key, &modifiers);
  EXPECT_EQ(key, guint{GDK_KEY_f});

  // A change of a menu's items adds or takes out the entries concerned, and nothing else.
  auto entries = [](GtkMenuShell* shell) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    std::vector<std::string> labels;
    for (GList* l = children; l != nullptr; l = l->next) labels.push_back(label_of(GTK_WIDGET(l->data)));
    g_list_free(children);
    return labels;
  };
  // Looks up the shown submenu of "File" anew each time it is called.
  auto file_menu = [&] { return GTK_MENU_SHELL(gtk_menu_item_get_submenu(GTK_MENU_ITEM(nth_item(shown_bar, 0)))); };
  const std::string save = new_item(f, "Save");
  const std::string first = new_item(f, "New");
  EXPECT_EQ(f.answer("plugin:menu|append", R"({"rid":)" + file + R"(,"items":[)" + save + "]}"), "null");
  // Append puts "Save" last and prepend puts "New" first, around "Open…".
  EXPECT_EQ(f.answer("plugin:menu|prepend", R"({"rid":)" + file + R"(,"items":[)" + first + "]}"), "null");
  EXPECT_EQ(entries(file_menu()), (std::vector<std::string>{"New", "Open…", "Save"}));
  // The two new entries were added without destroying any watched widget.
  EXPECT_EQ(in_bar.destroyed + in_popup.destroyed, 0u);
  // Position 1 of the pop-up is "Item 1"; only its entry is destroyed.
  EXPECT_EQ(f.answer("plugin:menu|remove_at", R"({"rid":)" + popup + R"(,"position":1})").substr(0, 7), R"({"rid":)");
  EXPECT_EQ(in_popup.destroyed, 1u) << "the entry taken out";
  EXPECT_EQ(entries(shown_popup).size(), 499u);
  // The entries after it move up, so position 1 now shows "Item 2".
  EXPECT_EQ(label_of(nth_item(shown_popup, 1)), "Item 2");
  EXPECT_EQ(in_bar.destroyed, 0u);

  // A submenu shown in both: both show the change of its items, each in its one entry.
  const std::string both = rid_of(f.answer("plugin:menu|new", R"({"kind":"menu"})"));
  ASSERT_EQ(f.answer("plugin:menu|append", R"({"rid":)" + both + R"(,"items":[)" + file + "]}"), "null");
  // The new pop-up takes the place of the 500-item one.
  ASSERT_EQ(f.answer("plugin:menu|popup", R"({"rid":)" + both + R"(,"at":{"x":5,"y":5}})"), "null");
  ASSERT_EQ(popup_menus().size(), 1u);
  // Counts start again for the new pop-up. Handlers connected by the earlier watch stay connected
  // to the same field.
  in_popup = {};
  in_popup.watch(GTK_MENU_SHELL(popup_menus()[0]));
  in_file.watch(file_menu());
  // The "File" entry plus its New, Open… and Save.
  ASSERT_EQ(in_popup.items, 4u);
  // Watching from the submenu counts only its three entries.
  ASSERT_EQ(in_file.items, 3u);
  // Taking "Save" out of "File" destroys one entry in each place it shows.
  EXPECT_EQ(f.answer("plugin:menu|remove", R"({"rid":)" + file + R"(,"item":)" + save + "}"), "null");
  EXPECT_EQ(in_file.destroyed, 1u);
  EXPECT_EQ(in_popup.destroyed, 1u);
  // The submenu of "File" as shown inside the pop-up.
  const GtkMenuShell* popup_file =
      GTK_MENU_SHELL(gtk_menu_item_get_submenu(GTK_MENU_ITEM(nth_item(GTK_MENU_SHELL(popup_menus()[0]), 0))));
  EXPECT_EQ(entries(const_cast<GtkMenuShell*>(popup_file)), (std::vector<std::string>{"New", "Open…"}));
  EXPECT_EQ(entries(file_menu()), (std::vector<std::string>{"New", "Open…"}));
  // And the entries shown are the ones the page changes in place.
  EXPECT_EQ(f.answer("plugin:menu|set_text", R"({"rid":)" + first + R"(,"text":"New…"})"), "null");
  EXPECT_EQ(entries(const_cast<GtkMenuShell*>(popup_file)), (std::vector<std::string>{"New…", "Open…"}));
  EXPECT_EQ(entries(file_menu()), (std::vector<std::string>{"New…", "Open…"}));
  EXPECT_EQ(in_file.destroyed + in_popup.destroyed, 2u);
  EXPECT_EQ(in_bar.destroyed, 0u);
  close_popups();
}

TEST(MenuLimits, ItemsThatActByThemselvesKeepTheirTextAndKey) {
  FamilyCallFixture f;
  // The default menu's items include one with the id "close-window".
  const std::string menu = rid_of(f.answer("plugin:menu|create_default", "{}"));
  ASSERT_EQ(f.answer("plugin:menu|set_as_window_menu", R"({"rid":)" + menu + "}"), "null");
  const std::string close = rid_of(f.answer("plugin:menu|get", R"({"rid":)" + menu + R"(,"id":"close-window"})"));
  // The expected text for any change to that item's text or accelerator.
  const std::string fixed = "the item \"close-window\" acts by itself; its text and accelerator are fixed";
  EXPECT_EQ(f.answer("plugin:menu|set_text", R"({"rid":)" + close + R"(,"text":"About"})"),
            rejected("invalid args `rid` for command `set_text`: " + fixed));
  EXPECT_EQ(f.answer("plugin:menu|set_accelerator", R"({"rid":)" + close + R"(,"accelerator":"e"})"),
            rejected("invalid args `rid` for command `set_accelerator`: " + fixed));
  // Taking its accelerator away is refused as well, not only changing it.
  EXPECT_EQ(f.answer("plugin:menu|set_accelerator", R"({"rid":)" + close + R"(,"accelerator":null})"),
            rejected("invalid args `rid` for command `set_accelerator`: " + fixed));
  // Its text is unchanged, and it is read back with its "&" mark.
  EXPECT_EQ(f.answer("plugin:menu|text", R"({"rid":)" + close + "}"), "\"&Close Window\"");
  // The refused accelerator "e" was never set, so a bare e press finds no handler.
  EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(f.fixture.context.window), GDK_KEY_e, GdkModifierType(0)))
      << "the plain key does nothing";
  // The window is still there.
  EXPECT_NE(f.fixture.context.window, nullptr);
  // The page may still turn it off, and do as it likes with its own items.
  EXPECT_EQ(f.answer("plugin:menu|set_enabled", R"({"rid":)" + close + R"(,"enabled":false})"), "null");
  const std::string own = new_item(f, "Mine");
  // A bare "e" is a valid accelerator for an item of the page's own.
  EXPECT_EQ(f.answer("plugin:menu|set_accelerator", R"({"rid":)" + own + R"(,"accelerator":"e"})"), "null");
  EXPECT_EQ(f.answer("plugin:menu|set_text", R"({"rid":)" + own + R"(,"text":"About"})"), "null");
}

TEST(MenuLimits, TextsAndIconsAreAcceptedAtTheirLimitAndRefusedPastIt) {
  FamilyCallFixture f;
  const std::string at_text(kMaxShownTextBytes, 't');
  const std::string past_text(kMaxShownTextBytes + 1, 't');
  // An item whose text is exactly at the limit is accepted at creation.
  const std::string item = new_item(f, at_text);
  ASSERT_FALSE(item.empty());
  // The part every refusal below shares: 4097 bytes against 4096.
  const std::string past = "4097 bytes, past the limit of 4096 bytes";
  // Builds an image of width × height pixels with four zero values each, so 256 × 1 gives 1024
  // values.
  auto image = [&](size_t width, size_t height) {
    std::string rgba = "[0";
    for (size_t i = 1; i < width * height * 4; ++i) rgba += ",0";
    return f.answer("plugin:image|new",
                    R"({"rgba":)" + rgba + R"(],"width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) + "}");
  };
  // At the side limit: 256 pixels wide.
  const std::string wide_at = image(kMaxMenuIconSide, 1);
  // One past the limit in width, and below in height; both are refused naming 257.
  const std::string wide_past = image(kMaxMenuIconSide + 1, 1);
  const std::string tall_past = image(1, kMaxMenuIconSide + 1);
  const struct {
    std::string key;
    std::string args;
    std::string want;
  } cases[] = {
      {"plugin:menu|new", R"({"kind":"item","text":)" + quoted(past_text) + "}",
       rejected("invalid args `text` for command `new`: " + past)},
      {"plugin:menu|new", R"({"kind":"item","accelerator":)" + quoted(at_text) + "}",
       // The refusal quotes the accelerator, so its text is bounded like every rejection's.
       rejected(bounded_rejection_text("invalid args `accelerator` for command `new`: not an accelerator: " +
                                       quoted(at_text)))},
      {"plugin:menu|new", R"({"kind":"item","accelerator":)" + quoted(past_text) + "}",
       rejected("invalid args `accelerator` for command `new`: " + past)},
      {"plugin:menu|set_text", R"({"rid":)" + item + R"(,"text":)" + quoted(at_text) + "}", "null"},
      {"plugin:menu|set_text", R"({"rid":)" + item + R"(,"text":)" + quoted(past_text) + "}",
       rejected("invalid args `text` for command `set_text`: " + past)},
      {"plugin:menu|set_accelerator", R"({"rid":)" + item + R"(,"accelerator":)" + quoted(past_text) + "}",
       rejected("invalid args `accelerator` for command `set_accelerator`: " + past)},
      {"plugin:menu|set_icon", R"({"rid":)" + item + R"(,"icon":)" + wide_at + "}", "null"},
      {"plugin:menu|set_icon", R"({"rid":)" + item + R"(,"icon":)" + wide_past + "}",
       rejected("invalid args `icon` for command `set_icon`: 257 pixels a side, past the limit of 256 pixels a side")},
      {"plugin:menu|set_icon", R"({"rid":)" + item + R"(,"icon":)" + tall_past + "}",
       rejected("invalid args `icon` for command `set_icon`: 257 pixels a side, past the limit of 256 pixels a side")},
  };
  // Each case's arguments are printed only to 40 characters, since most of them hold 4096-byte
  // texts.
  for (const auto& c : cases) EXPECT_EQ(f.answer(c.key, c.args), c.want) << c.key << " " << c.args.substr(0, 40);
  // The text is still the one at the limit after every refused change.
  EXPECT_EQ(f.answer("plugin:menu|text", R"({"rid":)" + item + "}"), quoted(at_text)) << "refusals changed nothing";
}


// The real page: WebKit answers each delivery sent to the page's process (an error here, where
// no extension runs it), so deliveries in flight go back to none, also for a 16 MiB payload
// written over several turns and for a view that goes away with deliveries still in flight.
TEST(EventLimits, EveryPacedDeliveryIsDone) {
  GtkWindowFixture fixture;
  // Set by the load-changed handler once loading finishes.
  bool loaded = false;
  g_signal_connect(fixture.context.web_view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  // Loads a plain page in which no extension runs, so WebKit answers each delivery with an error.
  webkit_web_view_load_html(fixture.context.web_view, "<html><body>events</body></html>", "http://localhost/");
  ASSERT_TRUE(GtkWindowFixture::pump_until([&] { return loaded; }));
  // Every delivery goes to the fixture's web view, whatever its target.
  PacedDeliveries paced([&](std::string_view, uint64_t) { return fixture.context.web_view; });
  // Each event delivery goes through the paced queue, which calls done when WebKit answers it.
  fixture.events.set_delivery([&](EventDelivery delivery, EventBus::DeliveryDone done) {
    paced.push(0, std::move(delivery), std::move(done));
  });
  // A listener for "e" on "main" with handler 1; std::get throws if listen did not give back an
  // id.
  std::get<uint64_t>(fixture.events.listen("e", "main", 1));
  // A thousand emits are each taken (no value returned) while the loop does not run, so none of
  // them can leave.
  for (size_t i = 0; i < 1000; ++i) ASSERT_FALSE(fixture.events.emit("e", "1")) << i;
  // With a thousand in flight, the next emit answers with a value instead of being taken.
  EXPECT_TRUE(fixture.events.emit("e", "1").has_value()) << "none of them has gone yet";
  // Running the loop lets WebKit answer each delivery, down to none in flight and no bytes held.
  EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return fixture.events.deliveries_in_flight() == 0; }));
  EXPECT_EQ(fixture.events.delivery_bytes_in_flight(), 0u);

  // A single 16 MiB payload, written to the page over several turns.
  ASSERT_FALSE(fixture.events.emit("e", std::string(16 << 20, 'p')));
  // 16777216 + 1 + 7 = 16777224 bytes in flight.
  EXPECT_EQ(fixture.events.delivery_bytes_in_flight(), 16'777'216u + 1 + 7) << "payload, event name, [[1,1]]";
  EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return fixture.events.deliveries_in_flight() == 0; }));
  EXPECT_EQ(fixture.events.delivery_bytes_in_flight(), 0u);

  // Ten 3 MiB payloads, 30 MiB in all, so some are still in flight when the window goes.
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(fixture.events.emit("e", std::string(3 << 20, 'p')));
  EXPECT_GT(fixture.events.deliveries_in_flight(), 0u);
  // Closes the window while deliveries are still in flight.
  fixture.close();
  // The deliveries left over are still counted done, back to none.
  EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return fixture.events.deliveries_in_flight() == 0; }));
  ASSERT_FALSE(fixture.events.emit("e", "1")) << "a closed window's delivery is done in its turn";
  // That delivery is done as well.
  EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return fixture.events.deliveries_in_flight() == 0; }));
}

}  // namespace
}  // namespace quillmoor::shell

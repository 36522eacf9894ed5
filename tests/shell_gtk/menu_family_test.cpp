// The menu family on a real window: menus the page builds, shown as the menu bar and as a
// pop-up, clicks and accelerators sent to the page, changes shown at once, and bad input.
#include <gtest/gtest.h>

#include "json/text.h"
#include "shell/limits.h"
#include "tests/shell_gtk/family_call_fixture.h"
#include "tests/shell_gtk/menu_item_text.h"

namespace quillmoor::shell {
namespace {

using testing::FamilyCallFixture;
using testing::GtkWindowFixture;
using testing::label_of;
using testing::menu_bar_of;

// Lists the direct children of a menu shell in their shown order, each cast to a menu item. The
// GList from GTK is freed here, but the widgets are not referenced, so the pointers hold only
// while the shell keeps its children.
std::vector<GtkMenuItem*> items_of(GtkMenuShell* shell) {
  std::vector<GtkMenuItem*> items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l != nullptr; l = l->next) items.push_back(GTK_MENU_ITEM(l->data));
  g_list_free(children);
  return items;
}

// Gives the shell of an item's submenu. The tests call it only on entries built from submenus,
// such as "File".
GtkMenuShell* submenu_of(GtkMenuItem* item) { return GTK_MENU_SHELL(gtk_menu_item_get_submenu(item)); }

class MenuFamilyTest : public ::testing::Test {
 protected:
  // Rids are handed out in creation order, and the tests hard-code 1 to 4 from the calls below.
  // Nothing is shown yet; each test chooses how to show the menu, as the bar or as a pop-up.
  MenuFamilyTest() {
    // Each script sent to the page is kept in order, whatever window it is meant for, so
    // menu_events can count clicks afterwards.
    f.fixture.events.set_delivery([this](std::string_view, const std::string& script) { scripts.push_back(script); });
    // The page listens before anything can be clicked, so every menu event below finds a listener.
    // resolved counts the one answer to the listen call.
    EXPECT_EQ(f.route("plugin:event|listen", R"({"event":"quillmoor://menu","handler":1})").resolved, 1);
    // Menu 1: "File" (2) holding "Open" (3) and the check item "Wrap" (4).
    EXPECT_EQ(f.answer("plugin:menu|new", R"({"kind":"menu"})").substr(0, 9), R"({"rid":1,)");
    // The "&" marks the mnemonic and is not shown, so the bar shows "File". The menu's answer
    // above is pinned only as far as its rid.
    EXPECT_EQ(f.answer("plugin:menu|new", R"({"kind":"submenu","text":"&File","id":"file"})"),
              R"({"rid":2,"id":"file","kind":"submenu"})");
    // The page's kind "item" comes back as kind "menu item", and "check" as "check item".
    EXPECT_EQ(f.answer("plugin:menu|new", R"({"kind":"item","text":"&Open","id":"open","accelerator":"Ctrl+O"})"),
              R"({"rid":3,"id":"open","kind":"menu item"})");
    // An underscore in the page's text is kept as text, not taken as GTK's mnemonic mark, so the
    // entry shows "Wrap_lines".
    EXPECT_EQ(f.answer("plugin:menu|new", R"({"kind":"check","text":"Wrap_lines","id":"wrap","checked":true})"),
              R"({"rid":4,"id":"wrap","kind":"check item"})");
    // Fills "File" first and then puts it in menu 1; both appends answer null.
    EXPECT_EQ(f.answer("plugin:menu|append", R"({"rid":2,"items":[3,4]})"), "null");
    EXPECT_EQ(f.answer("plugin:menu|append", R"({"rid":1,"items":[2]})"), "null");
  }

  // Counts the scripts carrying a menu event for this id. The object {"id":<id>} is turned into
  // JSON string text once more, which is the form the search expects the payload to take inside a
  // script.
  int menu_events(std::string_view id) const {
    const std::string want = json::json_string_text("{\"id\":" + json::json_string_text(id) + "}");
    int n = 0;
    // The comparison adds 0 or 1, so each script counts at most once, even if it names the id
    // twice. A script for another event with the same payload text does not count.
    for (const std::string& s : scripts) n += s.find("\"quillmoor://menu\"") != std::string::npos && s.find(want) != std::string::npos;
    return n;
  }

  // The family-call fixture with the real window, its event bus and the page's resources.
  FamilyCallFixture f;
  // Every script delivered since construction, oldest first.
  std::vector<std::string> scripts;
};

TEST_F(MenuFamilyTest, TheMenuBarShowsTheMenuAndClicksReachThePage) {
  // No menu bar exists until the page sets a window menu.
  EXPECT_EQ(menu_bar_of(f.fixture.context), nullptr);
  ASSERT_EQ(f.answer("plugin:menu|set_as_window_menu", R"({"rid":1})"), "null");
  GtkMenuShell* bar = menu_bar_of(f.fixture.context);
  ASSERT_NE(bar, nullptr);
  // Menu 1 holds only the "File" submenu, so the bar has one entry.
  ASSERT_EQ(items_of(bar).size(), 1u);
  EXPECT_EQ(label_of(GTK_WIDGET(items_of(bar)[0])), "File");
  std::vector<GtkMenuItem*> file = items_of(submenu_of(items_of(bar)[0]));
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(label_of(GTK_WIDGET(file[0])), "Open");
  EXPECT_EQ(label_of(GTK_WIDGET(file[1])), "Wrap_lines");
  // The check mark given at creation shows on the widget.
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(file[1])));

  // Activating the widget stands in for the user's click and sends the page one event for "open".
  gtk_menu_item_activate(file[0]);
  EXPECT_EQ(menu_events("open"), 1);
  // Activating a check item also flips its mark in GTK, from checked to unchecked, and the model
  // reads that back as false.
  gtk_menu_item_activate(file[1]);
  EXPECT_EQ(menu_events("wrap"), 1);
  EXPECT_EQ(f.answer("plugin:menu|is_checked", R"({"rid":4})"), "false") << "the user's click unchecked it";

  // The accelerator works in the window whose menu bar holds the item.
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(f.fixture.context.window), GDK_KEY_o, GDK_CONTROL_MASK));
  // Ctrl+O through the window's accelerator groups reaches the same item, so the count goes from 1
  // to 2.
  EXPECT_EQ(menu_events("open"), 2);
  // A null accelerator takes the key off, so the same key press below finds no handler and returns
  // false.
  EXPECT_EQ(f.answer("plugin:menu|set_accelerator", R"({"rid":3,"accelerator":null})"), "null");
  EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(f.fixture.context.window), GDK_KEY_o, GDK_CONTROL_MASK));

  // Changes of the page show at once; setting the check mark sends no click.
  EXPECT_EQ(f.answer("plugin:menu|set_text", R"({"rid":3,"text":"Open &Log…"})"), "null");
  // Disabling shows as the widget losing sensitivity.
  EXPECT_EQ(f.answer("plugin:menu|set_enabled", R"({"rid":3,"enabled":false})"), "null");
  // Setting the mark from the page makes it checked again. The wrap count still stays at 1,
  // because only the user's clicks reach the page.
  EXPECT_EQ(f.answer("plugin:menu|set_checked", R"({"rid":4,"checked":true})"), "null");
  // The widgets are looked up again from the menu bar rather than reused from above.
  file = items_of(submenu_of(items_of(menu_bar_of(f.fixture.context))[0]));
  // "Open &Log…" shows as "Open Log…": the "&" is dropped, as with "&File".
  EXPECT_EQ(label_of(GTK_WIDGET(file[0])), "Open Log…");
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(file[0])));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(file[1])));
  EXPECT_EQ(menu_events("wrap"), 1);
  // Removing position 0 takes "Open" out and answers with its descriptor, still rid 3, so the page
  // can keep using the item.
  EXPECT_EQ(f.answer("plugin:menu|remove_at", R"({"rid":2,"position":0})"), R"({"rid":3,"id":"open","kind":"menu item"})");
  EXPECT_EQ(items_of(submenu_of(items_of(menu_bar_of(f.fixture.context))[0])).size(), 1u);

  // An icon goes before the text.
  ASSERT_EQ(f.answer("plugin:image|new", R"({"rgba":[255,0,0,255],"width":1,"height":1})"), "5");
  EXPECT_EQ(f.answer("plugin:menu|set_icon", R"({"rid":2,"icon":5})"), "null");
  // With an icon, the entry's child turns from a label into a box. label_of reads the label as the
  // box's last child.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(items_of(menu_bar_of(f.fixture.context))[0]));
  EXPECT_TRUE(GTK_IS_BOX(child));
  EXPECT_EQ(f.answer("plugin:menu|set_icon", R"({"rid":2,"icon":null})"), "null");
  // Setting the icon to null leaves a plain label again.
  EXPECT_TRUE(GTK_IS_LABEL(gtk_bin_get_child(GTK_BIN(items_of(menu_bar_of(f.fixture.context))[0]))));

  // A new window menu replaces the old one.
  ASSERT_EQ(f.answer("plugin:menu|create_default", "{}"), R"({"rid":6,"id":"quillmoor-default-menu","kind":"menu"})");
  // Set as the app menu, it takes the menu bar's place. The four top entries come from the default
  // menu, not from menu 1's single "File".
  EXPECT_EQ(f.answer("plugin:menu|set_as_app_menu", R"({"rid":6})"), "null");
  std::vector<std::string> top;
  for (GtkMenuItem* item : items_of(menu_bar_of(f.fixture.context))) top.push_back(label_of(GTK_WIDGET(item)));
  EXPECT_EQ(top, (std::vector<std::string>{"File", "Edit", "View", "Window"}));
  // get searches the default menu's tree for the nested id "quit" and answers with a descriptor.
  EXPECT_EQ(f.answer("plugin:menu|get", R"({"rid":6,"id":"quit"})").substr(0, 6), R"({"rid")");
}

TEST_F(MenuFamilyTest, AClosedIdIsUnknownButItsMenuStaysShown) {
  ASSERT_EQ(f.answer("plugin:menu|set_as_window_menu", R"({"rid":1})"), "null");
  // Closing rid 2 only drops the page's handle. Later calls with 2 are refused as unknown.
  EXPECT_EQ(f.answer("plugin:resources|close", R"({"rid":2})"), "null");
  EXPECT_EQ(f.answer("plugin:menu|text", R"({"rid":2})"),
            "rejected \"invalid args `rid` for command `text`: no resource with id 2 (unknown or closed)\"");
  // The same holds for the top menu: after rid 1 is closed it can no longer be changed.
  EXPECT_EQ(f.answer("plugin:resources|close", R"({"rid":1})"), "null");
  EXPECT_EQ(f.answer("plugin:menu|append", R"({"rid":1,"items":[3]})"),
            "rejected \"invalid args `rid` for command `append`: no resource with id 1 (unknown or closed)\"");
  // The bar built from menu 1 stays, with its one "File" entry, even though both ids were closed.
  ASSERT_NE(menu_bar_of(f.fixture.context), nullptr);
  EXPECT_EQ(items_of(menu_bar_of(f.fixture.context)).size(), 1u);
  // The item still has its id and is still shown; listing a menu gives back ids for items
  // whose ids were closed.
  EXPECT_EQ(f.answer("plugin:menu|set_text", R"({"rid":3,"text":"Open again"})"), "null");
  // Rid 3 was never closed, so changing it still reaches its entry inside the "File" whose id is
  // gone.
  EXPECT_EQ(label_of(GTK_WIDGET(items_of(submenu_of(items_of(menu_bar_of(f.fixture.context))[0]))[0])), "Open again");
  // Closed ids are not handed out again: the next resource gets 5, after the still-open 3 and 4.
  EXPECT_EQ(f.answer("plugin:menu|new", R"({"kind":"menu","id":"m"})"), R"({"rid":5,"id":"m","kind":"menu"})");
}

TEST_F(MenuFamilyTest, APopUpShowsTheMenuAtThePoint) {
  // The submenu rid 2 itself is shown as a pop-up at (20, 30) in the window.
  ASSERT_EQ(f.answer("plugin:menu|popup", R"({"rid":2,"at":{"x":20,"y":30}})"), "null");
  GtkWidget* shown = nullptr;
  // A pop-up menu lives in a toplevel window of its own. The test therefore waits until some
  // toplevel holds a visible GtkMenu, and the last one found wins.
  EXPECT_TRUE(GtkWindowFixture::pump_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
      if (GTK_IS_MENU(child) && gtk_widget_get_visible(child)) shown = child;
    }
    g_list_free(all);
    return shown != nullptr;
  }));
  ASSERT_NE(shown, nullptr);
  std::vector<GtkMenuItem*> items = items_of(GTK_MENU_SHELL(shown));
  // The pop-up holds the same two entries as "File": "Open" and "Wrap_lines".
  ASSERT_EQ(items.size(), 2u);
  gtk_menu_item_activate(items[0]);
  EXPECT_EQ(menu_events("open"), 1);
  // The menu is taken down, and the test waits until it is hidden or gone, so it does not stay on
  // screen for the tests after this one.
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(shown));
  EXPECT_TRUE(GtkWindowFixture::pump_until([&] { return !GTK_IS_MENU(shown) || !gtk_widget_get_visible(shown); }));
}

TEST_F(MenuFamilyTest, BadInputIsRejectedNamingTheArgument) {
  // An image takes rid 5, so one case can pass a resource of the wrong kind.
  ASSERT_EQ(f.answer("plugin:image|new", R"({"rgba":[0,0,0,0],"width":1,"height":1})"), "5");
  const struct {
    const char* key;
    const char* args;
    const char* rejection;  // null for the control, which is answered
    // Stays null in the rows that expect a rejection.
    const char* reply = nullptr;
  } cases[] = {
      {"plugin:menu|is_checked", R"({"rid":4})", nullptr, "true"},  // control
      {"plugin:menu|new", R"({"kind":"radio"})",
       "invalid args `kind` for command `new`: expected one of menu, submenu, item, check, separator"},
      {"plugin:menu|new", R"({"kind":"item","enabled":"yes"})", "invalid args `enabled` for command `new`: invalid type: string, expected a boolean"},
      {"plugin:menu|new", R"({"kind":"item","accelerator":"Ctrl+Hyper+Q"})",
       "invalid args `accelerator` for command `new`: not an accelerator: \"Ctrl+Hyper+Q\""},
      {"plugin:menu|set_accelerator", R"({"rid":3,"accelerator":"Ctrl+"})",
       "invalid args `accelerator` for command `set_accelerator`: not an accelerator: \"Ctrl+\""},
      {"plugin:menu|append", R"({"rid":2,"items":[2]})", "invalid args `items` for command `append`: resource 2 would contain itself"},
      {"plugin:menu|append", R"({"rid":3,"items":[4]})", "invalid args `rid` for command `append`: a menu item holds no items"},
      {"plugin:menu|append", R"({"rid":2,"items":[1]})",
       "invalid args `items` for command `append`: resource 1 is a menu; only submenus go inside menus"},
      {"plugin:menu|append", R"({"rid":2,"items":[5]})",
       "invalid args `items` for command `append`: no menu item with id 5 (unknown, closed or not a menu item)"},
      {"plugin:menu|append", R"({"rid":2,"items":3})", "invalid args `items` for command `append`: invalid type: integer `3`, expected an array of resource ids"},
      {"plugin:menu|insert", R"({"rid":2,"items":[3],"position":3})", "invalid args `position` for command `insert`: expected 0 to 2, got 3"},
      {"plugin:menu|insert", R"({"rid":2,"items":[3],"position":-1})",
       "invalid args `position` for command `insert`: invalid type: integer `-1`, expected u64"},
      {"plugin:menu|remove_at", R"({"rid":2,"position":2})", "invalid args `position` for command `remove_at`: the menu has 2 items"},
      {"plugin:menu|remove", R"({"rid":1,"item":3})", "invalid args `item` for command `remove`: the item is not in this menu"},
      {"plugin:menu|text", R"({"rid":5})", "invalid args `rid` for command `text`: resource 5 is of kind image, expected menu or menu item"},
      {"plugin:menu|text", R"({"rid":1})", "invalid args `rid` for command `text`: a menu has no text"},
      {"plugin:menu|set_text", R"({"rid":3,"text":null})",
       "invalid args `text` for command `set_text`: invalid type: null, expected a string"},
      {"plugin:menu|set_checked", R"({"rid":3,"checked":true})", "invalid args `rid` for command `set_checked`: a menu item has no check mark"},
      {"plugin:menu|set_checked", R"({"rid":4,"checked":1})", "invalid args `checked` for command `set_checked`: invalid type: integer `1`, expected a boolean"},
      {"plugin:menu|set_enabled", R"({"rid":4})", "invalid args `enabled` for command `set_enabled`: command set_enabled missing required key enabled"},
      {"plugin:menu|set_icon", R"({"rid":3,"icon":3})", "invalid args `icon` for command `set_icon`: resource 3 is of kind menu item, expected image"},
      {"plugin:menu|set_as_window_menu", R"({"rid":2})", "invalid args `rid` for command `set_as_window_menu`: expected a menu, got a submenu"},
      {"plugin:menu|set_as_help_menu", R"({"rid":1})", "invalid args `rid` for command `set_as_help_menu`: expected a submenu, got a menu"},
      {"plugin:menu|popup", R"({"rid":2,"at":{"x":null,"y":0}})", "invalid args `at` for command `popup`: expected {x, y} of finite numbers"},
      {"plugin:menu|popup", R"({"rid":3})", "invalid args `rid` for command `popup`: a menu item holds no items"},
      {"plugin:menu|get", R"({"rid":1})", "invalid args `id` for command `get`: command get missing required key id"},
  };
  // All rows run on the same fixture in order, so each refused row must leave the menus as the
  // constructor built them.
  for (const auto& c : cases) {
    // A rejection is answered as "rejected " followed by its text as a JSON string. The control
    // row expects its plain reply "true".
    const std::string want = c.rejection ? "rejected " + testing::json_quoted(c.rejection) : c.reply;
    EXPECT_EQ(f.answer(c.key, c.args), want) << c.key << " " << c.args;
  }
  // After all the refused calls, "File" still lists "Open" and "Wrap_lines" with their rids, ids
  // and kinds.
  EXPECT_EQ(f.answer("plugin:menu|items", R"({"rid":2})"),
            R"([{"rid":3,"id":"open","kind":"menu item"},{"rid":4,"id":"wrap","kind":"check item"}])")
      << "a rejected call changes nothing";
  // An id found nowhere in the tree answers null; it is not a rejection.
  EXPECT_EQ(f.answer("plugin:menu|get", R"({"rid":1,"id":"nothing"})"), "null");
}

// The resource id in a {"rid":N,...} answer.
uint64_t rid_of(const std::string& answer) { return std::stoull(answer.substr(answer.find(':') + 1)); }

TEST_F(MenuFamilyTest, ShownMenusStayWithinWhatGtkCanBuild) {
  // Below "File" (2): submenu levels, each holding the next `copies` times, the last an item.
  const struct {
    const char* name;
    // How many submenus are stacked below "File". Under "File", the 40-level chain is named 42
    // levels deep; shown alone in a new menu, it is named 41.
    int levels;
    // How many times each submenu holds the one below it; the last level holds the leaf once. With
    // 20 levels and 2 copies, the model has only 21 objects. Shown, level i appears 2^i times,
    // which gives 1,048,575 submenu entries plus 524,288 leaves, far past 5000.
    int copies;
    std::string shown;        // the answer of adding the top level to the shown menu's "File"
    std::string shown_alone;  // the answer of showing a menu of the top level alone
  } cases[] = {
      {"control: three levels", 3, 1, "null", "null"},
      {"a chain of 40 levels", 40, 1,
       "rejected \"menus shown would nest 42 levels deep, past the limit of 32 levels\"",
       "rejected \"menus shown would nest 41 levels deep, past the limit of 32 levels\""},
      {"20 levels each holding the next twice", 20, 2,
       "rejected \"menus shown would hold more than the limit of 5000 entries\"",
       "rejected \"menus shown would hold more than the limit of 5000 entries\""},
  };
  // All cases share one fixture, so each builds fresh submenus and gives menu 1 back as it found
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> levels;
    // Creates the submenus, all with the text "L", and records their rids top first.
    for (int i = 0; i < c.levels; ++i) levels.push_back(rid_of(f.answer("plugin:menu|new", R"({"kind":"submenu","text":"L"})")));
    const uint64_t leaf = rid_of(f.answer("plugin:menu|new", R"({"kind":"item","text":"leaf"})"));
    // Fills from the bottom up: level i gets the level below it `copies` times, and the last level
    // gets the leaf once. For 2 copies and i = 0 the items are "[r1,r1]", so one object may appear
    // twice in the same menu.
    for (int i = c.levels - 1; i >= 0; --i) {
      const uint64_t below = i + 1 < c.levels ? levels[i + 1] : leaf;
      std::string items = "[";
      for (int k = 0; k < (i + 1 < c.levels ? c.copies : 1); ++k) items += (k ? "," : "") + std::to_string(below);
      // Every append here is accepted. The model holds any depth or width while nothing shows it;
      // the limits apply once the menus are shown.
      ASSERT_EQ(f.answer("plugin:menu|append", "{\"rid\":" + std::to_string(levels[i]) + ",\"items\":" + items + "]}"), "null");
    }
    // The bottom may not hold the top; the page's menu is not changed by a refusal.
    EXPECT_EQ(f.answer("plugin:menu|append", "{\"rid\":" + std::to_string(levels.back()) + ",\"items\":[" +
                                                  std::to_string(levels.front()) + "]}"),
              "rejected \"invalid args `items` for command `append`: resource " + std::to_string(levels.front()) +
                  " would contain itself\"");
    // After the refusal, menu 1's tree can still be searched and still holds no such id.
    EXPECT_EQ(f.answer("plugin:menu|get", R"({"rid":1,"id":"nowhere"})"), "null");
    // Menu 1 is shown again every round, so the append below is checked as part of the shown bar.
    ASSERT_EQ(f.answer("plugin:menu|set_as_window_menu", R"({"rid":1})"), "null");
    // Adding the top level under the shown "File" is accepted only in the control case. The other
    // cases answer with the limit they pass.
    ASSERT_EQ(f.answer("plugin:menu|append", "{\"rid\":2,\"items\":[" + std::to_string(levels.front()) + "]}"), c.shown);
    // Shown or refused, the menu bar shows what the model holds.
    const size_t file_entries = items_of(submenu_of(items_of(menu_bar_of(f.fixture.context))[0])).size();
    // If accepted, "File" shows Open, Wrap_lines and the new level, 3 entries; if refused, the bar
    // keeps its 2.
    EXPECT_EQ(file_entries, c.shown == "null" ? 3u : 2u);
    // Removing the top level again shows whether the refusal left the model untouched: it is
    // refused because the level never got in. In the control case, it also puts "File" back to two
    // entries for the next round.
    ASSERT_EQ(f.answer("plugin:menu|remove", "{\"rid\":2,\"item\":" + std::to_string(levels.front()) + "}"),
              c.shown == "null" ? "null" : "rejected \"invalid args `item` for command `remove`: the item is not in this menu\"");
    // Shown another way, as a pop-up or as the menu bar, the structure is refused the same.
    const std::string menu = f.answer("plugin:menu|new", R"({"kind":"menu"})");
    // A menu nobody shows takes the same structure without complaint.
    ASSERT_EQ(f.answer("plugin:menu|append", "{\"rid\":" + std::to_string(rid_of(menu)) + ",\"items\":[" +
                                                  std::to_string(levels.front()) + "]}"),
              "null");
    // Showing that menu on its own is checked the same way, against the same limits.
    EXPECT_EQ(f.answer("plugin:menu|set_as_window_menu", "{\"rid\":" + std::to_string(rid_of(menu)) + "}"), c.shown_alone);
    if (c.shown != "null") {  // a pop-up that opened would hold the pointer for the tests after this one
      EXPECT_EQ(f.answer("plugin:menu|popup", "{\"rid\":" + std::to_string(rid_of(menu)) + "}"), c.shown_alone);
    }
    // Menu 1 goes back on the bar, so the next round starts from the same shown menu.
    ASSERT_EQ(f.answer("plugin:menu|set_as_window_menu", R"({"rid":1})"), "null");
  }
}

TEST(MenuResources, LivePageObjectsAreLimitedAndClosingFreesThem) {
  FamilyCallFixture f;
  // The ledger is read live; its resources field counts the objects the page's resources hold
  // right now.
  const ResourceLedger& ledger = f.fixture.resources.ledger();
  const std::string full =
      "rejected \"the page holds 10000 resources (images, menus and menu items), the most it may hold; close some first\"";
  ASSERT_EQ(f.answer("plugin:menu|new", R"({"kind":"menu"})").substr(0, 9), R"({"rid":1,)");
  // Fills up to kMaxLiveResources with separators, all sharing the id "s", which is accepted.
  for (size_t i = 1; i < kMaxLiveResources; ++i) ASSERT_EQ(f.answer("plugin:menu|new", R"({"kind":"separator","id":"s"})").substr(0, 7), R"({"rid":)");
  EXPECT_EQ(ledger.resources, kMaxLiveResources);
  const struct {
    const char* key;
    const char* args;
  } refused[] = {
      {"plugin:menu|new", R"({"kind":"separator"})"},
      {"plugin:image|new", R"({"rgba":[1,2,3,4],"width":1,"height":1})"},
      {"plugin:menu|create_default", "{}"},
  };
  // At the limit, every kind of creation is refused with the same text: a separator, an image and
  // the default menu alike.
  for (const auto& r : refused) EXPECT_EQ(f.answer(r.key, r.args), full) << r.key;
  EXPECT_EQ(ledger.resources, kMaxLiveResources) << "a refused default menu leaves nothing charged";

  // A closed id frees its object; an item still in a menu stays (and counts) until it leaves.
  ASSERT_EQ(f.answer("plugin:menu|append", R"({"rid":1,"items":[2]})"), "null");
  ASSERT_EQ(f.answer("plugin:resources|close", R"({"rid":2})"), "null");
  ASSERT_EQ(f.answer("plugin:resources|close", R"({"rid":3})"), "null");
  // Closing 2 freed nothing, because that separator still sits in menu 1. Closing 3 freed its
  // separator, so the count drops by one.
  EXPECT_EQ(ledger.resources, kMaxLiveResources - 1);
  // The one free place takes a 2×1 image (8 rgba values). It gets a fresh id, kMaxLiveResources +
  // 1, because closed ids are not reused.
  ASSERT_EQ(f.answer("plugin:image|new", R"({"rgba":[1,2,3,4,5,6,7,8],"width":2,"height":1})"), std::to_string(kMaxLiveResources + 1));
  // The image filled that place, so creation is refused again.
  EXPECT_EQ(f.answer("plugin:menu|new", R"({"kind":"separator"})"), full);
  // Taking the separator out of the menu gives it a new id, kMaxLiveResources + 2, since its old
  // id was closed while it stayed alive.
  ASSERT_EQ(f.answer("plugin:menu|remove_at", R"({"rid":1,"position":0})"),
            R"({"rid":)" + std::to_string(kMaxLiveResources + 2) + R"(,"id":"s","kind":"separator"})")
      << "the item gets an id again";
  ASSERT_EQ(f.answer("plugin:resources|close", "{\"rid\":" + std::to_string(kMaxLiveResources + 2) + "}"), "null");
  // Closing that new id frees the separator, which is now in no menu.
  EXPECT_EQ(ledger.resources, kMaxLiveResources - 1);
  // Closes the remaining separators, ids 4 to kMaxLiveResources. Their answers are not checked.
  for (size_t id = 4; id <= kMaxLiveResources; ++id) f.answer("plugin:resources|close", "{\"rid\":" + std::to_string(id) + "}");
  EXPECT_EQ(ledger.resources, 2u) << "the menu and the image";
  EXPECT_EQ(f.answer("plugin:menu|create_default", "{}").substr(0, 7), R"({"rid":)");
  EXPECT_EQ(ledger.resources, 2u + 19u) << "the default menu and every node in it";
}

}  // namespace
}  // namespace quillmoor::shell

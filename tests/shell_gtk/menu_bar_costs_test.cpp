// What setting a window's menu bar costs the main loop, and menu texts that never size the
// window: the same menu set again changes nothing, a large bar is built a slice at a time and
// shown whole, its keys take one entry each in the window's accelerators, and texts at their
// limit are shown on one line, cut, leaving the window and the page their size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/text.h"
#include "tests/shell_gtk/family_call_fixture.h"

namespace quillmoor::shell {
namespace {

using testing::FamilyCallFixture;
using testing::GtkWindowFixture;
using testing::menu_bar_of;

std::string rid_of(const std::string& description) {
  const size_t from = description.find(':') + 1;
  return description.substr(from, description.find(',') - from);
}

std::string new_node(FamilyCallFixture& f, const std::string& args) { return rid_of(f.answer("plugin:menu|new", args)); }

void append(FamilyCallFixture& f, const std::string& menu, const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "" : ",") + item;
  ASSERT_EQ(f.answer("plugin:menu|append", R"({"rid":)" + menu + R"(,"items":[)" + list + "]}"), "null");
}

std::vector<GtkWidget*> children_of(GtkWidget* shell) {
  std::vector<GtkWidget*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(children);
  return out;
}

// Every menu bar in the window's layout, shown or still being built (hidden).
std::vector<GtkWidget*> bars_in(const WindowContext& window) {
  std::vector<GtkWidget*> bars;
  for (GtkWidget* place : children_of(GTK_WIDGET(window.layout))) {
    if (!GTK_IS_SCROLLED_WINDOW(place)) continue;
    GtkWidget* inner = gtk_bin_get_child(GTK_BIN(place));
    if (GTK_IS_VIEWPORT(inner)) inner = gtk_bin_get_child(GTK_BIN(inner));
    if (GTK_IS_MENU_BAR(inner)) bars.push_back(inner);
  }
  return bars;
}

// The entries built in a menu shell and every submenu below it.
size_t entries_below(GtkWidget* shell) {
  size_t count = 0;
  std::vector<GtkWidget*> pending{shell};
  while (!pending.empty()) {
    GtkWidget* s = pending.back();
    pending.pop_back();
    for (GtkWidget* item : children_of(s)) {
      ++count;
      if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) pending.push_back(submenu);
    }
  }
  return count;
}

// Entries in the window's accelerator groups for one key.
guint accelerator_entries(GtkWindow* window, guint key, GdkModifierType modifiers) {
  guint total = 0;
  for (GSList* g = gtk_accel_groups_from_object(G_OBJECT(window)); g != nullptr; g = g->next) {
    guint n = 0;
    gtk_accel_group_query(GTK_ACCEL_GROUP(g->data), key, modifiers, &n);
    total += n;
  }
  return total;
}

class MenuBarCosts : public ::testing::Test {
 protected:
  MenuBarCosts() {
    f.fixture.events.set_delivery([this](std::string_view, const std::string& script) { scripts.push_back(script); });
    EXPECT_EQ(f.route("plugin:event|listen", R"({"event":"quillmoor://menu","handler":1})").resolved, 1);
  }
  int menu_events(std::string_view id) const {
    const std::string want = json::json_string_text("{\"id\":" + json::json_string_text(id) + "}");
    int n = 0;
    for (const std::string& s : scripts) n += s.find(want) != std::string::npos;
    return n;
  }
  // A bar of `count` submenus that each hold the same 99 items, the first with Ctrl+Shift+F1:
  // 50 of them are 50 + 50 × 99 = 5,000 entries, the limit.
  std::string large_bar(const std::string& tag, int count = 50) {
    if (items.empty()) {
      for (int i = 0; i < 99; ++i) {
        items.push_back(new_node(f, R"({"kind":"item","id":"i)" + std::to_string(i) + R"(","text":"Item )" +
                                         std::to_string(i) + "\"" + (i == 0 ? R"(,"accelerator":"Ctrl+Shift+F1")" : "") +
                                         "}"));
      }
    }
    const std::string bar = new_node(f, R"({"kind":"menu"})");
    std::vector<std::string> subs;
    for (int s = 0; s < count; ++s) {
      subs.push_back(new_node(f, R"({"kind":"submenu","text":")" + tag + " " + std::to_string(s) + "\"}"));
      append(f, subs.back(), items);
    }
    append(f, bar, subs);
    return bar;
  }

  FamilyCallFixture f;
  std::vector<std::string> scripts;
  std::vector<std::string> items;
};

TEST_F(MenuBarCosts, TheSameMenuSetAgainKeepsItsWidgets) {
  const std::string menu = new_node(f, R"({"kind":"menu"})");
  append(f, menu, {new_node(f, R"({"kind":"submenu","text":"File"})")});
  ASSERT_EQ(f.answer("plugin:menu|set_as_window_menu", R"({"rid":)" + menu + "}"), "null");
  GtkMenuShell* bar = menu_bar_of(f.fixture.context);
  ASSERT_NE(bar, nullptr);
  GtkWidget* file = children_of(GTK_WIDGET(bar)).at(0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(f.answer("plugin:menu|set_as_window_menu", R"({"rid":)" + menu + "}"), "null");
    EXPECT_EQ(menu_bar_of(f.fixture.context), bar);
    EXPECT_EQ(children_of(GTK_WIDGET(bar)).at(0), file);
  }
  EXPECT_EQ(bars_in(f.fixture.context).size(), 1u);
}

TEST_F(MenuBarCosts, ALargeBarIsBuiltASliceAtATimeAndShownWhole) {
  const std::string small = new_node(f, R"({"kind":"menu"})");
  append(f, small, {new_node(f, R"({"kind":"item","text":"Small","id":"small"})")});
  ASSERT_EQ(f.answer("plugin:menu|set_as_window_menu", R"({"rid":)" + small + "}"), "null");
  GtkMenuShell* small_bar = menu_bar_of(f.fixture.context);
  ASSERT_NE(small_bar, nullptr);

  const std::string large = large_bar("A");
  ASSERT_EQ(f.answer("plugin:menu|set_as_window_menu", R"({"rid":)" + large + "}"), "null");
  // The call built one slice; the window shows the old bar until the new one is whole.
  const std::vector<GtkWidget*> bars = bars_in(f.fixture.context);
  ASSERT_EQ(bars.size(), 2u);
  GtkWidget* building = bars[0] == GTK_WIDGET(small_bar) ? bars[1] : bars[0];
  const size_t in_the_call = entries_below(building);
  EXPECT_GE(in_the_call, 64u);
  EXPECT_LT(in_the_call, 5'000u);
  EXPECT_EQ(menu_bar_of(f.fixture.context), small_bar);

  int turns = 0;
  ASSERT_TRUE(GtkWindowFixture::pump_until([&] {
    ++turns;
    return menu_bar_of(f.fixture.context) == reinterpret_cast<GtkMenuShell*>(building);
  }));
  EXPECT_GT(turns, 1);
  EXPECT_EQ(entries_below(building), 5'000u);
  // The old bar is taken apart too, and leaves the layout.
  ASSERT_TRUE(GtkWindowFixture::pump_until([&] { return bars_in(f.fixture.context).size() == 1; }));

  // The key of the item shown in 50 places is one entry of the window's accelerators, and acts.
  const auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  EXPECT_EQ(accelerator_entries(f.fixture.context.window, GDK_KEY_F1, ctrl_shift), 1u);
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(f.fixture.context.window), GDK_KEY_F1, ctrl_shift));
  EXPECT_EQ(menu_events("i0"), 1);

  // Another large bar in its place: the old one's key leaves with it, the new one's works.
  const std::string other = large_bar("B");
  ASSERT_EQ(f.answer("plugin:menu|set_as_window_menu", R"({"rid":)" + other + "}"), "null");
  ASSERT_TRUE(GtkWindowFixture::pump_until([&] {
    return bars_in(f.fixture.context).size() == 1 &&
           menu_bar_of(f.fixture.context) != reinterpret_cast<GtkMenuShell*>(building);
  }));
  EXPECT_EQ(entries_below(GTK_WIDGET(menu_bar_of(f.fixture.context))), 5'000u);
  EXPECT_EQ(accelerator_entries(f.fixture.context.window, GDK_KEY_F1, ctrl_shift), 1u);
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(f.fixture.context.window), GDK_KEY_F1, ctrl_shift));
  EXPECT_EQ(menu_events("i0"), 2);
}

TEST_F(MenuBarCosts, ChangesWhileABarIsBuiltShowInIt) {
  const std::string large = large_bar("A", 40);
  ASSERT_EQ(f.answer("plugin:menu|set_as_window_menu", R"({"rid":)" + large + "}"), "null");
  // The model changes before the build is done: an item first in the bar, the last submenu
  // gone, the last item renamed.
  const std::string first = new_node(f, R"({"kind":"item","text":"First"})");
  ASSERT_EQ(f.answer("plugin:menu|insert", R"({"rid":)" + large + R"(,"items":[)" + first + R"(],"position":0})"), "null");
  ASSERT_NE(f.answer("plugin:menu|remove_at", R"({"rid":)" + large + R"(,"position":40})").find("submenu"),
            std::string::npos);
  ASSERT_EQ(f.answer("plugin:menu|set_text", R"({"rid":)" + items.back() + R"(,"text":"Renamed"})"), "null");
  ASSERT_TRUE(GtkWindowFixture::pump_until([&] { return bars_in(f.fixture.context).size() == 1 && menu_bar_of(f.fixture.context); }));
  GtkWidget* bar = GTK_WIDGET(menu_bar_of(f.fixture.context));
  const std::vector<GtkWidget*> top = children_of(bar);
  ASSERT_EQ(top.size(), 40u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(top[0])), "First");
  EXPECT_EQ(entries_below(bar), 1u + 39u * 100u);
  for (size_t s = 1; s < top.size(); ++s) {
    const std::vector<GtkWidget*> shown = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top[s])));
    ASSERT_EQ(shown.size(), 99u);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(shown.back())), "Renamed");
  }
}

TEST_F(MenuBarCosts, TextsAtTheLimitLeaveTheWindowAndThePageTheirSize) {
  gint width = 0, height = 0;
  gtk_window_get_size(f.fixture.context.window, &width, &height);
  const std::string wide(4096, 'W');
  std::string lines;
  while (lines.size() + 5 <= 4096) lines += "line\n";
  const std::string menu = new_node(f, R"({"kind":"menu"})");
  const std::string sub_wide = new_node(f, R"({"kind":"submenu","text":")" + wide + "\"}");
  const std::string sub_tall = new_node(f, R"({"kind":"submenu","text":)" + json::json_string_text(lines) + "}");
  const std::string item = new_node(f, R"({"kind":"item","text":")" + wide + R"(","accelerator":"Ctrl+W"})");
  append(f, sub_wide, {item});
  append(f, menu, {sub_wide, sub_tall});
  // And a bar of 1,000 entries side by side, wider together than X allows a window.
  const std::string flat = new_node(f, R"({"kind":"menu"})");
  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back(new_node(f, R"({"kind":"item","text":"Entry )" + std::to_string(i) + "\"}"));
  append(f, flat, many);

  for (const std::string& shown : {menu, flat}) {
    ASSERT_EQ(f.answer("plugin:menu|set_as_window_menu", R"({"rid":)" + shown + "}"), "null");
    ASSERT_TRUE(GtkWindowFixture::pump_until([&] { return bars_in(f.fixture.context).size() == 1 && menu_bar_of(f.fixture.context); }));
    GtkWindowFixture::pump_until([] { return false; }, std::chrono::milliseconds(300));
    gint w = 0, h = 0;
    gtk_window_get_size(f.fixture.context.window, &w, &h);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    GtkWidget* bar = GTK_WIDGET(menu_bar_of(f.fixture.context));
    EXPECT_LT(gtk_widget_get_allocated_height(bar), 60);
    EXPECT_GT(gtk_widget_get_allocated_height(GTK_WIDGET(f.fixture.context.web_view)), height - 60);
  }
  // The submenu holding the long item is a sane width, the item's text one cut line.
  ASSERT_EQ(f.answer("plugin:menu|set_as_window_menu", R"({"rid":)" + menu + "}"), "null");
  ASSERT_TRUE(GtkWindowFixture::pump_until([&] { return bars_in(f.fixture.context).size() == 1; }));
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(children_of(GTK_WIDGET(menu_bar_of(f.fixture.context))).at(0)));
  gint minimum = 0, natural = 0;
  gtk_widget_get_preferred_width(submenu, &minimum, &natural);
  EXPECT_LT(natural, 1000);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(children_of(submenu).at(0)));
  EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(label)), PANGO_ELLIPSIZE_END);
  EXPECT_TRUE(gtk_label_get_single_line_mode(GTK_LABEL(label)));
}

}  // namespace
}  // namespace quillmoor::shell

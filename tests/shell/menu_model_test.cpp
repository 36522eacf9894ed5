// The menu model's walks on what a hostile page can build: chains far deeper than a thread's
// stack, and menus that hold the same submenu twice at every level (2^40 ways down). Each walk
// must answer, visit every node once, and never nest a call per level.
#include "shell/menu_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/limits.h"

namespace quillmoor::shell {
namespace {

using Kind = MenuNode::Kind;

std::shared_ptr<MenuNode> node(Kind kind, std::string id) { return std::make_shared<MenuNode>(kind, std::move(id)); }

// levels[0] is the top; levels[i] holds levels[i + 1] `copies` times; the last holds one item "leaf".
struct Built {
  std::vector<std::shared_ptr<MenuNode>> levels;
  std::shared_ptr<MenuNode> leaf;
};

Built build(size_t levels, size_t copies) {
  Built b;
  for (size_t i = 0; i < levels; ++i) b.levels.push_back(node(i == 0 ? Kind::Menu : Kind::Submenu, "level-" + std::to_string(i)));
  for (size_t i = 0; i + 1 < levels; ++i) b.levels[i]->children.assign(copies, b.levels[i + 1]);
  b.leaf = node(Kind::Item, "leaf");
  b.levels.back()->children.push_back(b.leaf);
  return b;
}

struct ShapeCase {
  const char* name;
  size_t levels;
  size_t copies;
  size_t entries;  // kMenuCountCap: more than any count holds
  bool shown;      // whether a menu of this shape may be shown
};

TEST(MenuModel, WalksVisitEachNodeOnceWhateverTheShape) {
  const ShapeCase cases[] = {
      {"control: a menu, a submenu, an item", 2, 1, 2, true},
      {"a chain of 100,000 submenus", 100'000, 1, 100'000, false},
      {"40 levels each holding the next twice", 40, 2, (size_t{3} << 39) - 2, false},
      {"200 levels each holding the next twice", 200, 2, kMenuCountCap, false},
      {"32 levels, the deepest shown", kMaxMenuDepth, 1, kMaxMenuDepth, true},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = build(c.levels, c.copies);
    const MenuNode& top = *b.levels.front();
    const size_t nodes = c.levels + 1;

    MenuWalk walk;
    EXPECT_TRUE(menu_contains(top, b.leaf.get(), &walk));
    EXPECT_EQ(walk.visited, nodes);
    walk = {};
    EXPECT_FALSE(menu_contains(*b.leaf, &top, &walk)) << "nothing below holds the top";
    EXPECT_EQ(walk.visited, 1u);

    walk = {};
    EXPECT_EQ(find_menu_item(top, "leaf", &walk), b.leaf);
    EXPECT_LE(walk.visited, nodes);
    walk = {};
    EXPECT_EQ(find_menu_item(top, "nowhere", &walk), nullptr);
    EXPECT_EQ(walk.visited, nodes);

    walk = {};
    const MenuShape shape = measure_menu(top, &walk);
    EXPECT_EQ(walk.visited, nodes);
    EXPECT_EQ(shape.depth, c.levels);
    EXPECT_EQ(shape.entries, c.entries);
    EXPECT_EQ(!shown_menus_refusal({shape}).has_value(), c.shown);
    // The nodes go one at a time as the last holder lets go, not one nested destructor per level.
    b = {};
  }
}

TEST(MenuModel, ACycleCheckOverManyItemsWalksEachNodeOnce) {
  // Appending a 40-level double chain's top 1000 times below a fresh submenu: the check runs
  // once per item, sharing what the earlier items showed clean.
  Built b = build(40, 2);
  const std::shared_ptr<MenuNode> parent = node(Kind::Submenu, "parent");
  ContainmentCheck check(parent.get());
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(check.holds_target(*b.levels[1]));
  EXPECT_EQ(check.walk().visited, 40u) << "levels 1 to 39 and the leaf, once";

  // The bottom of the chain below its own top: refused, after visiting the nodes on the way.
  ContainmentCheck into_bottom(b.levels.back().get());
  EXPECT_TRUE(into_bottom.holds_target(*b.levels.front()));
  EXPECT_LE(into_bottom.walk().visited, 41u);
  ContainmentCheck into_self(parent.get());
  EXPECT_TRUE(into_self.holds_target(*parent));
}

TEST(MenuModel, RefusalsNameTheLimits) {
  const struct {
    std::vector<MenuShape> shapes;
    std::string refusal;  // empty: shown
  } cases[] = {
      {{{10, 2}, {20, 3}}, ""},  // control
      {{{kMaxShownMenuEntries, kMaxMenuDepth}}, ""},
      {{{1, kMaxMenuDepth + 1}}, "menus shown would nest 33 levels deep, past the limit of 32 levels"},
      {{{kMaxShownMenuEntries, 1}, {1, 1}}, "menus shown would hold more than the limit of 5000 entries"},
      {{{kMaxShownMenuEntries - 1, 1}, {0, 0}}, ""},
      {{{kMaxShownMenuEntries, 1}, {0, 0}}, "menus shown would hold more than the limit of 5000 entries"},
      {{{kMenuCountCap, 1}, {kMenuCountCap, 1}}, "menus shown would hold more than the limit of 5000 entries"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_menus_refusal(c.shapes).value_or(""), c.refusal);
}

TEST(MenuModel, FindsTheFirstMatchInMenuOrder) {
  // top: [a: [x "dup"], "dup" (an item), b]; a's "dup" comes first, depth first.
  const auto top = node(Kind::Menu, "top");
  const auto a = node(Kind::Submenu, "a");
  const auto deep = node(Kind::Item, "dup");
  const auto shallow = node(Kind::Item, "dup");
  const auto b = node(Kind::Submenu, "b");
  a->children = {deep};
  top->children = {a, shallow, b, a};
  EXPECT_EQ(find_menu_item(*top, "dup"), deep);
  EXPECT_EQ(find_menu_item(*top, "b"), b);
  EXPECT_EQ(find_menu_item(*top, "top"), nullptr) << "the menu itself is not below itself";
}

}  // namespace
}  // namespace quillmoor::shell

// The GTK views of the page's menus (shell/menu_model.h): a window's menu bar or a pop-up menu
// per view, built from the model when shown and changed in place after, so one item may be
// shown in several menus and windows at once. A click on an item the page made sends the event
// "quillmoor://menu" with {"id": the item's id} to the page of the window it was shown on.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/families/family_arguments.h"
#include "shell/menu_model.h"

namespace quillmoor::shell {

struct WindowContext;
struct MenuView;

// The views one application shows now; each leaves when its widget is destroyed.
class MenuViews {
 public:
  MenuViews() = default;
  MenuViews(const MenuViews&) = delete;
  MenuViews& operator=(const MenuViews&) = delete;
  // Views still shown outlive the list; they forget it.
  ~MenuViews();

  // Changes are shown in place, in the widgets that show what changed: the cost is the places
  // of the change, not the menus around them (GTK adds a menu's entries in time that grows with
  // those before, so building a large shown menu anew is dear).
  // `count` items of `parent` from `position` on are new.
  void inserted(const MenuNode& parent, size_t position, size_t count);
  // The item of `parent` at `position` left it.
  void removed(const MenuNode& parent, size_t position);
  // The node's own text, flags, accelerator or icon changed.
  void show_state(const MenuNode& changed);
  // The refusal text when the menus shown now, with `adding` shown as well and the menu bars of
  // `replacing` gone, would pass the limits of what the shell shows. GTK builds and destroys a
  // shown menu one nested call per level, so it must never be deeper than kMaxMenuDepth.
  std::optional<std::string> shown_refusal(const std::vector<const MenuNode*>& adding,
                                           const std::vector<WindowContext*>& replacing = {}) const;
  // Makes the menu the window's menu bar, in place of the one it had: nothing when it is that
  // already; otherwise built a slice at a time between turns of the main loop and shown whole,
  // the old bar staying until then.
  void set_menu_bar(WindowContext& window, const std::shared_ptr<MenuNode>& menu);
  // Pops the menu up over the window at `at` (logical pixels of its client area, which the
  // caller has checked against kMaxPixelCoordinate), or at the pointer, in place of the pop-up still shown over the window
  // (kMaxPopupsPerWindow); the refusal text when the window is not shown or the menu would pass
  // the limits.
  std::optional<std::string> popup(const std::shared_ptr<MenuNode>& menu, WindowContext& window,
                                   std::optional<Point> at);

 private:
  std::optional<std::string> refusal_without(const std::vector<const MenuNode*>& adding,
                                             const std::vector<const MenuView*>& leaving) const;
  // `replacing`: a menu bar (with a reference the view takes) shown until this one is whole.
  void add(std::shared_ptr<MenuNode> root, GtkWidget* shell, WindowContext& window, GtkAccelGroup* accelerators,
           GtkWidget* replacing = nullptr);
  static void on_view_destroyed(GtkWidget* shell, gpointer view);

  std::vector<MenuView*> views_;
};

// An accelerator text ("Ctrl+Shift+O", shell/menu_text.h) as GDK's key and modifiers; nothing
// when it is no accelerator GTK takes.
std::optional<Accelerator> gtk_accelerator(std::string_view text);

}  // namespace quillmoor::shell

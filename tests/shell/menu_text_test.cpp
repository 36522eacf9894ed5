// Menu texts as page authors write them: mnemonics and accelerators, read without GTK.
#include "shell/menu_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmoor::shell {
namespace {

TEST(MenuText, MnemonicsTakeGtksForm) {
  struct Row {
    const char* text;
    const char* gtk;
  };
  const Row rows[] = {
      {"File", "File"},              // control: nothing to change
      {"&File", "_File"},            // the marked letter
      {"Cu&t", "Cu_t"},
      {"Fish && Chips", "Fish & Chips"},  // a doubled '&' is a plain '&', no mnemonic
      {"&&&Save", "&_Save"},         // a plain '&', then the marked letter
      {"a&&&&b", "a&&b"},
      {"snake_case", "snake__case"},  // GTK's own marker stays plain text
      {"&_x", "___x"},              // a marked '_': the mark, then '_' as text
      {"Save &", "Save &"},          // a trailing '&' marks nothing and stays
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(gtk_mnemonic(row.text), row.gtk) << row.text;
}

TEST(MenuText, AcceleratorsReadModifiersAndKey) {
  struct Row {
    const char* text;
    std::optional<AcceleratorText> want;
  };
  const Row rows[] = {
      {"Ctrl+O", AcceleratorText{kControlModifier, "o"}},  // control
      {"control+shift+Z", AcceleratorText{kControlModifier | kShiftModifier, "z"}},
      {"CmdOrCtrl+Alt+Delete", AcceleratorText{kControlModifier | kAltModifier, "Delete"}},
      {"CommandOrControl+Option+Enter", AcceleratorText{kControlModifier | kAltModifier, "Return"}},
      {"Super+Meta+Cmd+Command+Esc", AcceleratorText{kSuperModifier, "Escape"}},
      {"Ctrl++", AcceleratorText{kControlModifier, "+"}},  // '+' as the key itself
      {"+", AcceleratorText{0, "+"}},
      {"F11", AcceleratorText{0, "F11"}},
      {"ctrl+f5", AcceleratorText{kControlModifier, "F5"}},
      {"Shift+fx", AcceleratorText{kShiftModifier, "fx"}},  // no function key: GDK refuses the name
      {"PageDown", AcceleratorText{0, "Page_Down"}},
      {"Ctrl+Space", AcceleratorText{kControlModifier, "space"}},
      {"Hyper+O", std::nullopt},  // an unknown modifier
      {"Ctrl+", std::nullopt},    // no key
      {"", std::nullopt},
      {"Ctrl+ ", std::nullopt},      // a blank is no printable key
      {"Ctrl+\xc3\xa9", AcceleratorText{kControlModifier, "\xc3\xa9"}},  // two bytes: a name, for GDK to refuse
      {"Ctrl+\x7f", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<AcceleratorText> got = read_accelerator(row.text);
    ASSERT_EQ(got.has_value(), row.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->modifiers, row.want->modifiers);
    EXPECT_EQ(got->key, row.want->key);
  }
}

}  // namespace
}  // namespace quillmoor::shell

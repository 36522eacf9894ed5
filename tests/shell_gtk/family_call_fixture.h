// Page calls of the built-in families in tests: a real window under the virtual display with
// the application's context, permissions and families, and a router that takes calls as the
// page sends them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "shell/call_router.h"
#include "shell/gtk_shell.h"
#include "program/app_context_builder.h"
#include "tests/shell_gtk/gtk_window_fixture.h"

namespace quillmoor::testing {

class FamilyCallFixture {
 public:
  FamilyCallFixture() : app(program::build_app_context(shell::EmbeddedAssetTables{})) {
    for (std::unique_ptr<shell::CommandFamily>& family : shell::builtin_families()) families.add(std::move(family));
    families.add(shell::make_dialog_family());
    fixture.services.app = &app;
    router = std::make_unique<shell::CallRouter>(app.permissions, app.config.build.dev_url.origin(), families, handler,
                                                 &fixture.services);
    fixture.context.app = &app;
    fixture.context.router = router.get();
    gtk_window_set_title(fixture.context.window, "Quillmoor");
    for (const std::unique_ptr<shell::CommandFamily>& family : families.families()) family->attach_window(fixture.context);
    GtkWindowFixture::pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(fixture.context.window)); });
    GtkWindowFixture::pump_until([] { return false; }, std::chrono::milliseconds(50));
  }

  // Sends the call from the window's page at the application's own origin; `answers` must
  // outlive a call answered later.
  void send(Answers& answers, std::string_view key, std::string_view args) {
    shell::PageCall call;
    call.key = std::string(key);
    call.arguments = parse_json(args);
    call.page_url = app.config.build.dev_url.origin() + "/";
    call.window_label = fixture.context.label;
    call.webview_label = fixture.context.label;
    call.window = &fixture.context;
    router->route(std::move(call), shell::Reply(std::make_unique<RecordingResolver>(answers)));
  }

  // The same, answered at once.
  Answers route(std::string_view key, std::string_view args) {
    Answers answers;
    send(answers, key, args);
    EXPECT_EQ(answers.resolved + answers.rejected, 1) << key << " was not answered at once";
    return answers;
  }

  // The answer of a command, or its rejection text, as one string for short checks.
  std::string answer(std::string_view key, std::string_view args) {
    const Answers a = route(key, args);
    return a.resolved == 1 ? a.reply : "rejected " + a.rejection;
  }

  // Cancels the file dialog that a call opened; whether the call was then answered.
  bool cancel_dialog(const Answers& answers) {
    GtkWindow* dialog = nullptr;
    GtkWindowFixture::pump_until([&] {
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l != nullptr; l = l->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) dialog = GTK_WINDOW(l->data);
      }
      g_list_free(all);
      return dialog != nullptr;
    });
    if (dialog == nullptr) return false;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return GtkWindowFixture::pump_until([&] { return answers.resolved + answers.rejected == 1; });
  }

  shell::AppContext app;
  GtkWindowFixture fixture;
  shell::FamilyRegistry families;
  shell::DecliningHandler handler;
  std::unique_ptr<shell::CallRouter> router;
};

}  // namespace quillmoor::testing

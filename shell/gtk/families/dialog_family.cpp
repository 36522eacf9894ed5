// The file-dialog family "dialog": GTK's file-open and file-save dialogs and message boxes.
// Dialogs are modal to the calling window and answered when the user closes them; the event
// loop keeps running meanwhile.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/arguments.h"
#include "shell/families/dialog_options.h"
#include "shell/families/family_arguments.h"
#include "shell/family.h"
#include "shell/gtk/window_context.h"
#include "shell/gtk_shell.h"
#include "shell/limits.h"
#include "json/text.h"

namespace quillmoor::shell {

namespace {

// GTK's custom filter callback: a file GTK gives no display name is never shown, and any other
// name passes only if the FilterMatch made from the page's filter matches it.
gboolean filter_passes(const GtkFileFilterInfo* info, gpointer match) {
  return info->display_name != nullptr && static_cast<const FilterMatch*>(match)->matches(info->display_name);
}

// The page's extensions are matched by our own matcher: GTK's patterns backtrack, and the
// dialog matches every name of a folder in the main loop.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    // Each of the page's filters becomes its own GTK filter, in the order given, so the dialog
    // offers them in that order.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, shown_filter_name(f.name).c_str());
    // The FilterMatch is built from the filter's description and belongs to the GTK filter: the
    // destroy notify deletes it when GTK drops the filter, so nothing else frees it.
    gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_DISPLAY_NAME, filter_passes, new FilterMatch(f),
                               [](gpointer match) { delete static_cast<FilterMatch*>(match); });
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// A path as JSON string text, escaped, for the dialog's answers.
std::string path_json(const char* path) { return json::json_string_text(path); }

// The dialogs of one family open now; each pending call holds the count while its dialog lives.
using OpenDialogs = std::shared_ptr<size_t>;

// The call a dialog will answer, plus its share of the family's open-dialog count: construction
// adds one and destruction takes one away, so the count equals the PendingDialogs alive.
struct PendingDialog {
  PendingDialog(Reply r, OpenDialogs o) : reply(std::move(r)), open(std::move(o)) { ++*open; }
  ~PendingDialog() { --*open; }
  // Copying is deleted because a copy's destructor would lower the shared count a second time.
  PendingDialog(const PendingDialog&) = delete;
  PendingDialog& operator=(const PendingDialog&) = delete;
  Reply reply;
  OpenDialogs open;
  // Whether the response reads several file names; set only for an open dialog that allows
  // several.
  bool multiple = false;
};

// Whether one more dialog may open; otherwise the call is rejected naming the limit.
bool may_open(FamilyCall& call, const OpenDialogs& dialogs) {
  // Checks the count this dialog would make, one more than those open now. A refusal rejects the
  // call here, so a caller that gets false only returns.
  const std::optional<std::string> refusal = past_limit(*dialogs + 1, kMaxOpenDialogs, "open dialogs");
  if (refusal) call.reply.reject(*refusal);
  return !refusal;
}

// The pending call lives as long as its dialog: a dialog destroyed before the user answered
// (its window closed) rejects the call instead of leaving it unanswered.
constexpr const char* kPendingKey = "quillmoor-pending-call";

// The dialog's object data owns the PendingDialog. When GTK destroys the dialog, the delete drops
// the Reply and lowers the open count. With destroy-with-parent set, closing the calling window
// also destroys the dialog.
PendingDialog* attach_pending(GtkWidget* dialog, Reply reply, OpenDialogs open) {
  auto* pending = new PendingDialog(std::move(reply), std::move(open));
  g_object_set_data_full(G_OBJECT(dialog), kPendingKey, pending,
                         [](gpointer p) { delete static_cast<PendingDialog*>(p); });
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  return pending;
}

// Set by attach_pending before the response handler is connected, so it is non-null in every
// response handler.
PendingDialog* pending_of(GtkDialog* dialog) {
  return static_cast<PendingDialog*>(g_object_get_data(G_OBJECT(dialog), kPendingKey));
}

void on_file_response(GtkDialog* dialog, gint response, gpointer) {
  PendingDialog* pending = pending_of(dialog);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Cancel, closing the dialog, or any response other than accept answers null.
  if (response != GTK_RESPONSE_ACCEPT) {
    pending->reply.resolve("null");
  } else if (pending->multiple) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    // list.size() > 1 means a path already follows the '['. For example, two files give
    // ["/a","/b"], and no files give [].
    std::string list = "[";
    for (GSList* f = files; f != nullptr; f = f->next) {
      if (list.size() > 1) list += ',';
      list += path_json(static_cast<const char*>(f->data));
    }
    g_slist_free_full(files, g_free);
    pending->reply.resolve(list + "]");
  } else {
    // A single choice answers its path, or null when GTK returns no file name.
    gchar* file = gtk_file_chooser_get_filename(chooser);
    pending->reply.resolve(file == nullptr ? "null" : path_json(file));
    g_free(file);
  }
  // Destroying the dialog deletes the PendingDialog. The reply is already resolved at that point,
  // so its drop does not reject the call.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_file_dialog(FamilyCall& call, const OpenDialogs& dialogs, bool save) {
  // The options are read before the open-dialog count is checked, so a call with bad options never
  // counts against the limit. Either failure ends the call here.
  const std::optional<DialogOptions> read = read_dialog_options(call, save ? "Save File" : "Open File");
  if (!read || !may_open(call, dialogs)) return;
  const DialogOptions& o = *read;
  // A save dialog always saves. An open dialog picks a folder when `directory` is set, and
  // otherwise picks files.
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  // Without a real window the dialog has no parent, which also means destroy-with-parent has
  // nothing to follow.
  GtkWindow* parent = call.window == nullptr ? nullptr : call.window->window;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(o.title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Local only, so gtk_file_chooser_get_filename(s) returns paths on disk.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Several selections are allowed only when opening; for a save dialog `multiple` is ignored.
  gtk_file_chooser_set_select_multiple(chooser, !save && o.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Filters are skipped when picking a folder.
  if (!o.directory) add_filters(chooser, o.filters);
  if (o.default_path) {
    // An existing directory becomes the starting folder, whether the dialog saves or opens.
    if (g_file_test(o.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, o.default_path->c_str());
    } else if (save) {
      gchar* base = g_path_get_basename(o.default_path->c_str());
      gchar* dir = g_path_get_dirname(o.default_path->c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(base);
      g_free(dir);
    } else {
      // An open dialog given a file path starts with that file selected.
      gtk_file_chooser_set_filename(chooser, o.default_path->c_str());
    }
  }
  // The call's resolver moves into a Reply the dialog owns, and the call's own reply is then
  // answered. The pending call is attached before "response" is connected, so the handler always
  // finds it.
  PendingDialog* pending = attach_pending(dialog, Reply(call.reply.release()), dialogs);
  // Mirrors the select-multiple flag set above, so the response reads a list exactly when GTK
  // allows several files.
  pending->multiple = !save && o.multiple;
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), nullptr);
  gtk_widget_show(dialog);
}

// The page's "open" command: a file dialog that opens.
void open(FamilyCall& call, const OpenDialogs& dialogs) { show_file_dialog(call, dialogs, false); }
// The page's "save" command: a file dialog that saves.
void save(FamilyCall& call, const OpenDialogs& dialogs) { show_file_dialog(call, dialogs, true); }

void on_message_response(GtkDialog* dialog, gint response, gpointer) {
  // Only OK or Yes answers true. Cancel, No, or closing the box (GTK_RESPONSE_DELETE_EVENT)
  // answers false.
  pending_of(dialog)->reply.resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES ? "true" : "false");
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// {message, title, kind: "info"|"warning"|"error", buttons: "ok"|"ok-cancel"|"yes-no"}: true when
// the user chose OK or Yes.
void message(FamilyCall& call, const OpenDialogs& dialogs) {
  std::string text;
  std::optional<std::string> kind_arg, buttons_arg, title_arg;
  // The arguments are read in order, and the || stops at the first that fails. Only "message" is
  // required.
  if (!take_arg(string_arg(call.command, "message", call.arguments), text, call.reply) ||
      !take_arg(optional_string_arg(call.command, "kind", call.arguments), kind_arg, call.reply) ||
      !take_arg(optional_string_arg(call.command, "buttons", call.arguments), buttons_arg, call.reply) ||
      !take_arg(optional_string_arg(call.command, "title", call.arguments), title_arg, call.reply)) {
    return;
  }
  // Checks the message's byte length, then the title, then the open count. Each check rejects the
  // call by itself on failure.
  if (!within_limit(call, "message", text.size(), kMaxDialogMessageBytes, "bytes") ||
      (title_arg && !shown_text_within_limit(call, "title", *title_arg)) || !may_open(call, dialogs)) {
    return;
  }
  const std::string kind = kind_arg.value_or("info");
  const std::string buttons = buttons_arg.value_or("ok");
  const std::string title = title_arg.value_or("");
  // An unknown kind falls back to info and unknown buttons fall back to OK. For example, kind
  // "question" shows an info box with the buttons asked for.
  const GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  const GtkButtonsType button_set = buttons == "ok-cancel" ? GTK_BUTTONS_OK_CANCEL
                                    : buttons == "yes-no"  ? GTK_BUTTONS_YES_NO
                                                           : GTK_BUTTONS_OK;
  GtkWindow* parent = call.window == nullptr ? nullptr : call.window->window;
  // The page's text goes in through "%s", so GTK never reads it as a format string.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, button_set, "%s", text.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The returned PendingDialog is not kept, because a message box has no `multiple` to set.
  attach_pending(dialog, Reply(call.reply.release()), dialogs);
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), nullptr);
  gtk_widget_show(dialog);
}

// Like TableFamily::Command, but each command also receives the family's shared open-dialog count.
struct DialogCommand {
  std::string_view name;
  void (*run)(FamilyCall& call, const OpenDialogs& dialogs);
};

// Looked up by DialogFamily::invoke in order, by exact name.
constexpr DialogCommand kCommands[] = {
    {"open", open},
    {"save", save},
    {"message", message},
};

// The page's alert and confirm boxes become calls of the message command.
constexpr std::string_view kPageScript = R"JS((function () {
  'use strict';
  const bridge = window.quillmoor;
  if (!bridge) return;
  window.alert = function (message) {
    bridge.invoke('plugin:dialog|message', { message: String(message), kind: 'info', buttons: 'ok' })
      .catch(function () {});
  };
  window.confirm = function (message) {
    return bridge.invoke('plugin:dialog|message', { message: String(message), kind: 'info', buttons: 'ok-cancel' });
  };
})();
)JS";

// Keeps the open-dialog count that every command checks and every pending dialog holds.
class DialogFamily final : public CommandFamily {
 public:
  std::string_view name() const override { return "dialog"; }
  // Installs the alert and confirm replacements in every page, as a copy of the constant script.
  std::string page_script() const override { return std::string(kPageScript); }
  void invoke(FamilyCall& call) override {
    // Finds the command by linear search over kCommands. A name that is not in the table is
    // rejected.
    for (const DialogCommand& command : kCommands) {
      if (command.name == call.command) return command.run(call, open_);
    }
    reject_unknown_command(call);
  }

 private:
  // Shared so that each PendingDialog keeps the counter alive, even if the family is destroyed
  // while a dialog is still open.
  OpenDialogs open_ = std::make_shared<size_t>(0);
};

}  // namespace

// The factory that the "dialog" line of the family list declares and calls.
std::unique_ptr<CommandFamily> make_dialog_family() { return std::make_unique<DialogFamily>(); }

}  // namespace quillmoor::shell

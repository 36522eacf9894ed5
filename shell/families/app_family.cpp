// The application family "app": what the page may ask about the application and the shell.
// The listener pair (register_listener, remove_listener) has no handler and is answered
// "Command {} not found", like any command the family does not have.
#include "shell/app_services.h"
#include "shell/families/window_free_families.h"
#include "shell/family.h"
#include "shell/shell_version.h"
#include "json/text.h"

namespace quillmoor::shell {

namespace {

const AppConfig* config_of(FamilyCall& call) {
  if (call.services == nullptr || call.services->app == nullptr) {
    call.reply.reject("the application's configuration is not available here");
    return nullptr;
  }
  return &call.services->app->config;
}

void answer_text(FamilyCall& call, const std::string AppConfig::*member) {
  if (const AppConfig* config = config_of(call)) call.reply.resolve(json::json_string_text(config->*member));
}

void name(FamilyCall& call) { answer_text(call, &AppConfig::product_name); }
void version(FamilyCall& call) { answer_text(call, &AppConfig::version); }
void identifier(FamilyCall& call) { answer_text(call, &AppConfig::identifier); }
void shell_version(FamilyCall& call) { call.reply.resolve(json::json_string_text(kShellVersion)); }
// Quillmoor is run from its build: no installation package (deb, rpm, AppImage) carries it.
void bundle_type(FamilyCall& call) { call.reply.resolve("null"); }
void supports_multiple_windows(FamilyCall& call) { call.reply.resolve("true"); }

constexpr TableFamily::Command kCommands[] = {
    {"name", name},
    {"version", version},
    {"identifier", identifier},
    {"shell_version", shell_version},
    {"bundle_type", bundle_type},
    {"supports_multiple_windows", supports_multiple_windows},
};

}  // namespace

std::unique_ptr<CommandFamily> make_app_family() { return std::make_unique<TableFamily>("app", kCommands); }

}  // namespace quillmoor::shell

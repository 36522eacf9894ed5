// The way of every page call through the shell: the permission check, then the built-in family
// for a "plugin:" key, or the application's command handler for any other name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "shell/family.h"
#include "shell/limits.h"
#include "shell/permissions.h"
#include "src/app/command.h"

namespace quillmoor::shell {

// The application's command handler, installed by the program.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Takes the call; true when the handler answers it, false when it declines the name, in
  // which case the shell answers "Command {} not found".
  virtual bool handle(app::CommandCall call) = 0;
};

// The shell's default handler: declines every call.
class DecliningHandler final : public CommandHandler {
 public:
  bool handle(app::CommandCall) override { return false; }
};

// The arguments of a call as the page sent them: JSON text, or raw bytes.
struct JsonText {
  std::string_view text;
};
struct RawBytes {
  std::span<const uint8_t> bytes;
};
using PagePayload = std::variant<JsonText, RawBytes>;

// The arguments, or the rejection text for a payload the shell cannot take.
std::variant<app::CommandArguments, std::string> read_page_payload(const PagePayload& payload);

struct PageCall {
  std::string key;  // the command name as called
  app::CommandArguments arguments;
  std::string page_url;  // the address of the calling page
  std::string window_label;
  std::string webview_label;
  WindowContext* window = nullptr;
  uint64_t page = 0;  // the window's page (its committed load) that made the call
};

class CallRouter {
 public:
  CallRouter(std::shared_ptr<const GuardedAuthority> authority, std::string app_origin, const FamilyRegistry& families,
             CommandHandler& handler, const AppServices* services = nullptr)
      : authority_(std::move(authority)),
        app_origin_(std::move(app_origin)),
        families_(families),
        handler_(handler),
        services_(services) {}

  // Answers the call exactly once, now or (for a family's asynchronous command) later.
  void route(PageCall call, Reply reply) const;

 private:
  std::shared_ptr<const GuardedAuthority> authority_;
  std::string app_origin_;
  const FamilyRegistry& families_;
  CommandHandler& handler_;
  const AppServices* services_;  // handed to the families
};

}  // namespace quillmoor::shell

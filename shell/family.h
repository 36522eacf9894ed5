// Built-in command families: the page calls command C of family F under "plugin:F|C".
//
// A family is one file that defines a CommandFamily and a factory `make_<name>_family()`: under
// shell/families/ when it needs only the application's services (shell/app_services.h), under
// shell/gtk/families/ when it drives windows. Adding one takes that file, its line in
// shell/families/family_list.h, its commands in the page's permission lists
// (program/page_permissions.cpp) and the golden configuration; docs/shell-commands.md lists
// each step.
// The shell checks the call's permission before the family sees it, and answers a call of a
// family that does not exist itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/command.h"

namespace quillmoor::shell {

struct WindowContext;  // the calling window as its implementation sees it (shell/gtk/window_context.h)
struct AppServices;    // the application's services (shell/app_services.h)

// The one-shot answer of a call. Answering twice is a bug and is ignored; a reply that is
// dropped unanswered rejects the call, so that the page's promise never hangs.
class Reply {
 public:
  explicit Reply(std::unique_ptr<app::CallResolver> resolver) : resolver_(std::move(resolver)) {}
  Reply(Reply&&) = default;
  Reply& operator=(Reply&&) = delete;
  ~Reply();

  void resolve(std::string json_text);
  // A rejection longer than kMaxRejectionTextBytes goes with its middle left out
  // (bounded_rejection_text in shell/page_text.h).
  void reject_value(std::string json_value);
  // Rejects with the message as a JSON string.
  void reject(std::string_view message);
  bool answered() const { return resolver_ == nullptr; }
  // Where the rows of a long result may go before it is resolved; null once answered.
  app::EarlyRows* early_rows() { return resolver_ == nullptr ? nullptr : resolver_->early_rows(); }
  // Set once the answer is no longer wanted; null once answered or when it always is.
  std::shared_ptr<const std::atomic<bool>> cancel_flag() {
    return resolver_ == nullptr ? nullptr : resolver_->cancel_flag();
  }
  // Hands the channel on (to the application's handler); this reply is then answered.
  std::unique_ptr<app::CallResolver> release() { return std::move(resolver_); }

 private:
  std::unique_ptr<app::CallResolver> resolver_;
};

struct FamilyCall {
  std::string_view command;  // the name within the family
  const app::CommandArguments& arguments;
  Reply& reply;
  WindowContext* window;  // null when there is no real window (unit tests)
  const AppServices* services;  // null when the application lends none (unit tests)
  std::string_view window_label;  // the calling window's
  uint64_t page = 0;              // the calling window's page (its committed load) that made the call
};

class CommandFamily {
 public:
  virtual ~CommandFamily() = default;
  virtual std::string_view name() const = 0;
  // Runs the command and answers the call, now or later, exactly once.
  virtual void invoke(FamilyCall& call) = 0;
  // Script run in every page before the page's own scripts; empty for none.
  virtual std::string page_script() const { return {}; }
  // Called once for each window the shell creates, before its page loads, so that a family can
  // follow the window's native events. The context lives as long as the application.
  virtual void attach_window(WindowContext&) {}
};

// What a family answers for a command it does not have: "Command {} not found".
void reject_unknown_command(FamilyCall& call);

// A family whose commands are plain functions, looked up by name.
class TableFamily : public CommandFamily {
 public:
  struct Command {
    std::string_view name;
    void (*run)(FamilyCall& call);
  };
  TableFamily(std::string_view name, std::span<const Command> commands) : name_(name), commands_(commands) {}
  std::string_view name() const override { return name_; }
  void invoke(FamilyCall& call) override;

 private:
  std::string_view name_;
  std::span<const Command> commands_;
};

// The families of one application, by name.
class FamilyRegistry {
 public:
  // A family registered under a name already taken replaces the earlier one.
  void add(std::unique_ptr<CommandFamily> family);
  CommandFamily* find(std::string_view name) const;
  const std::vector<std::unique_ptr<CommandFamily>>& families() const { return families_; }

 private:
  std::vector<std::unique_ptr<CommandFamily>> families_;
};

// The families every application has (shell/families/family_list.h).
std::vector<std::unique_ptr<CommandFamily>> builtin_families();

}  // namespace quillmoor::shell

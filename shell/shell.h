// The shell as the program drives it: a builder that takes command families and the command
// handler, the application built from it and an AppContext, and the application's run.
// Start-up is written against these interfaces, so that a fake shell can stand in for tests.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "shell/app_context.h"
#include "shell/call_router.h"
#include "shell/family.h"

namespace quillmoor::shell {

struct ShellError {
  std::string message;
};

class Application {
 public:
  virtual ~Application() = default;
  // Creates the windows created at start-up, then runs the event loop on this thread until it
  // ends: the exit code (0 once the last window has closed), or the error that kept a window
  // or its web view from being created.
  virtual std::variant<int, ShellError> run() = 0;
};

class AppBuilder {
 public:
  virtual ~AppBuilder() = default;
  // A family registered under a name already taken replaces the earlier one.
  virtual void register_family(std::unique_ptr<CommandFamily> family) = 0;
  // Replaces the current handler (at first, one that declines every call).
  virtual void set_command_handler(std::unique_ptr<CommandHandler> handler) = 0;
  // Takes the builder's families and handler and the context.
  virtual std::variant<std::unique_ptr<Application>, ShellError> build(AppContext context) = 0;
};

}  // namespace quillmoor::shell

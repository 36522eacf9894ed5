// The application's command handler as the shell holds it: every entry runs dispatch_command.
#pragma once

#include "shell/call_router.h"
#include "src/app/command.h"

namespace quillmoor::program {

class AppCommandHandler final : public shell::CommandHandler {
 public:
  bool handle(app::CommandCall call) override { return app::dispatch_command(std::move(call)); }
};

}  // namespace quillmoor::program

// Tasks handed to the main loop from other threads, run there in the order they came, a slice
// of the loop's time at a time.
#pragma once

#include "shell/command_worker.h"

namespace quillmoor::shell {

// A poster onto the default main context. What it holds outlives the poster while tasks wait.
PostToOwner main_loop_poster();

}  // namespace quillmoor::shell

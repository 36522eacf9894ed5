// The application's commands run off the thread of the windows: an open reads for as long as
// its log takes, and the windows' loop must keep answering in the meantime.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/call_router.h"

namespace quillmoor::shell {

// Runs a task on the thread that owns the windows, in the order posted; callable from any thread.
using PostToOwner = std::function<void(std::function<void()>)>;

// A command handler that hands each call to one worker thread, in the order the calls came, and
// carries everything the call's answer does (its rows ahead, its answer, its end) back to the
// owner's thread through `post`. A call the inner handler declines is answered "Command {} not
// found" from there. A call whose answer is no longer wanted stops at its next record; one that
// waits behind it is not started at all.
class OffLoopHandler final : public CommandHandler {
 public:
  OffLoopHandler(CommandHandler& inner, PostToOwner post) : inner_(inner), post_(std::move(post)) {}
  // Every call still running or waiting is cancelled; returns once the worker has ended.
  ~OffLoopHandler() override;
  OffLoopHandler(const OffLoopHandler&) = delete;
  OffLoopHandler& operator=(const OffLoopHandler&) = delete;

  // Always takes the call (called on the owner's thread).
  bool handle(app::CommandCall call) override;

 private:
  void work();

  CommandHandler& inner_;
  PostToOwner post_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<app::CommandCall> calls_;  // taken, not yet started
  bool ending_ = false;
  std::atomic<bool> ended_{false};  // read by a running call: stop
  std::thread worker_;  // started with the first call
};

}  // namespace quillmoor::shell

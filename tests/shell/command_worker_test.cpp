// The application's commands run on a worker: every part of an answer reaches the owner's thread
// through its poster, in order; a declined name is answered there; an answer no longer wanted
// stops the command, and one waiting behind it never starts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/command_worker.h"

namespace quillmoor::shell {
namespace {

// The owner's thread as the test runs it: tasks wait here until run.
class Owner {
 public:
  PostToOwner poster() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      posted_.notify_all();
    };
  }
  // Runs what was posted until `done` holds (the test's thread is the owner's).
  template <class Done>
  bool run_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_until(lock, until, [this] { return !tasks_.empty(); })) return false;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }
  void run_all() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

// The page's end of a call: what it was given, and on which thread.
struct Seen {
  std::vector<std::string> parts;
  std::vector<std::thread::id> threads;
  bool ended = false;
};

class SeenResolver final : public app::CallResolver, public app::EarlyRows {
 public:
  SeenResolver(Seen& seen, std::shared_ptr<std::atomic<bool>> cancel) : seen_(seen), cancel_(std::move(cancel)) {}
  ~SeenResolver() override { seen_.ended = true; }
  void resolve(std::string text) override { note("resolve " + text); }
  void reject(std::string value) override { note("reject " + value); }
  app::EarlyRows* early_rows() override { return this; }
  std::shared_ptr<const std::atomic<bool>> cancel_flag() override { return cancel_; }
  void rows(std::string_view rows) override { note("rows " + std::string(rows)); }

 private:
  void note(std::string part) {
    seen_.parts.push_back(std::move(part));
    seen_.threads.push_back(std::this_thread::get_id());
  }
  Seen& seen_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

// "open" sends two pieces of rows, then waits while `hold` is set and its answer is wanted, then
// answers with how it ended; "stall" answers nothing; any other name is declined.
class FakeHandler final : public CommandHandler {
 public:
  std::atomic<bool> hold{false};
  std::atomic<int> started{0};
  bool handle(app::CommandCall call) override {
    if (call.command == "stall") return true;
    if (call.command != "open") return false;
    ++started;
    app::EarlyRows* rows = call.resolver->early_rows();
    rows->rows("a");
    rows->rows("b");
    while (hold.load() && !rows->cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    call.resolver->resolve(rows->cancelled() ? "cancelled" : "whole");
    return true;
  }
};

app::CommandCall call_of(std::string name, Seen& seen, std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
  app::CommandCall call;
  call.command = std::move(name);
  call.resolver = std::make_unique<SeenResolver>(seen, std::move(cancel));
  return call;
}

TEST(OffLoopHandler, EveryPartOfAnAnswerReachesTheOwnersThreadInOrder) {
  Owner owner;
  FakeHandler inner;
  OffLoopHandler handler(inner, owner.poster());
  Seen open, unknown, stall;
  EXPECT_TRUE(handler.handle(call_of("open", open)));
  EXPECT_TRUE(handler.handle(call_of("no_such", unknown)));
  EXPECT_TRUE(handler.handle(call_of("stall", stall)));
  ASSERT_TRUE(owner.run_until([&] { return open.ended && unknown.ended && stall.ended; }));
  EXPECT_EQ(open.parts, (std::vector<std::string>{"rows a", "rows b", "resolve whole"}));
  EXPECT_EQ(unknown.parts, (std::vector<std::string>{"reject \"Command no_such not found\""}));
  EXPECT_TRUE(stall.parts.empty()) << "an answer the handler drops is ended on the owner's thread";
  for (const Seen* seen : {&open, &unknown}) {
    for (const std::thread::id id : seen->threads) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

TEST(OffLoopHandler, AnAnswerNoLongerWantedStopsTheCommandAndTheNextWaitingOneNeverStarts) {
  Owner owner;
  FakeHandler inner;
  inner.hold = true;
  OffLoopHandler handler(inner, owner.poster());
  auto running = std::make_shared<std::atomic<bool>>(false);
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  Seen first, second, third;
  handler.handle(call_of("open", first, running));
  handler.handle(call_of("open", second, waiting));
  handler.handle(call_of("open", third));
  while (inner.started.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  waiting->store(true);
  running->store(true);
  inner.hold = false;
  ASSERT_TRUE(owner.run_until([&] { return first.ended && second.ended && third.ended; }));
  EXPECT_EQ(first.parts, (std::vector<std::string>{"rows a", "rows b", "resolve cancelled"}));
  EXPECT_TRUE(second.parts.empty());
  EXPECT_EQ(third.parts, (std::vector<std::string>{"rows a", "rows b", "resolve whole"}));
  EXPECT_EQ(inner.started.load(), 2);
}

TEST(OffLoopHandler, ItsEndCancelsTheRunningCommandAndDropsTheWaitingOnes) {
  Owner owner;
  FakeHandler inner;
  inner.hold = true;
  Seen first, second;
  {
    OffLoopHandler handler(inner, owner.poster());
    handler.handle(call_of("open", first));
    handler.handle(call_of("open", second));
    while (inner.started.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }  // returns only once the worker has ended
  owner.run_all();
  EXPECT_TRUE(first.ended);
  EXPECT_TRUE(second.ended);
  EXPECT_EQ(first.parts, (std::vector<std::string>{"rows a", "rows b", "resolve cancelled"}));
  EXPECT_TRUE(second.parts.empty());
  EXPECT_EQ(inner.started.load(), 1);
}

}  // namespace
}  // namespace quillmoor::shell

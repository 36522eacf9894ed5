// Work taken off the owner's thread gives its results back in the order it came, whatever each
// piece costs; the work waiting when the worker ends is dropped, never run.
#include "shell/ordered_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmoor::shell {
namespace {

// The owner's thread: the tasks posted to it, run when the test says.
struct Owner {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> tasks;

  PostToOwner poster() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
      posted.notify_all();
    };
  }
  // Runs the first `count` tasks posted, waiting for them.
  void run(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(posted.wait_for(lock, std::chrono::seconds(10), [this] { return !tasks.empty(); }));
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }
};

TEST(OrderedWorker, ResultsComeBackInTheOrderTheWorkCame) {
  Owner owner;
  std::vector<int> order;
  std::vector<std::thread::id> ran_on;
  {
    OrderedWorker worker(owner.poster());
    // The first piece is the slowest: a worker per piece would give the others back first.
    const int costs_ms[] = {200, 0, 50, 0, 10};
    for (int i = 0; i < 5; ++i) {
      const int cost = costs_ms[i];
      worker.run([i, cost, &ran_on, &order]() -> std::function<void()> {
        std::this_thread::sleep_for(std::chrono::milliseconds(cost));
        ran_on.push_back(std::this_thread::get_id());
        return [i, &order] { order.push_back(i); };
      });
    }
    owner.run(5);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  ASSERT_EQ(ran_on.size(), 5u);
  for (const std::thread::id id : ran_on) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(OrderedWorker, WorkWaitingAtTheEndIsDropped) {
  Owner owner;
  std::atomic<int> ran{0};
  std::atomic<bool> started{false};
  std::atomic<bool> go{false};
  std::thread release;
  {
    OrderedWorker worker(owner.poster());
    worker.run([&]() -> std::function<void()> {
      started = true;
      while (!go) std::this_thread::yield();  // until the worker is being ended
      ++ran;
      return [] {};
    });
    for (int i = 0; i < 3; ++i) {
      worker.run([&]() -> std::function<void()> {
        ++ran;
        return [] {};
      });
    }
    while (!started) std::this_thread::yield();
    release = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      go = true;
    });
  }  // ends the worker while the first piece runs
  release.join();
  EXPECT_EQ(ran, 1);
  // The piece that ran still gives its result back.
  EXPECT_EQ(owner.tasks.size(), 1u);
}

}  // namespace
}  // namespace quillmoor::shell

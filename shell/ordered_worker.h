// Work taken off the owner's thread and its results given back to it, in the order the work came:
// what a later piece of work gives back never runs before what an earlier one gives back.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/command_worker.h"

namespace quillmoor::shell {

class OrderedWorker {
 public:
  // `work` runs on the worker thread; the task it returns is posted to the owner.
  using Work = std::function<std::function<void()>()>;

  explicit OrderedWorker(PostToOwner post) : post_(std::move(post)) {}
  // Lets the work running end and drops the work waiting; returns once the thread has ended.
  ~OrderedWorker();
  OrderedWorker(const OrderedWorker&) = delete;
  OrderedWorker& operator=(const OrderedWorker&) = delete;

  // Callable from the owner's thread.
  void run(Work work);

 private:
  void loop();

  PostToOwner post_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Work> waiting_;
  bool ending_ = false;
  std::thread thread_;  // started with the first work
};

}  // namespace quillmoor::shell

#include "shell/ordered_worker.h"

#include <utility>

namespace quillmoor::shell {

OrderedWorker::~OrderedWorker() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void OrderedWorker::run(Work work) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(work));
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  }
  wake_.notify_one();
}

void OrderedWorker::loop() {
  for (;;) {
    Work work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
      if (ending_) return;
      work = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // One thread posting in turn: the owner runs the results in the order the work came.
    std::function<void()> result = work();
    work = nullptr;  // what the work held goes here, off the owner's thread
    if (result) post_(std::move(result));
  }
}

}  // namespace quillmoor::shell

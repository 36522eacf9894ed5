/*
 * Serves one view's calls and answers in order, for the current page only. admit and answer run
 * their task at once when nothing holds the road, and queue it otherwise. hold/release bracket a
 * command that runs off the main loop, and handover_started/ended bracket a reply on its way to
 * the page's process. moves drains the queued answers first, then the queued calls, until a
 * hand-over or command holds the road again. Work of any page number but the current one is
 * refused or ignored, and commit moves to a new number and clears both queues.
 */
#include "shell/page_road.h"

namespace quillmoor::shell {

void PageRoad::commit() {
  ++page_;
  stamp_.clear();
  handing_over_ = false;
  // Setting the flag before the reset tells the running command its page is gone, through the
  // pointer it still holds.
  if (running_) running_->store(true);
  running_.reset();
  // Dropped, never run: their answers would reach the new page. Taken off the road first, so
  // that what they release finds it clear.
  std::deque<Task> answers;
  std::deque<WaitingCall> calls;
  answers.swap(answers_);
  calls.swap(calls_);
  call_bytes_ = 0;
}

PageRoad::Admission PageRoad::admit(uint64_t page, Task serve, size_t bytes, size_t max_calls, size_t max_bytes) {
  if (!is_current(page)) return Admission::kRefused;
  if (!handing_over_ && !running_ && calls_.empty() && answers_.empty()) {
    serve();
    return Admission::kServed;
  }
  // Written as a subtraction so that the sum cannot overflow; call_bytes_ stays within max_bytes
  // because only admitted bytes are added. For example, with max 100 and 90 held, a 20-byte call
  // is refused and a 10-byte one waits.
  if (calls_.size() >= max_calls || bytes > max_bytes - call_bytes_) return Admission::kRefused;
  call_bytes_ += bytes;
  calls_.push_back(WaitingCall{std::move(serve), bytes});
  return Admission::kWaits;
}

void PageRoad::answer(uint64_t page, Task give) {
  if (!is_current(page)) return;
  // An answer queues while a hand-over runs or earlier answers still wait, so it never overtakes
  // them.
  if (handing_over_ || !answers_.empty()) {
    answers_.push_back(std::move(give));
    return;
  }
  give();
}

std::shared_ptr<std::atomic<bool>> PageRoad::hold(uint64_t page) {
  if (!is_current(page)) return nullptr;
  running_ = std::make_shared<std::atomic<bool>>(false);
  return running_;
}

void PageRoad::release(uint64_t page) {
  if (!is_current(page)) return;
  running_.reset();
  moves();
}

void PageRoad::handover_started(uint64_t page) {
  if (is_current(page)) handing_over_ = true;
}

void PageRoad::handover_ended(uint64_t page) {
  // A gone page's hand-over holds nothing of the new page's road.
  if (!is_current(page)) return;
  handing_over_ = false;
  moves();
}

void PageRoad::moves() {
  // A task run below may call release or handover_ended; this guard makes that inner call return,
  // and the outer loop goes on draining.
  if (moving_) return;
  moving_ = true;
  while (!handing_over_) {
    if (!answers_.empty()) {
      Task next = std::move(answers_.front());
      answers_.pop_front();
      next();
      continue;
    }
    // Answers always go before calls. A served call that takes hold stops the loop on the next
    // turn, and so does a started hand-over.
    if (running_ || calls_.empty()) break;
    WaitingCall next = std::move(calls_.front());
    calls_.pop_front();
    call_bytes_ -= next.bytes;
    next.serve();
  }
  moving_ = false;
}

}  // namespace quillmoor::shell

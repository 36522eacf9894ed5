// The way of one web view's calls and answers, and the life of the page that made them. No
// WebKit here: the view keeps one PageRoad, whose tasks serve calls and give answers through it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace quillmoor::shell {

// A page gets its answers in the order they were given here, as it did when every answer went at
// once: while a reply is on its way to the page's process (a hand-over), later answers wait behind
// it. A call is served only once the answers before it have gone, and once the application's
// command before it (run off the main loop) has been answered: an open begins after the one
// before it has been answered, so that no answer waits for the opens made after it.
//
// The road belongs to the page the view shows (its committed load, numbered upwards from 1): a
// new page starts on a clear road, and what the old one left on it is dropped, never run.
class PageRoad {
 public:
  using Task = std::function<void()>;
  enum class Admission { kServed, kWaits, kRefused };

  uint64_t page() const { return page_; }
  bool is_current(uint64_t page) const { return page == page_; }
  // The stamp the page's process gave the current page's calls; empty until it comes after a
  // commit, so that no call is of the new page before then.
  const std::string& stamp() const { return stamp_; }
  void set_stamp(std::string stamp) { stamp_ = std::move(stamp); }

  // A new page: the old page's waiting calls and answers are dropped unrun, its hand-over no
  // longer holds the road, and its command still running is cancelled (its flag set).
  void commit();

  // Whether `calls` more calls would pass the calls and answers that may wait (max_waiting).
  bool full(size_t max_waiting) const { return calls_.size() + answers_.size() >= max_waiting; }

  // A call of `page`: served now when nothing is before it, else kept to be served in turn, or
  // refused (never run) when it is of a gone page or past max_calls / max_bytes held together.
  Admission admit(uint64_t page, Task serve, size_t bytes, size_t max_calls, size_t max_bytes);

  // An answer to a call of `page`: dropped when that page is gone, given now, or after the
  // hand-over before it.
  void answer(uint64_t page, Task give);

  // A command of `page` starts off the main loop: the page's later calls wait for it. The flag
  // is set when the page goes. Null when the page is gone.
  std::shared_ptr<std::atomic<bool>> hold(uint64_t page);
  // The command of `page` has been answered: what waited behind it moves.
  void release(uint64_t page);

  // A reply of `page` is on its way to the page's process / has arrived there or failed.
  void handover_started(uint64_t page);
  void handover_ended(uint64_t page);

  bool handing_over() const { return handing_over_; }
  bool running() const { return running_ != nullptr; }
  size_t waiting_calls() const { return calls_.size(); }
  size_t waiting_answers() const { return answers_.size(); }

 private:
  struct WaitingCall {
    Task serve;
    size_t bytes;
  };

  // What held the road has ended: the answers behind it go, then the calls that waited are
  // served, up to the next hand-over or command among them. A task run here that would move the
  // road itself leaves it to this loop.
  void moves();

  uint64_t page_ = 1;
  std::string stamp_;
  bool handing_over_ = false;
  std::shared_ptr<std::atomic<bool>> running_;  // the cancel flag of the command running
  bool moving_ = false;
  std::deque<Task> answers_;
  std::deque<WaitingCall> calls_;
  size_t call_bytes_ = 0;
};

}  // namespace quillmoor::shell

// The work and the memory one open may spend, both drawn from the file's output budget, and
// the chunk's work meter that draws on the open's work in batches.
//
// Work is counted in units (a byte read, scanned, hashed, compiled or written; a node built
// counts kWorkPerNode). Whatever a record does is charged whether the record then succeeds or
// fails. Memory is what the open holds at once: its arenas' blocks, the file-wide template
// caches, the documents not yet handed out and the reply.
#pragma once

#include <atomic>
#include <cstdint>

#include "reader/limits.h"

namespace quillmoor::internal {

struct OpenMeters {
  explicit OpenMeters(uint64_t budget)
      : work_allowance(work_allowance_of(budget)), memory_allowance(memory_allowance_of(budget)),
        work_left(work_allowance) {}
  OpenMeters(const OpenMeters&) = delete;
  OpenMeters& operator=(const OpenMeters&) = delete;

  const uint64_t work_allowance;
  const uint64_t memory_allowance;
  std::atomic<uint64_t> work_left;         // not yet drawn by any chunk
  std::atomic<uint64_t> work_used{0};      // charged so far, charges past the allowance included
  std::atomic<bool> work_spent{false};     // a charge found the allowance spent
  std::atomic<uint64_t> memory_held{0};
  std::atomic<uint64_t> memory_peak{0};

  void hold_memory(uint64_t bytes) {
    const uint64_t now = memory_held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    uint64_t peak = memory_peak.load(std::memory_order_relaxed);
    while (now > peak && !memory_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
  void release_memory(uint64_t bytes) { memory_held.fetch_sub(bytes, std::memory_order_relaxed); }
  bool memory_spent() const { return memory_held.load(std::memory_order_relaxed) > memory_allowance; }
  // Whether `bytes` more would still be within the allowance: asked before something grows at
  // once by much, so that it is refused rather than counted after.
  bool can_hold(uint64_t bytes) const {
    const uint64_t held = memory_held.load(std::memory_order_relaxed);
    return held <= memory_allowance && bytes <= memory_allowance - held;
  }
  bool spent() const { return work_spent.load(std::memory_order_relaxed) || memory_spent(); }

  static constexpr uint64_t work_allowance_of(uint64_t budget) {
    return budget > UINT64_MAX / kWorkPerBudgetByte ? UINT64_MAX : budget * kWorkPerBudgetByte;
  }
  static constexpr uint64_t memory_allowance_of(uint64_t budget) {
    return budget > UINT64_MAX / kMemoryPerBudgetByte ? UINT64_MAX : budget * kMemoryPerBudgetByte;
  }
};

// One chunk's share of the open's work, on one thread. It draws at least kWorkLease units at a
// time, so chunk workers touch the shared counter once per lease rather than once per charge,
// and gives back what it did not use when it goes.
class WorkMeter {
 public:
  WorkMeter() = default;  // draws on nothing until attached: every charge fails
  explicit WorkMeter(OpenMeters* open) : open_(open) {}
  // Draws on `open` from now on (after giving back to the one before).
  void attach(OpenMeters* open) {
    give_back();
    open_ = open;
    spent_ = false;
  }
  ~WorkMeter() { give_back(); }
  WorkMeter(const WorkMeter&) = delete;
  WorkMeter& operator=(const WorkMeter&) = delete;

  // Charges n units of work; false once the open's allowance cannot cover them, and from then
  // on for every charge. A failed charge still counts as used.
  bool charge(uint64_t n) {
    if (n <= lease_ && !spent_) {
      lease_ -= n;
      used_ += n;
      return true;
    }
    return draw(n);
  }
  bool spent() const { return spent_; }
  bool attached() const { return open_ != nullptr; }
  // Returns the unused lease to the open and books the units used.
  void give_back();

 private:
  bool draw(uint64_t n);

  OpenMeters* open_ = nullptr;
  uint64_t lease_ = 0;
  uint64_t used_ = 0;  // not yet booked to the open's work_used
  bool spent_ = false;
};

inline bool WorkMeter::draw(uint64_t n) {
  used_ += n;
  if (spent_ || open_ == nullptr) {
    spent_ = true;
    return false;
  }
  const uint64_t need = n - lease_;
  const uint64_t want = need > UINT64_MAX - kWorkLease ? UINT64_MAX : need + kWorkLease;
  uint64_t left = open_->work_left.load(std::memory_order_relaxed);
  uint64_t take = 0;
  do {
    take = left < want ? left : want;
  } while (!open_->work_left.compare_exchange_weak(left, left - take, std::memory_order_relaxed));
  if (take < need) {
    // What was drawn is used up by this charge, which still does not fit.
    lease_ = 0;
    spent_ = true;
    open_->work_spent.store(true, std::memory_order_relaxed);
    return false;
  }
  lease_ = lease_ + take - n;
  return true;
}

inline void WorkMeter::give_back() {
  if (open_ == nullptr) return;
  if (lease_ != 0) open_->work_left.fetch_add(lease_, std::memory_order_relaxed);
  if (used_ != 0) open_->work_used.fetch_add(used_, std::memory_order_relaxed);
  lease_ = 0;
  used_ = 0;
}

}  // namespace quillmoor::internal

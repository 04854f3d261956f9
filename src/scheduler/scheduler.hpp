// The account's I/O state. First version: no I/O loops yet; it keeps the pause count and
// counts the wake-ups so that the settings code can already ask for them.
#pragma once

#include <atomic>
#include <cstdint>

namespace avelin {

struct SchedulerState {
  class PauseGuard {
   public:
    explicit PauseGuard(SchedulerState& s) : s_(&s) { ++s_->paused; }
    PauseGuard(PauseGuard&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    PauseGuard(const PauseGuard&) = delete;
    ~PauseGuard() {
      if (s_) --s_->paused;
    }

   private:
    SchedulerState* s_;
  };

  // Keeps every I/O loop of the account paused while the guard lives.
  PauseGuard pause() { return PauseGuard(*this); }
  void interrupt_inbox() { ++inbox_interrupts; }
  void interrupt_ephemeral_task() { ++ephemeral_interrupts; }
  void interrupt_smtp() { ++smtp_interrupts; }

  std::atomic<int> paused{0};
  std::atomic<uint64_t> inbox_interrupts{0};
  std::atomic<uint64_t> ephemeral_interrupts{0};
  std::atomic<uint64_t> smtp_interrupts{0};
};

}  // namespace avelin

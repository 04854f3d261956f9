// The account's I/O state. First version: no I/O loops yet; it keeps whether I/O is
// started, the pause count, and counts the wake-ups so that callers can already ask for them.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "base/error.hpp"

namespace avelin {

class Context;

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
  // Makes every IMAP loop and the SMTP loop try to connect again at once.
  boost::asio::awaitable<void> maybe_network();

  // Switch the stored state; `io_changed_at` takes the next number of a process-wide count,
  // so the order in which accounts changed state can be seen.
  void set_started(bool on);
  bool is_started() const { return started.load(); }

  std::atomic<bool> started{false};
  std::atomic<uint64_t> io_changed_at{0};
  std::atomic<uint64_t> maybe_network_calls{0};

  std::atomic<int> paused{0};
  std::atomic<uint64_t> inbox_interrupts{0};
  std::atomic<uint64_t> ephemeral_interrupts{0};
  std::atomic<uint64_t> smtp_interrupts{0};
};

// One fetch cycle of the account while its I/O loops are stopped (first version: nothing to
// fetch yet, succeeds at once).
boost::asio::awaitable<Result<void>> background_fetch(std::shared_ptr<Context> ctx);

}  // namespace avelin

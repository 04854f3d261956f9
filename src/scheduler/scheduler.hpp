// The account's I/O state: whether its loops run, are stopped or are paused, the record of
// the running loops, and the operations that start, stop and pause them and wake them up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "async/sync.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "context/io_loops.hpp"
#include "net/connectivity.hpp"

namespace avelin {

class Context;
class Scheduler;
class TrashMissingFlag;

// Keeps the account's I/O paused while it lives; the loops resume (if I/O was started) when
// the last guard goes. Moving a guard moves the pause.
class IoPausedGuard {
 public:
  IoPausedGuard(IoPausedGuard&& o) noexcept;
  IoPausedGuard& operator=(IoPausedGuard&& o) noexcept;
  IoPausedGuard(const IoPausedGuard&) = delete;
  IoPausedGuard& operator=(const IoPausedGuard&) = delete;
  ~IoPausedGuard();
  // Ends the pause now.
  void release();

 private:
  friend struct SchedulerState;
  struct Signal;
  explicit IoPausedGuard(std::shared_ptr<Signal> s) : signal_(std::move(s)) {}
  std::shared_ptr<Signal> signal_;
};

struct SchedulerState final : IoLoops {
  SchedulerState();
  ~SchedulerState() override;
  SchedulerState(const SchedulerState&) = delete;
  SchedulerState& operator=(const SchedulerState&) = delete;

  // Starts the loops (or, while paused, marks them to start when the pause ends). The caller
  // has checked that the account is configured.
  async::Awaitable<void> start(Context& ctx) override;
  // Stops the loops; returns when they have ended or after about 30 s.
  async::Awaitable<void> stop(Context& ctx) override;
  // Pauses I/O until the guard goes; fails with "Too many pause guards active".
  async::Task<IoPausedGuard> pause(Context& ctx);
  // Stops and starts the loops again in a task of its own, when they run (a paused account
  // resumes as it would have): for a change of what loops there are that arrives inside a
  // loop task, which must not pause I/O itself, since the stop ends it with its guard.
  void restart_detached(Context& ctx) override;
  // True exactly while the loops run (false while paused).
  async::Awaitable<bool> is_running();

  // Wake-ups. They never wait: an interrupt while a start, stop or pause is under way, or
  // while I/O does not run, is dropped (a loop that starts begins with a full iteration).
  void interrupt_inbox() override;
  void interrupt_smtp() override;
  void interrupt_ephemeral_task() override;
  void interrupt_location() override;
  // Wakes the loops of the further watched folders (not the inbox loops).
  void interrupt_folder_loops() override;
  bool loops_run() const override { return started.load() && paused.load() == 0; }
  // True while some loop could not move deletions to the trash folder because the server
  // has none that is known; the deletions are expunged meanwhile.
  bool trash_folder_missing() const;
  // The loops' notes of a missing trash folder, in the order of connectivity_stores().
  std::vector<TrashMissingFlag> trash_missing_flags() const;
  // The network may be back: every mail loop tries again now.
  async::Awaitable<void> maybe_network();

  // The stores of the inbox loops, then of the further folder loops, while I/O runs.
  std::vector<ConnectivityStore> connectivity_stores() const;
  // The SMTP loop's store while I/O runs.
  std::optional<ConnectivityStore> smtp_connectivity() const;

  // The running loops as the connectivity report shows them; none unless I/O is started.
  struct LoopView {
    uint32_t transport_id = 0;
    std::string host;
    std::string meaning;  // "Inbox" or "Mvbox"
    ConnectivityStore store;
    // The loop expunges deletions: they are to go to a trash folder the server lacks.
    bool trash_missing = false;
  };
  struct LoopViews {
    std::vector<LoopView> inbox;
    std::vector<LoopView> folders;
    ConnectivityStore smtp;
  };
  async::Awaitable<std::optional<LoopViews>> loop_views();

  // A cheap mirror of the state for synchronous callers; tests may set it to stand for a
  // started account. `io_changed_at` takes the next number of a process-wide count at every
  // change, so the order in which accounts changed state can be seen.
  void set_started(bool on);
  bool is_started() const { return started.load(); }
  std::atomic<bool> started{false};
  std::atomic<uint64_t> io_changed_at{0};
  std::atomic<int> paused{0};

  // How often each wake-up was asked for, whatever the state (for tests).
  std::atomic<uint64_t> maybe_network_calls{0};
  std::atomic<uint64_t> inbox_interrupts{0};
  std::atomic<uint64_t> ephemeral_interrupts{0};
  std::atomic<uint64_t> smtp_interrupts{0};

 private:
  struct Stopped {};
  struct Started {
    std::unique_ptr<Scheduler> scheduler;
  };
  struct Paused {
    bool started = false;
    uint64_t pause_guard_count = 1;
  };
  using State = std::variant<Stopped, Started, Paused>;

  // With the write side held.
  async::Awaitable<void> do_start(Context& ctx);
  async::Awaitable<void> do_stop(Context& ctx, State next);
  void update_connectivity_list();
  static async::Awaitable<void> resume_after(std::shared_ptr<Context> ctx,
                                             std::shared_ptr<IoPausedGuard::Signal> signal);
  void set_mirror(const State& s);

  async::RwLock lock_;
  State state_;
  // Copied out under its own mutex, so connectivity can be read while a start or stop holds
  // the state lock.
  mutable std::mutex stores_mu_;
  std::vector<ConnectivityStore> stores_;
  std::optional<ConnectivityStore> smtp_store_;
  std::vector<TrashMissingFlag> trash_flags_;
};

// The account's overall connectivity: the lowest level of its IMAP loops; NotConnected when
// none runs.
Connectivity get_connectivity(const Context& ctx);

// Brings the account up to date once: through the running loops, or with a connection of
// its own while I/O is paused.
async::Task<void> background_fetch(std::shared_ptr<Context> ctx);

// True while I/O runs and every loop has finished its work (idle, failed or unconfigured).
async::Awaitable<bool> all_work_done(Context& ctx);

}  // namespace avelin

/*
 * Runs one account's mail I/O. Scheduler holds the running loops: an inbox loop per transport, a
 * move-folder loop beside it where that is enabled, and one SMTP, ephemeral, location and
 * recently-seen loop for the account. SchedulerState moves between Stopped, Started and Paused
 * under the write side of `lock_`, while wake-ups take the read side only if it is free. Each
 * transition ends with update_connectivity_list() and set_mirror(), so synchronous readers get by
 * without that lock. A pause ends when its guard closes a channel on which a detached
 * resume_after() task waits. background_fetch() works through the running loops, or over its own
 * connection under a pause.
 */
#include "scheduler/scheduler.hpp"

#include <algorithm>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <limits>

#include "async/channel.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "contact/recently_seen.hpp"
#include "context/context.hpp"
#include "context/debug_logging.hpp"
#include "context/metadata_relay.hpp"
#include "log/log.hpp"
#include "scheduler/loops.hpp"
#include "scheduler/server_state.hpp"
#include "tools/time_tools.hpp"
#include "transport/transports.hpp"

namespace avelin {

namespace asio = boost::asio;

namespace {
// Shared by all accounts of the process. set_started() increments before it reads, so the first
// change gets 1 and an `io_changed_at` of 0 means that the account has not changed yet.
std::atomic<uint64_t> io_changes{0};
// How long a stop waits for all mail loops together before it lets them end on their own.
constexpr auto kStopWindow = std::chrono::seconds(30);
}  // namespace

// One IMAP loop as the scheduler keeps it.
struct FolderLoop {
  std::string host;     // the part of the transport's address after its last '@'
  std::string meaning;  // "Inbox" or "Mvbox"
  ImapConnectionState state;
  async::TaskHandle<void> task;
  uint32_t transport_id = 0;
};

// The running loops of a started account.
class Scheduler {
 public:
  // Returns once every mail loop has reported its start. On an error the mail loops spawned so far
  // have been told to stop, but nobody has waited for them to end.
  static async::Task<std::unique_ptr<Scheduler>> start(std::shared_ptr<Context> ctx);
  async::Awaitable<void> stop(Context& ctx);

  std::vector<FolderLoop> inbox_loops;
  std::vector<FolderLoop> folder_loops;
  SmtpConnectionState smtp_state;
  async::TaskHandle<void> smtp_task;
  async::TaskHandle<void> ephemeral_task;
  // Handed to the ephemeral loop when it is spawned; SchedulerState::interrupt_ephemeral_task()
  // sends on it to wake that loop.
  async::InterruptChannel ephemeral_interrupt;
  async::TaskHandle<void> location_task;
  async::InterruptChannel location_interrupt;
  // Empty until start() has spawned the other loops, which is why stop() checks it first.
  std::optional<RecentlySeenLoop> recently_seen;

 private:
  // Fires every mail loop's stop signal (for a start that failed half-way, too).
  void fire_stop_signals();
};

namespace {

// Searches from the right, so "a@b@host" gives "host"; an address without '@' comes back
// unchanged.
std::string host_of(const std::string& addr) {
  auto at = addr.rfind('@');
  return at == std::string::npos ? addr : addr.substr(at + 1);
}

// Waits for a loop's task to end, at most until `deadline`.
async::Awaitable<void> wait_loop_end(const Context& ctx, async::TaskHandle<void> task,
                                     asio::steady_timer::time_point deadline) {
  // The time left is worked out when this coroutine runs: with a deadline 30 s after the stop
  // began, a wait that starts 2 s later gets 28 s. A deadline already past becomes zero rather
  // than a negative limit.
  auto limit = deadline - asio::steady_timer::clock_type::now();
  if (limit < asio::steady_timer::duration::zero()) limit = asio::steady_timer::duration::zero();
  auto timed = async::with_timeout(limit, task.join());
  auto joined = co_await std::move(timed);
  if (!joined) log_warn(ctx, "Failed to stop IO loop: deadline has elapsed");
}

// The awaitables are taken by value because each is moved into a task of its own, and an awaitable
// can be awaited only once.
async::Awaitable<void> join_all(std::vector<async::Awaitable<void>> waits) {
  // Every wait runs at once, so all loops share one window.
  std::vector<async::TaskHandle<void>> running;
  running.reserve(waits.size());
  // All tasks are spawned before the first join. Joining one by one then takes as long as the
  // slowest wait, not the sum of them all.
  for (auto& w : waits) running.push_back(async::spawn(std::move(w)));
  for (auto& t : running) co_await t.join();
}

}  // namespace

// Covers whatever the two vectors hold at the time, so it also works on a scheduler that is only
// partly filled. The ephemeral, location and recently-seen loops are not reached from here;
// start() and stop() end those themselves.
void Scheduler::fire_stop_signals() {
  // Closing the interrupt channel also ends a wait in IDLE, which only its stop handle can
  // cut short (the loop is cancelled at its next wait then).
  for (auto* loops : {&inbox_loops, &folder_loops})
    for (auto& l : *loops) {
      // The signal comes before the close, so a loop that wakes because its channel closed finds
      // the stop already fired.
      l.state.stop_signal.fire();
      l.state.interrupt_sender.close();
    }
  smtp_state.stop_signal.fire();
}

// Spawns the loops first and collects the receiving end of each mail loop's start signal, then
// waits for all of them at the end. The caller holds the state lock meanwhile, so wake-ups sent
// during a start are dropped.
async::Task<std::unique_ptr<Scheduler>> Scheduler::start(std::shared_ptr<Context> ctx) {
  auto s = std::make_unique<Scheduler>();
  std::vector<StartSignal::Receiver> start_receivers;

  // (No structured bindings here: g++ 12 mishandles them in coroutine frames.)
  auto smtp_pair = new_smtp_connection_state();
  // Stored before any IMAP loop is added, because fire_stop_signals() also fires the SMTP stop
  // signal when a later step fails.
  s->smtp_state = std::move(smtp_pair.first);
  auto smtp_start = StartSignal::make();

  // Nothing has been spawned yet, so this error can return without stopping anything.
  auto transports = load_all_transports(*ctx);
  if (!transports) co_return std::unexpected(std::move(transports.error()));
  for (auto& t : *transports) {
    const std::string host = host_of(t.param.addr);
    // Each loop owns an IMAP client of its own for the transport.
    StopSignal inbox_first_session;
    // Builds one loop: the client, the two halves of its connection state, the start signal and
    // the task. One half stays in the FolderLoop for stopping and waking, the other goes into the
    // loop's coroutine.
    auto add_loop = [&](const char* meaning, std::vector<FolderLoop>& loops,
                        auto spawn_loop) -> Result<void> {
      // A failure here leaves the lambda before anything is spawned or recorded, so the vectors
      // hold only loops that really run.
      AV_TRY(auto imap, Imap::new_from_configured(*ctx, t.id, t.param.to_json(),
                                                  async::InterruptChannel()));
      auto halves = new_imap_connection_state(t.id, std::move(imap));
      // Both loops of one transport get the same signal, which is declared anew for each
      // transport. It lets the move-folder loop hold back until the inbox loop's first session
      // attempt is over, without waiting for another transport.
      halves.second.inbox_first_session = inbox_first_session;
      auto start = StartSignal::make();
      FolderLoop loop{host, meaning, std::move(halves.first), {}};
      loop.transport_id = t.id;
      loop.task = spawn_loop(std::move(start.first), std::move(halves.second));
      // Recorded right after the spawn, with no step between that can return early; otherwise a
      // running loop could miss fire_stop_signals().
      loops.push_back(std::move(loop));
      start_receivers.push_back(std::move(start.second));
      return ok();
    };
    auto added = add_loop("Inbox", s->inbox_loops, [&](auto start, auto handlers) {
      return async::spawn(inbox_loop(ctx, std::move(start), std::move(handlers)));
    });
    // The setting is read only if the inbox loop was added. An error in reading it is moved into
    // `added`, so all failures leave through the one exit below.
    auto watch = added ? ctx->mvbox_watch_enabled() : Result<bool>(false);
    if (added && !watch) added = std::unexpected(std::move(watch.error()));
    if (added && *watch) {
      added = add_loop("Mvbox", s->folder_loops, [&](auto start, auto handlers) {
        return async::spawn(
            simple_imap_loop(ctx, std::move(start), std::move(handlers), FolderMeaning::Mvbox));
      });
    }
    // Also stops the loops of earlier transports. If the second transport's move-folder loop
    // fails, three loops are told to stop: both of the first transport and the second's inbox
    // loop.
    if (!added) {
      s->fire_stop_signals();
      co_return std::unexpected(std::move(added.error()));
    }
  }
  // Spawned outside the transport loop, so there is one SMTP loop however many transports are
  // configured.
  s->smtp_task =
      async::spawn(smtp_loop(ctx, std::move(smtp_start.first), std::move(smtp_pair.second)));
  start_receivers.push_back(std::move(smtp_start.second));

  // These two have no start or stop signal: their start is not waited for, and they are ended by
  // abort().
  s->ephemeral_task = async::spawn(ephemeral_loop_task(ctx, s->ephemeral_interrupt));
  s->location_task = async::spawn(location_loop_task(ctx, s->location_interrupt));
  s->recently_seen.emplace(RecentlySeenLoop::start(*ctx, async::Runtime::current()->executor()));

  // The receivers are awaited in the order of spawning. The order does not matter for the result,
  // since all must report before the scheduler counts as running.
  for (auto& rx : start_receivers) {
    auto r = co_await rx.receive();
    if (!r) {
      // The loops spawned so far would otherwise run on without a scheduler.
      s->fire_stop_signals();
      s->ephemeral_task.abort();
      s->location_task.abort();
      s->recently_seen->stop();
      co_return fail("failed to start scheduler: channel closed");
    }
  }
  log_info(*ctx, "scheduler is running");
  co_return std::move(s);
}

// Ends the mail loops first, all within one window, and the helper loops after them. The scheduler
// must stay alive until this returns; do_stop() keeps it in a local variable for that.
async::Awaitable<void> Scheduler::stop(Context& ctx) {
  fire_stop_signals();
  // Fixed once before any wait begins, so ten slow loops still cost one window and not ten.
  const auto deadline = asio::steady_timer::clock_type::now() + kStopWindow;
  std::vector<async::Awaitable<void>> waits;
  for (auto& l : inbox_loops) waits.push_back(wait_loop_end(ctx, l.task, deadline));
  for (auto& l : folder_loops) waits.push_back(wait_loop_end(ctx, l.task, deadline));
  waits.push_back(wait_loop_end(ctx, smtp_task, deadline));
  auto all = join_all(std::move(waits));
  co_await std::move(all);

  // The helper loops are cancelled rather than signalled, and these joins have no time limit,
  // unlike those of the mail loops.
  ephemeral_task.abort();
  (void)co_await ephemeral_task.join();
  location_task.abort();
  (void)co_await location_task.join();
  if (recently_seen) {
    // The handle is taken before the loop is stopped, so that there is still a task to join
    // afterwards.
    auto task = recently_seen->task();
    recently_seen->stop();
    (void)co_await task.join();
  }
}

// --- IoPausedGuard ---

struct IoPausedGuard::Signal {
  // No value is ever sent on it: closing the channel is the whole message.
  async::Channel<std::monostate> fired{1};
};

// Leaves the source with a null signal, so its destructor does not end the pause that has moved
// on.
IoPausedGuard::IoPausedGuard(IoPausedGuard&& o) noexcept : signal_(std::move(o.signal_)) {}
IoPausedGuard& IoPausedGuard::operator=(IoPausedGuard&& o) noexcept {
  // Without this check a self-move would release the guard's own pause. Otherwise the pause held
  // so far ends before the new one is taken over.
  if (this != &o) {
    release();
    signal_ = std::move(o.signal_);
  }
  return *this;
}
IoPausedGuard::~IoPausedGuard() { release(); }
void IoPausedGuard::release() {
  // The pointer is cleared as the channel closes, so a release() followed by the destructor ends
  // the pause once and lowers the guard count once.
  if (signal_) std::exchange(signal_, nullptr)->fired.close();
}

// --- SchedulerState ---

SchedulerState::SchedulerState() = default;
// Defined here because the header only forward-declares Scheduler, and destroying the unique_ptr
// in the state needs the complete type.
SchedulerState::~SchedulerState() = default;

// Context::scheduler() casts without a check, so this must go on returning a SchedulerState.
std::unique_ptr<IoLoops> make_io_loops() { return std::make_unique<SchedulerState>(); }

// The context holds no other kind of loops than these.
SchedulerState& Context::scheduler() { return static_cast<SchedulerState&>(*loops_); }
const SchedulerState& Context::scheduler() const {
  return static_cast<const SchedulerState&>(*loops_);
}

void SchedulerState::set_started(bool on) {
  started = on;
  io_changed_at = ++io_changes;
}

// Expects the write side of `lock_`. `paused` is a flag and not the guard count: three guards
// still give 1.
void SchedulerState::set_mirror(const State& s) {
  paused = std::holds_alternative<Paused>(s) ? 1 : 0;
  bool now = std::holds_alternative<Started>(s);
  // A new change number is taken only when the value really flips, so pausing a stopped account or
  // repeating a start leaves `io_changed_at` alone.
  if (now != started.load()) set_started(now);
}

// Called with the write side of `lock_` held. The new lists are built first and moved in under
// `stores_mu_`, so readers are held up only briefly. In any state but Started the lists end up
// empty.
void SchedulerState::update_connectivity_list() {
  std::vector<ConnectivityStore> stores;
  std::vector<TrashMissingFlag> trash;
  std::optional<ConnectivityStore> smtp;
  if (auto* s = std::get_if<Started>(&state_)) {
    // Inbox loops first, then folder loops. Stores and trash flags are pushed together, so the
    // same index in both lists means the same loop.
    for (auto* loops : {&s->scheduler->inbox_loops, &s->scheduler->folder_loops})
      for (auto& l : *loops) {
        stores.push_back(l.state.connectivity);
        trash.push_back(l.state.trash_missing);
      }
    smtp = s->scheduler->smtp_state.connectivity;
  }
  std::lock_guard l(stores_mu_);
  stores_ = std::move(stores);
  trash_flags_ = std::move(trash);
  smtp_store_ = std::move(smtp);
}

std::vector<ConnectivityStore> SchedulerState::connectivity_stores() const {
  std::lock_guard l(stores_mu_);
  return stores_;
}

std::optional<ConnectivityStore> SchedulerState::smtp_connectivity() const {
  std::lock_guard l(stores_mu_);
  return smtp_store_;
}

// When already started this changes nothing. While paused it only records the wish, and
// resume_after() acts on it when the last guard goes.
async::Awaitable<void> SchedulerState::start(Context& ctx) {
  auto guard = co_await lock_.write();
  if (std::holds_alternative<Stopped>(state_)) {
    co_await do_start(ctx);
  } else if (auto* p = std::get_if<Paused>(&state_)) {
    p->started = true;
  }
  // Runs after a failed start too; the state is then still Stopped, so the lists are empty and the
  // mirror says not started.
  update_connectivity_list();
  set_mirror(state_);
}

// Both callers enter with the state at Stopped. It changes only after every loop has reported its
// start, so a failure is logged and leaves the account stopped.
async::Awaitable<void> SchedulerState::do_start(Context& ctx) {
  log_info(ctx, "starting IO");
  ctx.new_msgs_notify().notify_one();
  auto starting = Scheduler::start(ctx.shared_from_this());
  auto s = co_await std::move(starting);
  if (!s) {
    log_error(ctx, "Failed to start IO: " + s.error().to_string());
    co_return;
  }
  state_ = Started{std::move(*s)};
  ctx.emit_event(event::ConnectivityChanged{});
}

// While paused the loops are down already, so only the wish to resume is withdrawn. The guard
// count stays, and the last guard then leads to Stopped.
async::Awaitable<void> SchedulerState::stop(Context& ctx) {
  auto guard = co_await lock_.write();
  if (std::holds_alternative<Started>(state_)) {
    auto stopping = do_stop(ctx, Stopped{});
    co_await std::move(stopping);
  } else if (auto* p = std::get_if<Paused>(&state_)) {
    p->started = false;
  }
  update_connectivity_list();
  set_mirror(state_);
}

async::Awaitable<void> SchedulerState::do_stop(Context& ctx, State next) {
  log_info(ctx, "stopping IO");
  ctx.new_msgs_notify().notify_one();
  // The writer is moved out under the lock but destroyed after it, so ending it does not keep
  // others waiting for the slot.
  std::unique_ptr<DebugLogging> debug;
  {
    std::unique_lock l(ctx.debug_logging_lock());
    debug = std::move(ctx.debug_logging_slot());
  }
  debug.reset();  // ends its writer
  // The new state is in place before the wait, so the mirror reads "not running" during the whole
  // stop. `old` keeps the scheduler and its loops' records alive until they have ended. The copied
  // store lists keep the old loops until the caller refreshes them.
  State old = std::exchange(state_, std::move(next));
  set_mirror(state_);
  ctx.emit_event(event::ConnectivityChanged{});
  if (auto* s = std::get_if<Started>(&old)) co_await s->scheduler->stop(ctx);
}

// The first guard turns Started into Paused{true, 1} or Stopped into Paused{false, 1}; each
// further guard only raises the count. The inner block gives the lock back before the resume task
// is spawned, since that task needs the write side itself.
async::Task<IoPausedGuard> SchedulerState::pause(Context& ctx) {
  {
    auto guard = co_await lock_.write();
    if (std::holds_alternative<Started>(state_)) {
      auto stopping = do_stop(ctx, Paused{true, 1});
      co_await std::move(stopping);
    } else if (std::holds_alternative<Stopped>(state_)) {
      state_ = Paused{false, 1};
    } else {
      auto& p = std::get<Paused>(state_);
      // One more guard would wrap the count to 0, so the call fails and leaves the state as it
      // was.
      if (p.pause_guard_count == std::numeric_limits<uint64_t>::max())
        co_return fail("Too many pause guards active");
      ++p.pause_guard_count;
    }
    update_connectivity_list();
    set_mirror(state_);
  }
  auto signal = std::make_shared<IoPausedGuard::Signal>();
  // Each guard gets its own task, so each release lowers the count exactly once.
  async::spawn(resume_after(ctx.shared_from_this(), signal));
  co_return IoPausedGuard(std::move(signal));
}

async::Awaitable<void> SchedulerState::resume_after(std::shared_ptr<Context> ctx,
                                                    std::shared_ptr<IoPausedGuard::Signal> signal) {
  {
    // Only the channel is kept: the guard's own reference decides when the pause ends.
    auto ch = signal->fired;
    signal.reset();
    // Received values would be ignored; only a closed channel ends the wait.
    for (;;) {
      auto more = ch.receive();
      auto got = co_await std::move(more);
      if (!got) break;
    }
  }
  SchedulerState& self = ctx->scheduler();
  auto guard = co_await self.lock_.write();
  if (std::holds_alternative<Started>(self.state_)) {
    log_warn(*ctx, "IoPausedGuard resume: started instead of paused");
  } else if (std::holds_alternative<Stopped>(self.state_)) {
    log_warn(*ctx, "IoPausedGuard resume: stopped instead of paused");
  } else {
    auto& p = std::get<Paused>(self.state_);
    // With two guards the first release takes the count from 2 to 1 and I/O stays paused. The
    // second finds 1 and ends the pause, starting the loops only if `started` is set.
    if (p.pause_guard_count > 1) {
      --p.pause_guard_count;
    } else if (p.started) {
      // do_start() leaves the state alone on failure, so it must be Stopped beforehand; otherwise
      // a failed start would stay Paused with no guard left to end it.
      self.state_ = Stopped{};
      co_await self.do_start(*ctx);
    } else {
      self.state_ = Stopped{};
    }
  }
  self.update_connectivity_list();
  self.set_mirror(self.state_);
}

namespace {

// Pausing and releasing is enough for a restart: running loops go through Paused{true, 1} and
// start again, while a stopped account ends up Stopped as before. Holds the context by shared
// pointer, since the task runs detached.
async::Awaitable<void> restart_io(std::shared_ptr<Context> ctx) {
  auto pausing = ctx->scheduler().pause(*ctx);
  auto guard = co_await std::move(pausing);
  if (!guard) {
    log_warn(*ctx, "Cannot restart IO: " + guard.error().to_string());
    co_return;
  }
  guard->release();  // the resume starts the loops again if they ran
}

}  // namespace

void SchedulerState::restart_detached(Context& ctx) {
  // Gives null when no shared_ptr owns the context, where shared_from_this() would throw.
  auto owner = ctx.weak_from_this().lock();
  if (!owner) {
    log_warn(ctx, "Cannot restart IO of an account without an owner");
    return;
  }
  if (!async::Runtime::current()) {
    // Only the runtime's workers can start the task; a caller elsewhere gets the new
    // setting at the next start of I/O.
    log_warn(ctx, "Cannot restart IO outside the runtime; it applies at the next start");
    return;
  }
  async::spawn(restart_io(std::move(owner)));
}

// Takes the read side properly, so unlike connectivity_stores() it waits for a start or stop under
// way and then reports the settled state.
async::Awaitable<std::optional<SchedulerState::LoopViews>> SchedulerState::loop_views() {
  auto guard = co_await lock_.read();
  auto* s = std::get_if<Started>(&state_);
  if (!s) co_return std::nullopt;
  LoopViews views;
  for (auto& l : s->scheduler->inbox_loops)
    views.inbox.push_back(
        {l.transport_id, l.host, l.meaning, l.state.connectivity, l.state.trash_missing.get()});
  for (auto& l : s->scheduler->folder_loops)
    views.folders.push_back(
        {l.transport_id, l.host, l.meaning, l.state.connectivity, l.state.trash_missing.get()});
  views.smtp = s->scheduler->smtp_state.connectivity;
  co_return views;
}

// Waits for a transition under way to finish; is_started() reads the mirror at once instead.
async::Awaitable<bool> SchedulerState::is_running() {
  auto guard = co_await lock_.read();
  co_return std::holds_alternative<Started>(state_);
}

void SchedulerState::interrupt_inbox() {
  // Counted before the lock is tried, so wake-ups that are then dropped count as well.
  ++inbox_interrupts;
  // The lock is not free while a start, stop or pause is changing the state. Waiting for it could
  // block the caller for as long as a whole stop takes.
  auto guard = lock_.try_read();
  if (!guard) return;
  if (auto* s = std::get_if<Started>(&state_))
    for (auto& l : s->scheduler->inbox_loops) l.state.interrupt_sender.send();
}

void SchedulerState::interrupt_smtp() {
  ++smtp_interrupts;
  auto guard = lock_.try_read();
  if (!guard) return;
  if (auto* s = std::get_if<Started>(&state_)) s->scheduler->smtp_state.interrupt_sender.send();
}

void SchedulerState::interrupt_ephemeral_task() {
  ++ephemeral_interrupts;
  auto guard = lock_.try_read();
  if (!guard) return;
  if (auto* s = std::get_if<Started>(&state_)) s->scheduler->ephemeral_interrupt.send();
}

void SchedulerState::interrupt_folder_loops() {
  auto guard = lock_.try_read();
  if (!guard) return;
  if (auto* s = std::get_if<Started>(&state_))
    for (auto& l : s->scheduler->folder_loops) l.state.interrupt_sender.send();
}

// Reads the copied flags, so it needs only the short mutex and answers during a start or stop too.
bool SchedulerState::trash_folder_missing() const {
  std::lock_guard l(stores_mu_);
  return std::any_of(trash_flags_.begin(), trash_flags_.end(),
                     [](const TrashMissingFlag& f) { return f.get(); });
}

std::vector<TrashMissingFlag> SchedulerState::trash_missing_flags() const {
  std::lock_guard l(stores_mu_);
  return trash_flags_;
}

void SchedulerState::interrupt_location() {
  auto guard = lock_.try_read();
  if (!guard) return;
  if (auto* s = std::get_if<Started>(&state_)) s->scheduler->location_interrupt.send();
}

// Wakes the loops under the read lock, but updates their connectivity after it is released,
// through the stores collected here.
async::Awaitable<void> SchedulerState::maybe_network() {
  ++maybe_network_calls;
  std::vector<ConnectivityStore> inbox, folders;
  {
    auto guard = co_await lock_.read();
    auto* s = std::get_if<Started>(&state_);
    if (!s) co_return;
    for (auto& l : s->scheduler->inbox_loops) l.state.interrupt_sender.send();
    for (auto& l : s->scheduler->folder_loops) l.state.interrupt_sender.send();
    s->scheduler->smtp_state.interrupt_sender.send();
    for (auto& l : s->scheduler->inbox_loops) inbox.push_back(l.state.connectivity);
    for (auto& l : s->scheduler->folder_loops) folders.push_back(l.state.connectivity);
  }
  using K = DetailedConnectivity::Kind;
  // An idle loop would look finished until it reacts to the interrupt. Marking it as interrupted
  // keeps all_work_done() from reporting the work done too early; loops that are busy or in error
  // keep their state.
  const DetailedConnectivity woken{K::InterruptingIdle, {}};
  for (auto& st : inbox)
    st.replace_if([](K k) { return k == K::Idle || k == K::NotConfigured; }, woken);
  for (auto& st : folders) st.replace_if([](K k) { return k == K::Idle; }, woken);
}

// Stores without a basic level are skipped, and the SMTP loop does not count. One loop below
// Connected pulls the whole account down to its level.
Connectivity get_connectivity(const Context& ctx) {
  std::optional<Connectivity> lowest;
  for (const auto& store : ctx.scheduler().connectivity_stores()) {
    auto level = to_basic(store.get());
    if (level && (!lowest || *level < *lowest)) lowest = level;
  }
  return lowest.value_or(Connectivity::NotConnected);
}

namespace {

// Suspends the coroutine only, so the worker thread stays free for the loops being waited for.
async::Awaitable<void> pause_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// "1.5s", "250ms": the largest unit in which the time is at least 1.
std::string elapsed_text(std::chrono::nanoseconds d) {
  const auto ns = static_cast<double>(d.count());
  const char* unit = "ns";
  double v = ns;
  if (ns >= 1e9) {
    v = ns / 1e9, unit = "s";
  } else if (ns >= 1e6) {
    v = ns / 1e6, unit = "ms";
  } else if (ns >= 1e3) {
    v = ns / 1e3, unit = "µs";
  }
  char buf[48];
  // Six significant digits: 1234567890 ns becomes "1.23457s". The unit is chosen before rounding,
  // so 999999999 ns gives "1000ms" and not "1s".
  std::snprintf(buf, sizeof buf, "%.6g%s", v, unit);
  return buf;
}

// Waits until the running loops have worked and waited again: ten quick checks, then
// one every 100 ms for as long as the caller waits.
async::Awaitable<void> wait_all_work_done(Context& ctx) {
  // The quick phase lasts about 100 ms at most. If it finds the work done, the second loop checks
  // once more before the wait ends.
  for (int i = 0; i < 10; ++i) {
    const bool done = co_await all_work_done(ctx);
    if (done) break;
    co_await pause_for(std::chrono::milliseconds(10));
  }
  for (;;) {
    const bool done = co_await all_work_done(ctx);
    if (done) break;
    co_await pause_for(std::chrono::milliseconds(100));
  }
}

// The one-shot run while I/O is not running, on a connection of its own to the primary
// transport; the caller holds the pause guard.
async::Task<void> fetch_with_own_connection(Context& ctx) {
  AV_CO_TRY(auto transport, load_configured_transport(ctx));
  if (!transport) co_return fail("Not configured");
  const ConfiguredLoginParamJson param = transport->param.to_json();
  auto made = Imap::new_from_configured(ctx, transport->id, param, async::InterruptChannel());
  AV_CO_TRY(auto imap, std::move(made));
  auto preparing = imap->prepare_folders(ctx);
  auto session = co_await std::move(preparing);
  if (!session) {
    // The client has a connectivity store of its own, as no scheduler loop stands behind it; the
    // error is recorded there as well as returned.
    set_connectivity_error(imap->connectivity, ctx, session.error());
    co_return std::unexpected(std::move(session.error()));
  }
  for (FolderMeaning meaning : {FolderMeaning::Inbox, FolderMeaning::Mvbox}) {
    AV_CO_TRY(auto folder,
              ctx.get_transport_config(transport->id, *folder_meaning_to_config(meaning)));
    // A folder that is not configured for this transport is skipped, not treated as a failure.
    if (!folder) continue;
    auto fetching = fetch_move_delete(*imap, ctx, *session, *folder, meaning);
    AV_CO_CHECK(co_await std::move(fetching));
  }
  // The mail is already fetched at this point, so a failed quota update is logged and does not
  // fail the run.
  if (quota_needs_update(ctx, transport->id, kQuotaRefreshBackgroundSecs)) {
    auto updating = update_recent_quota(ctx, *session);
    auto updated = co_await std::move(updating);
    if (!updated) log_warn(ctx, "Failed to update quota: " + updated.error().to_string() + ".");
  }
  auto leaving = session->inner().logout();
  (void)co_await std::move(leaving);
  co_return ok();
}

}  // namespace

// An account that is not configured counts as success with nothing to do. A paused account takes
// the second branch, where the extra guard keeps the loops down during the fetch even if the other
// guards go.
async::Task<void> background_fetch(std::shared_ptr<Context> ctx) {
  AV_CO_TRY(bool configured, is_configured(*ctx));
  if (!configured) co_return ok();
  AV_CO_TRY(std::string addr, ctx->get_configured_addr());
  const auto started = system_time_now();
  log_info(*ctx, "background_fetch started fetching " + addr + ".");
  const bool running = co_await ctx->scheduler().is_running();
  if (running) {
    // Must come before the wait: it marks idle loops as interrupted, without which the wait could
    // end before they have looked for mail.
    co_await ctx->scheduler().maybe_network();
    co_await wait_all_work_done(*ctx);
  } else {
    auto pausing = ctx->scheduler().pause(*ctx);
    AV_CO_TRY(auto guard, co_await std::move(pausing));
    auto run = fetch_with_own_connection(*ctx);
    auto done = co_await std::move(run);
    // Released before the result is checked, so I/O may resume whether the fetch worked or not.
    guard.release();
    AV_CO_CHECK(std::move(done));
  }
  log_info(*ctx, "background_fetch done for " + addr + " took " +
                     elapsed_text(time_elapsed_or_zero(started)) + ".");
  co_return ok();
}

// Empty when there is no configured transport or no metadata is recorded for it. The slot's lock
// is held while the value is checked and read.
async::Task<std::optional<std::string>> metadata_relay_url(Context& ctx) {
  AV_CO_TRY(auto primary, load_configured_transport(ctx));
  if (!primary) co_return std::optional<std::string>{};
  auto slot = ctx.server_records().metadata_slot(primary->id);
  auto guard = co_await slot->lock.lock();
  if (!slot->value) co_return std::optional<std::string>{};
  co_return slot->value->relay_url;
}

}  // namespace avelin

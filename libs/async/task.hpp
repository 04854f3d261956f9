// Tasks, cancellation, timeouts and races.
//
// Cancellation: ONE design, Asio's cancellation slots. Every task has a cancellation
// signal; TaskHandle::abort(), with_timeout and race emit it (terminal cancellation). The
// signal reaches whatever the task is waiting on at that moment -- an Asio timer or socket,
// a lock, channel or Notify of this library, spawn_blocking, a join -- and that wait ends
// with boost::system::system_error(operation_aborted). The exception unwinds the task's
// coroutines (destructors run, guards release) up to the task boundary, where spawn's
// TaskHandle::join reports AsyncError::Cancelled and with_timeout AsyncError::Timeout.
// Once cancelled, every later wait of the task throws at once, so a task cannot miss it.
// Catching operation_aborted to carry on is allowed only to clean up and rethrow.
//
// A long-running loop takes the stop signal simply by waiting on something each round;
// a loop that computes without waiting checks between steps (heavy computing belongs on
// the blocking pool, see spawn_blocking):
//
//   for (auto& item : work) {
//     const bool stop = co_await stop_requested();
//     if (stop) co_return fail(...);
//     process(item);
//   }
//
// Tasks spawned here run on a strand of the runtime's io_context: a task's own coroutines
// never run in parallel with each other (so its cancellation is delivered without races),
// different tasks run in parallel on all workers.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <concepts>
#include <exception>
#include <future>
#include <type_traits>
#include <variant>

#include "async/task_fwd.hpp"
#include "async/runtime.hpp"
#include "async/wait_check.hpp"
#include "base/log.hpp"

namespace avelin::async {

namespace detail {

template <class R>
class TaskState : public std::enable_shared_from_this<TaskState<R>> {
 public:
  using O = std::optional<R>;  // the joiner's value (empty only when aborted)
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  explicit TaskState(Strand s) : strand_(std::move(s)) {}
  ~TaskState() {
    for (auto& p : joiner_.take_all())
      p->complete(aborted(), O{});
  }

  // Shared with the task's completion handler: the coroutine machinery uses its slot until
  // the very end, after the task state may be gone.
  std::shared_ptr<boost::asio::cancellation_signal> signal =
      std::make_shared<boost::asio::cancellation_signal>();

  // The task's strand while it runs; nullopt once it has ended (a handle may outlive the
  // runtime, the strand may not).
  std::optional<Strand> strand() const {
    std::lock_guard lk(mu_);
    return strand_;
  }

  void finish(R r) {
    Completions<O> done;
    std::optional<Strand> old;
    std::lock_guard lk(mu_);
    if (finished_) return;
    finished_ = true;
    old = std::exchange(strand_, std::nullopt);
    if (!joiner_.empty()) {
      done.add(joiner_.pop(), {}, O(std::move(r)));
      taken_ = true;
    } else {
      result_ = std::move(r);
    }
  }
  bool finished() const {
    std::lock_guard lk(mu_);
    return finished_;
  }
  std::optional<R> try_take() {
    std::lock_guard lk(mu_);
    return take_locked();
  }
  template <class Handler>
  void async_join(Handler&& handler) {
    auto p = make_pending<O>(std::forward<Handler>(handler), this->shared_from_this());
    std::weak_ptr<TaskState> weak = this->weak_from_this();
    p->give_back = [weak](O&& r) {
      auto self = weak.lock();
      if (!self || !r) return;
      std::lock_guard lk(self->mu_);
      self->result_ = std::move(r);
      self->taken_ = false;
    };
    Completions<O> done;
    std::lock_guard lk(mu_);
    if (p->cancelled) {
      done.add(std::move(p), aborted(), O{});
    } else if (auto r = take_locked()) {
      done.add(std::move(p), {}, O(std::move(*r)));
    } else if (!joiner_.empty()) {
      done.add(std::move(p), {}, O(R(std::unexpected(async_error(AsyncError::AlreadyTaken)))));
    } else {
      joiner_.push(std::move(p));
    }
  }
  void cancel_wait(const std::shared_ptr<Pending<O>>& p) {
    Completions<O> done;
    std::lock_guard lk(mu_);
    if (!joiner_.remove(*p)) {
      p->cancelled = true;
      return;
    }
    done.add(p, aborted(), O{});
  }

 private:
  std::optional<R> take_locked() {
    if (result_) {
      taken_ = true;
      return std::exchange(result_, std::nullopt);
    }
    if (taken_) return R(std::unexpected(async_error(AsyncError::AlreadyTaken)));
    return std::nullopt;
  }
  mutable std::mutex mu_;
  std::optional<Strand> strand_;
  bool finished_ = false, taken_ = false;
  std::optional<R> result_;
  WaitQueue<O> joiner_;
};

Result<void> exception_to_result(std::exception_ptr e);

// Runs the task and stores its result; a task destroyed unfinished (its runtime shut down)
// counts as cancelled.
template <class X, class R>
async::Awaitable<void> run_task(async::Awaitable<X> a,
                                      std::shared_ptr<TaskState<R>> st) {
  struct Unfinished {
    TaskState<R>* st;
    ~Unfinished() {
      if (st) st->finish(R(std::unexpected(async_error(AsyncError::Cancelled))));
    }
  } guard{st.get()};
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<X>) {
      co_await std::move(a);
      guard.st = nullptr;
      st->finish(R{});
    } else {
      R r(co_await std::move(a));
      guard.st = nullptr;
      st->finish(std::move(r));
    }
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  guard.st = nullptr;
  st->finish(R(std::unexpected(exception_to_result(error).error())));
}

}  // namespace detail

// A handle to a spawned task. Dropping it lets the task run on (detached); abort() cancels
// it; join() waits for its result. A handle must not outlive its runtime.
template <class T>
class TaskHandle {
  using R = Result<T>;

 public:
  TaskHandle() = default;
  // Requests cancellation (see the top of this file). Safe from any thread, any number of
  // times, also after the task ended.
  void abort() const {
    if (!st_) return;
    auto strand = st_->strand();
    if (!strand) return;
    boost::asio::post(*strand, [st = st_] {
      if (!st->finished()) st->signal->emit(boost::asio::cancellation_type::terminal);
    });
  }
  bool is_finished() const { return st_ && st_->finished(); }
  // The task's result: what it returned, AsyncError::Cancelled if it was aborted (or its
  // runtime shut down) before it ended, AsyncError::TaskFailed if it threw. Cancelling the
  // joiner does not cancel the task. The result can be taken once.
  async::Awaitable<R> join() const {
    auto st = st_;
    std::optional<R> now = st->try_take();
    if (now) co_return std::move(*now);
    auto init = [st](auto handler) { st->async_join(std::move(handler)); };
    auto r = co_await detail::initiate<void(detail::error_code, std::optional<R>)>(init);
    co_return std::move(*r);
  }
  // Blocks the calling thread until the task ends. Never call it on a runtime worker or the
  // window thread; it is meant for tests and the process entry.
  R wait() const {
    detail::check_may_wait("TaskHandle::wait");
    std::promise<R> p;
    auto f = p.get_future();
    if (auto now = st_->try_take()) return std::move(*now);
    auto strand = st_->strand();
    if (!strand) {  // ended just now
      auto now = st_->try_take();
      return now ? std::move(*now) : R(std::unexpected(async_error(AsyncError::AlreadyTaken)));
    }
    boost::asio::co_spawn(strand->get_inner_executor(), join_into(*this, std::move(p)),
                          boost::asio::detached);
    return f.get();
  }

  // Made by spawn().
  explicit TaskHandle(std::shared_ptr<detail::TaskState<R>> st) : st_(std::move(st)) {}

 private:
  static async::Awaitable<void> join_into(TaskHandle h, std::promise<R> p) {
    p.set_value(co_await h.join());
  }
  std::shared_ptr<detail::TaskState<R>> st_;
};

// Starts `a` as a task of its own on a new strand of the io_context behind `ex`.
template <class X>
TaskHandle<detail::flat_value_t<X>> spawn(boost::asio::io_context::executor_type ex,
                                          async::Awaitable<X> a) {
  using R = detail::flat_result_t<X>;
  auto strand = boost::asio::make_strand(ex);
  auto st = std::make_shared<detail::TaskState<R>>(strand);
  auto sig = st->signal;
  boost::asio::co_spawn(
      strand, detail::run_task<X, R>(std::move(a), st),
      boost::asio::bind_cancellation_slot(sig->slot(), [sig](std::exception_ptr) {}));
  return TaskHandle<detail::flat_value_t<X>>(st);
}
template <class X>
TaskHandle<detail::flat_value_t<X>> spawn(Runtime& rt, async::Awaitable<X> a) {
  return spawn(rt.executor(), std::move(a));
}
// On the runtime of the calling worker thread (the usual case inside tasks).
template <class X>
TaskHandle<detail::flat_value_t<X>> spawn(async::Awaitable<X> a) {
  Runtime* rt = Runtime::current();
  if (!rt) {
    plog::error("spawn outside a runtime thread");
    std::terminate();
  }
  return spawn(*rt, std::move(a));
}

namespace detail {
template <class A>
struct awaitable_of : std::false_type {};
template <class X>
struct awaitable_of<async::Awaitable<X>> : std::true_type {
  using result = X;
};

// The coroutine that `f()` makes, with `f` kept in this frame until it has ended.
template <class F, class X = typename awaitable_of<std::invoke_result_t<F&>>::result>
async::Awaitable<X> run_kept(F f) {
  auto op = f();
  if constexpr (std::is_void_v<X>) {
    co_await std::move(op);
  } else {
    co_return co_await std::move(op);
  }
}
}  // namespace detail

// A callable that makes a coroutine when called, such as a coroutine lambda.
template <class F>
concept coroutine_function = std::invocable<F&> && detail::awaitable_of<std::invoke_result_t<F&>>::value;

// Starts the coroutine that `f()` makes as a task, with `f` kept until the task ends. A
// coroutine lambda reads its captures from the lambda object, so `spawn(rt, job())` on a
// lambda that goes out of scope before the task ends reads freed memory; `spawn(rt, job)`
// cannot. (tests/layering/check_coroutine_lambdas.py refuses the first form.)
template <coroutine_function F>
auto spawn(boost::asio::io_context::executor_type ex, F f) {
  return spawn(ex, detail::run_kept(std::move(f)));
}
template <coroutine_function F>
auto spawn(Runtime& rt, F f) {
  return spawn(rt.executor(), detail::run_kept(std::move(f)));
}
template <coroutine_function F>
auto spawn(F f) {
  return spawn(detail::run_kept(std::move(f)));
}

// Whether the current task has been asked to stop. It first lets other work queued for the
// task run (a stop request is delivered that way), so a loop that never waits otherwise
// still sees it.
inline async::Awaitable<bool> stop_requested() {
  auto cs = co_await boost::asio::this_coro::cancellation_state;
  if (cs.cancelled() != boost::asio::cancellation_type::none) co_return true;
  try {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    co_return true;
  }
  co_return cs.cancelled() != boost::asio::cancellation_type::none;
}

namespace detail {
template <class X>
using race_value_t = std::conditional_t<std::is_void_v<X>, std::monostate, X>;

template <class X>
async::Awaitable<std::optional<race_value_t<X>>> wrap_optional(async::Awaitable<X> a) {
  if constexpr (std::is_void_v<X>) {
    co_await std::move(a);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(a);
  }
}
}  // namespace detail

// Runs `a` with a time limit: its result, or AsyncError::Timeout when the time ran out first
// (`a` is then cancelled and has ended when this returns). If the caller itself is cancelled,
// this throws operation_aborted like any wait.
template <class Rep, class Period, class X>
async::Awaitable<detail::flat_result_t<X>> with_timeout(std::chrono::duration<Rep, Period> d,
                                                              async::Awaitable<X> a) {
  using R = detail::flat_result_t<X>;
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(ex, d);
  auto [order, e0, v0, ec1] =
      co_await boost::asio::experimental::make_parallel_group(
          boost::asio::co_spawn(ex, detail::wrap_optional(std::move(a)), boost::asio::deferred),
          timer.async_wait(boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  if (order[0] == 0 || (e0 == nullptr && v0)) {
    if (e0) std::rethrow_exception(e0);
    if constexpr (std::is_void_v<X>) {
      co_return R{};
    } else {
      co_return R(std::move(*v0));
    }
  }
  if (ec1) throw boost::system::system_error(ec1);  // the caller was cancelled
  co_return R(std::unexpected(async_error(AsyncError::Timeout)));
}

// Runs `a` and `b` concurrently; the first to end wins and the other is cancelled (it has
// ended when this returns). The variant's index tells which won (std::monostate stands for
// void). If the winner threw, its exception passes on.
template <class A, class B>
async::Awaitable<std::variant<detail::race_value_t<A>, detail::race_value_t<B>>> race(
    async::Awaitable<A> a, async::Awaitable<B> b) {
  using V = std::variant<detail::race_value_t<A>, detail::race_value_t<B>>;
  auto ex = co_await boost::asio::this_coro::executor;
  auto [order, e0, v0, e1, v1] =
      co_await boost::asio::experimental::make_parallel_group(
          boost::asio::co_spawn(ex, detail::wrap_optional(std::move(a)), boost::asio::deferred),
          boost::asio::co_spawn(ex, detail::wrap_optional(std::move(b)), boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  if (order[0] == 0) {
    if (e0) std::rethrow_exception(e0);
    co_return V(std::in_place_index<0>, std::move(*v0));
  }
  if (e1) std::rethrow_exception(e1);
  co_return V(std::in_place_index<1>, std::move(*v1));
}

// Runs `a` as a task on `rt` and blocks the calling thread for its result. For tests and the
// process entry only (never on a runtime worker or the window thread).
template <class X>
detail::flat_result_t<X> block_on(Runtime& rt, async::Awaitable<X> a) {
  detail::check_may_wait("block_on");
  return spawn(rt, std::move(a)).wait();
}

}  // namespace avelin::async

// The runtime: one multi-threaded io_context served by N worker threads, and a blocking
// pool for work that would hold a worker for long (file-system work, key generation,
// encryption, image recoding).
//
//   Runtime rt({.worker_threads = 4});
//   rt.start();
//   auto task = spawn(rt, do_work());          // "async/task.hpp"
//   ...
//   rt.stop();
//
// Synchronous work that must run on a worker itself (an SQL statement) runs inside a
// BlockingSection ("async/blocking.hpp"): when every worker is inside one, the runtime
// starts an extra worker (at most `max_extra_workers` at a time) that serves the other tasks
// and retires once a regular worker is free again.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <memory>
#include <type_traits>

#include "async/blocking.hpp"
#include "async/detail/pending.hpp"
#include "async/error.hpp"
#include "async/task_fwd.hpp"

namespace avelin::async {

struct RuntimeOptions {
  size_t worker_threads = 0;     // 0: one per hardware thread
  size_t blocking_threads = 0;   // 0: twice the hardware threads, at least 8
  size_t max_extra_workers = 0;  // 0: as many as worker_threads
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops the runtime; tasks still suspended are destroyed (their guards released).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the worker threads (again after stop()).
  void start();
  // Stops the workers once the handlers they run return, and joins them. Queued work stays
  // queued; start() continues it, the destructor destroys it. Never call it from a worker.
  void stop();
  bool running() const;

  boost::asio::io_context& io_context();
  boost::asio::io_context::executor_type executor();
  boost::asio::thread_pool& blocking_pool();

  // Extra workers running now (for tests and diagnostics).
  size_t extra_workers() const;
  size_t worker_threads() const;

  // The runtime whose worker the calling thread is; nullptr elsewhere.
  static Runtime* current();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

namespace detail {

template <class X>
struct flat_result {
  using type = Result<X>;
  using value = X;
};
template <class U>
struct flat_result<Result<U>> {
  using type = Result<U>;
  using value = U;
};
// Result<U> for X = Result<U>, Result<X> otherwise (Result<void> for void).
template <class X>
using flat_result_t = typename flat_result<X>::type;
template <class X>
using flat_value_t = typename flat_result<X>::value;

// The blocking pool of the current runtime, or a process-wide one outside any runtime.
boost::asio::thread_pool& blocking_pool_for_caller();
Error task_failed(const char* what, const char* outer);

template <class R, class F>
R run_catching(F& f) noexcept {
  using X = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<X>) {
      f();
      return R{};
    } else {
      return R(f());
    }
  } catch (const std::exception& e) {
    return std::unexpected(task_failed(e.what(), "background task failed"));
  } catch (...) {
    return std::unexpected(task_failed("unknown exception", "background task failed"));
  }
}

// Cancelling a blocking wait completes it at once; the job itself runs on.
template <class V>
struct CancelAtOnce {
  void cancel_wait(const std::shared_ptr<Pending<V>>& p) { p->complete(aborted(), V{}); }
};

// The job as posted to the pool; if the pool drops it unrun (shut down), the waiter learns.
template <class R, class F>
struct BlockingJob {
  std::shared_ptr<Pending<std::optional<R>>> op;
  F f;
  BlockingJob(std::shared_ptr<Pending<std::optional<R>>> o, F fn)
      : op(std::move(o)), f(std::move(fn)) {}
  BlockingJob(BlockingJob&&) = default;
  ~BlockingJob() {
    if (op)
      op->complete(
          {}, R(std::unexpected(task_failed("blocking pool stopped", "background task failed"))));
  }
  void operator()() {
    auto o = std::move(op);
    o->complete({}, run_catching<R>(f));
  }
};

}  // namespace detail

// Runs f() on the blocking pool and returns its result to the awaiting coroutine.
// A function returning Result<U> gives Result<U>; one returning U gives Result<U>. If f
// throws, the result is an AsyncError::TaskFailed error "background task failed: <what>".
// Cancelling the waiter does not stop f (nothing can stop a thread mid-way); the waiter
// gets operation_aborted at once and f's result is dropped when it ends. A coroutine is
// awaited where it is, not handed here.
template <plain_function F>
auto spawn_blocking(F f)
    -> async::Awaitable<detail::flat_result_t<std::invoke_result_t<F&>>> {
  using R = detail::flat_result_t<std::invoke_result_t<F&>>;
  auto& pool = detail::blocking_pool_for_caller();
  using V = std::optional<R>;
  auto job = std::make_shared<F>(std::move(f));
  auto init = [&pool, job](auto handler) {
    static const auto owner = std::make_shared<detail::CancelAtOnce<V>>();
    auto op = detail::make_pending<V>(std::move(handler), owner);
    boost::asio::post(pool, detail::BlockingJob<R, F>(std::move(op), std::move(*job)));
  };
  auto r = co_await detail::initiate<void(detail::error_code, V)>(init);
  co_return std::move(*r);
}

}  // namespace avelin::async

/*
 * Runs an Asio io_context on a set of worker threads and keeps a separate thread pool for blocking
 * jobs. Workers publish themselves through thread-locals, so code running in a handler can find
 * its runtime and report when it blocks. When every worker is blocked, a temporary extra one is
 * started, which retires once another worker is free again. One mutex guards the running flag, the
 * counts and the thread lists. A stopped runtime can be started again; the blocking pool lives
 * until destruction.
 */
#include "async/runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.hpp"

namespace avelin::async {

const char* describe(AsyncError code) {
  switch (code) {
    case AsyncError::Cancelled:
      return "cancelled";
    case AsyncError::Timeout:
      return "timed out";
    case AsyncError::Closed:
      return "channel closed";
    case AsyncError::Full:
      return "channel full";
    case AsyncError::SenderDropped:
      return "sender dropped";
    case AsyncError::TaskFailed:
      return "task failed";
    case AsyncError::AlreadyTaken:
      return "task result already taken";
  }
  // Reached only by a value outside the enumerators above.
  return "async error";
}

namespace {
thread_local Runtime* tl_runtime = nullptr;

size_t hardware_threads() {
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}
}  // namespace

struct Runtime::Impl final : detail::WorkerHooks {
  Runtime* owner;
  RuntimeOptions opts;
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep;
  std::optional<boost::asio::thread_pool> pool;

  mutable std::mutex mu;
  bool running = false;
  size_t workers = 0;  // threads serving io now (regular and extra)
  size_t blocked = 0;  // of them, inside a BlockingSection
  size_t extras = 0;
  std::vector<std::thread> regular;
  struct Extra {
    std::thread thread;
    bool done = false;
  };
  // A list, because each extra thread holds a reference to its own element while others are added
  // and erased.
  std::list<Extra> extra_threads;

  Impl(Runtime* o, RuntimeOptions options) : owner(o), opts(options) {
    if (opts.worker_threads == 0) opts.worker_threads = hardware_threads();
    // 2 hardware threads give max(8, 4) = 8; 16 give 32.
    if (opts.blocking_threads == 0)
      opts.blocking_threads = std::max<size_t>(8, 2 * hardware_threads());
    if (opts.max_extra_workers == 0) opts.max_extra_workers = opts.worker_threads;
    pool.emplace(opts.blocking_threads);
  }

  void enter_blocking() override {
    std::lock_guard lk(mu);
    ++blocked;
    // With 4 workers, the fourth to block makes blocked 4 == workers 4, so an extra starts and
    // workers becomes 5.
    if (running && workers == blocked && extras < opts.max_extra_workers) start_extra();
  }
  void leave_blocking() override {
    std::lock_guard lk(mu);
    --blocked;
  }

  // With mu held.
  void start_extra() {
    // Join the extras that have retired since.
    for (auto it = extra_threads.begin(); it != extra_threads.end();) {
      if (it->done) {
        // Joining under mu cannot deadlock: a thread sets done in its last use of the lock.
        it->thread.join();
        it = extra_threads.erase(it);
      } else {
        ++it;
      }
    }
    ++workers;
    ++extras;
    auto& e = extra_threads.emplace_back();
    e.thread = std::thread([this, &e] { extra_loop(e); });
  }

  void run_handlers(bool extra, Extra* e) {
    detail::set_current_worker(this);
    tl_runtime = owner;
    for (;;) {
      try {
        if (!extra) {
          io.run();
          break;
        }
        // An extra worker serves while every other worker is blocked, then retires.
        {
          std::lock_guard lk(mu);
          // With 5 workers and 4 blocked the difference is 1, this thread itself, so it stays;
          // when one unblocks it is 2 and the extra retires.
          if (!running || workers - blocked > 1) {
            --workers;
            --extras;
            e->done = true;
            break;
          }
        }
        if (io.stopped()) continue;
        // One handler at a time, for a bounded wait, so the retirement test is repeated even when
        // io is idle.
        io.run_one_for(std::chrono::milliseconds(10));
      } catch (const std::exception& ex) {
        // A handler that throws must not take a worker down with it.
        plog::error(fmt::format("uncaught exception in a runtime task: {}", ex.what()));
      }
    }
    tl_runtime = nullptr;
    detail::set_current_worker(nullptr);
  }

  void extra_loop(Extra& e) { run_handlers(true, &e); }
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(this, options)) {}

Runtime::~Runtime() {
  stop();
  // Waits for blocking jobs while io still exists, as they may post results to it.
  impl_->pool->join();
}

void Runtime::start() {
  auto& m = *impl_;
  std::lock_guard lk(m.mu);
  if (m.running) return;
  m.running = true;
  m.io.restart();
  // Without this work guard, run() would return at once on an idle io and the workers would exit.
  m.keep.emplace(m.io.get_executor());
  m.workers += m.opts.worker_threads;
  for (size_t i = 0; i < m.opts.worker_threads; ++i) {
    m.regular.emplace_back([&m] { m.run_handlers(false, nullptr); });
  }
}

void Runtime::stop() {
  auto& m = *impl_;
  std::vector<std::thread> regular;
  std::list<Impl::Extra> extras;
  {
    std::lock_guard lk(m.mu);
    if (!m.running) return;
    m.running = false;
    m.keep.reset();
    m.io.stop();
    regular = std::move(m.regular);
    m.regular.clear();
  }
  // Joined without mu, which a handler leaving a blocking section still needs.
  for (auto& t : regular)
    t.join();
  {
    std::lock_guard lk(m.mu);
    m.workers -= regular.size();
  }
  // Extras see `running` false and retire.
  for (;;) {
    std::unique_lock lk(m.mu);
    if (m.extras == 0) {
      extras = std::move(m.extra_threads);
      break;
    }
    lk.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& e : extras)
    e.thread.join();
}

bool Runtime::running() const {
  std::lock_guard lk(impl_->mu);
  return impl_->running;
}

boost::asio::io_context& Runtime::io_context() {
  return impl_->io;
}
boost::asio::io_context::executor_type Runtime::executor() {
  return impl_->io.get_executor();
}
boost::asio::thread_pool& Runtime::blocking_pool() {
  return *impl_->pool;
}

size_t Runtime::extra_workers() const {
  std::lock_guard lk(impl_->mu);
  return impl_->extras;
}
size_t Runtime::worker_threads() const {
  // Needs no lock: opts changes only during construction.
  return impl_->opts.worker_threads;
}

Runtime* Runtime::current() {
  return tl_runtime;
}

namespace detail {

boost::asio::thread_pool& blocking_pool_for_caller() {
  // Null on threads that are not runtime workers, including those of the blocking pool; they share
  // the fallback pool.
  if (auto* rt = Runtime::current()) return rt->blocking_pool();
  static boost::asio::thread_pool fallback(4);
  return fallback;
}

Error task_failed(const char* what, const char* outer) {
  return Error::coded(AsyncError::TaskFailed, what).context(outer);
}

}  // namespace detail
}  // namespace avelin::async

// The blocking work of one import, export or transfer run. A stop abandons the run's
// coroutines at once; work on the blocking pool sees `cancelled()` at its next read or write
// and ends there, and the run waits for it (`drain`) before it lets the account go, so that
// nothing an abandoned run still had under way lands afterwards.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "async/runtime.hpp"
#include "async/sync.hpp"
#include "async/task.hpp"

namespace avelin {

class ImexJobs : public std::enable_shared_from_this<ImexJobs> {
 public:
  static std::shared_ptr<ImexJobs> create() { return std::make_shared<ImexJobs>(); }

  const std::atomic<bool>& cancelled() const { return cancelled_; }
  void cancel() { cancelled_.store(true); }

  // Runs f() on the blocking pool. An awaiting coroutine that is abandoned cancels the run.
  template <async::plain_function F>
  auto run(F f) -> boost::asio::awaitable<async::detail::flat_result_t<std::invoke_result_t<F&>>> {
    auto self = shared_from_this();
    running_.fetch_add(1);
    struct Done {
      std::shared_ptr<ImexJobs> jobs;
      ~Done() {
        if (jobs->running_.fetch_sub(1) == 1) jobs->done_.notify_one();
      }
    };
    std::shared_ptr<Done> done(new Done{self});
    struct CancelIfAbandoned {
      ImexJobs* jobs;
      bool armed = true;
      ~CancelIfAbandoned() {
        if (armed) jobs->cancel();
      }
    } guard{this};
    // Named, not a temporary of the co_await expression: g++ 12 destroys those twice.
    // The work and what it holds go before `done` tells the run that it has ended.
    auto job = [f = std::optional<F>(std::move(f)), done = std::move(done)]() mutable {
      auto r = (*f)();
      f.reset();
      return r;
    };
    auto r = co_await async::spawn_blocking(std::move(job));
    guard.armed = false;
    co_return r;
  }

  // Returns once no job of the run is left on the blocking pool.
  boost::asio::awaitable<void> drain() {
    while (running_.load() > 0) co_await done_.notified();
  }

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<int> running_{0};
  async::Notify done_;
};

}  // namespace avelin

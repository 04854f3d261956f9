#include "p2p/wakeup.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <mutex>
#include <optional>

#include "async/detail/pending.hpp"
#include "async/task_fwd.hpp"

namespace avelin::p2p {

namespace asio = boost::asio;
using boost::system::error_code;

struct Wakeup::State : async::detail::PendingBase, std::enable_shared_from_this<State> {
  using Handler = asio::any_completion_handler<void(error_code)>;
  explicit State(Strand s) : strand(std::move(s)) {}
  ~State() override {
    std::lock_guard lk(mu);
    if (registry) registry->remove(this);
  }

  void track() {
    auto& ctx = asio::query(strand.get_inner_executor(), asio::execution::context);
    auto& reg = asio::use_service<async::detail::PendingRegistry>(ctx);
    std::lock_guard lk(mu);
    if (reg.add(this, weak_from_this())) registry = &reg;
  }

  // The context shuts down: the waiter is destroyed unresumed, which ends the cycle of a
  // coroutine that holds the owner of its own wait.
  void abandon() override {
    std::optional<Handler> h;
    std::optional<asio::executor_work_guard<asio::any_io_executor>> w;
    {
      std::lock_guard lk(mu);
      registry = nullptr;
      take(h, w);
    }
  }

  // Under mu: moves the parked waiter out, to be resumed or destroyed outside the lock.
  void take(std::optional<Handler>& h, std::optional<asio::executor_work_guard<asio::any_io_executor>>& w) {
    if (handler) h.emplace(std::move(*handler));
    handler.reset();
    if (work) w.emplace(std::move(*work));
    work.reset();
  }

  void finish(error_code ec, uint64_t of_wait) {
    std::optional<Handler> h;
    std::optional<asio::executor_work_guard<asio::any_io_executor>> w;
    {
      std::lock_guard lk(mu);
      if (!handler || of_wait != waits) return;
      take(h, w);
    }
    h->get_cancellation_slot().clear();
    std::move(*h)(ec);
  }

  Strand strand;
  std::mutex mu;  // the strand's own state but for the shut-down of its context
  async::detail::PendingRegistry* registry = nullptr;
  std::optional<Handler> handler;
  std::optional<asio::executor_work_guard<asio::any_io_executor>> work;
  uint64_t waits = 0;  // which wait a late cancellation belongs to
};

Wakeup::Wakeup(Strand strand) : st_(std::make_shared<State>(std::move(strand))) { st_->track(); }

Wakeup::~Wakeup() { st_->abandon(); }

async::Awaitable<void> Wakeup::wait() {
  auto st = st_;
  auto init = [st](auto handler) {
    std::lock_guard lk(st->mu);
    const uint64_t n = ++st->waits;
    st->handler.emplace(std::move(handler));
    st->work.emplace(asio::make_work_guard(st->strand.get_inner_executor()));
    // The wrapped handler's own slot: wrapping puts a cancellation state of its own between.
    auto slot = st->handler->get_cancellation_slot();
    if (slot.is_connected()) {
      std::weak_ptr<State> weak = st;
      slot.assign([weak, n](asio::cancellation_type) {
        // Emitted wherever the canceller runs: the end of the wait belongs to the strand, in a
        // turn of its own, since the waiter's end may destroy the signal being emitted.
        if (auto s = weak.lock())
          asio::post(s->strand, [s, n] { s->finish(asio::error::operation_aborted, n); });
      });
    }
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(init, asio::use_awaitable);
}

void Wakeup::wake() {
  uint64_t n;
  {
    std::lock_guard lk(st_->mu);
    n = st_->waits;
  }
  st_->finish({}, n);
}

}  // namespace avelin::p2p

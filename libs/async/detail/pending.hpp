// The waiter machinery shared by the async primitives (internal).
//
// A wait is an Asio asynchronous operation whose completion handler is kept in a Pending
// node while the waiter is queued. The owner (a lock, a channel) keeps its queue under its
// own std::mutex and never runs a handler while holding it: it collects what to complete
// and calls Pending::complete afterwards, which posts the handler to its own executor.
//
// Cancellation: at initiation a handler is put into the waiter's cancellation slot. When
// the signal fires, it takes the owner's lock; a waiter still queued is removed and
// completed with operation_aborted. A waiter that was granted just before (its completion
// already posted) is not removed; when the posted completion runs and sees that
// cancellation was requested meanwhile, it hands the granted value back to the owner
// (`give_back`: the next waiter gets the lock, the item goes back to the channel) and
// completes with operation_aborted instead. A posted completion that is destroyed without
// running (its executor shut down) destroys the granted value, which for a guard releases
// it, and a waiter whose context shuts down while it is queued leaves the queue (see
// PendingRegistry), so a lock or permit is never lost with an abandoned waiter.
#pragma once

#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace avelin::async::detail {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

// Keeps track of the waits whose handlers run on one execution context, so that when the
// context shuts down (a runtime is destroyed) the suspended coroutines behind them are
// destroyed too -- as Asio does with its own operations -- instead of being kept alive by a
// lock's queue with a dangling executor.
class PendingBase {
 public:
  virtual ~PendingBase() = default;
  // Leaves the owner's queue and destroys the handler without running it.
  virtual void abandon() = 0;
};

class PendingRegistry final : public asio::execution_context::service {
 public:
  using key_type = PendingRegistry;
  inline static asio::execution_context::id id;
  explicit PendingRegistry(asio::execution_context& ctx) : service(ctx) {}

  bool add(PendingBase* raw, std::weak_ptr<PendingBase> p) {
    std::lock_guard lk(mu_);
    if (shut_down_) return false;
    live_.emplace(raw, std::move(p));
    return true;
  }
  void remove(PendingBase* raw) {
    std::lock_guard lk(mu_);
    live_.erase(raw);
  }

 private:
  void shutdown() override {
    std::unordered_map<PendingBase*, std::weak_ptr<PendingBase>> live;
    {
      std::lock_guard lk(mu_);
      shut_down_ = true;
      live = std::move(live_);
      live_.clear();
    }
    for (auto& [raw, weak] : live) {
      if (auto p = weak.lock()) p->abandon();
    }
  }
  std::mutex mu_;
  bool shut_down_ = false;
  std::unordered_map<PendingBase*, std::weak_ptr<PendingBase>> live_;
};

template <class V>
class Pending : public PendingBase, public std::enable_shared_from_this<Pending<V>> {
 public:
  // Completes the wait with (ec, v) on the waiter's executor. Only the first call counts;
  // never call it with the owner's lock held.
  virtual void complete(error_code ec, V v) = 0;

  // Under the owner's lock:
  bool queued = false;
  bool cancelled = false;  // cancellation arrived before the waiter was queued
  size_t amount = 1;       // what the waiter asks for (permits)
  typename std::list<std::shared_ptr<Pending>>::iterator pos;

  // Set by the cancellation handler, even after the grant.
  std::atomic<bool> cancel_requested{false};
  // Takes back a value granted to a waiter cancelled (or abandoned) before it resumed.
  // Empty: the value is simply destroyed (a guard then releases what it holds).
  std::function<void(V&&)> give_back;
  // Removes the waiter from its owner's queue (set by make_pending).
  std::function<void()> detach;
};

template <class V, class Handler>
class PendingImpl final : public Pending<V> {
 public:
  explicit PendingImpl(Handler&& h)
      : handler_(std::move(h)),
        work_(asio::make_work_guard(asio::get_associated_executor(*handler_))) {}
  ~PendingImpl() override {
    if (registry_) registry_->remove(this);
  }

  // Registers with the context of the handler's executor (after construction: needs
  // shared_from_this).
  void track() {
    auto& ctx = asio::query(work_->get_executor(), asio::execution::context);
    auto& reg = asio::use_service<PendingRegistry>(ctx);
    std::lock_guard lk(mu_);
    if (reg.add(this, std::weak_ptr<PendingBase>(this->shared_from_this()))) registry_ = &reg;
  }

  void complete(error_code ec, V v) override {
    if (completed_.exchange(true)) return;
    std::unique_lock lk(mu_);
    if (!handler_) {  // abandoned: nobody will resume
      lk.unlock();
      if (!ec && this->give_back) this->give_back(std::move(v));
      return;
    }
    auto ex = work_->get_executor();
    lk.unlock();
    auto self = std::static_pointer_cast<PendingImpl>(this->shared_from_this());
    asio::post(ex, Posted{std::move(self), ec, std::move(v)});
  }

  void abandon() override {
    if (this->detach) this->detach();
    std::optional<Handler> h;
    std::optional<asio::executor_work_guard<asio::associated_executor_t<Handler>>> w;
    {
      std::lock_guard lk(mu_);
      registry_ = nullptr;
      if (handler_) h.emplace(std::move(*handler_));
      handler_.reset();
      if (work_) w.emplace(std::move(*work_));
      work_.reset();
    }
    // Destroying the handler destroys the suspended coroutine, outside our lock.
  }

 private:
  // The posted completion. Destroyed unrun (its context shut down), it hands the value back
  // so that an item or permit goes on to the next waiter.
  struct Posted {
    std::shared_ptr<PendingImpl> self;
    error_code ec;
    std::optional<V> v;
    Posted(std::shared_ptr<PendingImpl> s, error_code e, V value)
        : self(std::move(s)), ec(e), v(std::move(value)) {}
    Posted(Posted&&) noexcept = default;
    ~Posted() {
      if (self && v && !ec && self->give_back) self->give_back(std::move(*v));
    }
    void operator()() {
      auto s = std::move(self);
      s->finish(ec, std::move(*v));
    }
  };

  void finish(error_code ec, V v) {
    std::unique_lock lk(mu_);
    if (!handler_) return;
    Handler h = std::move(*handler_);
    handler_.reset();
    std::optional<asio::executor_work_guard<asio::associated_executor_t<Handler>>> w;
    if (work_) w.emplace(std::move(*work_));
    work_.reset();
    if (registry_) registry_->remove(this);
    registry_ = nullptr;
    lk.unlock();
    asio::get_associated_cancellation_slot(h).clear();
    if (!ec && this->give_back && this->cancel_requested.load()) {
      this->give_back(std::move(v));
      v = V{};
      ec = asio::error::operation_aborted;
    }
    w.reset();
    std::move(h)(ec, std::move(v));
  }

  std::mutex mu_;
  std::atomic<bool> completed_{false};
  PendingRegistry* registry_ = nullptr;
  std::optional<Handler> handler_;
  std::optional<asio::executor_work_guard<asio::associated_executor_t<Handler>>> work_;
};

template <class V, class Owner>
struct CancelWait {
  std::weak_ptr<Owner> owner;
  std::weak_ptr<Pending<V>> pending;
  void operator()(asio::cancellation_type_t) {
    auto p = pending.lock();
    if (!p) return;
    p->cancel_requested = true;
    if (auto o = owner.lock()) o->cancel_wait(p);
  }
};

// Wraps a completion handler into a queued-wait node, connects its cancellation slot to
// `owner->cancel_wait(node)` and registers it with its execution context.
template <class V, class Owner, class Handler>
std::shared_ptr<Pending<V>> make_pending(Handler&& handler, const std::shared_ptr<Owner>& owner) {
  using H = std::decay_t<Handler>;
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto p = std::make_shared<PendingImpl<V, H>>(std::forward<Handler>(handler));
  std::weak_ptr<Owner> wo(owner);
  std::weak_ptr<Pending<V>> wp(p);
  p->detach = [wo, wp] {
    auto o = wo.lock();
    auto q = wp.lock();
    if (o && q) o->cancel_wait(q);
  };
  if (slot.is_connected())
    slot.template emplace<CancelWait<V, Owner>>(CancelWait<V, Owner>{wo, wp});
  p->track();
  return p;
}

// A FIFO of waiters, guarded by the owner's lock.
template <class V>
class WaitQueue {
 public:
  using Ptr = std::shared_ptr<Pending<V>>;
  bool empty() const { return q_.empty(); }
  size_t size() const { return q_.size(); }
  Pending<V>& front() { return *q_.front(); }
  void push(Ptr p) {
    p->queued = true;
    p->pos = q_.insert(q_.end(), p);
  }
  Ptr pop() {
    Ptr p = std::move(q_.front());
    q_.pop_front();
    p->queued = false;
    return p;
  }
  bool remove(Pending<V>& p) {
    if (!p.queued) return false;
    q_.erase(p.pos);
    p.queued = false;
    return true;
  }
  std::list<Ptr> take_all() {
    for (auto& p : q_)
      p->queued = false;
    return std::exchange(q_, {});
  }

 private:
  std::list<Ptr> q_;
};

// Completions collected under the owner's lock and run after it is released.
template <class V>
class Completions {
 public:
  void add(std::shared_ptr<Pending<V>> p, error_code ec, V v) {
    items_.push_back(Item{std::move(p), ec, std::move(v)});
  }
  void run() {
    for (auto& it : items_)
      it.p->complete(it.ec, std::move(it.v));
    items_.clear();
  }
  ~Completions() { run(); }

 private:
  struct Item {
    std::shared_ptr<Pending<V>> p;
    error_code ec;
    V v;
  };
  std::vector<Item> items_;
};

inline error_code aborted() {
  return asio::error::operation_aborted;
}

// Starts an Asio operation to co_await. The initiation must be a named object: a lambda
// temporary inside a co_await expression is destroyed twice by g++ 12.
template <class Sig, class Init>
auto initiate(Init& init) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, Sig>(init, asio::use_awaitable);
}

}  // namespace avelin::async::detail

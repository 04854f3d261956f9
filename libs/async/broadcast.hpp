// Broadcast<T>: every receiver gets every value sent after it subscribed.
//
// The channel keeps the last `capacity` values (the core's event channel: 10,000). Sending
// never waits: when the buffer is full the oldest value is dropped. A receiver that fell
// behind by more than the capacity gets, on its next receive, Lagged{count} with the exact
// number of values it lost, and then continues with the oldest value still kept.
//
//   Broadcast<Event> events(10000);
//   auto rx = events.subscribe();
//   events.send(ev);
//   auto r = co_await rx.receive();   // std::variant<T, Lagged, Closed>
//
// Receivers can be cloned (the clone starts at the same position) or subscribed at any
// time. Values must be copyable; each receiver gets its own copy.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "async/detail/pending.hpp"
#include "async/task_fwd.hpp"

namespace avelin::async {

// The receiver lost `count` values (the oldest ones) because it fell behind.
struct Lagged {
  uint64_t count = 0;
  friend bool operator==(const Lagged&, const Lagged&) = default;
};
// The channel was closed and this receiver has seen everything sent before.
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};

namespace detail {

template <class T>
class BroadcastState : public std::enable_shared_from_this<BroadcastState<T>> {
 public:
  using Item = std::variant<T, Lagged, Closed>;

  explicit BroadcastState(size_t capacity) : ring_(capacity == 0 ? 1 : capacity) {}
  ~BroadcastState() {
    for (auto& p : waiters_.take_all())
      p->complete(aborted(), false);
  }

  // Returns the number of receivers that will see the value.
  size_t send(T value) {
    Completions<bool> done;
    std::lock_guard lk(mu_);
    if (closed_ || receivers_ == 0) return 0;  // nobody can ever read it
    // When full, this overwrites the oldest value.
    ring_[tail_ % ring_.size()] = std::move(value);
    ++tail_;
    if (tail_ - head_ > ring_.size()) ++head_;
    for (auto& p : waiters_.take_all())
      done.add(std::move(p), {}, true);
    return receivers_;
  }
  void close() {
    Completions<bool> done;
    std::lock_guard lk(mu_);
    closed_ = true;
    for (auto& p : waiters_.take_all())
      done.add(std::move(p), {}, true);
  }

  uint64_t subscribe() {
    std::lock_guard lk(mu_);
    ++receivers_;
    return tail_;
  }
  void add_receiver() {
    std::lock_guard lk(mu_);
    ++receivers_;
  }
  void drop_receiver() {
    std::lock_guard lk(mu_);
    if (--receivers_ == 0) {
      // Nobody left to read what is kept.
      for (auto& slot : ring_)
        slot.reset();
      head_ = tail_;
    }
  }
  size_t receiver_count() const {
    std::lock_guard lk(mu_);
    return receivers_;
  }

  // nullopt: nothing new yet.
  // Also copies up to `more_max` further values into `more`, so that a busy receiver takes
  // the lock once per batch rather than once per value.
  std::optional<Item> try_receive(uint64_t& next, std::deque<T>* more = nullptr,
                                  size_t more_max = 0) {
    std::lock_guard lk(mu_);
    auto item = receive_locked(next);
    if (more && item && item->index() == 0) {
      for (size_t i = 0; i < more_max && next < tail_; ++i, ++next) {
        more->push_back(*ring_[next % ring_.size()]);
      }
    }
    return item;
  }

  // Completes once there is something for a receiver at `next` (it then calls try_receive).
  template <class Handler>
  void async_wait(const uint64_t& next, Handler&& handler) {
    auto p = make_pending<bool>(std::forward<Handler>(handler), this->shared_from_this());
    // The wait takes nothing from the channel, so there is nothing to hand back; but a
    // waiter cancelled after a send woke it and before it resumed must still end aborted,
    // or it would go on to take a value that its cancelled caller then drops.
    p->give_back = [](bool&&) {};
    Completions<bool> done;
    std::lock_guard lk(mu_);
    if (p->cancelled) {
      done.add(std::move(p), aborted(), false);
    } else if (next < tail_ || closed_) {
      done.add(std::move(p), {}, true);
    } else {
      waiters_.push(std::move(p));
    }
  }
  void cancel_wait(const std::shared_ptr<Pending<bool>>& p) {
    Completions<bool> done;
    std::lock_guard lk(mu_);
    if (!waiters_.remove(*p)) {
      p->cancelled = true;
      return;
    }
    done.add(p, aborted(), false);
  }

 private:
  std::optional<Item> receive_locked(uint64_t& next) {
    if (next < head_) {
      uint64_t lost = head_ - next;
      next = head_;
      return Item(std::in_place_index<1>, Lagged{lost});
    }
    if (next < tail_) {
      Item item(std::in_place_index<0>, *ring_[next % ring_.size()]);
      ++next;
      return item;
    }
    if (closed_) return Item(std::in_place_index<2>, Closed{});
    return std::nullopt;
  }

  mutable std::mutex mu_;
  std::vector<std::optional<T>> ring_;
  uint64_t head_ = 0;  // sequence number of the oldest value kept
  uint64_t tail_ = 0;  // sequence number of the next value sent
  size_t receivers_ = 0;
  bool closed_ = false;
  WaitQueue<bool> waiters_;
};

}  // namespace detail

template <class T>
class Broadcast {
  using State = detail::BroadcastState<T>;

 public:
  using Item = std::variant<T, Lagged, Closed>;

  class Receiver {
   public:
    Receiver(const Receiver& o) : st_(o.st_), next_(o.next_), ahead_(o.ahead_) {
      if (st_) st_->add_receiver();
    }
    Receiver(Receiver&& o) noexcept
        : st_(std::move(o.st_)), next_(o.next_), ahead_(std::move(o.ahead_)) {}
    Receiver& operator=(Receiver o) noexcept {
      std::swap(st_, o.st_);
      std::swap(next_, o.next_);
      std::swap(ahead_, o.ahead_);
      return *this;
    }
    ~Receiver() {
      if (st_) st_->drop_receiver();
    }
    // A second receiver at the same position.
    Receiver clone() const { return *this; }

    // The next value, Lagged{n} after falling behind, Closed at the end. One receive at a
    // time per receiver object, which must stay in place (not moved) while it waits.
    async::Awaitable<Item> receive() {
      if (!ahead_.empty()) co_return take_ahead();
      auto init = [this](auto handler) { st_->async_wait(next_, std::move(handler)); };
      for (;;) {
        std::optional<Item> item = st_->try_receive(next_, &ahead_, kBatch);
        if (item) co_return std::move(*item);
        (void)co_await detail::initiate<void(detail::error_code, bool)>(init);
      }
    }
    // Without waiting: nullopt when nothing new has arrived.
    std::optional<Item> try_receive() {
      if (!ahead_.empty()) return take_ahead();
      return st_->try_receive(next_, &ahead_, kBatch);
    }

   private:
    friend class Broadcast;
    explicit Receiver(std::shared_ptr<State> st) : st_(std::move(st)) { next_ = st_->subscribe(); }
    static constexpr size_t kBatch = 63;
    Item take_ahead() {
      Item item(std::in_place_index<0>, std::move(ahead_.front()));
      ahead_.pop_front();
      return item;
    }
    std::shared_ptr<State> st_;
    uint64_t next_ = 0;
    std::deque<T> ahead_;  // values already taken from the channel, not yet returned
  };

  explicit Broadcast(size_t capacity) : st_(std::make_shared<State>(capacity)) {}

  // Sends to every current receiver; returns how many there are (0: the value is dropped).
  size_t send(T value) { return st_->send(std::move(value)); }
  // A receiver that sees every value sent from now on.
  Receiver subscribe() { return Receiver(st_); }
  // Receivers get Closed once they have read what was sent before.
  void close() { st_->close(); }
  size_t receiver_count() const { return st_->receiver_count(); }

 private:
  std::shared_ptr<State> st_;
};

}  // namespace avelin::async

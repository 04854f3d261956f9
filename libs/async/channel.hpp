// Channels between tasks: Oneshot<T> (one value, once) and Channel<T> (bounded, many
// producers). Waits are cancellable as described in "async/task.hpp"; a value granted to a
// receiver that is cancelled before it resumes goes back to the channel.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "async/detail/pending.hpp"
#include "async/error.hpp"
#include "async/task_fwd.hpp"

namespace avelin::async {

namespace detail {

template <class T>
class OneshotState : public std::enable_shared_from_this<OneshotState<T>> {
 public:
  using V = std::optional<T>;  // nullopt: the sender was dropped
  ~OneshotState() {
    for (auto& p : waiter_.take_all())
      p->complete(aborted(), V{});
  }

  bool send(T value) {
    Completions<V> done;
    std::lock_guard lk(mu_);
    if (receiver_gone_ || sent_) return false;
    sent_ = true;
    if (!waiter_.empty()) {
      done.add(waiter_.pop(), {}, V(std::move(value)));
    } else {
      value_ = std::move(value);
    }
    return true;
  }
  void drop_sender() {
    Completions<V> done;
    std::lock_guard lk(mu_);
    sender_gone_ = true;
    if (!sent_ && !waiter_.empty()) done.add(waiter_.pop(), {}, V{});
  }
  void drop_receiver() {
    std::lock_guard lk(mu_);
    receiver_gone_ = true;
    value_.reset();
  }
  bool receiver_gone() const {
    std::lock_guard lk(mu_);
    return receiver_gone_;
  }
  size_t waiters() const {
    std::lock_guard lk(mu_);
    return waiter_.size();
  }
  // nullopt: nothing yet; a nullopt inside: the sender is gone.
  std::optional<V> try_take() {
    std::lock_guard lk(mu_);
    return take_locked();
  }
  template <class Handler>
  void async_receive(Handler&& handler) {
    auto p = make_pending<V>(std::forward<Handler>(handler), this->shared_from_this());
    std::weak_ptr<OneshotState> weak = this->weak_from_this();
    p->give_back = [weak](V&& v) {
      auto self = weak.lock();
      if (!self || !v) return;
      std::lock_guard lk(self->mu_);
      self->value_ = std::move(v);
    };
    Completions<V> done;
    std::lock_guard lk(mu_);
    if (p->cancelled) {
      done.add(std::move(p), aborted(), V{});
    } else if (auto v = take_locked()) {
      done.add(std::move(p), {}, std::move(*v));
    } else {
      waiter_.push(std::move(p));
    }
  }
  void cancel_wait(const std::shared_ptr<Pending<V>>& p) {
    Completions<V> done;
    std::lock_guard lk(mu_);
    if (!waiter_.remove(*p)) {
      p->cancelled = true;
      return;
    }
    done.add(p, aborted(), V{});
  }

 private:
  std::optional<V> take_locked() {
    if (value_) return V(std::exchange(value_, std::nullopt));
    // Sent and taken already, or never to be sent.
    if (sent_ || sender_gone_) return V{};
    return std::nullopt;
  }
  mutable std::mutex mu_;
  std::optional<T> value_;
  bool sent_ = false, sender_gone_ = false, receiver_gone_ = false;
  WaitQueue<V> waiter_;
};

}  // namespace detail

// A single value sent once from one task to another:
//   auto [tx, rx] = Oneshot<int>::make();
//   tx.send(42);                       // false when the receiver is gone
//   Result<int> v = co_await rx.receive();   // AsyncError::SenderDropped if tx died unsent
template <class T>
class Oneshot {
  using State = detail::OneshotState<T>;

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
      reset();
      st_ = std::move(o.st_);
      return *this;
    }
    ~Sender() { reset(); }
    // Sends the value; false when the receiver was dropped (or a value was sent already).
    bool send(T value) {
      if (!st_) return false;
      bool ok = st_->send(std::move(value));
      reset();
      return ok;
    }
    bool is_closed() const { return !st_ || st_->receiver_gone(); }

   private:
    friend class Oneshot;
    explicit Sender(std::shared_ptr<State> st) : st_(std::move(st)) {}
    void reset() {
      if (st_) std::exchange(st_, nullptr)->drop_sender();
    }
    std::shared_ptr<State> st_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
      reset();
      st_ = std::move(o.st_);
      return *this;
    }
    ~Receiver() { reset(); }
    // Waits for the value; SenderDropped when the sender went away without sending.
    async::Task<T> receive() {
      auto st = st_;
      if (!st) co_return std::unexpected(async_error(AsyncError::SenderDropped));
      std::optional<T> v;
      if (auto now = st->try_take()) {
        v = std::move(*now);
      } else {
        auto init = [st](auto handler) { st->async_receive(std::move(handler)); };
        v = co_await detail::initiate<void(detail::error_code, std::optional<T>)>(init);
      }
      if (!v) co_return std::unexpected(async_error(AsyncError::SenderDropped));
      co_return std::move(*v);
    }
    // The value if it has arrived; nullopt if not yet; SenderDropped inside if it never will.
    std::optional<Result<T>> try_receive() {
      if (!st_) return Result<T>(std::unexpected(async_error(AsyncError::SenderDropped)));
      auto now = st_->try_take();
      if (!now) return std::nullopt;
      if (!*now) return Result<T>(std::unexpected(async_error(AsyncError::SenderDropped)));
      return Result<T>(std::move(**now));
    }
    // 1 while a receive waits for the value, else 0.
    size_t waiters() const { return st_ ? st_->waiters() : 0; }

   private:
    friend class Oneshot;
    explicit Receiver(std::shared_ptr<State> st) : st_(std::move(st)) {}
    void reset() {
      if (st_) std::exchange(st_, nullptr)->drop_receiver();
    }
    std::shared_ptr<State> st_;
  };

  static std::pair<Sender, Receiver> make() {
    auto st = std::make_shared<State>();
    return {Sender(st), Receiver(st)};
  }
};

namespace detail {

template <class T>
class ChannelState : public std::enable_shared_from_this<ChannelState<T>> {
 public:
  using RecvV = std::optional<T>;  // nullopt: closed and drained
  using SendV = bool;              // false: closed

  explicit ChannelState(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  ~ChannelState() {
    for (auto& p : senders_.take_all())
      p->complete(aborted(), false);
    for (auto& p : receivers_.take_all())
      p->complete(aborted(), RecvV{});
  }

  // 1: sent; 0: closed; -1: full (the value is left in `value`).
  int try_send(T& value) {
    Completions<RecvV> done;
    std::lock_guard lk(mu_);
    if (closed_) return 0;
    if (!receivers_.empty()) {
      done.add(receivers_.pop(), {}, RecvV(std::move(value)));
      return 1;
    }
    if (items_.size() < capacity_ && senders_.empty()) {
      items_.push_back(std::move(value));
      return 1;
    }
    return -1;
  }

  template <class Handler>
  void async_send(T value, Handler&& handler) {
    auto p = make_pending<SendV>(std::forward<Handler>(handler), this->shared_from_this());
    Completions<SendV> done_s;
    Completions<RecvV> done_r;
    std::lock_guard lk(mu_);
    if (p->cancelled) {
      done_s.add(std::move(p), aborted(), false);
    } else if (closed_) {
      done_s.add(std::move(p), {}, false);
    } else if (!receivers_.empty()) {
      done_r.add(receivers_.pop(), {}, RecvV(std::move(value)));
      done_s.add(std::move(p), {}, true);
    } else if (items_.size() < capacity_ && senders_.empty()) {
      items_.push_back(std::move(value));
      done_s.add(std::move(p), {}, true);
    } else {
      send_values_.emplace(p.get(), std::move(value));
      senders_.push(std::move(p));
    }
  }

  // nullopt: would wait; a nullopt inside: closed and drained.
  std::optional<RecvV> try_receive() {
    Completions<SendV> done;
    std::lock_guard lk(mu_);
    return receive_locked(done);
  }

  template <class Handler>
  void async_receive(Handler&& handler) {
    auto p = make_pending<RecvV>(std::forward<Handler>(handler), this->shared_from_this());
    std::weak_ptr<ChannelState> weak = this->weak_from_this();
    p->give_back = [weak](RecvV&& v) {
      if (auto self = weak.lock(); self && v) self->put_back(std::move(*v));
    };
    Completions<SendV> done_s;
    Completions<RecvV> done_r;
    std::lock_guard lk(mu_);
    if (p->cancelled) {
      done_r.add(std::move(p), aborted(), RecvV{});
    } else if (auto v = receive_locked(done_s)) {
      done_r.add(std::move(p), {}, std::move(*v));
    } else {
      receivers_.push(std::move(p));
    }
  }

  void close() {
    Completions<SendV> done_s;
    Completions<RecvV> done_r;
    std::lock_guard lk(mu_);
    closed_ = true;
    for (auto& p : senders_.take_all()) {
      send_values_.erase(p.get());
      done_s.add(std::move(p), {}, false);
    }
    for (auto& p : receivers_.take_all())
      done_r.add(std::move(p), {}, RecvV{});
  }
  bool is_closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  size_t send_waiters() const {
    std::lock_guard lk(mu_);
    return senders_.size();
  }
  size_t receive_waiters() const {
    std::lock_guard lk(mu_);
    return receivers_.size();
  }
  size_t size() const {
    std::lock_guard lk(mu_);
    return items_.size();
  }

  void cancel_wait(const std::shared_ptr<Pending<SendV>>& p) {
    Completions<SendV> done;
    std::lock_guard lk(mu_);
    if (!senders_.remove(*p)) {
      p->cancelled = true;
      return;
    }
    send_values_.erase(p.get());
    done.add(p, aborted(), false);
    // The sender behind it may fit now.
    admit_senders(done);
  }
  void cancel_wait(const std::shared_ptr<Pending<RecvV>>& p) {
    Completions<RecvV> done;
    std::lock_guard lk(mu_);
    if (!receivers_.remove(*p)) {
      p->cancelled = true;
      return;
    }
    done.add(p, aborted(), RecvV{});
  }

 private:
  std::optional<RecvV> receive_locked(Completions<SendV>& done) {
    if (!items_.empty()) {
      RecvV v(std::move(items_.front()));
      items_.pop_front();
      admit_senders(done);
      return v;
    }
    if (closed_) return RecvV{};
    return std::nullopt;
  }
  void admit_senders(Completions<SendV>& done) {
    while (!senders_.empty() && items_.size() < capacity_) {
      auto p = senders_.pop();
      auto it = send_values_.find(p.get());
      items_.push_back(std::move(it->second));
      send_values_.erase(it);
      done.add(std::move(p), {}, true);
    }
  }
  // A value taken by a receiver that was cancelled before it resumed: first in line again.
  void put_back(T value) {
    Completions<RecvV> done;
    std::lock_guard lk(mu_);
    if (!receivers_.empty()) {
      done.add(receivers_.pop(), {}, RecvV(std::move(value)));
    } else {
      items_.push_front(std::move(value));
    }
  }

  mutable std::mutex mu_;
  size_t capacity_;
  bool closed_ = false;
  std::deque<T> items_;
  WaitQueue<SendV> senders_;
  WaitQueue<RecvV> receivers_;
  std::unordered_map<Pending<SendV>*, T> send_values_;
};

}  // namespace detail

// A bounded channel for many producers (and consumers). `send` waits while the channel holds
// `capacity` values (senders are admitted in order of arrival); `close` makes further sends
// fail with AsyncError::Closed and wakes waiting senders with that error; `receive` returns
// the values in order and nullopt once the channel is closed and drained. Copies of a Channel
// share one channel. A send cancelled while it waits sends nothing; a value handed to a
// receiver that is cancelled before it resumes goes back to the front of the channel.
template <class T>
class Channel {
  using State = detail::ChannelState<T>;

 public:
  explicit Channel(size_t capacity) : st_(std::make_shared<State>(capacity)) {}

  async::Task<> send(T value) {
    auto st = st_;
    int now = st->try_send(value);
    if (now == 0) co_return std::unexpected(async_error(AsyncError::Closed));
    if (now == 1) co_return ok();
    auto init = [st, v = std::make_shared<T>(std::move(value))](auto handler) {
      st->async_send(std::move(*v), std::move(handler));
    };
    bool sent = co_await detail::initiate<void(detail::error_code, bool)>(init);
    if (!sent) co_return std::unexpected(async_error(AsyncError::Closed));
    co_return ok();
  }
  // Sends without waiting: AsyncError::Full or Closed when it cannot (the value is dropped).
  Result<void> try_send(T value) {
    int now = st_->try_send(value);
    if (now == 1) return ok();
    return std::unexpected(async_error(now == 0 ? AsyncError::Closed : AsyncError::Full));
  }
  async::Awaitable<std::optional<T>> receive() {
    auto st = st_;
    std::optional<std::optional<T>> now = st->try_receive();
    if (now) co_return std::move(*now);
    auto init = [st](auto handler) { st->async_receive(std::move(handler)); };
    co_return co_await detail::initiate<void(detail::error_code, std::optional<T>)>(init);
  }
  // A value if one is there; a nullopt inside when closed and drained; nullopt otherwise.
  std::optional<std::optional<T>> try_receive() { return st_->try_receive(); }
  void close() { st_->close(); }
  bool is_closed() const { return st_->is_closed(); }
  size_t size() const { return st_->size(); }
  // Tasks waiting now to send (the channel is full) or to receive (it is empty).
  size_t send_waiters() const { return st_->send_waiters(); }
  size_t receive_waiters() const { return st_->receive_waiters(); }

 private:
  std::shared_ptr<State> st_;
};

}  // namespace avelin::async

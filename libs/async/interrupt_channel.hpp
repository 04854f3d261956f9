// Wake-ups without data, for tasks that sleep until there is something to do.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <utility>
#include <variant>

#include "async/channel.hpp"
#include "async/task_fwd.hpp"

namespace avelin::async {

// Room for one pending wake-up. Sending never waits: a wake-up already pending absorbs the
// new one, so any number sent before the receiver looks wake it once. Copies share the
// channel.
class InterruptChannel {
 public:
  InterruptChannel() : ch_(1) {}
  // Nothing happens when a wake-up is pending already or the channel is closed.
  void send() { (void)ch_.try_send(std::monostate{}); }
  // Waits for a wake-up; false when the channel is closed.
  async::Awaitable<bool> receive() const { return receive_from(ch_); }
  // Takes a pending wake-up without waiting: none when nothing is pending, false when the
  // channel is closed.
  std::optional<bool> try_receive() {
    auto v = ch_.try_receive();
    if (!v) return std::nullopt;
    return v->has_value();
  }
  void close() { ch_.close(); }
  bool is_closed() const { return ch_.is_closed(); }
  size_t receive_waiters() const { return ch_.receive_waiters(); }

 private:
  // The wait holds its own copy, so it does not depend on the object it was asked of.
  static async::Awaitable<bool> receive_from(Channel<std::monostate> ch) {
    auto got = ch.receive();
    auto v = co_await std::move(got);
    co_return v.has_value();
  }

  Channel<std::monostate> ch_;
};

}  // namespace avelin::async

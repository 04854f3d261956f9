// For tests and benchmarks that drive an io_context of their own on the calling thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <utility>

#include "async/task_fwd.hpp"

namespace avelin::async {

// Runs `task` on `io` until it finishes and returns its value. Work the task left running in
// the background (a goodbye to a server) stops where it stands; the next run goes on with it.
template <class T>
T run_on(boost::asio::io_context& io, async::Awaitable<T> task) {
  std::optional<T> out;
  io.restart();
  boost::asio::co_spawn(
      io,
      [&]() -> async::Awaitable<void> {
        out = co_await std::move(task);
        io.stop();
      },
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

}  // namespace avelin::async

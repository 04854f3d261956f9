// Runs a benchmark's coroutine on an io_context served by two threads, as both ends of a
// peer-to-peer connection in one process need.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

namespace avelin::bench {

// Runs `make(ex)` on an io_context with two threads until it ends.
template <class F>
void run_on_two_threads(F make) {
  boost::asio::io_context io(2);
  boost::asio::co_spawn(io, make(io.get_executor()), boost::asio::detached);
  std::thread other([&] { io.run(); });
  io.run();
  other.join();
}

}  // namespace avelin::bench

// Runs a test coroutine on an io_context of its own until it ends, and checks that it did.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace avelin::stream::testing {

template <class F>
void run(F&& body) {
  boost::asio::io_context io;
  bool finished = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await body();
        finished = true;
      },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(finished) << "the test coroutine did not finish";
}

}  // namespace avelin::stream::testing

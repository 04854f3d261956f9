// Helpers of the async tests: a started runtime and polling waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"

namespace avelin::async::testing {

using namespace std::chrono_literals;

// Records an order of events from several threads.
template <class T>
struct Log {
  std::mutex mu;
  std::vector<T> items;
  void add(T v) {
    std::lock_guard lk(mu);
    items.push_back(std::move(v));
  }
  std::vector<T> get() {
    std::lock_guard lk(mu);
    return items;
  }
  size_t size() {
    std::lock_guard lk(mu);
    return items.size();
  }
};

// Four workers, as in the application, so that every test runs under real concurrency.
class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() : rt({.worker_threads = 4, .blocking_threads = 4, .max_extra_workers = 2}) {
    rt.start();
  }
  ~RuntimeTest() override { rt.stop(); }

  template <class X>
  auto run(async::Awaitable<X> a) {
    return block_on(rt, std::move(a));
  }

  Runtime rt;
};

// A short suspension that lets other tasks run in between.
inline async::Awaitable<void> yield() {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 0ms);
  co_await t.async_wait(boost::asio::use_awaitable);
}

inline async::Awaitable<void> sleep(std::chrono::milliseconds d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::use_awaitable);
}

}  // namespace avelin::async::testing

// The statistics tests' way to run one coroutine of the core to its end.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"

namespace avelin::testing {

template <class X>
auto run_task(boost::asio::awaitable<X> a) {
  async::Runtime rt{{.worker_threads = 1}};
  rt.start();
  auto r = async::block_on(rt, std::move(a));
  rt.stop();
  return r;
}

}  // namespace avelin::testing

// Entering a strand from a coroutine without needless trips through the executor's queue.
// co_spawn posts once more when its body finishes without waiting, and a hop between
// strands costs a wake-up of another thread on a busy machine: messages of the peer-to-peer
// layer cross a strand several times on their way, so these keep each crossing in place
// where the strand is free.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

#include "async/task_fwd.hpp"


namespace avelin::p2p {

// The strands are taken by value, and no temporary is awaited in a condition: g++ 12 loses
// them in these coroutines.
using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// Awaits `op()` on `strand`: directly when the caller runs there already, else spawned there.
template <class Op>
auto await_on(Strand strand, Op op) -> decltype(op()) {
  // Running there, not merely nested inside the strand's turn for a moment.
  const boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
  const auto* here = ex.template target<Strand>();
  if (here && *here == strand) co_return co_await op();
  co_return co_await boost::asio::co_spawn(strand, std::move(op), boost::asio::use_awaitable);
}

namespace detail {
template <class F>
void enter(const Strand& strand, F f) {
  if (strand.running_in_this_thread()) boost::asio::post(strand, std::move(f));
  else boost::asio::dispatch(strand, std::move(f));
}
}  // namespace detail

// Runs the plain function f() on `strand` and resumes the caller with its value: at once
// when the strand is free, and the way back too when the caller's executor allows it. A
// caller resumed in place from inside the strand's own turn (a connection that ended while
// the strand walked its links) waits for the strand's next turn: f() never runs in the middle
// of the strand's other work.
template <async::plain_function F>
async::Awaitable<std::invoke_result_t<F&>> call_on(Strand strand, F f) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    auto init = [&strand, &f](auto handler) {
      detail::enter(strand, [h = std::move(handler), f = std::move(f)]() mutable {
        f();
        asio::dispatch(std::move(h));
      });
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(init, asio::use_awaitable);
  } else {
    auto init = [&strand, &f](auto handler) {
      detail::enter(strand, [h = std::move(handler), f = std::move(f)]() mutable {
        auto ex = asio::get_associated_executor(h);
        asio::dispatch(asio::bind_executor(ex, [h = std::move(h), r = f()]() mutable { std::move(h)(std::move(r)); }));
      });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(init, asio::use_awaitable);
  }
}

}  // namespace avelin::p2p

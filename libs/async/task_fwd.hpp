// The coroutine types by name only, for headers that declare coroutines without needing
// Asio itself; whoever defines or awaits one includes <boost/asio/awaitable.hpp>.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

#include "base/error.hpp"

namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace avelin::async {

// A coroutine on the shared runtime.
template <class T>
using Awaitable = boost::asio::awaitable<T, boost::asio::any_io_executor>;
// The usual coroutine of the core: one that can fail.
template <class T = void>
using Task = Awaitable<Result<T>>;

// A value that is awaited rather than run: a coroutine (which starts only when awaited) or
// any other awaitable.
template <class X>
concept awaitable_value = requires(X& x) { x.await_ready(); } ||
                          requires(X&& x) { std::forward<X>(x).operator co_await(); } ||
                          requires(X&& x) { operator co_await(std::forward<X>(x)); };

// A callable that does its work when called. Everything that runs a callable on another
// thread or strand, or inside a scope that ends when the call returns, takes only these:
// one returning a coroutine would hand it back unstarted, the work silently undone.
template <class F, class... Args>
concept plain_function = std::invocable<F&, Args...> &&
                         !awaitable_value<std::invoke_result_t<F&, Args...>>;

}  // namespace avelin::async

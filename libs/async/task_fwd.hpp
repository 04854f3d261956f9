// The coroutine types by name only, for headers that declare coroutines without needing
// Asio itself; whoever defines or awaits one includes <boost/asio/awaitable.hpp>.
#pragma once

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

}  // namespace avelin::async

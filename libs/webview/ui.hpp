// The GTK thread. Every GTK and WebKit call runs there; other threads hand work over:
//
//   ui::post([=] { window->show(); });                       // fire and forget
//   int w = co_await ui::call([=] { return measure(); });    // from a task of the runtime
//
// Both run the function on the GTK thread's main loop (at once when already there), in the
// order they were posted from one thread. ui::call resumes the awaiting coroutine on its own
// executor, never on the GTK thread; an exception thrown by the function is rethrown there.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "async/task_fwd.hpp"


namespace avelin::webview::ui {

// Makes the calling thread the GTK thread (done by App; tests that drive GTK themselves
// call it once).
void claim_thread();
bool on_ui_thread();
// Runs `f` on the GTK thread: inline when called there, otherwise queued to its loop.
void post(std::function<void()> f);
// Queued even when called on the GTK thread (to leave the current signal handler first).
void post_later(std::function<void()> f);
// A function returning a coroutine would only make it there, never start it.
template <class F>
  requires(!async::plain_function<F>)
void post(F&&) = delete;
template <class F>
  requires(!async::plain_function<F>)
void post_later(F&&) = delete;

template <async::plain_function F>
auto call(F f) -> async::Awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    auto init = [f = std::move(f)](auto handler) mutable {
      auto ex = boost::asio::get_associated_executor(handler);
      auto h = std::make_shared<decltype(handler)>(std::move(handler));
      post([f = std::move(f), h, ex]() mutable {
        std::exception_ptr err;
        try {
          f();
        } catch (...) {
          err = std::current_exception();
        }
        boost::asio::post(ex, [h, err]() mutable { (*h)(err); });
      });
    };
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                         void(std::exception_ptr)>(std::move(init),
                                                                   boost::asio::use_awaitable);
  } else {
    auto init = [f = std::move(f)](auto handler) mutable {
      auto ex = boost::asio::get_associated_executor(handler);
      auto h = std::make_shared<decltype(handler)>(std::move(handler));
      post([f = std::move(f), h, ex]() mutable {
        std::exception_ptr err;
        std::optional<R> value;
        try {
          value.emplace(f());
        } catch (...) {
          err = std::current_exception();
        }
        boost::asio::post(ex, [h, err, value = std::move(value)]() mutable {
          (*h)(err, value ? std::move(*value) : R{});
        });
      });
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                   void(std::exception_ptr, R)>(
        std::move(init), boost::asio::use_awaitable);
  }
}

}  // namespace avelin::webview::ui

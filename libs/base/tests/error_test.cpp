/*
 * Exercises Result and Error through small helpers that fail on numbers below one, first in
 * ordinary functions and then in a coroutine. The helpers pass a failure up through the AV_
 * macros, and the tests compare the joined text to see which level added context.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <coroutine>
#include <optional>

namespace avelin {
namespace {

enum class Kind { NotFound = 1, Busy = 2 };
// Shares the value 1 with Kind::NotFound, so a code check that compared numbers without the enum's
// type would take one for the other.
enum class Other { NotFound = 1 };

Result<int> parse_positive(int x) {
  if (x <= 0) return fail("not positive");
  return x;
}

Result<int> doubled(int x) {
  AV_TRY(auto v, parse_positive(x));
  return v * 2;
}

Result<int> doubled_ctx(int x) {
  AV_TRY_CTX(auto v, parse_positive(x), "failed to double " + std::to_string(x));
  return v * 2;
}

// The first check hands its error on unchanged and the second puts its text in front, so the
// message tells which argument failed.
Result<void> check_all(int a, int b) {
  AV_CHECK(parse_positive(a));
  AV_CHECK_CTX(parse_positive(b), "second value");
  return ok();
}

TEST(Error, ChainIsOutermostFirstAndJoined) {
  Error e("no SQL connection");
  e.context("failed to fetch raw config");
  EXPECT_EQ(e.to_string(), "failed to fetch raw config: no SQL connection");
  EXPECT_EQ(e.outermost(), "failed to fetch raw config");
  EXPECT_EQ(e.root_cause(), "no SQL connection");
  auto r = context(Result<int>(fail("inner")), "middle");
  r = context(std::move(r), "outer");
  EXPECT_EQ(r.error().to_string(), "outer: middle: inner");
  EXPECT_EQ(*context(Result<int>(3), "unused"), 3);
  // The text of context_with comes from a callable, which must not run on success: the count stays
  // 0.
  int calls = 0;
  auto lazy = context_with(Result<int>(4), [&] { ++calls; return "x"; });
  EXPECT_EQ(*lazy, 4);
  EXPECT_EQ(calls, 0);
}

TEST(Error, CodesAreTypedAndSurviveContext) {
  auto r = Result<int>(fail(Kind::Busy, "database is locked"));
  r = context(std::move(r), "failed to write");
  EXPECT_TRUE(r.error().is(Kind::Busy));
  EXPECT_FALSE(r.error().is(Kind::NotFound));
  EXPECT_FALSE(Error::coded(Other::NotFound, "x").is(Kind::NotFound));
  EXPECT_EQ(r.error().code<Kind>(), Kind::Busy);
  EXPECT_EQ(Error("plain").code<Kind>(), std::nullopt);
}

TEST(Error, TryReturnsEarlyInOrdinaryFunctions) {
  EXPECT_EQ(*doubled(4), 8);
  EXPECT_EQ(doubled(-1).error().to_string(), "not positive");
  EXPECT_EQ(doubled_ctx(-1).error().to_string(), "failed to double -1: not positive");
  EXPECT_TRUE(check_all(1, 2).has_value());
  EXPECT_EQ(check_all(0, 2).error().to_string(), "not positive");
  EXPECT_EQ(check_all(1, 0).error().to_string(), "second value: not positive");
}

// A minimal eager coroutine type: enough to show that the co_ forms work in coroutines.
template <class T>
struct Eager {
  struct promise_type {
    std::optional<T> value;
    Eager get_return_object() { return Eager{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    // Staying suspended at the end keeps the frame, and the value in it, alive until ~Eager
    // destroys it; without this the frame would be freed on completion and get() would read freed
    // memory.
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_value(T v) { value = std::move(v); }
    void unhandled_exception() { std::terminate(); }
  };
  std::coroutine_handle<promise_type> h;
  ~Eager() { h.destroy(); }
  // Moves the value out, so call it once, and only after the coroutine has returned: the optional
  // is empty before that.
  T get() { return std::move(*h.promise().value); }
};

// Always ready, so co_await goes straight to await_resume; a real suspension would leave the
// coroutine stuck, as nothing here resumes it.
struct Ready {
  Result<int> r;
  bool await_ready() const noexcept { return true; }
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  Result<int> await_resume() { return std::move(r); }
};

// g++ 12 destroys a braced temporary twice when it is the operand of co_await
// (`co_await Ready{...}`); an awaiter returned by a function is fine.
Ready ready(Result<int> r) { return Ready{std::move(r)}; }

// With (2, -3) x is 2, then the second await yields an error and the coroutine ends there with
// "second: not positive".
Eager<Result<int>> co_sum(int a, int b) {
  AV_CO_TRY(auto x, co_await ready(parse_positive(a)));
  AV_CO_TRY_CTX(auto y, co_await ready(parse_positive(b)), "second");
  AV_CO_CHECK(parse_positive(x + y));
  co_return x + y;
}

TEST(Error, TryReturnsEarlyInCoroutines) {
  EXPECT_EQ(*co_sum(2, 3).get(), 5);
  EXPECT_EQ(co_sum(-2, 3).get().error().to_string(), "not positive");
  EXPECT_EQ(co_sum(2, -3).get().error().to_string(), "second: not positive");
}

}  // namespace
}  // namespace avelin

// Spawning a coroutine lambda: the task keeps the lambda, whose captures its body reads,
// until it ends, also when the lambda's own scope is long gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "async/channel.hpp"
#include "async/task.hpp"
#include "async/tests/test_support.hpp"

namespace avelin::async {
namespace {

using namespace testing;
namespace asio = boost::asio;

using SpawnCallable = RuntimeTest;

TEST_F(SpawnCallable, TheTaskKeepsTheLambdaUntilItEnds) {
  auto token = std::make_shared<std::string>("captured");
  auto [go_tx, go_rx] = Oneshot<int>::make();
  TaskHandle<size_t> task;
  {
    auto job = [token, rx = std::move(go_rx)]() mutable -> async::Awaitable<size_t> {
      auto go = rx.receive();
      (void)co_await std::move(go);
      co_return token->size();
    };
    task = spawn(rt, std::move(job));
  }
  // The lambda's scope has ended; the one copy of the captures lives with the task.
  EXPECT_EQ(token.use_count(), 2);
  go_tx.send(1);
  EXPECT_EQ(task.wait().value(), 8u);
  EXPECT_TRUE(eventually([&] { return token.use_count() == 1; }));

  // The executor's and the calling worker's forms keep it too.
  auto on_executor = spawn(rt.executor(), [token]() -> async::Awaitable<size_t> { co_return token->size(); });
  EXPECT_EQ(on_executor.wait().value(), 8u);
  auto nested = [token]() -> async::Task<size_t> {
    auto inner = spawn([token]() -> async::Awaitable<size_t> { co_return token->size() + 1; });
    co_return co_await inner.join();
  };
  EXPECT_EQ(run(nested()).value(), 9u);
}

}  // namespace
}  // namespace avelin::async

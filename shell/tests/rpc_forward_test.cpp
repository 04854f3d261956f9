// The forwarding of the core's output to the page: a burst goes out in the core's order, each
// message handed over before the page has answered for the one before it, and a message the
// channel refuses does not stop the ones after it.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "state/avelin.hpp"

namespace {

using avelin::Result;
namespace async = avelin::async;

async::Awaitable<std::optional<std::string>> rpc_forward_item(std::optional<std::string> v) { co_return v; }
async::Awaitable<Result<void>> rpc_forward_answer(Result<void> r) { co_return r; }

TEST(RpcForward, ABurstIsHandedOverInOrderWithoutWaitingForThePage) {
  async::Runtime rt({.worker_threads = 1});
  rt.start();
  constexpr int kBurst = 200;
  int next = 0;
  std::mutex mu;
  std::vector<std::string> seen;  // "hand N" and "ack N", as they happened
  std::vector<std::string> handed;
  avelin::shell::MessageSource source = [&] {
    return rpc_forward_item(next < kBurst ? std::optional<std::string>(std::to_string(next++)) : std::nullopt);
  };
  avelin::shell::MessageSink sink = [&](std::string message, std::function<void(Result<void>)> done) {
    {
      std::lock_guard lk(mu);
      seen.push_back("hand " + message);
      handed.push_back(message);
    }
    // The page answers later, as the channel's callback does; a forwarder that waited for it
    // would take the next message only after this ran.
    boost::asio::post(rt.executor(), [&, message, done] {
      {
        std::lock_guard lk(mu);
        seen.push_back("ack " + message);
      }
      done(message == "7" ? Result<void>(avelin::fail("the page was replaced")) : avelin::ok());
    });
    // The channel refuses one outright (no page took the channels yet).
    return rpc_forward_answer(message == "3" ? Result<void>(avelin::fail("not initialized")) : avelin::ok());
  };
  ASSERT_TRUE(async::block_on(rt, avelin::shell::forward_messages(source, sink)));
  // Behind the page's answers on the one worker.
  ASSERT_TRUE(async::block_on(rt, []() -> async::Awaitable<void> { co_return; }()));
  rt.stop();

  std::vector<std::string> want;
  for (int i = 0; i < kBurst; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(handed, want);
  ASSERT_GE(seen.size(), size_t(kBurst));
  for (int i = 0; i < kBurst; ++i) EXPECT_EQ(seen[i], "hand " + std::to_string(i)) << "at " << i;
}

}  // namespace

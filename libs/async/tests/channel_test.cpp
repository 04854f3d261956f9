/*
 * Drives the channel, oneshot, broadcast and interrupt types from outside, with coroutines spawned
 * on the fixture's runtime or on a local io_context that the test polls by hand. Where a test
 * needs a suspended peer on the runtime, it first waits for the waiter count to show it, and then
 * sends or closes, so the result does not hang on scheduling. The hand-polled contexts serve the
 * cases where a receiver must be cancelled or destroyed between being woken and resuming: their
 * coroutines advance only inside poll(), which fixes that order.
 */
#include "async/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <map>
#include <string>

#include "async/broadcast.hpp"
#include "async/interrupt_channel.hpp"
#include "async/run_on.hpp"
#include "async/task.hpp"
#include "async/tests/test_support.hpp"

namespace avelin::async {
namespace {

using namespace testing;
namespace asio = boost::asio;

using ChannelTest = RuntimeTest;

TEST_F(ChannelTest, SendWaitsWhenFullAndWaitingSendersGoInOrder) {
  Channel<std::string> ch(2);
  std::atomic<int> sent{0};
  // A named local because the coroutine reads ch and sent through the lambda, which must therefore
  // outlive c and d. The text is a by-value parameter and lives in the coroutine itself.
  auto send = [&](std::string v) -> async::Task<> {
    auto r = co_await ch.send(v);
    ++sent;
    co_return r;
  };
  EXPECT_TRUE(run(send("a")));
  EXPECT_TRUE(run(send("b")));
  EXPECT_TRUE(ch.try_send("x").error().is(AsyncError::Full));
  auto c = spawn(rt, send("c"));
  // c must be in the queue before d is spawned. Otherwise two workers could bring them there in
  // either order and the expected sequence would be a matter of luck.
  ASSERT_TRUE(eventually([&] { return ch.send_waiters() == 1; }));
  auto d = spawn(rt, send("d"));
  ASSERT_TRUE(eventually([&] { return ch.send_waiters() == 2; }));
  EXPECT_EQ(sent.load(), 2);  // c and d wait for room

  auto recv = [&]() -> async::Awaitable<std::string> { co_return (co_await ch.receive()).value(); };
  std::vector<std::string> got;
  // Four receives against a capacity of two: taking "a" and "b" makes the room that lets c and
  // then d finish.
  for (int i = 0; i < 4; ++i)
    got.push_back(run(recv()).value());
  EXPECT_TRUE(c.wait());
  EXPECT_TRUE(d.wait());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(ChannelTest, CloseFailsSendersAndReceiversDrainThenEnd) {
  Channel<int> ch(1);
  EXPECT_TRUE(ch.try_send(1));
  auto blocked_body = [&]() -> async::Task<> { co_return co_await ch.send(2); };
  // The 1 already fills the single slot, so this send has to suspend.
  auto blocked = spawn(rt, blocked_body());
  ASSERT_TRUE(eventually([&] { return ch.send_waiters() == 1; }));
  ch.close();
  // The pending 2 is refused, not squeezed in: the receives below find 1 and then the end.
  auto r = blocked.wait();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(AsyncError::Closed));
  EXPECT_TRUE(ch.try_send(3).error().is(AsyncError::Closed));

  auto recv = [&]() -> async::Awaitable<std::optional<int>> { co_return co_await ch.receive(); };
  EXPECT_EQ(run(recv()).value(), std::optional<int>(1));  // what was in stays readable
  EXPECT_EQ(run(recv()).value(), std::nullopt);
  // A receiver already waiting when the channel closes ends too.
  Channel<int> ch2(1);
  auto waiting_body = [&]() -> async::Awaitable<std::optional<int>> {
    co_return co_await ch2.receive();
  };
  auto waiting = spawn(rt, waiting_body());
  // Without this wait the close could come first, and the receive would merely repeat the already
  // closed case above.
  ASSERT_TRUE(eventually([&] { return ch2.receive_waiters() == 1; }));
  ch2.close();
  EXPECT_EQ(waiting.wait().value(), std::nullopt);
}

// 20000 items pass through 16 slots, so senders and receiver keep running into a full or an empty
// channel.
TEST_F(ChannelTest, ManyProducersOneConsumerLoseNothing) {
  Channel<std::pair<int, int>> ch(16);
  constexpr int kProducers = 4, kItems = 5000;
  auto produce = [&](int p) -> async::Task<> {
    for (int i = 0; i < kItems; ++i)
      AV_CO_CHECK(co_await ch.send({p, i}));
    co_return ok();
  };
  std::vector<TaskHandle<void>> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.push_back(spawn(rt, produce(p)));
  auto consume = [&]() -> async::Task<> {
    std::map<int, int> next;
    for (int n = 0; n < kProducers * kItems; ++n) {
      auto v = co_await ch.receive();
      if (!v) co_return fail("ended early");
      // The map starts each producer at 0, so one comparison catches loss, repetition and
      // reordering: if item 1 of producer 2 vanished, its item 2 would meet an expected 1.
      if (v->second != next[v->first]++) co_return fail("out of order");
    }
    co_return ok();
  };
  EXPECT_TRUE(run(consume()));
  for (auto& p : producers)
    EXPECT_TRUE(p.wait());
}

TEST_F(ChannelTest, ValueGrantedToACancelledReceiverGoesBack) {
  Channel<int> ch(4);
  asio::io_context ctx;
  asio::cancellation_signal sig;
  std::atomic<int> outcome{0};
  auto body = [&]() -> async::Awaitable<void> {
    try {
      (void)co_await ch.receive();
      outcome = 1;
    } catch (const boost::system::system_error&) {
      outcome = 2;
    }
  };
  asio::co_spawn(ctx, body(), asio::bind_cancellation_slot(sig.slot(), asio::detached));
  // Runs the body up to its suspension in receive(), so that the value sent next finds a waiting
  // receiver.
  ctx.poll();
  // Both steps sit in one handler. This thread alone polls ctx, so the woken receiver cannot
  // resume between the send and the cancellation.
  asio::post(ctx, [&] {
    EXPECT_TRUE(ch.try_send(7));                  // handed to the waiting receiver...
    sig.emit(asio::cancellation_type::terminal);  // ...which is cancelled before it resumes
  });
  ctx.poll();
  // 2 means that receive() threw; 1 would mean it returned normally, and 0 that the body never got
  // to its end.
  EXPECT_EQ(outcome.load(), 2);
  EXPECT_EQ(ch.try_receive(), std::optional<std::optional<int>>(7));
}

// The broadcast counterpart of the test above: a receiver's position may move only when a value is
// really returned to it, or a cancelled wait would silently skip one.
TEST_F(ChannelTest, BroadcastReceiverCancelledAfterTheWakeTakesNothing) {
  Broadcast<int> b(8);
  auto rx = b.subscribe();
  asio::io_context ctx;
  asio::cancellation_signal sig;
  std::atomic<int> outcome{0};
  auto body = [&]() -> async::Awaitable<void> {
    try {
      (void)co_await rx.receive();
      outcome = 1;
    } catch (const boost::system::system_error&) {
      outcome = 2;
    }
  };
  asio::co_spawn(ctx, body(), asio::bind_cancellation_slot(sig.slot(), asio::detached));
  ctx.poll();
  asio::post(ctx, [&] {
    EXPECT_EQ(b.send(5), 1u);                     // wakes the waiting receiver...
    sig.emit(asio::cancellation_type::terminal);  // ...which is cancelled before it resumes
  });
  ctx.poll();
  EXPECT_EQ(outcome.load(), 2);
  // The value is still there for the next receive of the same receiver.
  auto next = rx.try_receive();
  ASSERT_TRUE(next.has_value());
  // Alternative 0 of the item is the value itself, so this also rules out a lag report or the
  // closed mark.
  EXPECT_EQ(*next, Broadcast<int>::Item(std::in_place_index<0>, 5));
}

// Here no cancellation is signalled: leaving the block destroys ctx together with the suspended
// coroutine, and that destruction alone must give the value back. The channel lives outside the
// block, so it is still there to take it.
TEST_F(ChannelTest, ValueGrantedToAReceiverWhoseExecutorDiesGoesBack) {
  Channel<int> ch(4);
  {
    asio::io_context ctx;
    auto body = [&]() -> async::Awaitable<void> { (void)co_await ch.receive(); };
    asio::co_spawn(ctx, body(), asio::detached);
    ctx.poll();
    EXPECT_TRUE(ch.try_send(8));  // handed over; the receiver never resumes
  }
  EXPECT_EQ(ch.try_receive(), std::optional<std::optional<int>>(8));
}

TEST_F(ChannelTest, OneshotDeliversOrReportsTheDroppedSender) {
  {
    auto [tx, rx] = Oneshot<std::string>::make();
    auto recv = [&]() -> async::Task<std::string> { co_return co_await rx.receive(); };
    auto r = spawn(rt, recv());
    ASSERT_TRUE(eventually([&] { return rx.waiters() == 1; }));
    EXPECT_TRUE(tx.send("hello"));
    EXPECT_EQ(r.wait().value(), "hello");
  }
  {
    auto [tx, rx] = Oneshot<int>::make();
    auto recv = [&]() -> async::Task<int> { co_return co_await rx.receive(); };
    auto r = spawn(rt, recv());
    // The receiver has to be suspended before the sender goes, so that dropping the sender is what
    // wakes it.
    ASSERT_TRUE(eventually([&] { return rx.waiters() == 1; }));
    { auto gone = std::move(tx); }
    auto got = r.wait();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(AsyncError::SenderDropped));
    EXPECT_EQ(got.error().to_string(), "sender dropped");
  }
  {
    auto [tx, rx] = Oneshot<int>::make();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    // With the receiver gone the send reports false instead of storing a value nobody can fetch.
    EXPECT_FALSE(tx.send(1));
  }
}

using Items = std::vector<Broadcast<int>::Item>;

// Takes what is available without waiting. Closed ends the loop too, after being recorded, so the
// end appears once in the result.
Items drain(Broadcast<int>::Receiver& rx) {
  Items out;
  while (auto item = rx.try_receive()) {
    out.push_back(*item);
    if (std::holds_alternative<Closed>(*item)) break;
  }
  return out;
}

TEST(Broadcast, StalledReceiverLearnsExactlyHowManyItLost) {
  Broadcast<int> b(10);
  auto slow = b.subscribe();
  // Nobody receives meanwhile, yet no send waits: the oldest values give way. With 0 to 25 sent
  // and ten kept, 26 - 10 = 16 are lost to the slow receiver.
  for (int i = 0; i < 25; ++i)
    b.send(i);
  auto late = b.subscribe();  // sees only what comes after
  b.send(25);
  Items expected{Lagged{16}};  // 0..15 dropped, 16..25 kept
  for (int i = 16; i <= 25; ++i)
    expected.push_back(i);
  EXPECT_EQ(drain(slow), expected);
  EXPECT_EQ(drain(late), (Items{25}));
  // late has already read 25, so its clone starts after that value and both see just 26 and the
  // end.
  auto twin = late.clone();  // at the same position
  b.send(26);
  b.close();
  EXPECT_EQ(drain(late), (Items{26, Closed{}}));
  EXPECT_EQ(drain(twin), (Items{26, Closed{}}));
}

TEST_F(ChannelTest, BroadcastUnderLoadEveryReceiverAccountsForEveryValue) {
  constexpr int kTotal = 200000;
  Broadcast<int> b(1000);
  // Returns received plus lost, which must equal the number sent. For example, after 0 to 9 a lag
  // of 5 and then the value 15 give 11 + 5 = 16, which is right for 0 to 15.
  auto reader = [](Broadcast<int>::Receiver rx, bool slow) -> async::Task<int64_t> {
    int64_t received = 0, lost = 0;
    int last = -1;
    for (;;) {
      auto item = co_await rx.receive();
      if (auto* v = std::get_if<int>(&item)) {
        if (*v <= last) co_return fail("out of order");
        // Bites until the first lag report; after that, the returned sum exposes a loss that went
        // unreported.
        if (*v != last + 1 && lost == 0) co_return fail("gap without a lag report");
        last = *v;
        ++received;
        // Yielding after every 64th value slows this reader down, to give it a chance to fall
        // behind.
        if (slow && received % 64 == 0) co_await yield();
      } else if (auto* lag = std::get_if<Lagged>(&item)) {
        lost += static_cast<int64_t>(lag->count);
      } else {
        break;
      }
    }
    // However far a reader lags, the newest values are kept, so the last one must reach it before
    // the end.
    if (last != kTotal - 1) co_return fail("did not see the last value");
    co_return received + lost;
  };
  // subscribe() runs here on the test's thread, before the first send, so both readers answer for
  // all values from 0 on, whenever their tasks start.
  auto fast = spawn(rt, reader(b.subscribe(), false));
  auto slow = spawn(rt, reader(b.subscribe(), true));
  for (int i = 0; i < kTotal; ++i)
    b.send(i);
  b.close();
  EXPECT_EQ(fast.wait().value(), kTotal);
  EXPECT_EQ(slow.wait().value(), kTotal);
}

TEST_F(ChannelTest, InterruptsCoalesceWakeAWaiterAndEndWithTheChannel) {
  InterruptChannel ch;
  EXPECT_EQ(ch.try_receive(), std::nullopt);
  ch.send();
  ch.send();  // absorbed by the pending one
  // A copy shares the pending signal: taking it through the copy leaves nothing for the original.
  InterruptChannel copy = ch;
  EXPECT_EQ(copy.try_receive(), true);
  EXPECT_EQ(ch.try_receive(), std::nullopt);

  // A waiting receiver wakes on a send; its wait holds its own copy of the channel.
  auto waiter = [&]() -> async::Awaitable<bool> {
    // The temporary channel is gone by the time the wait is awaited on the next line.
    auto got = InterruptChannel(ch).receive();
    co_return co_await std::move(got);
  };
  auto woken = spawn(rt, waiter());
  ASSERT_TRUE(eventually([&] { return ch.receive_waiters() == 1; }));
  ch.send();
  EXPECT_TRUE(woken.wait().value_or(false));

  // Closing ends waits and takes: false, not "nothing yet".
  auto ended = spawn(rt, waiter());
  ASSERT_TRUE(eventually([&] { return ch.receive_waiters() == 1; }));
  ch.close();
  // The fallback is the opposite of the expected answer, here and in the woken case, so a task
  // that failed cannot pass for a correct result.
  EXPECT_FALSE(ended.wait().value_or(true));
  EXPECT_TRUE(ch.is_closed());
  EXPECT_EQ(ch.try_receive(), false);
  ch.send();  // nothing happens
  EXPECT_EQ(ch.try_receive(), false);
}

TEST(RunOn, RunsATaskOnTheCallersIoContextAgainAndAgain) {
  asio::io_context io;
  auto twice = [](int v) -> async::Awaitable<int> { co_return v * 2; };
  // No other thread runs io, so run_on itself must drive it until the coroutine has its result.
  EXPECT_EQ(run_on(io, twice(2)), 4);
  EXPECT_EQ(run_on(io, twice(5)), 10);  // the stopped context runs again
}

}  // namespace
}  // namespace avelin::async

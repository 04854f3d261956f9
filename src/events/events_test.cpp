/*
 * Checks how emitters read from an Events channel, then how emit_msgs_changed uses one. Most tests
 * emit numbered Info events through info() and compare what an emitter returns, in order. They
 * cover three rules: a reader sees only events sent after it was made, a reader that falls behind
 * gets a count of its losses, and closing the channel still delivers what was queued before the
 * end is reported. The kind positions are pinned as plain numbers, so inserting a kind in the
 * middle fails here.
 */
#include "events/events.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "context/context.hpp"
#include "events/emit.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

Event info(uint32_t id, int n) {
  return Event{id, event::Info{std::to_string(n)}};
}

// Stops at the first empty try_recv() and never waits, so it returns just what was queued at the
// time of the call.
std::vector<Event> drain(const EventEmitter& e) {
  std::vector<Event> out;
  while (auto ev = e.try_recv())
    out.push_back(std::move(*ev));
  return out;
}

TEST(Events, KindsKeepTheirPositionsAndNames) {
  EXPECT_EQ(EventType(event::Info{}).index(), 0u);
  EXPECT_EQ(EventType(event::MsgsChanged{}).index(), 12u);
  EXPECT_EQ(EventType(event::ConfigSynced{}).index(), 35u);
  EXPECT_EQ(EventType(event::TransportsModified{}).index(), 49u);
  EXPECT_EQ(EventType(event::EventChannelOverflow{}).index(), 50u);
  EXPECT_EQ(event_type_name(event::WebxdcRealtimeAdvertisementReceived{}),
            "WebxdcRealtimeAdvertisementReceived");
  EXPECT_EQ(event_type_name(event::EventChannelOverflow{}), "EventChannelOverflow");
}

TEST(Events, EmitterSeesOnlyWhatCameAfterIt) {
  Events events;
  for (int i = 0; i < 5; ++i)
    events.emit(info(1, i));
  auto e = events.get_emitter();
  EXPECT_FALSE(e.try_recv());
  events.emit(info(1, 5));
  EXPECT_EQ(drain(e), std::vector<Event>{info(1, 5)});
}

TEST(Events, SlowReaderLosesTheOldestAndLearnsHowMany) {
  Events events;
  auto slow = events.get_emitter();
  auto fast = events.get_emitter();
  // One event more than the channel keeps: for the slow reader event 0 is dropped, the overflow
  // notice with id 0 reports that one loss, and reading goes on at event 1.
  for (int i = 0; i < 10001; ++i) {
    events.emit(info(7, i));
    if (i < 3) {
      EXPECT_EQ(fast.try_recv(), info(7, i));
    }
  }
  auto first = slow.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (Event{0, event::EventChannelOverflow{1}}));
  EXPECT_EQ(slow.try_recv(), info(7, 1));
  // The other reader lost nothing it had not read yet beyond the capacity either.
  auto rest = drain(fast);
  // 10001 events were sent and three were read in the loop, which leaves 3 to 10000.
  ASSERT_EQ(rest.size(), 9998u);
  EXPECT_EQ(rest.front(), info(7, 3));
  EXPECT_EQ(rest.back(), info(7, 10000));
}

TEST(Events, RecvWaitsAndEndsWhenClosed) {
  Events events;
  auto e = events.get_emitter();
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::vector<Event>> {
        std::vector<Event> got;
        for (;;) {
          auto ev = co_await e.recv();
          if (!ev) break;
          got.push_back(std::move(*ev));
        }
        co_return got;
      },
      boost::asio::use_future);
  // Runs the coroutine until it waits in recv(), so the next emit has to wake a reader that is
  // already suspended.
  io.poll();
  events.emit(info(2, 1));
  io.poll();
  events.emit(info(2, 2));
  // No poll between the last emit and the close: event 2 must still arrive before recv() reports
  // the end.
  events.close();
  io.run();
  EXPECT_EQ(fut.get(), (std::vector<Event>{info(2, 1), info(2, 2)}));
}

TEST(Events, ChannelClosesWithItsLastSendingHandle) {
  std::optional<Events> events(std::in_place);
  auto e = events->get_emitter();
  events->emit(info(1, 1));
  // Destroys the only Events handle while the emitter lives on; the queued event is read first,
  // then nullopt.
  events.reset();
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::pair<std::optional<Event>, std::optional<Event>>> {
        auto a = co_await e.recv();
        auto b = co_await e.recv();
        co_return std::pair(std::move(a), std::move(b));
      },
      boost::asio::use_future);
  io.run();
  auto [first, second] = fut.get();
  EXPECT_EQ(first, info(1, 1));
  EXPECT_EQ(second, std::nullopt);
}

TEST(Events, MsgsChangedWarnsAboutUnsetIdsButStillAnnounces) {
  testing::TestContext t(false);
  auto e = t->events().get_emitter();
  emit_msgs_changed(*t, ChatId{}, MsgId{});
  auto got = drain(e);
  ASSERT_EQ(got.size(), 5u);
  // std::get throws when the event is of another kind, so a wrong order in the first two places
  // fails the test.
  auto warning = [](const Event& ev) { return std::get<event::Warning>(ev.typ).msg; };
  EXPECT_TRUE(warning(got[0]).ends_with(": emit_msgs_changed: chat_id is unset."));
  EXPECT_TRUE(warning(got[1]).ends_with(": emit_msgs_changed: msg_id is unset."));
  EXPECT_EQ(got[2].typ, EventType(event::MsgsChanged{}));
  EXPECT_EQ(got[3].typ, EventType(event::ChatlistChanged{}));
  EXPECT_EQ(got[4].typ, EventType(event::ChatlistItemChanged{ChatId{}}));
  EXPECT_EQ(got[4].id, t->get_id());
}

}  // namespace
}  // namespace avelin

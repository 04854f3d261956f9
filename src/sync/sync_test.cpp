#include "sync/sync.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "mimeparser/mime_parser.hpp"
#include "scheduler/scheduler.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

SyncItems items_of(std::string_view json) {
  return SyncItems{boost::json::parse(json).as_object().at("items").as_array()};
}

// The Info and Warning lines since the last call, without their source locations.
std::vector<std::string> log_lines(testing::TestContext& t) {
  std::vector<std::string> out;
  while (auto e = t.emitter->try_recv()) {
    if (auto* i = std::get_if<event::Info>(&e->typ))
      out.push_back("I: " + i->msg.substr(i->msg.find(' ') + 1));
    else if (auto* w = std::get_if<event::Warning>(&e->typ))
      out.push_back("W: " + w->msg.substr(w->msg.find(' ') + 1));
  }
  return out;
}

// Every item runs in the order sent: an unknown or failing one is logged and the next one
// still applies.
TEST(SyncItemsTest, CountIsLoggedAndABadItemDoesNotStopTheNext) {
  testing::TestContext t;
  ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "me@example.org"));
  log_lines(t);
  ASSERT_TRUE(testing::run_task(execute_sync_items(
      *t,
      items_of(R"({"items":[{"timestamp":1,"data":{"AddWebxdcLink":{}}},)"
               R"({"timestamp":1,"data":{"AlterChat":{"id":{"Grpid":"nosuchgroup"}}}},)"
               R"({"timestamp":2,"data":{"Config":{"key":"Displayname","val":"Phone"}}}]})"),
      5)));
  EXPECT_EQ(t->get_config(Config::Displayname).value_or(std::nullopt), "Phone");
  auto lines = log_lines(t);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "I: executing 3 sync item(s)");
  EXPECT_EQ(lines[1],
            R"(W: Ignored unknown sync item: {"timestamp":1,"data":{"AddWebxdcLink":{}}}.)");
  EXPECT_TRUE(lines[2].starts_with("W: ")) << lines[2];
  EXPECT_NE(lines[2].find("AlterChat sync item without id and action"), std::string::npos)
      << lines[2];

  log_lines(t);
  ASSERT_TRUE(testing::run_task(execute_sync_items(*t, items_of(R"({"items":[]})"), 5)));
  EXPECT_EQ(log_lines(t), std::vector<std::string>{"I: executing 0 sync item(s)"});
}

// A setting received from another device while the loops run is applied without pausing
// them: the receiving code runs inside a loop task, which a pause would stop while it held
// the guard, and I/O would never resume. The move-folder setting restarts the loops from a
// task of their own instead.
TEST(SyncItemsTest, ReceivedSettingIsAppliedWhileIoKeepsRunning) {
  async::Runtime rt{{.worker_threads = 2}};
  rt.start();
  testing::TestContext t;
  ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "me@example.org"));
  ASSERT_TRUE(async::block_on(rt, t->start_io()));
  ASSERT_TRUE(t->scheduler().is_started());
  const uint64_t changed_at = t->scheduler().io_changed_at.load();

  ASSERT_TRUE(async::block_on(
      rt,
      execute_sync_items(
          *t,
          items_of(
              R"({"items":[{"timestamp":1,"data":{"Config":{"key":"MvboxMove","val":"0"}}},)"
              R"({"timestamp":2,"data":{"Config":{"key":"Displayname","val":"Phone name"}}}]})"),
          2)));

  EXPECT_EQ(t->get_config(Config::MvboxMove).value_or(std::nullopt), "0");
  EXPECT_EQ(t->get_config(Config::Displayname).value_or(std::nullopt), "Phone name");
  // Restarted, not paused: the loops run again and no pause is left behind.
  EXPECT_TRUE(async::testing::eventually([&] {
    return t->scheduler().io_changed_at.load() > changed_at &&
           async::block_on(rt, t->scheduler().is_running()).value_or(false);
  }));
  EXPECT_EQ(t->scheduler().paused.load(), 0);
  ASSERT_TRUE(async::block_on(rt, t->stop_io()));
  rt.stop();
}

}  // namespace
}  // namespace avelin

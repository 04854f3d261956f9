#include "sync/sync.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "scheduler/scheduler.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

// A setting received from another device while the loops run is applied without pausing
// them: the receiving code runs inside a loop task, which a pause would stop while it held
// the guard, and I/O would never resume.
TEST(SyncItemsTest, ReceivedSettingIsAppliedWhileIoKeepsRunning) {
  async::Runtime rt{{.worker_threads = 2}};
  rt.start();
  testing::TestContext t;
  ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "me@example.org"));
  ASSERT_TRUE(async::block_on(rt, t->start_io()));
  ASSERT_TRUE(t->scheduler().is_started());
  const uint64_t changed_at = t->scheduler().io_changed_at.load();

  const std::string items =
      R"({"items":[{"timestamp":1,"data":{"Config":{"key":"MvboxMove","val":"0"}}},)"
      R"({"timestamp":2,"data":{"Config":{"key":"Displayname","val":"Phone name"}}}]})";
  ASSERT_TRUE(execute_sync_items(*t, kSelfContactId, items));

  EXPECT_EQ(t->get_config(Config::MvboxMove).value_or(std::nullopt), "0");
  EXPECT_EQ(t->get_config(Config::Displayname).value_or(std::nullopt), "Phone name");
  EXPECT_TRUE(async::block_on(rt, t->scheduler().is_running()).value_or(false));
  EXPECT_EQ(t->scheduler().io_changed_at.load(), changed_at);  // never paused
  EXPECT_EQ(t->scheduler().paused.load(), 0);
  ASSERT_TRUE(async::block_on(rt, t->stop_io()));
  rt.stop();
}

}  // namespace
}  // namespace avelin

// The own addresses are kept in memory; every way the stored ones change must show in the
// very next answer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "configure/transports.hpp"
#include "context/context.hpp"
#include "test_support/test_context.hpp"
#include "transport/login_param.hpp"

namespace avelin {
namespace {

using testing::TestContext;

ConfiguredLoginParamJson configured(std::string addr) {
  ConfiguredLoginParamJson p;
  p.addr = std::move(addr);
  return p;
}

std::vector<std::string> secondary(const Context& ctx) {
  return *ctx.get_secondary_self_addrs();
}

using Addrs = std::vector<std::string>;

TEST(OwnAddresses, EveryChangeOfTheStoredAddressesIsSeenAtOnce) {
  TestContext t;
  ASSERT_TRUE(t->set_config_bool(Config::BccSelf, true));
  ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "one@x.example"));
  EXPECT_EQ(secondary(*t), Addrs{});
  EXPECT_FALSE(*t->is_own_address("two@x.example"));

  ASSERT_TRUE(save_transport(*t, {}, configured("two@x.example"), 1));
  EXPECT_EQ(secondary(*t), Addrs{"two@x.example"});
  EXPECT_TRUE(*t->is_own_address("TWO@x.example"));

  ASSERT_TRUE(t->sql.execute("UPDATE transports SET addr='three@x.example' WHERE addr='two@x.example'"));
  EXPECT_EQ(secondary(*t), Addrs{"three@x.example"});
  EXPECT_FALSE(*t->is_own_address("two@x.example"));

  ASSERT_TRUE(set_primary_transport(*t, "three@x.example"));
  EXPECT_EQ(secondary(*t), Addrs{"one@x.example"});
  EXPECT_TRUE(*t->is_own_address("one@x.example"));

  ASSERT_TRUE(*adopt_sync_sender_as_primary(*t, {"one@x.example", true, true}));
  EXPECT_EQ(secondary(*t), Addrs{"three@x.example"});

  ASSERT_TRUE(apply_transports_sync(*t, {{configured("four@x.example"), {}, 5}}, {{"three@x.example", 9}}));
  EXPECT_EQ(secondary(*t), Addrs{"four@x.example"});
  EXPECT_FALSE(*t->is_own_address("three@x.example"));

  ASSERT_TRUE(delete_transport(*t, "four@x.example"));
  EXPECT_EQ(secondary(*t), Addrs{});

  // A DELETE of every row, which SQLite clears without visiting the rows.
  ASSERT_TRUE(save_transport(*t, {}, configured("five@x.example"), 1));
  EXPECT_EQ(secondary(*t), Addrs{"five@x.example"});
  ASSERT_TRUE(t->sql.execute("DELETE FROM transports"));
  EXPECT_EQ(secondary(*t), Addrs{});
  EXPECT_FALSE(*t->is_own_address("five@x.example"));

  // A rolled-back write leaves the answer as it was.
  ASSERT_TRUE(save_transport(*t, {}, configured("six@x.example"), 1));
  EXPECT_FALSE(t->sql.transaction([](Connection& c) -> Result<void> {
    AV_CHECK(c.execute("DELETE FROM transports WHERE addr='six@x.example'"));
    return fail("changed my mind");
  }));
  EXPECT_EQ(secondary(*t), Addrs{"six@x.example"});
}

// A backup import replaces the file's contents past the pool's writer; it drops the
// configuration cache, and with it what is kept over the tables.
TEST(OwnAddresses, AReplacedDatabaseIsReadAgain) {
  TestContext t;
  ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "one@x.example"));
  ASSERT_TRUE(save_transport(*t, {}, configured("two@x.example"), 1));
  EXPECT_EQ(secondary(*t), Addrs{"two@x.example"});

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(t->sql.dbfile().c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  EXPECT_EQ(sqlite3_exec(db, "UPDATE transports SET addr='seven@x.example' WHERE addr='two@x.example'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(secondary(*t), Addrs{"two@x.example"});  // nothing told the account yet
  ConfigCacheWriter(t->sql).clear();
  EXPECT_EQ(secondary(*t), Addrs{"seven@x.example"});
}

}  // namespace
}  // namespace avelin

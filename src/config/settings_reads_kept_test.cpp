// Settings kept for a stretch of work: every way a setting can change while the scope lives
// must show in the next read, as it does without a scope.
#include "config/settings_reads_kept.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <thread>

#include "context/context.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using testing::TestContext;

std::optional<std::string> setting(const Context& ctx, Config key) {
  auto v = ctx.get_config(key);
  EXPECT_TRUE(v);
  return v ? *v : std::nullopt;
}

TEST(SettingsReadsKept, AWriteInTheRunIsReadAgain) {
  struct Case {
    const char* name;
    Config read;
    std::function<Result<void>(Context&)> write;
  };
  const Case cases[] = {
      {"through the context", Config::Bot,
       [](Context& c) { return c.set_config(Config::Bot, "1"); }},
      {"removed", Config::Displayname,
       [](Context& c) { return c.set_config(Config::Displayname, std::nullopt); }},
      // A default made of other keys follows them.
      {"a key the default is made of", Config::DeleteServerAfter,
       [](Context& c) -> Result<void> {
         AV_CHECK(c.set_config_bool(Config::BccSelf, false));
         return c.set_config_bool(Config::IsBrisko, true);
       }},
      {"a nested scope's write", Config::Bot,
       [](Context& c) -> Result<void> {
         SettingsReadsKept inner(c.config());
         EXPECT_EQ(setting(c, Config::Bot), std::nullopt);
         return c.set_config(Config::Bot, "1");
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestContext t;
    ASSERT_TRUE(t->set_config(Config::Displayname, "Alice"));
    ASSERT_TRUE(t->set_config_bool(Config::BccSelf, true));
    std::optional<std::string> before, after;
    auto r = t->sql.with_write_transaction([&]() -> Result<void> {
      SettingsReadsKept kept(t->config());
      before = setting(*t, tc.read);
      EXPECT_EQ(setting(*t, tc.read), before);
      AV_CHECK(tc.write(*t));
      after = setting(*t, tc.read);
      return ok();
    });
    ASSERT_TRUE(r);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, setting(*t, tc.read));
  }
}

TEST(SettingsReadsKept, AnotherThreadsWriteIsReadAgainAndTheScopeEndsWithItsLife) {
  TestContext t;
  {
    SettingsReadsKept kept(t->config());
    EXPECT_FALSE(*t->get_config_bool(Config::Bot));
    std::thread([&] { ASSERT_TRUE(t->set_config(Config::Bot, "1")); }).join();
    EXPECT_TRUE(*t->get_config_bool(Config::Bot));
  }
  // Past the scope the environment is read at every read again.
  ::setenv("AVELIN_BOT", "0", 1);
  auto bot = t->get_config_bool(Config::Bot);
  ::unsetenv("AVELIN_BOT");
  EXPECT_FALSE(*bot);
}

}  // namespace
}  // namespace avelin

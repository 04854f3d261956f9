// A test against the loopback Dovecot and Postfix whose accounts find their servers through
// the core's discovery: the runtime, the autoconfig documents, fresh users, configuration.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "configure/configure.hpp"
#include "configure/test_support/loopback_discovery.hpp"
#include "mailserver/mailserver.hpp"
#include "test_support/https_server.hpp"
#include "test_support/test_context.hpp"

namespace avelin::testing {

class LoopbackServerTest : public mailserver::MailServerTest {
 protected:
  void SetUp() override {
    MailServerTest::SetUp();
    if (IsSkipped()) return;
    rt.start();
    start_loopback_discovery(server().ca_file.string(), server().hostname, docs);
    docs.put("/isp/v1.1/" + server().domain,
             autoconfig_document(server().ports.imaps, server().ports.submission));
  }

  // For the fixture's TearDown: stops the accounts' I/O, then the discovery.
  void stop(std::span<TestContext* const> accounts) {
    for (auto* t : accounts) (void)async::block_on(rt, (*t)->stop_io());
    stop_loopback_discovery();
  }
  void stop(std::initializer_list<TestContext*> accounts) {
    stop(std::span<TestContext* const>(accounts.begin(), accounts.size()));
  }

  // A user no earlier run of any test made.
  static mailserver::User fresh_user(const std::string& name) {
    static int n = 0;
    auto u = server().add_user(name + std::to_string(::getpid()) + "x" + std::to_string(++n));
    EXPECT_TRUE(u) << u.error().to_string();
    return u ? *u : mailserver::User{};
  }

  // Configures the account, which starts its I/O, and waits until its loops have first
  // looked at the folders they watch: mail that is there at that first look counts as old
  // and is never fetched, so mail sent to the account before then could be missed.
  void configure(TestContext& t, const mailserver::User& u) {
    EnteredLoginParam e;
    e.addr = u.address;
    e.imap.password = u.password;
    auto r = async::block_on(rt, add_or_update_transport_with_io_restart(*t, e));
    ASSERT_TRUE(r) << r.error().to_string();
    std::vector<std::string> watched{"INBOX"};
    if (t->get_config_bool(Config::MvboxMove).value_or(false))
      if (auto mvbox = t->get_config(Config::ConfiguredMvboxFolder).value_or(std::nullopt))
        watched.push_back(*mvbox);
    for (const auto& folder : watched)
      ASSERT_TRUE(async::testing::eventually([&] {
        return t->sql.count("SELECT COUNT(*) FROM imap_sync WHERE folder=? AND uidvalidity>0",
                            {folder}).value_or(0) > 0;
      }, std::chrono::seconds(60))) << "no first look at " << folder;
  }

  async::Runtime rt{{.worker_threads = 2}};
  DocumentServer docs;
};

}  // namespace avelin::testing

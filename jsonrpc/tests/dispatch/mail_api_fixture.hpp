// The API on accounts of the loopback Dovecot and Postfix: every step a request through the
// dispatcher, noted for the coverage check; events pulled as the interface pulls them.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "api/dispatch.hpp"
#include "async/task.hpp"
#include "configure/test_support/loopback_server_test.hpp"
#include "support/coverage.hpp"

namespace avelin::testing {

class MailApiTest : public LoopbackServerTest {
 protected:
  void SetUp() override {
    LoopbackServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto accounts = Accounts::create_or_open(dir.path() / "accounts", true);
    ASSERT_TRUE(accounts) << accounts.error().to_string();
    api = std::make_shared<api::RpcApi>(std::move(*accounts));
  }
  void TearDown() override {
    if (api) (void)async::block_on(rt, api->accounts().stop_io());
    stop_loopback_discovery();
  }

  api::Outcome call(std::string method, std::string params) {
    auto r = async::block_on(rt, [](std::shared_ptr<api::RpcApi> a, std::string m,
                                    std::string p) -> async::Task<api::Outcome> {
      co_return co_await api::dispatch_request(*a, std::move(m), std::move(p));
    }(api, method, params));
    EXPECT_TRUE(r);
    if (!r) return api::Outcome(std::unexpected(api::RpcError{0, "task failed"}));
    note_driven(method, *r);
    return std::move(*r);
  }
  boost::json::value ok(std::string method, std::string params) {
    auto o = call(method, params);
    EXPECT_TRUE(o) << method << " " << params << ": " << o.error().message;
    return o ? std::move(*o) : boost::json::value();
  }
  // The error text of a request that must fail with a body error.
  std::string refused(std::string method, std::string params) {
    auto o = call(method, params);
    EXPECT_FALSE(o) << method << " " << params;
    return o ? std::string() : o.error().message;
  }
  // The next event; null when none came for three minutes. The bound turns a wait for
  // something that never happens into a failure naming it instead of a hang.
  boost::json::value next_event() {
    auto r = async::block_on(rt, [](std::shared_ptr<api::RpcApi> a) -> async::Task<api::Outcome> {
      auto got = co_await async::with_timeout(std::chrono::minutes(3), api::dispatch_request(*a, "get_next_event", "[]"));
      if (!got) co_return api::Outcome(std::unexpected(api::RpcError{0, "no event for three minutes"}));
      co_return std::move(*got);
    }(api));
    EXPECT_TRUE(r && *r) << (r ? r->error().message : "task failed");
    if (!r || !*r) return nullptr;
    note_driven("get_next_event", *r);
    return std::move(**r);
  }
  // Pulls events until one satisfies `want`; the events before it are passed over.
  boost::json::object event_until(const std::function<bool(uint32_t, const boost::json::object&)>& want) {
    for (int k = 0; k < 20000; ++k) {
      auto e = next_event();
      if (!e.is_object()) break;
      auto id = uint32_t(e.at("contextId").to_number<int64_t>());
      const boost::json::object& ev = e.at("event").as_object();
      if (std::getenv("AVELIN_TRACE_EVENTS"))
        std::fprintf(stderr, "EV %u %s\n", id, boost::json::serialize(ev).substr(0, 160).c_str());
      if (want(id, ev)) return ev;
    }
    ADD_FAILURE() << "event never came";
    return {};
  }
  // Waits until `cond` holds, checking it before each event pulled (the events say when to
  // look again, so nothing is sampled on a timer).
  void wait_for(const std::function<bool()>& cond) {
    for (int k = 0; k < 20000; ++k) {
      if (cond()) return;
      auto e = next_event();
      if (!e.is_object()) break;
    }
    ADD_FAILURE() << "condition never held";
  }
  static std::string login(const mailserver::User& user) {
    return boost::json::serialize(boost::json::object{{"addr", user.address}, {"password", user.password}});
  }
  // A new account configured as `user` and connected; its id.
  std::string connected_account(const mailserver::User& user) {
    std::string id = boost::json::serialize(ok("add_account", "[]"));
    EXPECT_TRUE(call("add_transport", "[" + id + ", " + login(user) + "]"));
    wait_for([&] { return ok("get_connectivity", "[" + id + "]") == 4000; });
    return id;
  }
  static std::string quoted(const std::string& s) { return boost::json::serialize(boost::json::value(s)); }

  TempDir dir;
  std::shared_ptr<api::RpcApi> api;
};

}  // namespace avelin::testing

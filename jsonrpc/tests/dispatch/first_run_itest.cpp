// The first run as the interface does it, every step a request through the dispatcher,
// against the loopback Dovecot and Postfix: two accounts set up, a text and a file with a
// quote sent from one to the other, the receiver sees them as fresh messages with their file
// fields, and its reading reaches the sender as a read receipt.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "api/dispatch.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "configure/test_support/loopback_discovery.hpp"
#include "mailserver/mailserver.hpp"
#include "test_support/https_server.hpp"
#include "test_support/test_context.hpp"

namespace avelin::api {
namespace {

namespace json = boost::json;

async::Task<Outcome> run(std::shared_ptr<RpcApi> api, std::string method, std::string params) {
  co_return co_await dispatch_request(*api, std::move(method), std::move(params));
}

class FirstRun : public mailserver::MailServerTest {
 protected:
  void SetUp() override {
    MailServerTest::SetUp();
    if (IsSkipped()) return;
    rt.start();
    testing::start_loopback_discovery(server().ca_file.string(), server().hostname, docs);
    docs.put("/isp/v1.1/" + server().domain,
             testing::autoconfig_document(server().ports.imaps, server().ports.submission));
    auto accounts = Accounts::create_or_open(dir.path() / "accounts", true);
    ASSERT_TRUE(accounts) << accounts.error().to_string();
    api = std::make_shared<RpcApi>(std::move(*accounts));
  }
  void TearDown() override {
    if (api) (void)async::block_on(rt, api->accounts().stop_io());
    testing::stop_loopback_discovery();
  }
  Outcome call(std::string method, std::string params) {
    auto r = async::block_on(rt, run(api, method, params));
    EXPECT_TRUE(r);
    return r ? std::move(*r) : Outcome(std::unexpected(RpcError{0, "task failed"}));
  }
  json::value ok(std::string method, std::string params) {
    auto o = call(method, params);
    EXPECT_TRUE(o) << method << " " << params << ": " << o.error().message;
    return o ? std::move(*o) : json::value();
  }
  // Pulls events until one satisfies `want`; the events before it are passed over.
  json::object event_until(const std::function<bool(uint32_t, const json::object&)>& want) {
    for (int k = 0; k < 5000; ++k) {
      auto e = ok("get_next_event", "[]");
      if (!e.is_object()) break;
      auto id = uint32_t(e.at("contextId").to_number<int64_t>());
      const json::object& ev = e.at("event").as_object();
      if (std::getenv("AVELIN_TRACE_EVENTS")) std::fprintf(stderr, "EV %u %s\n", id, json::serialize(ev).substr(0, 160).c_str());
      if (want(id, ev)) return ev;
    }
    ADD_FAILURE() << "event never came";
    return {};
  }
  // Waits until `cond` holds, checking it before each event pulled (the events say when to
  // look again, so nothing is sampled on a timer).
  void wait_for(const std::function<bool()>& cond) {
    for (int k = 0; k < 5000; ++k) {
      if (cond()) return;
      auto e = ok("get_next_event", "[]");
      if (!e.is_object()) break;
    }
    ADD_FAILURE() << "condition never held";
  }
  std::string login(const mailserver::User& user) {
    return R"({"addr":")" + user.address + R"(","password":")" + user.password + R"("})";
  }

  async::Runtime rt{{.worker_threads = 2}};
  testing::TempDir dir;
  testing::DocumentServer docs;
  std::shared_ptr<RpcApi> api;
};

TEST_F(FirstRun, TwoAccountsWriteAndRead) {
  const auto& alice = server().user("alice");
  const auto& bob = server().user("bob");
  ASSERT_EQ(ok("add_account", "[]"), json::value(1));
  ASSERT_EQ(ok("add_account", "[]"), json::value(2));
  EXPECT_TRUE(call("get_provider_info", "[1, \"" + alice.address + "\"]"));

  ASSERT_TRUE(call("add_transport", "[1, " + login(alice) + "]"));
  event_until([](uint32_t id, const json::object& e) {
    return id == 1 && e.at("kind") == "ConfigureProgress" && e.at("progress") == 1000;
  });
  ASSERT_TRUE(call("add_transport", "[2, " + login(bob) + "]"));
  event_until([](uint32_t id, const json::object& e) {
    return id == 2 && e.at("kind") == "ConfigureProgress" && e.at("progress") == 1000;
  });
  wait_for([&] { return ok("get_connectivity", "[1]") == 4000; });
  // Mail already in the inbox at the receiver's first look counts as old: send once it has looked.
  wait_for([&] { return ok("get_connectivity", "[2]") == 4000; });

  json::value contact = ok("create_contact", "[1, \"" + bob.address + "\", \"Bob\"]");
  json::value chat = ok("create_chat_by_contact_id", "[1, " + json::serialize(contact) + "]");
  std::string chat_id = json::serialize(chat);
  json::value first = ok("send_msg", "[1, " + chat_id + R"(, {"text": "hello bob"}])");

  std::filesystem::path file = dir.path() / "notes.txt";
  std::ofstream(file) << "a file for bob";
  json::value blob = ok("copy_to_blob_dir", "[1, " + json::serialize(json::value(file.string())) + "]");
  json::object data{{"text", "see the file"}, {"file", blob}, {"quotedMessageId", first}};
  json::value second = ok("send_msg", "[1, " + chat_id + ", " + json::serialize(data) + "]");

  auto arrived = event_until([](uint32_t id, const json::object& e) { return id == 2 && e.at("kind") == "IncomingMsg"; });
  std::string bob_chat = json::serialize(arrived.at("chatId"));
  ASSERT_TRUE(call("accept_chat", "[2, " + bob_chat + "]"));
  json::array incoming;
  wait_for([&] {
    incoming = ok("get_message_ids", "[2, " + bob_chat + ", false, false]").as_array();
    return incoming.size() >= 2;
  });
  ASSERT_EQ(incoming.size(), 2u);
  EXPECT_EQ(incoming[0], arrived.at("msgId"));
  json::array fresh = ok("get_fresh_msgs", "[2]").as_array();
  for (const json::value& m : incoming) EXPECT_NE(std::find(fresh.begin(), fresh.end(), m), fresh.end());
  std::string ids = json::serialize(incoming);
  json::object got = ok("get_messages", "[2, " + ids + "]").as_object();
  const json::object& with_file = got.at(json::serialize(incoming[1])).as_object();
  EXPECT_EQ(with_file.at("kind"), "message");
  EXPECT_EQ(with_file.at("text"), "see the file");
  EXPECT_TRUE(with_file.at("file").is_string());
  EXPECT_EQ(with_file.at("fileBytes"), 14);
  EXPECT_TRUE(with_file.at("fileMime").is_string());
  EXPECT_TRUE(with_file.at("quote").is_object());

  // Reading on the receiving side reaches the sender.
  ASSERT_TRUE(call("markseen_msgs", "[2, " + ids + "]"));
  event_until([&](uint32_t id, const json::object& e) {
    return id == 1 && e.at("kind") == "MsgRead" && e.at("msgId") == second;
  });
  EXPECT_EQ(ok("get_message", "[1, " + json::serialize(second) + "]").at("state"), 28);
}

}  // namespace
}  // namespace avelin::api

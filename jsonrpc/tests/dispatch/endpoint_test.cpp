// The endpoint: replies in completion order, the bounded output queue holding back the
// tasks with replies, cancellation on close, and the event pump behind it.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <map>
#include <set>

#include "api/types/json_writer.hpp"
#include "async/testing.hpp"
#include "chat/chat_lists.hpp"
#include "context/context.hpp"
#include "events/events.hpp"
#include "rpc_fixture.hpp"

namespace avelin::testing {
namespace {

namespace json = boost::json;

struct Endpoint : RpcFixture {
  std::shared_ptr<rpc::JsonRpcEndpoint> ep = rpc::JsonRpcEndpoint::create(api, rt.executor(), 3);
  ~Endpoint() override { ep->close(); }

  std::string next_text() {
    auto r = async::block_on(rt, [](std::shared_ptr<rpc::JsonRpcEndpoint> e) -> async::Task<std::string> {
      auto m = co_await e->next_output();
      if (!m) co_return fail("closed");
      co_return *m;
    }(ep));
    EXPECT_TRUE(r);
    return r ? *r : std::string();
  }
  json::object next() {
    std::string text = next_text();
    return text.empty() ? json::object() : json::parse(text).as_object();
  }
  void send(std::string_view id, std::string_view method, std::string_view params = "[]") {
    ep->handle_message(std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) + R"(,"method":")" +
                       std::string(method) + R"(","params":)" + std::string(params) + "}");
  }
  void emit(uint32_t account, EventType e) { api->accounts().events().emit(Event{account, std::move(e)}); }
};

TEST_F(Endpoint, RepliesGoOutAsRequestsFinishWithTheirIds) {
  send("\"slow\"", "sleep", "[1]");
  send("7", "sleep", "[0]");
  auto first = next();
  EXPECT_EQ(first.at("id"), json::value(7));
  auto second = next();
  EXPECT_EQ(second.at("id"), json::value("slow"));
  EXPECT_EQ(json::serialize(second), R"({"jsonrpc":"2.0","id":"slow","result":null})");
}

// On a runtime worker a request that does not wait is done when handle_message_here returns,
// and its reply comes straight back; one that waits queues its reply as usual.
TEST_F(Endpoint, RepliesReadyAtOnceComeBackToTheCaller) {
  auto r = async::block_on(rt, [](std::shared_ptr<rpc::JsonRpcEndpoint> e) -> async::Task<std::vector<std::string>> {
    const std::vector<std::string> texts = {
        R"({"jsonrpc":"2.0","id":1,"method":"check_email_validity","params":["a@b.org"]})",
        R"({"jsonrpc":"2.0","id":2,"method":"get_next_event","params":[]})", "[]",
        R"({"jsonrpc":"2.0","method":"sleep","params":[0]})"};
    std::vector<std::string> got;
    for (const std::string& text : texts) got.push_back(e->handle_message_here(text).value_or("(queued)"));
    co_return got;
  }(ep));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{
                    R"({"jsonrpc":"2.0","id":1,"result":true})", "(queued)",
                    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: batch requests are not supported"}})",
                    "(queued)"}));
  // The request that waits (for an event only emitted now) answers through the queue.
  emit(3, event::Info{"now"});
  auto waited = next();
  EXPECT_EQ(waited.at("id"), json::value(2));
  EXPECT_EQ(json::serialize(waited.at("result")), R"({"contextId":3,"event":{"kind":"Info","msg":"now"}})");
  EXPECT_TRUE(async::testing::eventually([&] { return ep->running() == 0; }));
  EXPECT_FALSE(ep->try_next_output());
}

// The message list is written as text by its method: on the wire it is what the writer
// makes of the tree of items, and callers in the process get that tree, for a chat mixing
// messages in and out, info messages and days, with and without markers, all or info only.
TEST_F(Endpoint, MessageListItemsWrittenAsTheirTree) {
  const std::string account = json::serialize(ok("add_account", "[]"));
  ContextRef ctx = api->accounts().get_account(uint32_t(std::stoul(account)));
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(ctx->sql.transaction([&](Connection& c) -> Result<void> {
    AV_CHECK(c.execute("INSERT INTO contacts (id, name, addr, origin) VALUES (10, 'Bob', 'bob@x.org', 16384)"));
    AV_CHECK(c.execute("INSERT INTO chats (id, type, name, grpid, created_timestamp) VALUES (10, 100, 'Bob', '', 1)"));
    // Three days, with an info message (from 2) among texts in and out, a gap of two days.
    const int64_t times[] = {1'600'000'000, 1'600'000'060, 1'600'090'000, 1'600'090'100, 1'600'300'000};
    const int from[] = {10, 1, 2, 10, 2};
    for (int k = 0; k < 5; ++k)
      AV_CHECK(c.execute("INSERT INTO msgs (id, rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt, "
                         "param) VALUES (?, ?, 10, ?, 1, ?, 10, 16, 'text', '')",
                         {100 + k, std::to_string(k) + "@x.org", from[k], times[k]}));
    return avelin::ok();
  }));
  for (const char* flags : {"false, true", "false, false", "true, true", "true, false"}) {
    SCOPED_TRACE(flags);
    const bool info_only = flags[0] == 't', markers = std::string_view(flags).ends_with("true");
    auto entries = get_chat_msgs(*ctx, ChatId{10}, info_only, markers);
    ASSERT_TRUE(entries);
    json::array tree;
    for (const ChatEntry& e : *entries) {
      if (const MsgId* m = std::get_if<MsgId>(&e)) tree.push_back(json::object{{"kind", "message"}, {"msg_id", id_value(*m)}});
      else tree.push_back(json::object{{"kind", "dayMarker"}, {"timestamp", std::get<DayMarker>(e).timestamp}});
    }
    EXPECT_EQ(tree.size(), info_only ? (markers ? 4u : 2u) : (markers ? 8u : 5u));
    const std::string params = "[" + account + ", 10, " + flags + "]";
    send("5", "get_message_list_items", params);
    EXPECT_EQ(next_text(), R"({"jsonrpc":"2.0","id":5,"result":)" + api::write_sorted(tree) + "}");
    EXPECT_EQ(ok("get_message_list_items", params), json::value(tree));
  }
}

// A carrier that reads on a runtime worker hands a request over and goes on reading: one
// that computes long without waiting holds back neither the messages behind it nor the
// replies to them. With a single worker, the one reading, the request cannot have run yet
// when handle_message returns.
TEST_F(Endpoint, HandedOverRequestsRunOutsideTheReader) {
  async::Runtime one{{.worker_threads = 1}};
  one.start();
  auto carrier = rpc::JsonRpcEndpoint::create(api, one.executor());
  auto r = async::block_on(one, [](std::shared_ptr<rpc::JsonRpcEndpoint> e) -> async::Task<std::string> {
    e->handle_message(R"({"jsonrpc":"2.0","id":1,"method":"check_email_validity","params":["a@b.org"]})");
    if (e->try_next_output()) co_return "ran inside handle_message";
    auto m = co_await e->next_output();
    co_return m.value_or("closed");
  }(carrier));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"jsonrpc":"2.0","id":1,"result":true})");
  EXPECT_TRUE(async::testing::eventually([&] { return carrier->running() == 0; }));
  carrier->close();
  one.stop();
}

// A page that reloads closes and lets go of its endpoint while requests it sent are still
// waiting for a worker. Each such request keeps the endpoint until it has run; before, it
// started on the freed endpoint, which corrupted the heap of the desktop program.
TEST_F(Endpoint, ARequestWaitingForAWorkerKeepsItsEndpoint) {
  async::Runtime later{{.worker_threads = 1}};
  auto carrier = rpc::JsonRpcEndpoint::create(api, later.executor());
  std::weak_ptr<rpc::JsonRpcEndpoint> seen = carrier;
  for (std::string_view method : {"check_email_validity", "get_next_event"})
    carrier->handle_message(std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + std::string(method) +
                            R"(","params":["a@b.org"]})");
  carrier->close();
  carrier.reset();
  EXPECT_FALSE(seen.expired());
  later.start();
  EXPECT_TRUE(async::testing::eventually([&] { return seen.expired(); }));
  later.stop();
}

TEST_F(Endpoint, MessagesThatAreNoRequest) {
  struct Case {
    std::string text, reply;
  };
  const std::vector<Case> cases = {
      {"{", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"sleep","params":[0]}])",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: batch requests are not supported"}})"},
      {"5", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":7})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid Request"}})"},
  };
  for (const Case& c : cases) {
    ep->handle_message(c.text);
    auto reply = json::serialize(next());
    EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << c.text;
  }
  // Notifications and responses get nothing back, and a notification named like a method runs
  // nothing: the account it would add never appears.
  ep->handle_message(R"({"jsonrpc":"2.0","method":"add_account","params":[]})");
  ep->handle_message(R"({"jsonrpc":"2.0","id":null,"method":"add_account","params":[]})");
  ep->handle_message(R"({"jsonrpc":"2.0","id":9,"result":1})");
  send("1", "get_all_account_ids");
  EXPECT_EQ(json::serialize(next()), R"({"jsonrpc":"2.0","id":1,"result":[]})");
}

TEST_F(Endpoint, FullQueueHoldsBackRepliesNotRequests) {
  for (int k = 0; k < 6; ++k) send(std::to_string(k), "get_system_info");
  // Three replies fill the queue; the other three tasks wait to hand theirs over.
  ASSERT_TRUE(async::testing::eventually([&] { return ep->running() == 3; }));
  std::set<int64_t> ids;
  for (int k = 0; k < 6; ++k) ids.insert(next().at("id").as_int64());
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_TRUE(async::testing::eventually([&] { return ep->running() == 0; }));
}

// A page that goes away (reload) leaves a get_next_event waiting; once the page's requests
// have ended, the next event goes to the next page. (An event that comes while the
// cancellation is on its way is kept too: the event channel's own test.)
TEST_F(Endpoint, ClosingCancelsPendingRequestsAndTheirEventIsKept) {
  send("1", "get_next_event");
  send("2", "sleep", "[1000]");
  ASSERT_TRUE(async::testing::eventually([&] { return ep->running() == 2; }));
  ep->close();
  ASSERT_TRUE(async::testing::eventually([&] { return ep->running() == 0; }));
  ep = rpc::JsonRpcEndpoint::create(api, rt.executor());
  emit(3, event::Info{"after reload"});
  send("1", "get_next_event");
  EXPECT_EQ(json::serialize(next().at("result")),
            R"({"contextId":3,"event":{"kind":"Info","msg":"after reload"}})");
}

// Pending calls take their events in the order they came, whether the events are queued
// already or come later: a peer that keeps several outstanding puts them back in order by
// its request ids. (They run as tasks of their own, which may start in either order.)
TEST_F(Endpoint, PendingEventCallsTakeTheEventsInTheOrderTheyCame) {
  constexpr int kCalls = 60;
  for (int k = 0; k < kCalls / 2; ++k) emit(1, event::Info{"e" + std::to_string(k)});
  for (int k = 0; k < kCalls; ++k) send(std::to_string(k), "get_next_event");
  for (int k = kCalls / 2; k < kCalls; ++k) emit(1, event::Info{"e" + std::to_string(k)});
  std::map<int64_t, std::string> got;
  for (int k = 0; k < kCalls; ++k) {
    auto r = next();
    got[r.at("id").as_int64()] = std::string(r.at("result").at("event").at("msg").as_string());
  }
  ASSERT_EQ(got.size(), size_t(kCalls));
  for (const auto& [id, msg] : got) EXPECT_EQ(msg, "e" + std::to_string(id));
}

TEST_F(Endpoint, UnreadEventsOverflowIntoOneCountThenTheOldestKept) {
  for (int k = 0; k < 12000; ++k) emit(1, event::Info{"e" + std::to_string(k)});
  send("1", "get_next_event");
  EXPECT_EQ(json::serialize(next().at("result")),
            R"({"contextId":0,"event":{"kind":"EventChannelOverflow","n":2000}})");
  send("2", "get_next_event");
  EXPECT_EQ(json::serialize(next().at("result").at("event").at("msg")), "\"e2000\"");
}

}  // namespace
}  // namespace avelin::testing

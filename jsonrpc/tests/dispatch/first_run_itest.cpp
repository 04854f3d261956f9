// The first run as the interface does it, every step a request through the dispatcher,
// against the loopback Dovecot and Postfix: two accounts set up, a text and a file with a
// quote sent from one to the other, the receiver sees them as fresh messages with their file
// fields, and its reading reaches the sender as a read receipt.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "api/dispatch.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/base64.hpp"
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
  // Accounts 1 (alice) and 2 (bob), configured, connected, and alice's chat with bob.
  std::string two_connected_accounts() {
    const auto& alice = server().user("alice");
    const auto& bob = server().user("bob");
    EXPECT_EQ(ok("add_account", "[]"), json::value(1));
    EXPECT_EQ(ok("add_account", "[]"), json::value(2));
    EXPECT_TRUE(call("add_transport", "[1, " + login(alice) + "]"));
    event_until([](uint32_t id, const json::object& e) {
      return id == 1 && e.at("kind") == "ConfigureProgress" && e.at("progress") == 1000;
    });
    EXPECT_TRUE(call("add_transport", "[2, " + login(bob) + "]"));
    event_until([](uint32_t id, const json::object& e) {
      return id == 2 && e.at("kind") == "ConfigureProgress" && e.at("progress") == 1000;
    });
    wait_for([&] { return ok("get_connectivity", "[1]") == 4000; });
    // Mail already in the inbox at the receiver's first look counts as old: send once it has looked.
    wait_for([&] { return ok("get_connectivity", "[2]") == 4000; });
    json::value contact = ok("create_contact", "[1, \"" + bob.address + "\", \"Bob\"]");
    return json::serialize(ok("create_chat_by_contact_id", "[1, " + json::serialize(contact) + "]"));
  }
  // The next message to arrive at account 2: (chat id, message id).
  std::pair<std::string, std::string> next_incoming_at_bob() {
    auto e = event_until([](uint32_t id, const json::object& e) { return id == 2 && e.at("kind") == "IncomingMsg"; });
    return {json::serialize(e.at("chatId")), json::serialize(e.at("msgId"))};
  }
  std::string quoted(const std::string& s) { return json::serialize(json::value(s)); }

  async::Runtime rt{{.worker_threads = 2}};
  testing::TempDir dir;
  testing::DocumentServer docs;
  std::shared_ptr<RpcApi> api;
};

TEST_F(FirstRun, TwoAccountsWriteAndRead) {
  std::string chat_id = two_connected_accounts();
  EXPECT_TRUE(call("get_provider_info", "[1, \"" + server().user("alice").address + "\"]"));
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
  // Postfix may deliver the two in either order; the chat shows them in the order sent.
  EXPECT_NE(std::find(incoming.begin(), incoming.end(), arrived.at("msgId")), incoming.end());
  EXPECT_EQ(ok("get_message", "[2, " + json::serialize(incoming[0]) + "]").at("text"), "hello bob");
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

// The methods that send, react, edit, forward and save, and those around a chat, each a
// request through the dispatcher on the two accounts.
TEST_F(FirstRun, SendingReactingEditingForwardingAndSaving) {
  std::string chat = two_connected_accounts();

  // A text file that ends in a line feed arrives byte for byte.
  const std::string note = "fifteen bytes.\n";
  std::filesystem::path file = dir.path() / "note.txt";
  std::ofstream(file, std::ios::binary) << note;
  json::value blob = ok("copy_to_blob_dir", "[1, " + quoted(file.string()) + "]");
  json::object data{{"text", "a note"}, {"file", blob}};
  json::value sent = ok("send_msg", "[1, " + chat + ", " + json::serialize(data) + "]");
  std::string sent_id = json::serialize(sent);
  auto [bob_chat, bob_msg] = next_incoming_at_bob();
  ASSERT_TRUE(call("accept_chat", "[2, " + bob_chat + "]"));
  json::object got = ok("get_message", "[2, " + bob_msg + "]").as_object();
  EXPECT_EQ(got.at("fileBytes"), 15);
  std::filesystem::path saved = dir.path() / "saved.txt";
  ASSERT_TRUE(call("save_msg_file", "[2, " + bob_msg + ", " + quoted(saved.string()) + "]"));
  std::ifstream in(saved, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), note);

  json::object info = ok("get_message_notification_info", "[2, " + bob_msg + "]").as_object();
  EXPECT_EQ(json::serialize(info.at("id")), bob_msg);
  EXPECT_EQ(json::serialize(info.at("chatId")), bob_chat);
  EXPECT_EQ(info.at("accountId"), 2);
  EXPECT_TRUE(info.at("image").is_null());  // a file, not an image
  EXPECT_TRUE(info.at("imageMimeType").is_string());
  EXPECT_TRUE(info.at("summaryText").is_string());

  // Bob reacts: two distinct emoji, sorted, the repeated one once; alice sees it.
  json::value reaction = ok("send_reaction", "[2, " + bob_msg + R"(, ["👍", "❤️", "👍"]])");
  EXPECT_TRUE(reaction.is_number());
  json::object mine = ok("get_message_reactions", "[2, " + bob_msg + "]").as_object();
  EXPECT_EQ(json::serialize(mine.at("reactionsByContact").at("1")), R"(["❤️","👍"])");
  wait_for([&] { return !ok("get_message_reactions", "[1, " + sent_id + "]").is_null(); });
  // An empty reaction withdraws it.
  EXPECT_TRUE(ok("send_reaction", "[2, " + bob_msg + ", []]").is_number());
  EXPECT_TRUE(ok("get_message_reactions", "[2, " + bob_msg + "]").is_null());

  // Alice edits her text; bob's copy changes. Refusals come first.
  struct Refusal {
    std::string params, message;
  };
  for (const Refusal& r : std::vector<Refusal>{
           {"[2, " + bob_msg + ", \"x\"]", "Can edit only own messages"},
           {"[1, " + sent_id + ", \"  \\t \"]", "Edited text cannot be empty"},
       }) {
    auto o = call("send_edit_request", r.params);
    ASSERT_FALSE(o) << r.params;
    EXPECT_EQ(o.error().message, r.message);
  }
  EXPECT_TRUE(ok("send_edit_request", "[1, " + sent_id + ", \"a note\"]").is_null());  // unchanged
  ASSERT_TRUE(call("send_edit_request", "[1, " + sent_id + ", \"a note, edited\"]"));
  EXPECT_EQ(ok("get_message", "[1, " + sent_id + "]").at("text"), "a note, edited");
  wait_for([&] { return ok("get_message", "[2, " + bob_msg + "]").at("text") == "a note, edited"; });

  // Bob forwards what he got into alice's chat with him, from his account into hers.
  size_t before = ok("get_message_ids", "[1, " + chat + ", false, false]").as_array().size();
  ASSERT_TRUE(call("forward_messages_to_account", "[2, [" + bob_msg + "], 1, " + chat + "]"));
  json::array after = ok("get_message_ids", "[1, " + chat + ", false, false]").as_array();
  ASSERT_EQ(after.size(), before + 1);
  json::object fwd = ok("get_message", "[1, " + json::serialize(after.back()) + "]").as_object();
  EXPECT_EQ(fwd.at("isForwarded"), true);
  EXPECT_EQ(fwd.at("fileBytes"), 15);
  auto [bob_chat2, bob_fwd] = next_incoming_at_bob();
  EXPECT_EQ(bob_chat2, bob_chat);
  EXPECT_EQ(ok("get_message", "[2, " + bob_fwd + "]").at("fileBytes"), 15);

  // Resending: only own messages; an own one goes out again.
  auto foreign = call("resend_messages", "[2, [" + bob_msg + "]]");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "can resend only own messages");
  ASSERT_TRUE(call("resend_messages", "[1, [" + sent_id + "]]"));

  // A sticker.
  auto png = base64::decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
  ASSERT_TRUE(png);
  std::filesystem::path sticker = dir.path() / "smile.png";
  std::ofstream(sticker, std::ios::binary) << *png;
  json::value st = ok("send_sticker", "[1, " + chat + ", " + quoted(sticker.string()) + "]");
  EXPECT_EQ(ok("get_message", "[1, " + json::serialize(st) + "]").at("viewType"), "Sticker");
  event_until([&](uint32_t id, const json::object& e) {
    return id == 2 && e.at("kind") == "IncomingMsg" &&
           ok("get_message", "[2, " + json::serialize(e.at("msgId")) + "]").at("viewType") == "Sticker";
  });

  // The disappearing-message timer reaches the peer's chat.
  EXPECT_EQ(ok("get_chat_ephemeral_timer", "[1, " + chat + "]"), 0);
  ASSERT_TRUE(call("set_chat_ephemeral_timer", "[1, " + chat + ", 3600]"));
  EXPECT_EQ(ok("get_chat_ephemeral_timer", "[1, " + chat + "]"), 3600);
  wait_for([&] { return ok("get_chat_ephemeral_timer", "[2, " + bob_chat + "]") == 3600; });
  ASSERT_TRUE(call("set_chat_ephemeral_timer", "[1, " + chat + ", 0]"));
  EXPECT_EQ(ok("get_chat_ephemeral_timer", "[1, " + chat + "]"), 0);

  // Device messages: once per label; none without a message.
  EXPECT_TRUE(ok("add_device_message", R"([1, "welcome", {"text": "hello from the device"}])").is_number());
  EXPECT_TRUE(ok("add_device_message", R"([1, "welcome", {"text": "again"}])").is_null());
  EXPECT_TRUE(ok("add_device_message", R"([1, "other", null])").is_null());

  EXPECT_EQ(ok("get_locations", "[1, null, null, 0, 0]"), json::array());

  // Bob blocks alice: she is his one blocked contact.
  std::string alice_in_bob = json::serialize(ok("get_message", "[2, " + bob_msg + "]").at("fromId"));
  EXPECT_EQ(ok("get_blocked_contacts", "[2]"), json::array());
  ASSERT_TRUE(call("block_contact", "[2, " + alice_in_bob + "]"));
  json::array blocked = ok("get_blocked_contacts", "[2]").as_array();
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(json::serialize(blocked[0].at("id")), alice_in_bob);
  ASSERT_TRUE(call("unblock_contact", "[2, " + alice_in_bob + "]"));

  // Alice's own invitation, as text and as an image; bob joins it.
  json::value qr = ok("get_chat_securejoin_qr_code", "[1, null]");
  ASSERT_TRUE(qr.is_string());
  json::array pair = ok("get_chat_securejoin_qr_code_svg", "[1, null]").as_array();
  ASSERT_EQ(pair.size(), 2u);
  // The same invitation of the same key and invite number (each call makes a fresh secret).
  auto invite = [](const json::value& v) {
    std::string t(v.as_string());
    return t.substr(0, t.find("&s="));
  };
  EXPECT_EQ(invite(pair[0]), invite(qr));
  EXPECT_NE(std::string(pair[1].as_string()).find("<svg"), std::string::npos);
  auto single = call("get_chat_securejoin_qr_code_svg", "[1, " + chat + "]");
  ASSERT_FALSE(single);
  EXPECT_NE(single.error().message.find("of type Single"), std::string::npos) << single.error().message;
  EXPECT_TRUE(ok("secure_join", "[2, " + json::serialize(qr) + "]").is_number());
  EXPECT_FALSE(call("secure_join", "[2, \"no invitation\"]"));
}

}  // namespace
}  // namespace avelin::api

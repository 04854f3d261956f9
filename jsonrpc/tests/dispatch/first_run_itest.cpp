// The first run as the interface does it, every step a request through the dispatcher,
// against the loopback Dovecot and Postfix: two accounts set up, a text and a file with a
// quote sent from one to the other, the receiver sees them as fresh messages with their file
// fields, and its reading reaches the sender as a read receipt.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/base64.hpp"
#include "calls/call.hpp"
#include "mail_api_fixture.hpp"
#include "tools/time_tools.hpp"

namespace avelin::api {
namespace {

namespace json = boost::json;

class FirstRun : public testing::MailApiTest {
 protected:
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

// A call between the two accounts: alice places it, bob's device rings and accepts, alice
// gets his answer, and bob hangs up. Accept and end messages from a third party that knows
// the call's Message-ID change nothing.
TEST_F(FirstRun, CallPlacedAcceptedAndEnded) {
  std::string chat = two_connected_accounts();
  // Bob knows alice first, so that her call rings rather than arriving as a request.
  ok("send_msg", "[1, " + chat + R"(, {"text": "calling you"}])");
  auto [bob_chat, first] = next_incoming_at_bob();
  ASSERT_TRUE(call("accept_chat", "[2, " + bob_chat + "]"));
  EXPECT_TRUE(std::string(ok("ice_servers", "[1]").as_string()).starts_with("["));

  const std::string offer =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n";  // the line break at its end arrives too
  json::value placed = ok("place_outgoing_call", "[1, " + chat + ", " + quoted(offer) + "]");
  ASSERT_TRUE(placed.is_number());
  const std::string alice_call = json::serialize(placed);
  EXPECT_EQ(ok("call_info", "[1, " + alice_call + "]").at("state").at("kind"), "Alerting");
  auto rung = event_until([](uint32_t id, const json::object& e) { return id == 2 && e.at("kind") == "IncomingCall"; });
  EXPECT_EQ(rung.at("place_call_info"), json::value(offer));
  EXPECT_EQ(rung.at("has_video"), true);
  const std::string bob_call = json::serialize(rung.at("msg_id"));
  json::object info = ok("call_info", "[2, " + bob_call + "]").as_object();
  EXPECT_EQ(info.at("sdpOffer"), json::value(offer));
  EXPECT_EQ(info.at("hasVideo"), true);
  EXPECT_EQ(info.at("state").at("kind"), "Alerting");
  EXPECT_EQ(ok("get_message", "[2, " + bob_call + "]").at("text"), "Incoming call");

  // A stranger answers and hangs up in bob's place.
  auto mid = api->accounts().get_account(1)->sql.query_value<std::string>(
      "SELECT rfc724_mid FROM msgs WHERE id=?", {MsgId{uint32_t(placed.to_number<int64_t>())}});
  ASSERT_TRUE(mid && *mid);
  const std::string alice_addr = server().user("alice").address;
  for (std::string content : {"call-accepted", "call-ended"}) {
    const std::string mail =
        "From: mallory@example.test\r\nTo: " + alice_addr + "\r\nSubject: x\r\n"
        "Message-ID: <" + content + "-forged@example.test>\r\nIn-Reply-To: <" + **mid + ">\r\n"
        "Chat-Version: 1.0\r\nChat-Content: " + content + "\r\n"
        "Chat-Webrtc-Accepted: =?utf-8?B?" + base64::encode("mallory's answer") + "?=\r\n\r\n[Call]\r\n";
    auto file = dir.path() / (content + ".eml");
    std::ofstream(file, std::ios::binary) << mail;
    const std::string cmd = "python3 -c \"import smtplib,sys; s=smtplib.SMTP('127.0.0.1', " +
                            std::to_string(server().ports.smtp_relay) +
                            "); s.sendmail(sys.argv[1], [sys.argv[2]], open(sys.argv[3],'rb').read()); s.quit()\" "
                            "'mallory@example.test' '" + alice_addr + "' '" + file.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    event_until([](uint32_t id, const json::object& e) {
      return id == 1 && e.at("kind") == "Warning" &&
             std::string(e.at("msg").as_string()).find("neither the call's peer") != std::string::npos;
    });
  }
  EXPECT_EQ(ok("call_info", "[1, " + alice_call + "]").at("state").at("kind"), "Alerting");

  // The conversation lasts 70 seconds of the core's clock.
  test_clock::Scope frozen(unix_time_now());
  ASSERT_TRUE(call("accept_incoming_call", "[2, " + bob_call + ", " + quoted("bob's answer\r\n") + "]"));
  auto accepted = event_until([](uint32_t id, const json::object& e) {
    return id == 1 && e.at("kind") == "OutgoingCallAccepted";
  });
  EXPECT_EQ(json::serialize(accepted.at("msg_id")), alice_call);
  EXPECT_EQ(accepted.at("accept_call_info"), "bob's answer\r\n");
  EXPECT_EQ(ok("call_info", "[1, " + alice_call + "]").at("state").at("kind"), "Active");

  test_clock::advance(std::chrono::seconds(70));
  ASSERT_TRUE(call("end_call", "[2, " + bob_call + "]"));
  EXPECT_EQ(ok("call_info", "[2, " + bob_call + "]").at("state"), json::parse(R"({"kind":"Completed","duration":70})"));
  EXPECT_EQ(ok("get_message", "[2, " + bob_call + "]").at("text"), "Incoming call\n1 minute");
  event_until([&](uint32_t id, const json::object& e) {
    return id == 1 && e.at("kind") == "CallEnded" && json::serialize(e.at("msg_id")) == alice_call;
  });
  json::object done = ok("call_info", "[1, " + alice_call + "]").as_object();
  EXPECT_EQ(done.at("state").at("kind"), "Completed");
  EXPECT_EQ(done.at("state").at("duration"), 70);
  EXPECT_EQ(ok("get_message", "[1, " + alice_call + "]").at("text"), "Outgoing call\n1 minute");
  auto refused = call("accept_incoming_call", "[1, " + alice_call + ", \"x\"]");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Condition failed: `call.is_incoming()`");
  auto not_a_call = call("call_info", "[2, " + first + "]");
  ASSERT_FALSE(not_a_call);
  EXPECT_EQ(not_a_call.error().message, "Attempting to get call state of non-call message Msg#" + first);
}


// The outcomes without a conversation: the caller gives up (canceled here, missed there), the
// callee declines (declined on both sides), and a call nobody answers while the callee is
// offline rings out (canceled at the caller, state Declined) and reaches the callee as missed,
// without ringing. The ring time runs on the core's clock.
TEST_F(FirstRun, CallsCanceledDeclinedAndRungOut) {
  std::string chat = two_connected_accounts();
  ok("send_msg", "[1, " + chat + R"(, {"text": "calling you"}])");
  auto [bob_chat, first] = next_incoming_at_bob();
  ASSERT_TRUE(call("accept_chat", "[2, " + bob_chat + "]"));
  const std::string offer = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 RTP/AVP 0";
  auto kind = [&](int account, const std::string& msg) {
    return std::string(ok("call_info", "[" + std::to_string(account) + ", " + msg + "]")
                           .at("state").at("kind").as_string());
  };
  auto text = [&](int account, const std::string& msg) {
    return std::string(ok("get_message", "[" + std::to_string(account) + ", " + msg + "]")
                           .at("text").as_string());
  };
  // Placed by alice; bob's copy once it rings.
  auto place = [&](std::string& bob_call) {
    std::string placed = json::serialize(ok("place_outgoing_call", "[1, " + chat + ", " + quoted(offer) + "]"));
    auto rung = event_until([](uint32_t id, const json::object& e) { return id == 2 && e.at("kind") == "IncomingCall"; });
    EXPECT_EQ(rung.at("has_video"), false);
    bob_call = json::serialize(rung.at("msg_id"));
    return placed;
  };
  auto ended_at = [&](uint32_t account, const std::string& msg) {
    event_until([&](uint32_t id, const json::object& e) {
      return id == account && e.at("kind") == "CallEnded" && json::serialize(e.at("msg_id")) == msg;
    });
  };

  // Who hangs up before the call is accepted, and what each side then shows.
  struct Outcome {
    uint32_t ends;
    std::string alice_text, alice_kind, bob_text, bob_kind;
  };
  const Outcome outcomes[] = {
      {1, "Canceled call", "Canceled", "Missed call", "Missed"},
      {2, "Declined call", "Declined", "Declined call", "Declined"},
  };
  for (const auto& o : outcomes) {
    std::string bob_call;
    const std::string alice_call = place(bob_call);
    const std::string& ending = o.ends == 1 ? alice_call : bob_call;
    const std::string& other = o.ends == 1 ? bob_call : alice_call;
    ASSERT_TRUE(call("end_call", "[" + std::to_string(o.ends) + ", " + ending + "]"));
    ended_at(3 - o.ends, other);
    EXPECT_EQ(text(1, alice_call), o.alice_text);
    EXPECT_EQ(kind(1, alice_call), o.alice_kind);
    EXPECT_EQ(text(2, bob_call), o.bob_text);
    EXPECT_EQ(kind(2, bob_call), o.bob_kind);
  }

  // Bob is offline past the ring time.
  ASSERT_TRUE(call("stop_io", "[2]"));
  test_clock::Scope frozen(unix_time_now());
  std::string unanswered = json::serialize(ok("place_outgoing_call", "[1, " + chat + ", " + quoted(offer) + "]"));
  event_until([&](uint32_t id, const json::object& e) {
    return id == 1 && e.at("kind") == "MsgDelivered" && json::serialize(e.at("msgId")) == unanswered;
  });
  // Past the ring time of the call's Date too, which may stand a little ahead of the clock.
  test_clock::advance(std::chrono::seconds(2 * kRingSeconds));
  ended_at(1, unanswered);
  EXPECT_EQ(text(1, unanswered), "Canceled call");
  EXPECT_EQ(kind(1, unanswered), "Declined");
  ASSERT_TRUE(call("start_io", "[2]"));
  auto late = event_until([](uint32_t id, const json::object& e) {
    EXPECT_FALSE(id == 2 && e.at("kind") == "IncomingCall") << "a rung-out call rang";
    return id == 2 && e.at("kind") == "IncomingMsg";
  });
  const std::string bob_late = json::serialize(late.at("msgId"));
  EXPECT_EQ(text(2, bob_late), "Missed call");
  EXPECT_EQ(kind(2, bob_late), "Missed");
}

}  // namespace
}  // namespace avelin::api

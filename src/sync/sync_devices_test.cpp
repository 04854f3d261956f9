// Two devices of one account, joined by the real outgoing builder and incoming pipeline:
// every kind of change made on the first is repeated by the second from one sync message,
// and sync messages that did not come from a device of the user change nothing.
#include <gtest/gtest.h>

#include "async/task.hpp"
#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "chat/groups.hpp"
#include "configure/transports.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"
#include "qr/apply.hpp"
#include "securejoin/link.hpp"
#include "sync/save_message.hpp"
#include "sync/sync.hpp"
#include "test_support/test_context.hpp"
#include "test_support/test_net.hpp"
#include "token/token.hpp"

namespace avelin {
namespace {

using testing::NetAccount;
using testing::test_runtime;

// Blocks the calling thread until the task has finished on the shared test runtime. A failed task
// is recorded by EXPECT and the test goes on with a default-constructed T, so a bad step shows up
// together with the checks that depend on it.
template <class T>
T run(async::Task<T> task) {
  auto r = async::block_on(test_runtime(), std::move(task));
  EXPECT_TRUE(r) << r.error().to_string();
  if constexpr (!std::is_void_v<T>) return r ? std::move(*r) : T{};
}

// A failed query gives 999, a number none of the checks expects, so a broken statement is seen as
// a mismatch and cannot pass for an empty table.
size_t count(NetAccount& on, const std::string& sql, SqlValues v = {}) {
  return on.ctx().sql.count(sql, v).value_or(999);
}

// A read error and an unset key both come back as nullopt.
std::optional<std::string> config(NetAccount& on, Config key) {
  return on.ctx().get_config(key).value_or(std::nullopt);
}

// ChatId{} stands for a failed lookup as well as for an unknown group id, so the tests compare the
// result with ChatId{} or with a known id before they rely on it.
ChatId by_grpid(NetAccount& on, const std::string& grpid) {
  auto found = get_chat_id_by_grpid(on.ctx(), grpid);
  return found && *found ? (*found)->id : ChatId{};
}

// On failure the test is marked failed and gets an empty Chat, so the field checks that follow run
// on default values instead of on an error.
Chat chat(NetAccount& on, ChatId id) {
  auto c = Chat::load_from_db(on.ctx(), id);
  EXPECT_TRUE(c) << c.error().to_string();
  return c ? *c : Chat{};
}

// Chat ids belong to one database; the group id is what names the same chat on the other device.
std::string grpid_of(NetAccount& on, ChatId id) { return chat(on, id).grpid; }

// Only the address varies; servers, user name and password are fixed, so two transports made here
// can be told apart by `addr` alone.
ConfiguredLoginParamJson transport(std::string addr) {
  ConfiguredLoginParamJson p;
  p.addr = std::move(addr);
  p.imap = {{{"imap.example.org", 993, ConnectionSecurity::Tls}, "alice"}};
  p.smtp = {{{"smtp.example.org", 465, ConnectionSecurity::Tls}, "alice"}};
  p.imap_password = p.smtp_password = "secret";
  p.certificate_checks = ConfiguredCertificateChecks::Automatic;
  return p;
}

// The order of the members matters: a2 is built from a, and members are initialised in the order
// of their declaration, so a has to stand first.
struct Devices {
  NetAccount a{"alice@example.org"};
  NetAccount a2{a, NetAccount::SecondDevice{}};
  NetAccount carol{"carol@example.net"};
  Devices() {
    // The first device was told that there are others; the second learns it from the
    // first sync message.
    EXPECT_TRUE(a.ctx().set_config_bool(Config::BccSelf, true));
    // Both devices start with the same transport, so a difference seen later comes from what the
    // test itself adds or removes.
    for (auto* d : {&a, &a2})
      EXPECT_TRUE(save_transport(d->ctx(), {}, transport("alice@example.org"), 10));
  }
  // Carol's message as both devices store it.
  std::string from_carol(const std::string& text) {
    // Written once and received twice, so both databases hold the same Message-ID, which msg()
    // turns into the row id of either device.
    auto mail = carol.write(carol.chat_with(a), text);
    for (auto* d : {&a, &a2}) {
      auto r = d->receive(mail);
      EXPECT_TRUE(r && *r) << (r ? "not stored" : r.error().to_string());
    }
    // The Message-ID is found by the text, the newest row first, so a repeated text gives the
    // latest message. An error or no match gives an empty string.
    auto mid = a.ctx().sql.query_value<std::string>(
        "SELECT rfc724_mid FROM msgs WHERE txt=? ORDER BY id DESC", {text});
    return mid && *mid ? **mid : "";
  }
  // Two layers are unwrapped: a failed query becomes "not found", and "not found" becomes MsgId{}.
  MsgId msg(NetAccount& on, const std::string& mid) {
    return rfc724_mid_exists(on.ctx(), mid).value_or(std::nullopt).value_or(MsgId{});
  }
  // The queue of the first device as one sync message, received by the second.
  void sync() {
    // The ASSERT macros leave only this function. The test body goes on after a failure here, and
    // its own checks then fail because the second device has received nothing.
    auto mail = a.write_sync();
    ASSERT_TRUE(mail) << "nothing queued";
    auto r = a2.receive(*mail);
    ASSERT_TRUE(r) << r.error().to_string();
  }
};

TEST(SyncDevices, EveryChangeReachesTheOtherDevice) {
  Devices d;
  auto& a = d.a;
  auto& a2 = d.a2;
  const std::string kept = d.from_carol("keep this");
  const std::string gone = d.from_carol("delete this");
  ChatId request_a = Message::load_from_db(a.ctx(), d.msg(a, kept))->chat_id;
  // The chat with Carol's messages has an id of its own on each device, so it is looked up
  // separately through the message that both of them stored.
  ChatId request_a2 = Message::load_from_db(a2.ctx(), d.msg(a2, kept))->chat_id;
  // The chat must still be a request at this point, or the later check for Blocked::Not would
  // prove nothing about the accept item.
  ASSERT_EQ(chat(a2, request_a2).blocked, Blocked::Request);

  ChatId group = create_group(a.ctx(), "Team").value();
  ChatId channel = create_broadcast(a.ctx(), "News").value();
  run(set_chat_name(a.ctx(), group, "Team 2", true));
  ASSERT_TRUE(chat_set_mute_duration(a.ctx(), group, MuteDuration::forever(), true));
  ASSERT_TRUE(chat_set_visibility(a.ctx(), group, ChatVisibility::Pinned, true));
  ASSERT_TRUE(chat_set_visibility(a.ctx(), channel, ChatVisibility::Archived, true));
  ASSERT_TRUE(chat_accept_ex(a.ctx(), request_a, true));
  ContactId dave = Contact::create_ex(a.ctx(), true, "Dave", "dave@example.net").value();
  ASSERT_TRUE(block_contact(a.ctx(), true, dave, true));
  ASSERT_TRUE(a.ctx().set_config(Config::Displayname, "Alice A."));
  // A long line of 8-bit text in the sync body.
  const std::string status = "Unterwegs – " + std::string(1500, 'x');
  ASSERT_TRUE(a.ctx().set_config(Config::Selfstatus, status));
  ASSERT_TRUE(a.ctx().set_config(Config::MdnsEnabled, "0"));
  ASSERT_TRUE(save_msgs(a.ctx(), {d.msg(a, kept)}));
  run(delete_msgs(a.ctx(), {d.msg(a, gone)}, false));
  ASSERT_TRUE(save_transport(a.ctx(), {}, transport("alice@other.example"), 20));
  ASSERT_TRUE(send_transports_sync(a.ctx()));
  // The link is kept because the second half of the test hands it back to withdraw the same
  // invitation.
  const std::string link = run(get_securejoin_qr(a.ctx(), std::nullopt));
  d.sync();

  ChatId group2 = by_grpid(a2, grpid_of(a, group));
  ChatId channel2 = by_grpid(a2, grpid_of(a, channel));
  // The lookups must have succeeded before the chats are loaded, as ChatId{} would give only
  // default values to compare.
  ASSERT_NE(group2, ChatId{});
  ASSERT_NE(channel2, ChatId{});
  Chat g2 = chat(a2, group2);
  EXPECT_EQ(g2.name, "Team 2");
  EXPECT_EQ(g2.typ, Chattype::Group);
  EXPECT_EQ(g2.visibility, ChatVisibility::Pinned);
  EXPECT_EQ(g2.mute_duration, MuteDuration::forever());
  Chat c2 = chat(a2, channel2);
  EXPECT_EQ(c2.typ, Chattype::OutBroadcast);
  EXPECT_EQ(c2.visibility, ChatVisibility::Archived);
  // The secret has to be the very one of the first device, so the two databases are compared with
  // each other and not with a literal.
  EXPECT_EQ(get_broadcast_secret(a2.ctx(), channel2).value(),
            get_broadcast_secret(a.ctx(), channel).value());
  EXPECT_EQ(chat(a2, request_a2).blocked, Blocked::Not);
  // The second device has no other source for Dave, as it received only Carol's mails and the sync
  // message. The row must therefore come from the block item.
  EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM contacts WHERE addr='dave@example.net' AND blocked=1"),
            1u);
  EXPECT_EQ(config(a2, Config::Displayname), "Alice A.");
  EXPECT_EQ(config(a2, Config::Selfstatus), status);
  EXPECT_EQ(config(a2, Config::MdnsEnabled), "0");
  auto saved = get_saved_msg_id(a2.ctx(), d.msg(a2, kept)).value();
  ASSERT_TRUE(saved);
  EXPECT_EQ(Message::load_from_db(a2.ctx(), *saved)->text, "keep this");
  // The saved copies share one Message-ID on both devices, because the SaveMessage item carries
  // the id of the copy next to that of the original.
  EXPECT_EQ(Message::load_from_db(a2.ctx(), *saved)->rfc724_mid,
            Message::load_from_db(a.ctx(), *get_saved_msg_id(a.ctx(), d.msg(a, kept)).value())
                ->rfc724_mid);
  // A row that remains in chat 3 does not count as a message still present.
  EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM msgs WHERE rfc724_mid=? AND chat_id!=3", {gone}), 0u);
  EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM transports WHERE addr='alice@other.example'"), 1u);
  for (auto ns : {TokenNamespace::InviteNumber, TokenNamespace::Auth})
    EXPECT_EQ(lookup_token(a2.ctx(), ns, std::nullopt).value(),
              lookup_token(a.ctx(), ns, std::nullopt).value());
  // The second device sends sync items now, but none went back, and the sync message is
  // not shown on either.
  EXPECT_EQ(config(a2, Config::BccSelf), "1");
  EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM multi_device_sync"), 0u);
  EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM msgs WHERE chat_id>9 AND param LIKE '%S=20%'"), 0u);
  EXPECT_EQ(count(a, "SELECT COUNT(*) FROM msgs WHERE hidden=0 AND param LIKE '%S=20%'"), 0u);

  // Withdrawn there, withdrawn here; the removed transport goes too.
  run(set_config_from_qr(a.ctx(), link));
  ASSERT_TRUE(delete_transport(a.ctx(), "alice@other.example"));
  // The first device never had an avatar, so this sends the removal form alone: an empty value,
  // which apply_synced_config turns into nullopt.
  ASSERT_TRUE(a.ctx().set_config(Config::Selfavatar, std::nullopt));
  // The first sync message pinned this group. The second has to replace that visibility, not
  // merely set one where there was none.
  ASSERT_TRUE(chat_set_visibility(a.ctx(), group, ChatVisibility::Archived, true));
  d.sync();
  // An empty foreign_key marks the tokens of the invitation that belongs to no group, which is the
  // one the link was made for.
  EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM tokens WHERE foreign_key=''"), 0u);
  EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM transports WHERE addr='alice@other.example'"), 0u);
  EXPECT_EQ(chat(a2, group2).visibility, ChatVisibility::Archived);
  EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM multi_device_sync"), 0u);
}

// A sync message that claims the user's address but was not signed by the user's key: none
// of its items has any effect.
TEST(SyncDevices, ForgedSyncMessagesChangeNothing) {
  Devices d;
  auto& a2 = d.a2;
  const std::string mid = d.from_carol("still here");
  // The group id is fixed so that the AlterChat item below can name a group that exists; otherwise
  // the item would have no effect for the wrong reason.
  ChatId group = create_group_ex(a2.ctx(), "forgedgroupid00000000000", "Kept", false).value();
  // These two tokens are the target of the DeleteQrToken item, while the "evil" ones are those
  // that AddQrToken would add. The LIKE patterns below tell them apart.
  ASSERT_TRUE(insert_token(a2.ctx(), TokenNamespace::InviteNumber, std::nullopt, "realinv", 5));
  ASSERT_TRUE(insert_token(a2.ctx(), TokenNamespace::Auth, std::nullopt, "realauth", 5));
  ASSERT_TRUE(a2.ctx().set_config(Config::Displayname, "Alice"));
  // Each item would leave a trace of its own if it ran: new tokens, lost tokens, a copied message,
  // a deleted message, another name and a deleted group. The checks in the loop look for these one
  // by one.
  const std::string items =
      R"({"items":[)"
      R"({"timestamp":1,"data":{"AddQrToken":{"invitenumber":"evilinv","auth":"evilauth","grpid":null}}},)"
      R"({"timestamp":1,"data":{"DeleteQrToken":{"invitenumber":"realinv","auth":"realauth","grpid":null}}},)"
      R"({"timestamp":1,"data":{"SaveMessage":{"src":")" + mid + R"(","dest":"evilcopy@x"}}},)"
      R"({"timestamp":1,"data":{"DeleteMessages":{"msgs":[")" + mid + R"("]}}},)"
      R"({"timestamp":1,"data":{"Config":{"key":"Displayname","val":"Mallory"}}},)"
      R"({"timestamp":1,"data":{"AlterChat":{"id":{"Grpid":"forgedgroupid00000000000"},"action":"Delete"}}}]})";
  const std::string inner =
      "Content-Type: multipart/report; report-type=multi-device-sync; boundary=\"r\"\n"
      "\n"
      "--r\n"
      "Content-Type: text/plain; charset=utf-8\n"
      "\n"
      "sync\n"
      "--r\n"
      "Content-Type: application/json; name=\"multi-device-sync.json\"\n"
      "Content-Disposition: attachment; filename=\"multi-device-sync.json\"\n"
      "\n" +
      items +
      "\n"
      "--r--\n";
  // The key pair carries the user's address but is a different key, so the address alone must not
  // be enough.
  KeyPair forger = testing::new_keypair("alice@example.org");
  int n = 0;
  // Two rounds: the first mail is signed with the other key, the second has no signature. The
  // casts give both entries one type, without which the loop's list would not compile.
  for (const SecretKey* signer : {static_cast<const SecretKey*>(&forger.secret),
                                  static_cast<const SecretKey*>(nullptr)}) {
    // The counter gives each round its own Message-ID, forged1 and forged2, so the second mail
    // cannot be taken for a repetition of the first.
    const std::string outer = "From: alice@example.org\nTo: alice@example.org\n"
                              "Subject: Multi Device Synchronization\nChat-Version: 1.0\n"
                              "Date: Thu, 17 Dec 2026 10:00:00 +0000\n"
                              "Message-ID: <forged" +
                              std::to_string(++n) + "@example.org>\n";
    auto mail = testing::pgp_mime(outer, testing::crlf(inner), {d.a.key.public_key}, signer);
    auto r = a2.receive(mail);
    // Receiving must succeed: the mail is handled without an error, and it is its items that must
    // have no effect.
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM tokens WHERE token LIKE 'evil%'"), 0u);
    EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM tokens WHERE token LIKE 'real%'"), 2u);
    EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM msgs WHERE rfc724_mid='evilcopy@x'"), 0u);
    EXPECT_EQ(count(a2, "SELECT COUNT(*) FROM msgs WHERE rfc724_mid=? AND chat_id!=3", {mid}), 1u);
    EXPECT_EQ(config(a2, Config::Displayname), "Alice");
    EXPECT_EQ(by_grpid(a2, "forgedgroupid00000000000"), group);
    // Executing a batch with items switches BccSelf on, so the value staying off shows that the
    // batch was not executed at all.
    EXPECT_EQ(config(a2, Config::BccSelf).value_or("0"), "0");
  }
}

}  // namespace
}  // namespace avelin

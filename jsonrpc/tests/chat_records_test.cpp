// Chat-list items, the two chat records, contacts, vCard contacts and accounts, built from
// the fixture account.
#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include "api/types/account.hpp"
#include "base/base64.hpp"
#include "tools/text_tools.hpp"
#include <boost/json/parse.hpp>
#include "api/types/chat.hpp"
#include "api/types/chat_list.hpp"
#include "api/types/contact.hpp"
#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"
#include "support/api_fixture.hpp"

namespace avelin::api {
namespace {

using boost::json::object;
using boost::json::value;
using testing::ApiFixture;
using testing::kNow;
using testing::run;
using testing::written;
using testing::expect_ok;

using ChatListItem = ApiFixture;

// The counter is of chats, not messages: three fresh messages in one archived chat and one in
// another make 2, and the fresh one in a chat outside the archive adds nothing.
TEST_F(ChatListItem, ArchiveLinkCountsArchivedChatsWithFreshMessages) {
  for (ChatId c : {promoted, unencrypted}) exec("UPDATE chats SET archived=1 WHERE id=?", {int64_t(id_value(c))});
  for (int i = 0; i < 3; ++i) add({.chat = promoted, .from = alice, .state = MessageState::InFresh});
  add({.chat = unencrypted, .from = carol, .state = MessageState::InFresh});
  add({.chat = single, .from = alice, .state = MessageState::InFresh});  // not archived
  EXPECT_EQ(written("ChatListItemFetchResult", chat_list_item(kArchivedLinkChatId)),
            R"({"freshMessageCounter":2,"kind":"ArchiveLink"})");
}

TEST_F(ChatListItem, EmptyChatAndDraftOnlyChat) {
  exec("DELETE FROM msgs WHERE chat_id=?", {int64_t(id_value(unpromoted))});
  object empty = chat_list_item(unpromoted);
  // The number of members is checked as well, so a member added to or lost from the record is
  // noticed even if no line below names it.
  EXPECT_EQ(empty.size(), 26u);
  EXPECT_EQ(empty.at("kind"), value("ChatListItem"));
  EXPECT_EQ(empty.at("summaryText1"), value(""));
  EXPECT_EQ(empty.at("summaryText2"), value("No messages."));
  EXPECT_EQ(empty.at("summaryStatus"), 0);
  for (auto* k : {"summaryPreviewImage", "lastUpdated", "lastMessageType", "lastMessageId", "dmChatContact"})
    EXPECT_TRUE(empty.at(k).is_null()) << k;
  EXPECT_EQ(empty.at("isGroup"), true);
  EXPECT_EQ(empty.at("chatType"), value("Group"));

  MsgId draft = add({.chat = unpromoted, .text = "unsent", .state = MessageState::OutDraft, .sort_ts = kNow - 5});
  // The draft's row is hidden. The list item must still find it, and takes id, text, state and
  // time from it although no visible message is left.
  exec("UPDATE msgs SET hidden=1 WHERE id=?", {int64_t(id_value(draft))});
  object d = chat_list_item(unpromoted);
  EXPECT_EQ(d.at("lastMessageId"), id_value(draft));
  EXPECT_EQ(d.at("summaryText1"), value("Draft"));
  EXPECT_EQ(d.at("summaryText2"), value("unsent"));
  EXPECT_EQ(d.at("summaryStatus"), 19);
  // The record gives milliseconds where the database keeps seconds.
  EXPECT_EQ(d.at("lastUpdated"), (kNow - 5) * 1000);
  EXPECT_EQ(d.at("lastMessageType"), value("Text"));
}

// The times decide: the reacted message is at kNow + 50, the last message at + 60, and the
// reaction at + 70 is newer than both, so its text takes the summary's place. At + 60 it ties with
// the last message and loses.
TEST_F(ChatListItem, ReactionNewerThanTheLastMessageReplacesTheSummary) {
  MsgId reacted = add({.chat = promoted, .text = "lunch?", .sort_ts = kNow + 50});
  MsgId last = add({.chat = promoted, .text = "last", .from = alice, .state = MessageState::InSeen, .sort_ts = kNow + 60});
  // Both alice and the user (contact 1) react to the same message, so below only the contact in
  // the chat's parameters has to change to switch the sentence from alice's address to "You".
  exec("INSERT INTO reactions (msg_id, contact_id, reaction) VALUES (?, ?, '👍'), (?, 1, '🎉')",
       {int64_t(id_value(reacted)), int64_t(id_value(alice)), int64_t(id_value(reacted))});
  auto set_param = [&](int64_t when, ContactId who) {
    // The stored parameters are read first and written back whole, so that whatever else the chat
    // keeps in them survives the update.
    Params p = expect_ok(chat_get_param(ctx(), promoted));
    p.set_i64(Param::LastReactionTimestamp, when);
    p.set_int(Param::LastReactionMsgId, static_cast<int32_t>(id_value(reacted)));
    p.set_int(Param::LastReactionContactId, static_cast<int32_t>(id_value(who)));
    exec("UPDATE chats SET param=? WHERE id=?", {p.to_string(), int64_t(id_value(promoted))});
  };
  set_param(kNow + 70, alice);
  object item = chat_list_item(promoted);
  EXPECT_EQ(item.at("summaryText1"), value(""));
  EXPECT_EQ(item.at("summaryText2"), value("alice@example.org reacted 👍 to \"lunch?\""));
  EXPECT_EQ(item.at("summaryStatus"), 16);  // the last message's state
  // Only the text comes from the reaction; the id remains that of the last message, not of the one
  // reacted to.
  EXPECT_EQ(item.at("lastMessageId"), id_value(last));

  set_param(kNow + 70, kSelfContactId);
  EXPECT_EQ(chat_list_item(promoted).at("summaryText2"), value("You reacted 🎉 to \"lunch?\""));

  // Not newer (equal) than the last message: the normal summary.
  set_param(kNow + 60, alice);
  EXPECT_EQ(chat_list_item(promoted).at("summaryText2"), value("last"));
}

TEST_F(ChatListItem, OneToOneContactSeenRecentlyWithinSixHundredSeconds) {
  // The limit itself counts as recent: 600 seconds ago is true, 601 is false. This holds only if
  // the code under test takes kNow as the present, as a clock running on would push the first case
  // over the limit.
  for (auto [ago, seen] : {std::pair{600, true}, {601, false}}) {
    exec("UPDATE contacts SET last_seen=? WHERE id=?", {kNow - ago, int64_t(id_value(alice))});
    object item = chat_list_item(single);
    EXPECT_EQ(item.at("dmChatContact"), id_value(alice));
    EXPECT_EQ(item.at("wasSeenRecently"), seen) << ago;
    EXPECT_EQ(item.at("isSelfInGroup"), true);
  }
  object group = chat_list_item(promoted);
  EXPECT_TRUE(group.at("dmChatContact").is_null());
  object channel = chat_list_item(in_broadcast);
  EXPECT_EQ(channel.at("chatType"), value("InBroadcast"));
  EXPECT_EQ(channel.at("isGroup"), false);
}

TEST_F(ChatListItem, MissingChatGivesTheErrorForm) {
  // The builder itself fails for an id without a chat. The error form is then made separately from
  // the id and the error, so it still tells which chat was asked for.
  auto r = run(build_chat_list_item(ctx(), ChatId{4242}));
  ASSERT_FALSE(r);
  value e = chat_list_item_error(ChatId{4242}, r.error());
  written("ChatListItemFetchResult", e);
  EXPECT_EQ(e.at("id"), 4242);
  EXPECT_TRUE(e.at("error").as_string().starts_with("chat: ")) << e.at("error").as_string();
}

using ChatRecords = ApiFixture;

TEST_F(ChatRecords, FullChatOfAGroupAndOfAOneToOneChat) {
  auto full = run(build_full_chat(ctx(), promoted));
  ASSERT_TRUE(full) << full.error().to_string();
  written("FullChat", *full);
  const object& g = full->as_object();
  EXPECT_EQ(g.size(), 22u);
  const auto& ids = g.at("contactIds").as_array();
  const auto& contacts = g.at("contacts").as_array();
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_EQ(contacts.size(), 3u);
  // The two arrays run in parallel: the contact at an index belongs to the id at the same index,
  // so the order of one cannot change without the other.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(contacts[i].at("id"), ids[i]);
  EXPECT_EQ(ids.back(), 1);  // the user last
  EXPECT_EQ(g.at("selfInGroup"), true);
  EXPECT_EQ(g.at("wasSeenRecently"), false);
  EXPECT_EQ(g.at("ephemeralTimer"), 0);
  EXPECT_EQ(g.at("canSend"), true);
  EXPECT_TRUE(g.at("mailingListAddress").is_null());

  exec("UPDATE contacts SET last_seen=? WHERE id=?", {kNow - 10, int64_t(id_value(alice))});
  auto one = run(build_full_chat(ctx(), single));
  ASSERT_TRUE(one);
  written("FullChat", *one);
  // The user is no member row of a one-to-one chat: a plain membership test.
  EXPECT_EQ(one->at("selfInGroup"), false);
  EXPECT_EQ(one->at("wasSeenRecently"), true);

  auto list = run(build_full_chat(ctx(), mailing_list));
  ASSERT_TRUE(list);
  written("FullChat", *list);
  EXPECT_EQ(list->at("mailingListAddress"), value("list@example.org"));
  EXPECT_EQ(list->at("chatType"), value("Mailinglist"));
}

TEST_F(ChatRecords, BasicChatAndMissingChats) {
  auto basic = build_basic_chat(ctx(), in_broadcast);
  ASSERT_TRUE(basic);
  written("BasicChat", *basic);
  EXPECT_EQ(basic->as_object().size(), 13u);
  EXPECT_EQ(basic->at("chatType"), value("InBroadcast"));
  // One column holds both flags: 1 marked a chat archived in the first test, and 2 makes it
  // pinned.
  exec("UPDATE chats SET archived=2 WHERE id=?", {int64_t(id_value(unpromoted))});
  auto pinned = build_basic_chat(ctx(), unpromoted);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->at("pinned"), true);
  EXPECT_EQ(pinned->at("isUnpromoted"), true);
  EXPECT_FALSE(build_basic_chat(ctx(), ChatId{4242}));
  EXPECT_FALSE(run(build_full_chat(ctx(), ChatId{4242})));
}

using ContactRecords = ApiFixture;

TEST_F(ContactRecords, NamesKeysAndVerification) {
  auto record = [&](ContactId id) {
    Contact c = expect_ok(Contact::get_by_id(ctx(), id));
    auto r = run(contact_to_rpc(ctx(), c));
    // ADD_FAILURE stands in for an ASSERT macro, which contains a plain return and does not
    // compile in a lambda that returns a string. On failure the empty string makes the later parse
    // throw, which ends the test.
    if (!r) ADD_FAILURE() << r.error().to_string();
    return r ? written("Contact", *r) : std::string();
  };
  auto obj = [&](ContactId id) { return boost::json::parse(record(id)).as_object(); };

  object carol_r = obj(carol);
  EXPECT_EQ(carol_r.at("displayName"), value("carol@example.com"));
  EXPECT_EQ(carol_r.at("nameAndAddr"), value("carol@example.com"));
  EXPECT_EQ(carol_r.at("isKeyContact"), false);
  EXPECT_EQ(carol_r.at("e2eeAvail"), false);
  EXPECT_EQ(carol_r.at("wasSeenRecently"), false);  // never seen
  EXPECT_EQ(carol_r.size(), 17u);

  // With name still unset, authname is shown; once name is set below, it wins over authname.
  exec("UPDATE contacts SET authname='Al' WHERE id=?", {int64_t(id_value(alice))});
  EXPECT_EQ(obj(alice).at("nameAndAddr"), value("Al (alice@example.org)"));
  // A contact recorded as its own verifier counts as verified, but verifierId stays null; bob
  // below, verified by alice, shows her id.
  exec("UPDATE contacts SET name='Alice', verifier=? WHERE id=?", {int64_t(id_value(alice)), int64_t(id_value(alice))});
  object a = obj(alice);
  EXPECT_EQ(a.at("nameAndAddr"), value("Alice (alice@example.org)"));
  EXPECT_EQ(a.at("isKeyContact"), true);
  EXPECT_EQ(a.at("e2eeAvail"), true);
  EXPECT_EQ(a.at("isVerified"), true);
  EXPECT_TRUE(a.at("verifierId").is_null());  // verified by itself
  exec("UPDATE contacts SET verifier=? WHERE id=?", {int64_t(id_value(alice)), int64_t(id_value(bob))});
  object b = obj(bob);
  EXPECT_EQ(b.at("verifierId"), id_value(alice));
  EXPECT_EQ(b.at("e2eeAvail"), false);  // its key is missing

  object self = obj(kSelfContactId);
  EXPECT_EQ(self.at("isVerified"), true);
  EXPECT_EQ(self.at("e2eeAvail"), true);
}

TEST(VcardContactRecord, KeyColourAndRevisionTime) {
  auto key = testing::new_keypair("dana@example.org");
  VcardContact good;
  // The mixed case shows in the display name, which falls back to the address as written when no
  // name is given.
  good.addr = "Dana@Example.org";
  auto bytes = key_to_bytes(key.public_key);
  good.key = base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  good.timestamp = 1700000000;
  value g = vcard_contact_to_rpc(good);
  written("VcardContact", g);
  // A key that can be read gives the colour by its fingerprint, not the address.
  EXPECT_EQ(g.at("color"), value(color_int_to_hex_string(str_to_color(key_fingerprint(key.public_key).hex()))));
  EXPECT_EQ(g.at("displayName"), value("Dana@Example.org"));
  EXPECT_EQ(g.at("timestamp"), 1700000000);

  VcardContact bad;
  bad.addr = "Eve@Example.org";
  bad.display_name = "Eve";
  bad.key = "not a key!";
  value b = vcard_contact_to_rpc(bad);
  written("VcardContact", b);
  EXPECT_EQ(b.at("key"), value("not a key!"));
  EXPECT_EQ(b.at("color"), value(color_int_to_hex_string(str_to_color("eve@example.org"))));
  EXPECT_TRUE(b.at("timestamp").is_null());
  EXPECT_EQ(b.at("displayName"), value("Eve"));
}

TEST(AccountRecord, UnconfiguredConfiguredAndTheKeyItMayCreate) {
  testing::TestContext t;
  // An address alone leaves the account unconfigured; the record changes its kind once
  // ConfiguredAddr is set as well.
  ASSERT_TRUE(t->set_config(Config::Addr, "me@example.org"));
  auto un = run(account_to_rpc(*t));
  ASSERT_TRUE(un);
  EXPECT_EQ(written("Account", *un), R"({"id":1,"kind":"Unconfigured"})");

  ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "me@example.org"));
  // The fallbacks differ from the expected counts (9 against 0 here, 0 against 1 below), so a
  // failing query fails the test instead of passing by chance.
  EXPECT_EQ(t->sql.count("SELECT COUNT(*) FROM keypairs").value_or(9), 0u);
  auto first = run(account_to_rpc(*t));
  ASSERT_TRUE(first) << first.error().to_string();
  written("Account", *first);
  EXPECT_EQ(t->sql.count("SELECT COUNT(*) FROM keypairs").value_or(0), 1u);
  EXPECT_EQ(first->at("kind"), value("Configured"));
  for (auto* k : {"displayName", "profileImage", "privateTag"}) EXPECT_TRUE(first->at(k).is_null()) << k;
  EXPECT_EQ(first->at("addr"), value("me@example.org"));
  // The first record created the key pair. The second must find it again, so the colour has to
  // stay the same.
  auto second = run(account_to_rpc(*t));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at("color"), first->at("color"));
  EXPECT_NE(first->at("color"), value("#808080"));
}

}  // namespace
}  // namespace avelin::api

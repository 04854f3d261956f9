/*
 * Runs the chat functions against a fixture database and checks returned values, error texts,
 * stored rows and emitted events. Many tests first push a row into the wanted state with plain
 * SQL, because the public calls would also send messages or refuse the change. The fixture's
 * chat_events() hands out the events since its previous call, so a bare call before a step
 * discards what the setup emitted. Asynchronous calls go through run_task, which makes their
 * result available at once. Tests that set the test clock reset it at their end, so that later
 * tests do not inherit the fixed time.
 */
#include "chat/chat.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "chat/chat_actions.hpp"
#include "chat/chat_info.hpp"
#include "chat/chat_lists.hpp"
#include "chat/chat_sync.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "chat/test_support/chat_fixture.hpp"
#include "context/context.hpp"
#include "send/send_msg.hpp"
#include "sync/sync.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

using testing::ChatFixture;
using Ev = std::vector<std::string>;

using testing::s;

// Folds the outcome into one string, so a send that unexpectedly succeeds shows up as "sent" in
// the comparison instead of failing on access to a missing error.
std::string send_msg_error(Context& ctx, ChatId chat, Message& msg) {
  auto r = testing::run_task(send_msg(ctx, chat, msg));
  return r ? "sent" : r.error().to_string();
}

using testing::err;

TEST(ChatId, DisplayForms) {
  EXPECT_EQ(chat_id_str(ChatId{3}), "Chat#Trash");
  EXPECT_EQ(chat_id_str(ChatId{6}), "Chat#ArchivedLink");
  EXPECT_EQ(chat_id_str(ChatId{7}), "Chat#AlldoneHint");
  // Ids up to 9 are special even without a name of their own, and so is the default id 0; 10 is
  // the first ordinary chat.
  EXPECT_EQ(chat_id_str(ChatId{9}), "Chat#Special9");
  EXPECT_EQ(chat_id_str(ChatId{}), "Chat#Special0");
  EXPECT_EQ(chat_id_str(ChatId{10}), "Chat#10");
  EXPECT_EQ(chat_id_debug(ChatId{10}), "ChatId(10)");
}

// The loader refuses stored values outside the documented ones and reads the rest.
TEST(Chat, LoaderColumnRules) {
  ChatFixture f;
  // The values are SQL literals, not bound parameters, so one table can hold integers, a text such
  // as 'x' and NULL. An archived value of 5 loads because visibility treats unknown integers as
  // normal, while the type and blocked columns reject integers they do not list. The largest
  // 64-bit muted_until is refused because a clock counting nanoseconds cannot represent that many
  // seconds.
  struct Case {
    const char* column;
    const char* value;
    bool loads;
  } cases[] = {
      {"type", "130", false},      {"type", "0", false},          {"type", "'x'", false},
      {"type", "165", true},       {"blocked", "3", false},       {"blocked", "-1", false},
      {"blocked", "NULL", true},   {"blocked", "2", true},        {"archived", "5", true},
      {"archived", "'x'", false},  {"muted_until", "-2", true},   {"muted_until", "-1", true},
      {"muted_until", "9223372036854775807", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + "=" + c.value);
    // The column name has to be concatenated, since SQL parameters can stand for values but not
    // for identifiers.
    ASSERT_TRUE(f.ctx().sql.execute(std::string("UPDATE chats SET ") + c.column + "=" + c.value +
                                        " WHERE id=?",
                                    {f.mailing_list}));
    auto chat = Chat::load_from_db(f.ctx(), f.mailing_list);
    EXPECT_EQ(chat.has_value(), c.loads);
    // A refused column must still name the chat in the error, so a failing row can be found from
    // the message alone.
    if (!chat) {
      EXPECT_NE(chat.error().to_string().find("Failed loading chat Chat#" + s(f.mailing_list)),
                std::string::npos);
    }
    // Puts valid values back after each case; otherwise a bad column from one case would make the
    // next load fail for the wrong reason. The load after the loop relies on this too.
    ASSERT_TRUE(f.ctx().sql.execute(
        "UPDATE chats SET type=140, blocked=0, archived=0, muted_until=0 WHERE id=?",
        {f.mailing_list}));
  }
  auto chat = Chat::load_from_db(f.ctx(), f.mailing_list).value();
  EXPECT_EQ(chat.visibility, ChatVisibility::Normal);
  // An id without a row is an error, not an empty chat.
  EXPECT_FALSE(Chat::load_from_db(f.ctx(), ChatId{4242}));
}

TEST(MuteDuration, StoredFormsAndClock) {
  // The end time used below lies 60 seconds after this clock value. The mute holds until then and
  // is over at exactly 1,700,000,060, because the comparison is strict.
  test_clock::set(1'700'000'000);
  EXPECT_EQ(mute_duration_from_sql(-1).value(), MuteDuration::forever());
  EXPECT_EQ(mute_duration_from_sql(-2).value(), MuteDuration::not_muted());
  auto minute = mute_duration_from_sql(1'700'000'060).value();
  EXPECT_TRUE(minute.is_muted());
  test_clock::set(1'700'000'060);
  EXPECT_FALSE(minute.is_muted());
  test_clock::reset();
  auto until = mute_duration_from_json(boost::json::parse(
                                           R"({"Until":{"secs_since_epoch":1800000000,)"
                                           R"("nanos_since_epoch":999999999}})"))
                   .value();
  // The stored form keeps whole seconds and truncates: 1,800,000,000.999999999 becomes
  // 1,800,000,000 and is not rounded up.
  EXPECT_EQ(until.to_sql().value(), 1'800'000'000);
  // Unlike the stored form, the JSON form has to keep the nanoseconds, or the value read back
  // would differ from the original.
  EXPECT_EQ(mute_duration_from_json(mute_duration_to_json(until)).value(), until);
  auto before_epoch = MuteDuration::until_time(std::chrono::system_clock::time_point(
      std::chrono::seconds(-5)));
  EXPECT_EQ(before_epoch.to_sql().error().to_string(), "SystemTime must be later than UNIX_EPOCH");
}

// Every reason, each on the fixture chat that shows it, and the exemptions of sending.
TEST(Chat, SendingPermissionTable) {
  ChatFixture f;
  auto& ctx = f.ctx();
  ChatId device = chat_id_for_contact(ctx, kDeviceContactId).value();
  auto request = ChatIdBlocked::get_for_contact(ctx, f.carol, Blocked::Request).value().id;
  // An empty p entry in the stored parameters counts as having no post address, which sets this
  // list apart from the fixture's mailing list, where sending is allowed.
  ChatId list_no_post = create_chat_record(ctx, Chattype::Mailinglist, "L2", "l2", Blocked::Not,
                                           std::string("p="), 100)
                            .value();
  ChatId bob_chat = create_chat_for_contact(ctx, f.bob).value();
  // The group starts with the user as its member. The update below then stamps the removal one
  // second after the add, which makes that row a past membership without going through the leave
  // call and its message.
  ChatId left = create_group_ex(ctx, "leftgroupid0000000000000", "Left", false).value();
  ASSERT_TRUE(ctx.sql.execute(
      "UPDATE chats_contacts SET remove_timestamp=add_timestamp+1 WHERE chat_id=?", {left}));
  ASSERT_TRUE(ctx.sql.execute("UPDATE chats SET param='' WHERE id=?", {left}));
  using R = CantSendReason;
  // An empty reason means that sending is allowed. The order of setup matters: every chat in the
  // table must exist in its final state before the loop loads it.
  struct Case {
    ChatId chat;
    std::optional<R> reason;
  } cases[] = {
      {kTrashChatId, R::SpecialChat},
      {device, R::DeviceChat},
      {request, R::ContactRequest},
      {list_no_post, R::MailingListWithoutPostAddress},
      {f.mailing_list, std::nullopt},
      {f.in_broadcast, R::ReadOnlyBroadcast},
      {left, R::NotAMember},
      {bob_chat, R::KeyMissing},
      {f.single, std::nullopt},
      {f.promoted, std::nullopt},
      {f.broadcast, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(chat_id_str(c.chat));
    auto chat = Chat::load_from_db(ctx, c.chat).value();
    EXPECT_EQ(chat.why_cant_send(ctx).value(), c.reason);
    // can_send has to agree with why_cant_send for every row, so a reason added to one cannot be
    // forgotten in the other.
    EXPECT_EQ(chat.can_send(ctx).value(), !c.reason);
  }
  Message removed = Message::new_text("x");
  removed.param.set_cmd(SystemMessage::MemberRemovedFromGroup);
  Message unencrypted = Message::new_text("x");
  unencrypted.param.set(Param::SecurejoinSwitch, "1");
  Message u0 = Message::new_text("x");
  u0.param.set(Param::SecurejoinSwitch, "0");
  // An exemption lifts particular reasons, not all of them. A removal message passes in a group
  // the user has left and in a read-only channel, but still not in the device chat.
  // SecurejoinSwitch lifts the missing key only with the value "1"; "0" leaves the refusal in
  // place.
  struct Exempt {
    ChatId chat;
    const Message* msg;
    std::optional<R> reason;
  } exempt[] = {
      {left, &removed, std::nullopt},
      {f.in_broadcast, &removed, std::nullopt},
      {bob_chat, &unencrypted, std::nullopt},
      {bob_chat, &u0, R::KeyMissing},
      {device, &removed, R::DeviceChat},
  };
  for (const auto& e : exempt) {
    SCOPED_TRACE(chat_id_str(e.chat));
    auto chat = Chat::load_from_db(ctx, e.chat).value();
    // The callback is asked about a reason that applies, and answering true lets the message pass
    // that reason. The message is captured through the table entry, so it must outlive the loop.
    auto got = chat.why_cant_send_ex(
        ctx, [&](CantSendReason r) { return message_send_exemption(*e.msg, r); });
    EXPECT_EQ(got.value(), e.reason);
  }
  Message text = Message::new_text("hi");
  // A plain text has no exemption, so the real send path must fail with the chat id and the reason
  // text joined into one error.
  EXPECT_EQ(send_msg_error(ctx, bob_chat, text), "Cannot send to Chat#" + s(bob_chat) + ": key is missing");
}

TEST(OneToOne, LookupCreateAndEvents) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // A default contact id is refused by both lookup and creation, before either could store a chat
  // for it.
  EXPECT_EQ(err(ChatIdBlocked::lookup_by_contact(ctx, ContactId{})),
            "Invalid contact id requested");
  EXPECT_EQ(err(ChatIdBlocked::get_for_contact(ctx, ContactId{}, Blocked::Not)),
            "Invalid contact id requested");
  // A key-contact's chat starts with the notice; an address-contact's does not.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE chat_id=" + s(f.single) +
                    " AND txt='Messages are end-to-end encrypted.' AND param='S=50'"),
            1);
  // Creates the chat already blocked. The plain lookup further down then reports no chat, while
  // get_for_contact still finds it and returns it unchanged: the blocking state passed in applies
  // only when the chat is created.
  auto carol = ChatIdBlocked::get_for_contact(ctx, f.carol, Blocked::Yes).value();
  EXPECT_EQ(carol.blocked, Blocked::Yes);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE chat_id=" + s(carol.id)), 0);
  EXPECT_EQ(chat_id_lookup_by_contact(ctx, f.carol).value(), std::nullopt);
  EXPECT_EQ(ChatIdBlocked::get_for_contact(ctx, f.carol, Blocked::Not).value(), carol);
  f.chat_events();
  // Creating a chat explicitly reuses the blocked one under the same id and reports the change.
  // The repeated call finds nothing left to change, so it emits no events.
  EXPECT_EQ(create_chat_for_contact(ctx, f.carol).value(), carol.id);
  EXPECT_EQ(f.chat_events(),
            (Ev{"MsgsChanged(0,0)", "ChatlistChanged", "ChatlistItemChanged(" + s(carol.id) + ")"}));
  EXPECT_EQ(create_chat_for_contact(ctx, f.carol).value(), carol.id);
  EXPECT_TRUE(f.chat_events().empty());
  // A contact id without a row is refused, so no chat can be left pointing at a missing contact.
  EXPECT_EQ(err(create_chat_for_contact(ctx, ContactId{4242})),
            "Can not create chat for non-existing contact");
  ChatId self = create_chat_for_contact(ctx, kSelfContactId).value();
  auto self_chat = Chat::load_from_db(ctx, self).value();
  EXPECT_TRUE(self_chat.is_self_talk());
  EXPECT_EQ(self_chat.name, "Saved messages");
  // The user's own chat gets no encryption notice, unlike the chat with a key-contact.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE chat_id=" + s(self)), 0);
  ContactId erin = f.add_contact("erin@example.org", "", false);
  ASSERT_TRUE(create_chat_for_contact(ctx, erin));
  EXPECT_EQ(f.count("SELECT origin FROM contacts WHERE id=" + std::to_string(id_value(erin))),
            0x800);
}

// Concurrent callers for one contact get one chat.
TEST(OneToOne, ConcurrentCreationMakesOneChat) {
  ChatFixture f;
  auto& ctx = f.ctx();
  for (int round = 0; round < 5; ++round) {
    // Each round needs a new contact, because once a chat exists the threads would only look it up
    // and never compete to create it.
    ContactId c = f.add_contact("racer" + std::to_string(round) + "@example.org", "", false);
    std::vector<ChatId> got(8);
    std::vector<std::thread> threads;
    // Every thread writes only to its own slot, so the vector needs no lock. The index is captured
    // by value because the loop variable moves on while the thread runs.
    for (size_t i = 0; i < got.size(); ++i)
      threads.emplace_back([&, i] { got[i] = chat_id_for_contact(ctx, c).value_or(ChatId{}); });
    for (auto& th : threads) th.join();
    for (ChatId id : got) EXPECT_EQ(id, got[0]);
    // This count also catches the case in which all calls fail: every slot would then hold the
    // zero id and the equality check alone would pass.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM chats_contacts WHERE contact_id=" +
                      std::to_string(id_value(c))),
              1);
  }
}

TEST(Groups, CreationMessagesEventsAndSecrets) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // A name made only of whitespace is replaced by a single ellipsis character, so the group always
  // has something to show.
  ChatId g = create_group_ex(ctx, "newgroupid00000000000000", " \n ", true).value();
  auto chat = Chat::load_from_db(ctx, g).value();
  EXPECT_EQ(chat.name, "\u2026");
  EXPECT_TRUE(chat.is_unpromoted());
  // The creator is a member from the start, before anyone else is added.
  EXPECT_EQ(get_chat_contacts(ctx, g).value(), std::vector<ContactId>{kSelfContactId});
  auto texts = ctx.sql.query_list("SELECT txt FROM msgs WHERE chat_id=? ORDER BY id", {g},
                                  [](const Row& r) { return r.get<std::string>(0); });
  EXPECT_EQ(texts.value(), (std::vector<std::string>{
                               "Messages are end-to-end encrypted.",
                               "Others will only see this group after you sent a first message."}));
  // The first three events come from creating the chat and carry no chat id in MsgsChanged. The
  // two triples after them match the two info messages checked above, one triple per message.
  EXPECT_EQ(f.chat_events(),
            (Ev{"MsgsChanged(0,0)", "ChatlistChanged", "ChatlistItemChanged(" + s(g) + ")",
                "MsgsChanged(" + s(g) + ",m)", "ChatlistChanged", "ChatlistItemChanged(" + s(g) + ")",
                "MsgsChanged(" + s(g) + ",m)", "ChatlistChanged", "ChatlistItemChanged(" + s(g) + ")"}));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE chat_id=" + s(f.unencrypted) +
                    " AND txt='Messages in this chat use classic email and are not encrypted.'"),
            1);
  // Group ids are shared between groups and channels, so a channel cannot take the id of the group
  // created above.
  EXPECT_EQ(err(create_out_broadcast_ex(ctx, "newgroupid00000000000000", "B", "s", false)),
            "1 chats exist with grpid newgroupid00000000000000");
  // A blank channel name is an error, where a blank group name gets a placeholder. The text quotes
  // the name as given: the space after the colon plus the two spaces of the name make three.
  EXPECT_EQ(err(create_out_broadcast_ex(ctx, "other", "  ", "s", false)),
            "Invalid broadcast channel name:   .");
  EXPECT_EQ(get_broadcast_secret(ctx, f.broadcast).value(), "secret");
  EXPECT_EQ(create_broadcast_secret().size(), 43u);
  // An unknown group id is an empty result and not an error, so callers can tell it from a failed
  // query.
  EXPECT_EQ(get_chat_id_by_grpid(ctx, "nope").value(), std::nullopt);
}

TEST(Members, TimestampsOrderAndPastMembers) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // Fixes the time so that the window limits below can be tested to the second.
  test_clock::set(1'700'000'000);
  ChatId g = f.promoted;
  ASSERT_TRUE(ctx.sql.execute("UPDATE contacts SET last_seen=100 WHERE id=?", {f.alice}));
  ASSERT_TRUE(ctx.sql.execute("UPDATE contacts SET last_seen=200 WHERE id=?", {f.bob}));
  // Members come with the latest seen first, so bob at 200 precedes alice at 100, and the user
  // comes last.
  EXPECT_EQ(get_chat_contacts(ctx, g).value(),
            (std::vector<ContactId>{f.bob, f.alice, kSelfContactId}));
  // A removal after an add stamped in the future still makes a past member.
  ASSERT_TRUE(add_to_chat_contacts_table(ctx, 1'800'000'000, g, {f.carol}));
  // Carol was added at 1,800,000,000 while the clock stands at 1,700,000,000, so MAX yields
  // 1,800,000,001. Using the current time alone would put the removal before the add.
  ASSERT_TRUE(ctx.sql.execute("UPDATE chats_contacts SET remove_timestamp=MAX(add_timestamp+1, ?) "
                              "WHERE chat_id=? AND contact_id=?",
                              {unix_time_now(), g, f.carol}));
  EXPECT_FALSE(is_contact_in_chat(ctx, g, f.carol).value());
  // An add stamped 5 is far older than the recorded removal, yet it must still make carol a member
  // again.
  ASSERT_TRUE(add_to_chat_contacts_table(ctx, 5, g, {f.carol}));
  EXPECT_TRUE(is_contact_in_chat(ctx, g, f.carol).value());
  // The window for past members is 5,184,000 seconds, or 60 days. One second short of it carol is
  // still listed; at exactly 60 days she is not.
  ASSERT_TRUE(ctx.sql.execute(
      "UPDATE chats_contacts SET add_timestamp=0, remove_timestamp=? WHERE chat_id=? AND "
      "contact_id=?",
      {unix_time_now() - 5'184'000 + 1, g, f.carol}));
  EXPECT_EQ(get_past_chat_contacts(ctx, g).value(), std::vector<ContactId>{f.carol});
  ASSERT_TRUE(ctx.sql.execute("UPDATE chats_contacts SET remove_timestamp=? WHERE chat_id=? AND "
                              "contact_id=?",
                              {unix_time_now() - 5'184'000, g, f.carol}));
  EXPECT_TRUE(get_past_chat_contacts(ctx, g).value().empty());
  auto chat = Chat::load_from_db(ctx, g).value();
  // Staleness begins one minute before the 60 days are over: an age of 5,183,940 seconds is stale
  // and 5,183,939 is not. The timestamp is changed only on the loaded object, which is where the
  // check reads it.
  chat.param.set_i64(Param::MemberListTimestamp, unix_time_now() - 5'184'000 + 60);
  EXPECT_TRUE(chat.member_list_is_stale(ctx).value());
  chat.param.set_i64(Param::MemberListTimestamp, unix_time_now() - 5'184'000 + 61);
  EXPECT_FALSE(chat.member_list_is_stale(ctx).value());
  // Replacing with an empty list also deletes the rows of past members, not just the current ones.
  ASSERT_TRUE(replace_chat_members(ctx, g, {}));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM chats_contacts WHERE chat_id=" + s(g)), 0);
  test_clock::reset();
}

TEST(Members, RemovingByKindOfChat) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // Promoted: a past member and a sent message.
  ASSERT_TRUE(testing::run_task(remove_contact_from_chat(ctx, f.promoted, f.bob)));
  EXPECT_FALSE(is_contact_in_chat(ctx, f.promoted, f.bob).value());
  // The row has to survive the removal, since its timestamps are what make bob a past member.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM chats_contacts WHERE chat_id=" + s(f.promoted) +
                    " AND contact_id=" + std::to_string(id_value(f.bob))),
            1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE chat_id=" + s(f.promoted) +
                    " AND txt='You removed member bob@example.net.' AND param LIKE '%S=5%'"),
            1);
  // Unpromoted: the row goes, nothing is sent.
  f.chat_events();
  ASSERT_TRUE(testing::run_task(remove_contact_from_chat(ctx, f.unpromoted, f.alice)));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM chats_contacts WHERE chat_id=" + s(f.unpromoted) +
                    " AND contact_id=" + std::to_string(id_value(f.alice))),
            0);
  // Only the modification event may appear; a message event here would mean that something was
  // added to the chat.
  EXPECT_EQ(f.chat_events(), (Ev{"ChatModified(" + s(f.unpromoted) + ")"}));
  // Each row breaks one precondition: an ordinary chat id, an ordinary contact, a chat with
  // managed members, and in an incoming channel no one but the user.
  struct Case {
    ChatId chat;
    ContactId contact;
    std::string error;
  } refused[] = {
      {ChatId{5}, f.alice, "bad chat_id, can not be special chat: Chat#Special5"},
      {f.promoted, kDeviceContactId, "Cannot remove special contact"},
      {f.single, f.alice, "Cannot remove members from non-group chats."},
      {f.mailing_list, f.alice, "Cannot remove members from non-group chats."},
      {f.in_broadcast, f.alice, "Cannot remove other member from incoming broadcast channel"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(err(testing::run_task(remove_contact_from_chat(ctx, c.chat, c.contact))), c.error);
  // Leaving the incoming channel drops its secret; leaving twice is refused.
  ASSERT_TRUE(ctx.sql.execute("INSERT INTO broadcast_secrets (chat_id, secret) VALUES (?, 'x')",
                              {f.in_broadcast}));
  ASSERT_TRUE(testing::run_task(remove_contact_from_chat(ctx, f.in_broadcast, kSelfContactId)));
  EXPECT_EQ(get_broadcast_secret(ctx, f.in_broadcast).value(), std::nullopt);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE chat_id=" + s(f.in_broadcast) +
                    " AND txt='You left the channel.'"),
            1);
  f.chat_events();
  // The first leave succeeded, so this one must fail and also emit its own event, which is why the
  // events were cleared just before.
  EXPECT_EQ(err(testing::run_task(remove_contact_from_chat(ctx, f.in_broadcast, kSelfContactId))),
            "Cannot remove contact Contact#Self from chat Chat#" + s(f.in_broadcast) +
                ": self not in group.");
  EXPECT_EQ(f.chat_events(), Ev{"ErrorSelfNotInGroup"});
}

// A member removal whose message could not go out is an error, not a success.
TEST(Members, RemovalReportsFailedMessage) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // This parameter makes the group count as a device chat, so the removal itself is permitted but
  // the message announcing it is refused.
  ASSERT_TRUE(ctx.sql.execute("UPDATE chats SET param='D=1' WHERE id=?", {f.promoted}));
  EXPECT_EQ(err(testing::run_task(remove_contact_from_chat(ctx, f.promoted, f.alice))),
            "Cannot send to Chat#" + s(f.promoted) + ": the chat is a device chat");
}

TEST(Members, Adding) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // Dave gets a fingerprint and is therefore a key-contact, which the encrypted group requires;
  // carol has none and is refused below.
  ContactId dave = f.add_contact("dave@example.org", "DDDD1111BBBB2222CCCC3333DDDD4444EEEE5555", true);
  EXPECT_TRUE(
      testing::run_task(add_contact_to_chat_ex(ctx, true, f.promoted, dave, false)).value());
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE chat_id=" + s(f.promoted) +
                    " AND param LIKE '%S=4%' AND param LIKE '%F=0%'"),
            1);
  // Adding someone who is already a member returns false instead of an error, so callers can treat
  // it as nothing to do.
  EXPECT_FALSE(
      testing::run_task(add_contact_to_chat_ex(ctx, true, f.promoted, dave, false)).value());
  EXPECT_EQ(err(testing::run_task(add_contact_to_chat_ex(ctx, true, f.promoted, f.carol, false))),
            "Only key-contacts can be added to encrypted chats");
  EXPECT_EQ(
      err(testing::run_task(add_contact_to_chat_ex(ctx, true, f.unencrypted, f.alice, false))),
      "Only address-contacts can be added to unencrypted chats");
  // A direct add to an outgoing channel is refused; the same contact gets in further down, where
  // the last argument marks the add as coming from the handshake.
  EXPECT_EQ(err(testing::run_task(add_contact_to_chat_ex(ctx, true, f.broadcast, dave, false))),
            "Chat#" + s(f.broadcast) + " is not a group where one can add members");
  EXPECT_EQ(
      err(testing::run_task(add_contact_to_chat_ex(ctx, false, f.broadcast, kSelfContactId, true))),
      "Cannot add SELF to broadcast channel.");
  // Through the handshake into an outgoing channel: the secret goes along.
  EXPECT_TRUE(
      testing::run_task(add_contact_to_chat_ex(ctx, false, f.broadcast, dave, true)).value());
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE chat_id=" + s(f.broadcast) +
                    " AND txt='Member dave@example.org added.' AND param LIKE '%G=secret%'"),
            1);
  // Unpromoted: stored only.
  EXPECT_TRUE(
      testing::run_task(add_contact_to_chat_ex(ctx, true, f.unpromoted, dave, false)).value());
  // No announcement is stored because the group has not been promoted yet.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE chat_id=" + s(f.unpromoted) +
                    " AND param LIKE '%S=4%'"),
            0);
}

// An own address is refused before the handshake would promote the group.
TEST(Members, OwnAddressLeavesGroupUnpromoted) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // Makes the address below the user's own. The contact has a separate fingerprint and id, so only
  // the address identifies it as the user.
  ASSERT_TRUE(ctx.sql.set_raw_config("configured_addr", "me@example.org"));
  ContactId me = f.add_contact("me@example.org", "EEEE1111BBBB2222CCCC3333DDDD4444EEEE5555", true);
  EXPECT_FALSE(
      testing::run_task(add_contact_to_chat_ex(ctx, false, f.unpromoted, me, true)).value());
  // Returning false is not enough: the group must also stay unpromoted and get no member message,
  // which shows that the refusal came before any side effect.
  EXPECT_TRUE(Chat::load_from_db(ctx, f.unpromoted).value().is_unpromoted());
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE chat_id=" + s(f.unpromoted) +
                    " AND param LIKE '%S=4%'"),
            0);
}

}  // namespace
}  // namespace avelin

/*
 * Checks chat actions, their sync items, device and info messages, message lists, drafts, similar
 * groups and group images against a real database. Each test builds its own ChatFixture, brings
 * rows into the wanted state by SQL where no action does it, calls the functions and compares
 * results, rows and events. Reading f.chat_events() also empties the record, so a bare call throws
 * away what the preparation caused. Queued items are read back from multi_device_sync, which needs
 * enable_sync first. Coroutines are run to their end by testing::run_task.
 */
#include "chat/chat_actions.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <thread>

#include "chat/chat_info.hpp"
#include "chat/chat_lists.hpp"
#include "chat/chat_sync.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "chat/test_support/chat_fixture.hpp"
#include "contact/icons.hpp"
#include "context/context.hpp"
#include "mimeparser/mime_parser.hpp"
#include "sync/sync.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

// Lets the tests apply a sync action as if it came from another device, and wait for the result.
// It stands in avelin itself, as a name in the unnamed namespace below would be a different type
// to code outside it.
struct SyncApplyTestAccess {
  static Result<void> apply(Context& ctx, const SyncId& id, const SyncAction& a) {
    return testing::run_task(sync_alter_chat(ctx, SyncApplyKey(), id, a));
  }
};

namespace {

using testing::ChatFixture;
using Ev = std::vector<std::string>;

using testing::err;
using testing::s;

// The queued items, as their JSON texts of the payload.
std::vector<std::string> queued(ChatFixture& f) {
  // Ordered by id, the order of queueing. Parsing and serializing again gives each text one fixed
  // spacing, so that the tests can compare plain strings, and .at("data") leaves out the rest of
  // the item, such as its timestamp.
  auto items = f.ctx().sql.query_list("SELECT item FROM multi_device_sync ORDER BY id", {},
                                      [](const Row& r) { return r.get<std::string>(0); });
  std::vector<std::string> out;
  for (const auto& i : items.value())
    out.push_back(boost::json::serialize(boost::json::parse(i).at("data")));
  return out;
}

// Both settings are switched on before a test expects items, or expects that none are written. A
// failed ASSERT in here leaves just this helper, but it still marks the test as failed.
void enable_sync(Context& ctx) {
  ASSERT_TRUE(ctx.set_config(Config::SyncMsgs, "1"));
  ASSERT_TRUE(ctx.set_config(Config::BccSelf, "1"));
}

// Each operation's chat events, in order, and the item it queues for the other devices.
TEST(ChatActions, EventsAndQueuedItems) {
  // The cases run in order on one fixture and build on each other: the list is accepted, blocked,
  // blocked again and unblocked, and the promoted group is deleted last because earlier cases need
  // it.
  ChatFixture f;
  auto& ctx = f.ctx();
  enable_sync(ctx);
  std::string g = s(f.promoted), l = s(f.mailing_list), one = s(f.single);
  std::string grp = R"({"Grpid":"promotedgroupid000000000"})";
  std::string alice = R"({"ContactFingerprint":")" + std::string(testing::kAliceFp) + R"("})";
  // Gives the list a block state other than Not, so that accepting it really changes the row and
  // ChatModified is emitted.
  ASSERT_TRUE(ctx.sql.execute("UPDATE chats SET blocked=2 WHERE id=?", {f.mailing_list}));
  // events holds the expected events as texts in exact order, with m for the id of a message;
  // items holds the payloads expected in the queue, where an empty list means that nothing may be
  // queued.
  struct Case {
    const char* name;
    std::function<Result<void>()> op;
    Ev events;
    std::vector<std::string> items;
  } cases[] = {
      {"archive",
       [&] { return chat_set_visibility(ctx, f.promoted, ChatVisibility::Archived, true); },
       {"MsgsChanged(0,0)", "ChatlistChanged", "ChatlistItemChanged(" + g + ")"},
       {R"({"AlterChat":{"id":)" + grp + R"(,"action":{"SetVisibility":"Archived"}}})"}},
      {"mute",
       [&] { return chat_set_mute_duration(ctx, f.single, MuteDuration::forever(), true); },
       {"ChatModified(" + one + ")", "ChatlistItemChanged(" + one + ")"},
       {R"({"AlterChat":{"id":)" + alice + R"(,"action":{"SetMuted":"Forever"}}})"}},
      {"accept list",
       [&] { return chat_accept_ex(ctx, f.mailing_list, true); },
       {"ChatModified(" + l + ")", "ChatlistItemChanged(" + l + ")"},
       {R"({"AlterChat":{"id":{"Grpid":"list.example.org"},"action":"Accept"}})"}},
      {"block list",
       [&] { return chat_block_ex(ctx, f.mailing_list, true); },
       {"ChatModified(" + l + ")", "ChatlistChanged"},
       {R"({"AlterChat":{"id":{"Grpid":"list.example.org"},"action":"Block"}})"}},
      {"block list again",
       [&] { return chat_block_ex(ctx, f.mailing_list, true); },
       {"ChatlistChanged"},
       {R"({"AlterChat":{"id":{"Grpid":"list.example.org"},"action":"Block"}})"}},
      {"unblock list",
       [&] { return chat_unblock_ex(ctx, f.mailing_list, true); },
       {"ChatlistChanged"},
       {R"({"AlterChat":{"id":{"Grpid":"list.example.org"},"action":"Unblock"}})"}},
      {"rename unpromoted",
       [&] { return testing::run_task(set_chat_name(ctx, f.unpromoted, "New\nname", true)); },
       {"ChatModified(" + s(f.unpromoted) + ")", "ChatlistItemChanged(" + s(f.unpromoted) + ")"},
       {R"({"AlterChat":{"id":{"Grpid":"unpromotedgroupid0000000"},"action":{"Rename":"New name"}}})"}},
      {"rename promoted sends instead",
       [&] { return testing::run_task(set_chat_name(ctx, f.promoted, "Renamed", true)); },
       {"MsgsChanged(" + g + ",m)", "ChatlistChanged", "ChatlistItemChanged(" + g + ")",
        "ChatModified(" + g + ")", "ChatlistItemChanged(" + g + ")"},
       {}},
      {"delete",
       [&] { return chat_delete(ctx, f.unencrypted, true); },
       {"ChatDeleted(" + s(f.unencrypted) + ")", "MsgsChanged(0,0)", "ChatlistChanged"},
       {}},
      {"block group deletes it",
       [&] { return chat_block_ex(ctx, f.promoted, true); },
       {"ChatlistChanged", "ChatDeleted(" + g + ")", "MsgsChanged(0,0)", "ChatlistChanged"},
       {R"({"AlterChat":{"id":)" + grp + R"(,"action":"Block"}})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the events of the case before, and the next line its queued items, so that each case
    // sees its own output alone.
    f.chat_events();
    ASSERT_TRUE(ctx.sql.execute("DELETE FROM multi_device_sync"));
    EXPECT_EQ(err(c.op()), "ok");
    EXPECT_EQ(f.chat_events(), c.events);
    EXPECT_EQ(queued(f), c.items);
  }
  // The last case blocked the promoted group, which deletes it: the row, the messages and the
  // earlier rename notice must all be gone.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM chats WHERE id=" + g), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE chat_id=" + g), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE txt LIKE '%Renamed%'"), 0);
}

TEST(ChatActions, RefusalsAndStates) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // Refused by type before any write, whatever the sync flag says.
  EXPECT_EQ(err(chat_block_ex(ctx, f.broadcast, true)), "Can't block chat of type OutBroadcast");
  EXPECT_EQ(err(chat_set_visibility(ctx, ChatId{6}, ChatVisibility::Pinned, true)),
            "bad chat_id, can not be special chat: Chat#ArchivedLink");
  EXPECT_EQ(err(chat_set_mute_duration(ctx, ChatId{6}, MuteDuration::forever(), true)),
            "Invalid chat ID");
  EXPECT_EQ(err(testing::run_task(set_chat_name(ctx, f.promoted, " ", true))), "Invalid name");
  // One-to-one chats and incoming broadcasts can't be renamed. They pass the name and id checks
  // and fall through to the common error at the end.
  EXPECT_EQ(err(testing::run_task(set_chat_name(ctx, f.single, "x", true))), "Failed to set name");
  EXPECT_EQ(err(testing::run_task(set_chat_name(ctx, f.in_broadcast, "x", true))),
            "Failed to set name");
  EXPECT_EQ(err(chat_delete(ctx, ChatId{3}, true)),
            "bad chat_id, can not be a special chat: Chat#Trash");
  // Loading the special chat works, so this refusal comes from chat_set_blocked further down and
  // carries its text.
  EXPECT_EQ(err(chat_accept_ex(ctx, ChatId{6}, true)),
            "ignoring setting of Block-status for Chat#ArchivedLink");
  // Blocking a one-to-one chat blocks its contact and through it the chat.
  ASSERT_TRUE(chat_block_ex(ctx, f.single, false));
  // The flag must be on the contact's own row; the next check finds it on the chat as well.
  EXPECT_EQ(f.count("SELECT blocked FROM contacts WHERE id=" + std::to_string(id_value(f.alice))),
            1);
  EXPECT_EQ(Chat::load_from_db(ctx, f.single).value().blocked, Blocked::Yes);
  // Archiving notices fresh messages, hidden ones too; pinning leaves them.
  ASSERT_TRUE(ctx.sql.execute(
      "INSERT INTO msgs (chat_id, from_id, state, hidden, timestamp) VALUES (?,?,10,0,1), (?,?,10,1,2)",
      {f.promoted, f.alice, f.promoted, f.alice}));
  // Pinning takes the same path as archiving but must keep both fresh rows, the visible and the
  // hidden one.
  ASSERT_TRUE(chat_set_visibility(ctx, f.promoted, ChatVisibility::Pinned, false));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE state=10 AND chat_id=" + s(f.promoted)), 2);
  ASSERT_TRUE(chat_set_visibility(ctx, f.promoted, ChatVisibility::Archived, false));
  // Both rows have left state 10, since the UPDATE doesn't look at hidden.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE state=10 AND chat_id=" + s(f.promoted)), 0);
}

TEST(ChatActions, UnarchiveUnlessMuted) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // Each row gives a mute value, the state of the arriving message and the expected visibility.
  // InFresh goes through the branch that reads the chat first and OutPending through the single
  // UPDATE, and both must decide alike.
  struct Case {
    int64_t muted_until;
    MessageState state;
    ChatVisibility after;
  } cases[] = {
      {0, MessageState::InFresh, ChatVisibility::Normal},
      {-1, MessageState::InFresh, ChatVisibility::Archived},
      {unix_time_now() + 3600, MessageState::InFresh, ChatVisibility::Archived},
      {0, MessageState::OutPending, ChatVisibility::Normal},
      {-1, MessageState::OutPending, ChatVisibility::Archived},
  };
  for (const auto& c : cases) {
    // Archives the chat anew for each case, as the case before may have brought it back.
    ASSERT_TRUE(ctx.sql.execute("UPDATE chats SET archived=1, muted_until=? WHERE id=?",
                                {c.muted_until, f.promoted}));
    ASSERT_TRUE(chat_unarchive_if_not_muted(ctx, f.promoted, c.state));
    EXPECT_EQ(Chat::load_from_db(ctx, f.promoted).value().visibility, c.after);
  }
  // 2 is pinned. The UPDATE asks for archived=1, so a message must not turn a pinned chat into a
  // normal one.
  ASSERT_TRUE(ctx.sql.execute("UPDATE chats SET archived=2 WHERE id=?", {f.promoted}));
  ASSERT_TRUE(chat_unarchive_if_not_muted(ctx, f.promoted, MessageState::OutPending));
  EXPECT_EQ(Chat::load_from_db(ctx, f.promoted).value().visibility, ChatVisibility::Pinned);
}

// Queueing that fails is logged and never undoes the change.
TEST(ChatSync, QueueFailureKeepsLocalChange) {
  ChatFixture f;
  auto& ctx = f.ctx();
  enable_sync(ctx);
  // Without its table every attempt to queue an item fails, while the chats can still be written.
  ASSERT_TRUE(ctx.sql.execute("DROP TABLE multi_device_sync"));
  ASSERT_TRUE(chat_set_visibility(ctx, f.promoted, ChatVisibility::Pinned, true));
  EXPECT_EQ(Chat::load_from_db(ctx, f.promoted).value().visibility, ChatVisibility::Pinned);
  ASSERT_TRUE(chat_set_mute_duration(ctx, f.promoted, MuteDuration::forever(), true));
  EXPECT_TRUE(Chat::load_from_db(ctx, f.promoted).value().mute_duration.is_muted());
  EXPECT_TRUE(create_group_ex(ctx, "failinggroupid0000000000", "G", true));
  // The failure must still be seen, as a log event that ends with the database's own message.
  EXPECT_TRUE(testing::has_event_ending(f.t.take_events(), "no such table: multi_device_sync"));
}

TEST(ChatSync, SyncIds) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // Gives the chat's sync id as JSON text, or "none" where a chat has nothing that another device
  // could find it by.
  auto id_of = [&](ChatId c) {
    auto id = chat_get_sync_id(ctx, Chat::load_from_db(ctx, c).value()).value();
    return id ? boost::json::serialize(sync_id_to_json(*id)) : "none";
  };
  // carol has no key and is named by address, whereas alice is a key-contact and is named by
  // fingerprint.
  ChatId carol = create_chat_for_contact(ctx, f.carol).value();
  ChatId device = chat_id_for_contact(ctx, kDeviceContactId).value();
  EXPECT_EQ(id_of(carol), R"({"ContactAddr":"carol@example.com"})");
  EXPECT_EQ(id_of(f.single), R"({"ContactFingerprint":")" + std::string(testing::kAliceFp) + "\"}");
  EXPECT_EQ(id_of(device), "\"Device\"");
  EXPECT_EQ(id_of(f.promoted), R"({"Grpid":"promotedgroupid000000000"})");
  // A group without a grpid can be named by one of its messages, and here it has no suitable one
  // yet.
  EXPECT_EQ(id_of(f.unencrypted), "none");
  // Two messages are added, and the id takes the one with state 26. Its two parts are the
  // mime_in_reply_to, empty here, and the message's own id.
  ASSERT_TRUE(ctx.sql.execute(
      "INSERT INTO msgs (chat_id, from_id, state, rfc724_mid, mime_in_reply_to, timestamp) "
      "VALUES (?,?,26,'a@x','',5), (?,?,20,'b@x','',6)",
      {f.unencrypted, kSelfContactId, f.unencrypted, kSelfContactId}));
  EXPECT_EQ(id_of(f.unencrypted), R"({"Msgids":["","a@x"]})");
}

TEST(ChatSync, ApplyingWritesNoItems) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // Queueing is switched on so that the count of 0 below proves something: an item written while
  // applying would travel back to the other devices.
  enable_sync(ctx);
  using A = SyncAction;
  auto grp = SyncId::grpid("promotedgroupid000000000");
  // Returns "ok" or the error text, so that successes and refusals are compared in the same way.
  auto apply = [&](const SyncId& id, const SyncAction& a) {
    return err(SyncApplyTestAccess::apply(ctx, id, a));
  };
  EXPECT_EQ(apply(grp, A::set_visibility(ChatVisibility::Archived)), "ok");
  EXPECT_EQ(apply(grp, A::set_muted(MuteDuration::forever())), "ok");
  EXPECT_EQ(apply(grp, A::rename("Synced")), "ok");
  // An address nobody knows yet is no error here: the contact and its chat are created, as the
  // checks at the end show.
  EXPECT_EQ(apply(SyncId::contact_addr("new@example.org"), A::of(A::Kind::Accept)), "ok");
  EXPECT_EQ(apply(SyncId::grpid("nope"), A::of(A::Kind::Delete)), "No chat for grpid 'nope'");
  // A group can't be created under the id of a contact, so this pair of id and action is refused
  // as a whole.
  EXPECT_EQ(apply(SyncId::contact_addr("x@example.org"), A::create_group_encrypted("G")),
            "sync_alter_chat(ContactAddr(\"x@example.org\"), CreateGroupEncrypted(\"G\")): Bad request.");
  EXPECT_EQ(apply(SyncId::device(), A::of(A::Kind::Block)), "Can't block special contact Contact#Device");
  // The empty first part, which says there was no reply reference, must not match any message.
  EXPECT_EQ(apply(SyncId::msg_ids({"", "missing@x"}), A::of(A::Kind::Delete)),
            "No message found for Message-IDs [\"\", \"missing@x\"]");
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM multi_device_sync"), 0);
  // The earlier actions must have reached the chat, not just have returned ok.
  auto chat = Chat::load_from_db(ctx, f.promoted).value();
  EXPECT_EQ(chat.visibility, ChatVisibility::Archived);
  EXPECT_EQ(chat.name, "Synced");
  ContactId created = static_cast<ContactId>(
      f.count("SELECT id FROM contacts WHERE addr='new@example.org'"));
  // The accept raised the new contact's origin, which is stored as this number.
  EXPECT_EQ(f.count("SELECT origin FROM contacts WHERE id=" + std::to_string(id_value(created))),
            0x800);
  // Accepting must leave a chat behind that is not blocked, for a contact that had none before.
  auto cb = ChatIdBlocked::lookup_by_contact(ctx, created).value();
  ASSERT_TRUE(cb);
  EXPECT_EQ(cb->blocked, Blocked::Not);
}

// A group that already exists is not made a second time by its creation item.
TEST(ChatSync, CreateGroupForExistingGroupId) {
  ChatFixture f;
  auto& ctx = f.ctx();
  auto id = SyncId::grpid("promotedgroupid000000000");
  // Succeeds without doing anything: the count stays at 1, so a repeated creation item does no
  // harm.
  EXPECT_TRUE(SyncApplyTestAccess::apply(ctx, id, SyncAction::create_group_encrypted("Again")));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM chats WHERE grpid='promotedgroupid000000000'"), 1);
  // The counterpart with an unused grpid, which does create a chat.
  EXPECT_TRUE(SyncApplyTestAccess::apply(ctx, SyncId::grpid("freshgroupid000000000000"),
                                         SyncAction::create_group_encrypted("Fresh")));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM chats WHERE grpid='freshgroupid000000000000'"), 1);
  // An outgoing broadcast is stricter than a group: an existing grpid is reported as an error.
  EXPECT_EQ(err(SyncApplyTestAccess::apply(ctx, SyncId::grpid("broadcastid0000000000000"),
                                           SyncAction::create_out_broadcast("B", "s"))),
            "1 chats exist with grpid broadcastid0000000000000");
}

// Member lists of unencrypted groups, as they send them, are applied on the other device.
TEST(ChatSync, MemberListsRoundTrip) {
  ChatFixture f;
  auto& ctx = f.ctx();
  enable_sync(ctx);
  // The member list is sent as addresses, so the account needs one of its own.
  ASSERT_TRUE(ctx.sql.set_raw_config("configured_addr", "me@example.org"));
  // A classic group is named by a message of it.
  ASSERT_TRUE(ctx.sql.execute("INSERT INTO msgs (chat_id, from_id, state, rfc724_mid, "
                              "mime_in_reply_to, timestamp) VALUES (?, 1, 26, 'classic@x', '', 5)",
                              {f.unencrypted}));
  // A contact without a fingerprint, as an unencrypted group takes address-contacts.
  ContactId dan = f.add_contact("dan@example.org", "", false);
  EXPECT_TRUE(
      testing::run_task(add_contact_to_chat_ex(ctx, true, f.unencrypted, dan, false)).value());
  auto items = queued(f);
  ASSERT_EQ(items.size(), 1u);
  auto item = boost::json::parse(items[0]).at("AlterChat");
  // The group is found through the message inserted above, which has no reply reference, hence the
  // empty first part.
  EXPECT_EQ(boost::json::serialize(item.at("id")), R"({"Msgids":["","classic@x"]})");
  // Reading the action back from its JSON tests writing and parsing together; the parsed action is
  // then applied below.
  auto parsed = sync_action_from_json(item.at("action")).value();
  ASSERT_EQ(parsed.kind, SyncAction::Kind::SetContacts);
  EXPECT_EQ(parsed.addrs.size(), 3u);
  // Applied to a copy of the group on "the other device": the same account here, after the
  // list was changed back.
  ASSERT_TRUE(replace_chat_members(ctx, f.unencrypted, {kSelfContactId}));
  f.chat_events();
  EXPECT_EQ(err(SyncApplyTestAccess::apply(ctx, SyncId::msg_ids({"", "classic@x"}), parsed)), "ok");
  // One change of the list gives one event, however many members it adds.
  EXPECT_EQ(f.chat_events(), Ev{"ChatModified(" + s(f.unencrypted) + ")"});
  EXPECT_EQ(get_chat_contacts(ctx, f.unencrypted).value().size(), parsed.addrs.size());
  // The same list again writes nothing.
  EXPECT_EQ(err(SyncApplyTestAccess::apply(ctx, SyncId::msg_ids({"", "classic@x"}), parsed)), "ok");
  EXPECT_TRUE(f.chat_events().empty());
  // The kind of list must fit the chat: addresses are refused for an encrypted chat, and
  // key-contacts for an unencrypted one, even as an empty list.
  EXPECT_EQ(err(SyncApplyTestAccess::apply(ctx, SyncId::grpid("promotedgroupid000000000"), parsed)),
            "Cannot add address-contacts to encrypted chat Chat#" + s(f.promoted));
  EXPECT_EQ(err(SyncApplyTestAccess::apply(ctx, SyncId::msg_ids({"", "classic@x"}),
                                           SyncAction::set_pgp_contacts({}))),
            "Cannot add key-contacts to unencrypted chat Chat#" + s(f.unencrypted));
}

TEST(ChatSync, ReceivedItemIsApplied) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // Takes the whole way of a received message part, from JSON text through parsing to execution,
  // instead of calling sync_alter_chat directly.
  auto items = parse_sync_items(
      R"({"items":[{"timestamp":1,"data":{"AlterChat":{"id":{"Grpid":"promotedgroupid000000000"},"action":"Delete"}}}]})");
  ASSERT_TRUE(testing::run_task(
      execute_sync_items(ctx, items.value(), 1)));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM chats WHERE id=" + s(f.promoted)), 0);
}

TEST(DeviceMessages, LabelsOnceAlsoConcurrently) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // No label and an empty label are different cases: the first is allowed if there is a message,
  // the second is refused.
  EXPECT_EQ(err(add_device_msg(ctx, std::nullopt, nullptr)), "device-messages need label, msg or both");
  EXPECT_EQ(err(add_device_msg(ctx, std::string(), nullptr)), "empty label");
  // One slot per thread, so that the threads write their results without a lock.
  std::vector<MsgId> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      // i is captured by value, since the loop goes on while the thread runs. A failed call is
      // stored as the empty id, just like a label that was already used.
      Message m = Message::new_text("hello");
      got[i] = add_device_msg(ctx, std::string("greeting"), &m).value_or(MsgId{});
    });
  for (auto& th : threads) th.join();
  // Eight threads offer the same label and exactly one may win. The others get the empty id, and
  // the table holds a single message.
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](MsgId id) { return id != MsgId{}; }), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE from_id=5"), 1);
  f.chat_events();
  Message important = Message::new_text("warning");
  // The last argument marks the message as important, and it is then announced by IncomingMsg.
  ASSERT_TRUE(add_device_msg_with_importance(ctx, std::nullopt, &important, true));
  ChatId device = chat_id_for_contact(ctx, kDeviceContactId).value();
  EXPECT_EQ(f.chat_events(),
            (Ev{"IncomingMsg(" + s(device) + ")", "ChatlistChanged", "ChatlistItemChanged(" + s(device) + ")"}));
  ASSERT_TRUE(delete_and_reset_all_device_msgs(ctx));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE from_id=5"), 0);
  // After the reset this label counts as already given, so the message is not added and the empty
  // id comes back, although the table has no device message left.
  Message again = Message::new_text("welcome");
  EXPECT_EQ(add_device_msg(ctx, std::string("core-welcome"), &again).value(), MsgId{});
}

TEST(InfoMessages, RowAndSortTime) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // A missing chat is reported as an error before any row is written.
  EXPECT_EQ(err(add_info_msg(ctx, ChatId{1234}, "x")), "Chat Chat#1234 not found");
  // The chat's timer must be passed on to the info message, which is what the 3600 in the expected
  // row shows.
  ASSERT_TRUE(ctx.sql.execute("UPDATE chats SET ephemeral_timer=3600 WHERE id=?", {f.promoted}));
  InfoMsg info;
  info.text = "added";
  info.cmd = SystemMessage::MemberAddedToGroup;
  info.added_removed_id = ContactId{42};
  info.sort_timestamp = 7;
  MsgId id = add_info_msg_with(ctx, f.promoted, info).value();
  // Joins the columns into one text, so that a single comparison shows every value that is wrong.
  auto row = ctx.sql.query_row("SELECT param, timestamp, ephemeral_timer, state, from_id FROM msgs WHERE id=?",
                               {id}, [](const Row& r) -> Result<std::string> {
                                 AV_TRY(auto p, r.get<std::string>(0));
                                 AV_TRY(auto t, r.get<int64_t>(1));
                                 AV_TRY(auto e, r.get<int64_t>(2));
                                 AV_TRY(auto st, r.get<int64_t>(3));
                                 AV_TRY(auto from, r.get<int64_t>(4));
                                 return p + "|" + std::to_string(t) + "|" + std::to_string(e) +
                                        "|" + std::to_string(st) + "|" + std::to_string(from);
                               });
  // Read in order: parameter 5 holds the affected contact 42, S the command, 7 is the given sort
  // time, 3600 the chat's timer, 13 the state and 2 the sender.
  EXPECT_EQ(row.value(), "5=42\nS=4|7|3600|13|2");
}

// Markers at each day's local midnight, also on both sides of a daylight-saving change.
TEST(MessageLists, DayMarkersFollowEachMessagesOffset) {
  ChatFixture f;
  auto& ctx = f.ctx();
  ChatId c = f.unencrypted;
  ASSERT_TRUE(ctx.sql.execute("DELETE FROM msgs WHERE chat_id=?", {c}));
  // Berlin: 2024-03-30 23:30 +01, 2024-03-31 23:30 +02, 2024-04-01 00:30 +02, and two
  // messages with one timestamp.
  int64_t ts[] = {1711837800, 1711920600, 1711924200, 1711924200};
  for (int64_t t : ts)
    ASSERT_TRUE(ctx.sql.execute("INSERT INTO msgs (chat_id, from_id, state, timestamp) VALUES (?,?,13,?)",
                                {c, f.carol, t}));
  // Hidden and one second after a visible message; it must add neither an entry nor a marker.
  ASSERT_TRUE(ctx.sql.execute("INSERT INTO msgs (chat_id, from_id, state, hidden, timestamp) VALUES (?,?,13,1,1711920601)",
                              {c, f.carol}));
  auto entries = get_chat_msgs(ctx, c, false, true, "Europe/Berlin").value();
  std::vector<int64_t> markers;
  std::vector<MsgId> ids;
  // Splits the mixed list into markers and message ids, each kept in list order.
  for (const auto& e : entries) {
    if (auto* d = std::get_if<DayMarker>(&e)) markers.push_back(d->timestamp);
    else ids.push_back(std::get<MsgId>(e));
  }
  // The last two markers are 82800 seconds apart, 23 hours instead of 24, because the clock was
  // put forward on that day. Adding 86400 to the marker before would miss the third midnight by an
  // hour.
  EXPECT_EQ(markers, (std::vector<int64_t>{1711753200, 1711839600, 1711922400}));
  ASSERT_EQ(ids.size(), 4u);
  // The two messages share a timestamp, so the smaller id must come first.
  EXPECT_LT(ids[2], ids[3]);
  ASSERT_EQ(entries.size(), 7u);
  // The order is marker, message, marker, message, marker, message, message, so index 4 is the
  // marker of the third day, and its second message gets none.
  EXPECT_TRUE(std::holds_alternative<DayMarker>(entries[4]));
  // An unknown chat gives an empty list, not an error.
  EXPECT_TRUE(get_chat_msgs(ctx, ChatId{4242}, false, true, "Europe/Berlin").value().empty());
  auto info_only = get_chat_msgs(ctx, f.promoted, true, false).value();
  EXPECT_EQ(info_only.size(), 2u);  // the notice and the start message
}

// The end of a list read from the newest messages is the end of the whole list: markers
// included (the first kept message may begin a day or not), and whatever the count.
TEST(MessageLists, NewestEntriesAreTheEndOfTheList) {
  ChatFixture f;
  auto& ctx = f.ctx();
  ChatId c = f.unencrypted;
  ASSERT_TRUE(ctx.sql.execute("DELETE FROM msgs WHERE chat_id=?", {c}));
  // Berlin, around the change to summer time on 2024-03-31: several messages a day, a day
  // with one, two with one timestamp, a hidden one, ids out of timestamp order.
  const int64_t ts[] = {1711837800, 1711924200, 1711840000, 1711920600, 1711924200,
                        1711753300, 1711760000, 1712000000, 1712100000, 1712100001};
  for (int64_t t : ts)
    ASSERT_TRUE(ctx.sql.execute("INSERT INTO msgs (chat_id, from_id, state, timestamp) VALUES (?,?,13,?)",
                                {c, f.carol, t}));
  ASSERT_TRUE(ctx.sql.execute("INSERT INTO msgs (chat_id, from_id, state, hidden, timestamp) VALUES (?,?,13,1,1712100002)",
                              {c, f.carol}));
  for (bool markers : {true, false}) {
    auto all = get_chat_msgs(ctx, c, false, markers, "Europe/Berlin").value();
    // The ten visible messages fall on four local days, 30 and 31 March and 1 and 3 April, which
    // makes 14 entries with markers.
    ASSERT_EQ(all.size(), markers ? 14u : 10u);
    // Runs from 0 to two more than there are, so that every possible cut and a count beyond the
    // list are tried. With markers, 2 gives the two messages of 3 April, and 3 gives their day
    // marker as well.
    for (size_t count = 0; count <= all.size() + 2; ++count) {
      auto newest = get_newest_chat_msgs(ctx, c, false, markers, count, "Europe/Berlin").value();
      const size_t n = std::min(count, all.size());
      EXPECT_EQ(newest, std::vector<ChatEntry>(all.end() - static_cast<std::ptrdiff_t>(n), all.end()))
          << "markers " << markers << ", count " << count;
    }
  }
  EXPECT_TRUE(get_newest_chat_msgs(ctx, ChatId{4242}, false, true, 5).value().empty());
  // The same rule for a list of info messages only, on a chat with other contents.
  auto info_all = get_chat_msgs(ctx, f.promoted, true, true).value();
  EXPECT_EQ(get_newest_chat_msgs(ctx, f.promoted, true, true, 1).value(),
            std::vector<ChatEntry>{info_all.back()});
}

TEST(MessageLists, FreshCountsAndNoticing) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // Messages a and b are fresh, c is fresh but hidden, d is already noticed, and e is fresh in the
  // mailing list.
  ASSERT_TRUE(ctx.sql.execute(
      "INSERT INTO msgs (chat_id, from_id, state, hidden, timestamp, rfc724_mid) VALUES "
      "(?,?,10,0,1,'a'), (?,?,10,0,2,'b'), (?,?,10,1,3,'c'), (?,?,13,0,4,'d'), (?,?,10,0,5,'e')",
      {f.promoted, f.alice, f.promoted, f.alice, f.promoted, f.alice, f.promoted, f.alice,
       f.mailing_list, f.alice}));
  // Just a and b count: c is hidden and d is no longer fresh.
  EXPECT_EQ(chat_get_fresh_msg_cnt(ctx, f.promoted).value(), 2u);
  ASSERT_TRUE(ctx.sql.execute("UPDATE chats SET archived=1 WHERE id IN (?, ?)",
                              {f.promoted, f.mailing_list}));
  ASSERT_TRUE(ctx.sql.execute("UPDATE chats SET blocked=1 WHERE id=?", {f.mailing_list}));
  // For the archived link chats are counted, not messages: the two fresh ones of the promoted
  // group make 1, and the blocked mailing list adds nothing.
  EXPECT_EQ(chat_get_fresh_msg_cnt(ctx, kArchivedLinkChatId).value(), 1u);
  f.chat_events();
  ASSERT_TRUE(marknoticed_chat(ctx, kArchivedLinkChatId));
  std::string g = s(f.promoted), l = s(f.mailing_list);
  auto ev = f.chat_events();
  EXPECT_EQ(ev.size(), 9u);
  // The archived link itself comes last, after the chats behind it have been noticed.
  EXPECT_EQ(ev.back(), "ChatlistItemChanged(6)");
  // No visible fresh message is left in any chat, so e is noticed too although its chat is blocked
  // and was not counted.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE state=10 AND hidden=0"), 0);
  // With nothing fresh it tells nobody, and still starts the timers of the chat's messages.
  ASSERT_TRUE(ctx.sql.execute("UPDATE msgs SET ephemeral_timer=60 WHERE rfc724_mid IN ('d', 'e')"));
  ASSERT_TRUE(marknoticed_chat(ctx, f.promoted));
  EXPECT_TRUE(f.chat_events().empty());
  EXPECT_GT(f.count("SELECT ephemeral_timestamp FROM msgs WHERE rfc724_mid='d'"), 0);
  EXPECT_EQ(f.count("SELECT ephemeral_timestamp FROM msgs WHERE rfc724_mid='e'"), 0);  // another chat
  // The hidden message goes straight to 16, the seen state, and not to 13 like the visible ones.
  EXPECT_EQ(f.count("SELECT state FROM msgs WHERE rfc724_mid='c'"), 16);
}

// The walk from the newest message of the list back to the first seen one, message by message.
std::optional<MsgId> first_unread_by_walk(const Context& ctx, ChatId chat) {
  std::optional<MsgId> first;
  // Asked for without day markers, so that each entry is a MsgId and std::get can't throw.
  auto items = get_chat_msgs(ctx, chat, false, false).value();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    MsgId id = std::get<MsgId>(*it);
    // A message without a state becomes Undefined and is passed over, as outgoing ones and drafts
    // are.
    MessageState st = get_msg_state(ctx, id).value().value_or(MessageState::Undefined);
    if (st == MessageState::InSeen) break;
    // Overwritten at each older unread message, so the one left when the walk stops is the oldest
    // after the last seen message.
    if (st == MessageState::InFresh || st == MessageState::InNoticed) first = id;
  }
  return first;
}

// The first unread message by one query: the same answer as the walk over the whole list.
TEST(MessageLists, FirstUnreadMessage) {
  // One row to insert. The case names tell the states apart: 10 fresh, 13 noticed, 16 seen, 19 a
  // draft and 26 outgoing.
  struct Msg {
    int state;
    int64_t timestamp;
    int hidden = 0;
    bool info = false;
  };
  struct Case {
    const char* name;
    std::vector<Msg> msgs;  // inserted in this order, so ids grow along it
    int expected;           // index into msgs, or -1 for none
  };
  // In "timestamp before id" the rows sort by time as seen at 5, fresh at 7 and noticed at 9. The
  // walk back passes 9 and 7 and stops at 5, so the answer is index 2, although index 0 has the
  // smallest id.
  const Case cases[] = {
      {"empty chat", {}, -1},
      {"nothing unread", {{16, 1}, {26, 2}, {16, 3}}, -1},
      {"unread after a seen one", {{10, 1}, {16, 2}, {13, 3}, {10, 4}}, 2},
      {"no seen one at all", {{10, 1}, {26, 2}, {13, 3}}, 0},
      {"outgoing and a draft in between", {{16, 1}, {26, 2}, {10, 3}, {26, 4}, {19, 5}, {10, 6}}, 2},
      {"a hidden fresh one is skipped", {{16, 1}, {10, 2, 1}, {13, 3}}, 2},
      {"a hidden seen one does not stop", {{10, 1}, {16, 2, 1}}, 0},
      {"equal timestamps, the seen one newer by id", {{10, 5}, {16, 5}}, -1},
      {"equal timestamps, the fresh one newer by id", {{16, 5}, {10, 5}, {10, 5}}, 1},
      {"timestamp before id", {{13, 9}, {16, 5}, {10, 7}}, 2},
      {"a seen one older by timestamp but newer by id", {{10, 9}, {16, 5}}, 0},
      {"an info message", {{16, 1}, {13, 2, 0, true}, {10, 3}}, 1},
  };
  ChatFixture f;
  auto& ctx = f.ctx();
  ChatId c = f.unencrypted;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    ASSERT_TRUE(ctx.sql.execute("DELETE FROM msgs WHERE chat_id=?", {c}));
    std::vector<MsgId> ids;
    for (const Msg& m : t.msgs) {
      // Chooses a sender that fits the state: the user for outgoing messages and drafts, the info
      // contact for info messages, and carol for the rest.
      ContactId from = m.state >= 18 ? kSelfContactId : m.info ? kInfoContactId : f.carol;
      ASSERT_TRUE(ctx.sql.execute(
          "INSERT INTO msgs (chat_id, from_id, to_id, state, hidden, timestamp, param) VALUES (?,?,?,?,?,?,?)",
          {c, from, m.info ? kInfoContactId : kSelfContactId, m.state, m.hidden, m.timestamp,
           std::string(m.info ? "S=4" : "")}));
      // The row just inserted has the highest id, so ids lines up with the positions in t.msgs.
      ids.push_back(ctx.sql.query_value<MsgId>("SELECT MAX(id) FROM msgs").value().value());
    }
    std::optional<MsgId> expected;
    if (t.expected >= 0) expected = ids[static_cast<size_t>(t.expected)];
    // The walk is checked against the table too, so that the two ways can't be wrong together
    // unnoticed.
    EXPECT_EQ(first_unread_by_walk(ctx, c), expected);
    EXPECT_EQ(chat_first_unread_msg(ctx, c).value(), expected);
  }
}

TEST(Drafts, SetReplaceUpdateRemove) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // Refused, as a draft must have content. Removing a draft is done with a null pointer, not with
  // an empty message.
  Message empty = Message::new_text("");
  EXPECT_EQ(err(chat_set_draft(ctx, f.promoted, &empty)), "No text and no quote in draft");
  Message unknown = Message::create(Viewtype::Unknown);
  EXPECT_EQ(err(chat_set_draft(ctx, f.promoted, &unknown)), "Can not set draft of unknown type.");
  Message d = Message::new_text("draft");
  f.chat_events();
  ASSERT_TRUE(chat_set_draft(ctx, f.promoted, &d));
  MsgId first = d.id;
  EXPECT_EQ(f.chat_events().front(), "MsgsChanged(" + s(f.promoted) + ",m)");
  auto loaded = chat_get_draft(ctx, f.promoted).value();
  ASSERT_TRUE(loaded);
  // Saving the draft exactly as it was loaded is no change and must stay silent.
  ASSERT_TRUE(chat_set_draft(ctx, f.promoted, &*loaded));
  EXPECT_TRUE(f.chat_events().empty());
  loaded->text = "changed";
  ASSERT_TRUE(chat_set_draft(ctx, f.promoted, &*loaded));
  // A changed draft that has its id is updated in place and keeps that id.
  EXPECT_EQ(loaded->id, first);
  // This message has no id yet, so it replaces the draft with a new row, and the old row must be
  // gone: the count of state 19 stays at 1.
  Message other = Message::new_text("other");
  ASSERT_TRUE(chat_set_draft(ctx, f.promoted, &other));
  EXPECT_NE(other.id, first);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE state=19"), 1);
  EXPECT_EQ(chat_get_fresh_msg_cnt(ctx, f.promoted).value(), 0u);
  f.chat_events();
  ASSERT_TRUE(chat_set_draft(ctx, f.promoted, nullptr));
  // A removed draft is reported with message id 0, since there is no message left to name.
  EXPECT_EQ(f.chat_events().front(), "MsgsChanged(" + s(f.promoted) + ",0)");
  // Removing what isn't there succeeds without an event.
  ASSERT_TRUE(chat_set_draft(ctx, f.promoted, nullptr));
  EXPECT_TRUE(f.chat_events().empty());
  // A special chat has no draft, which is an empty result and not an error.
  EXPECT_EQ(chat_get_draft(ctx, ChatId{5}).value(), std::nullopt);
}

TEST(SimilarChats, ScoresAndFilters) {
  ChatFixture f;
  auto& ctx = f.ctx();
  ContactId c = f.add_contact("c@example.org", "C", false), d = f.add_contact("d@example.org", "D", false);
  // Creates a group and adds members with the timestamp 1, later than no removal, so that they
  // count as current members.
  auto group = [&](std::vector<ContactId> members) {
    ChatId g = create_group_ex(ctx, "", "g", false).value();
    EXPECT_TRUE(add_to_chat_contacts_table(ctx, 1, g, members));
    return g;
  };
  ChatId ab = group({f.alice, f.bob});
  ChatId bcd = group({f.bob, c, d});
  ChatId same = group({f.alice, f.bob});
  ChatId archived = group({f.alice, f.bob});
  // By its members this group would score 1 like the others, so its absence from the result shows
  // that archived chats are filtered out.
  ASSERT_TRUE(ctx.sql.execute("UPDATE chats SET archived=1 WHERE id=?", {archived}));
  auto got = chat_get_similar_chat_ids(ctx, ab).value();
  // The fixture's promoted group holds alice and bob too: score 1, like `same`.
  std::vector<std::pair<ChatId, double>> want = {{f.promoted, 1.0}, {same, 1.0}, {f.unpromoted, 0.5}, {bcd, 0.25}};
  // bcd shares just bob: 1 / (2 + 3 - 1) = 0.25. The order is part of the test, best score first
  // and the two equal ones in the order the query gave them.
  EXPECT_EQ(got, want);
}

TEST(EncryptionInfo, Texts) {
  ChatFixture f;
  auto& ctx = f.ctx();
  EXPECT_EQ(chat_get_encryption_info(ctx, f.unencrypted).value(), "No encryption");
  // Bob's key is missing, which adds a note but keeps his fingerprint, and alice has hers. The
  // text ends without a line break because of the trimming.
  EXPECT_EQ(chat_get_encryption_info(ctx, f.promoted).value(),
            "End-to-end encryption available\n\nbob@example.net\n(key missing)\n"
            "BBBB 1111 BBBB 2222 CCCC\n3333 DDDD 4444 EEEE 5555\n\nalice@example.org\n"
            "AAAA 1111 BBBB 2222 CCCC\n3333 DDDD 4444 EEEE 5555");
}

}  // namespace
}  // namespace avelin

namespace avelin {
namespace {

// The image of a promoted group is announced, an unpromoted group's only stored; the
// refusals change nothing.
TEST(GroupImage, SetRemoveAndRefusals) {
  ChatFixture f;
  auto& ctx = f.ctx();
  const auto file = f.t.dir.path() / "face.png";
  {
    // A real image is needed, as setting it recodes the file. The stream is a temporary, closed at
    // the end of its statement, so the file is complete before it is read.
    auto png = icons::device();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  // Loads the chat anew each time, so it shows what was stored and not what an object in memory
  // holds.
  auto param_i = [&](ChatId c) {
    return Chat::load_from_db(ctx, c).value().param.get(Param::ProfileImage).value_or("(none)");
  };
  // Finds the messages about the group image by S=3 in their parameters, oldest first, and gives
  // the text with the parsed parameters.
  auto announcements = [&](ChatId c) {
    return ctx.sql
        .query_list("SELECT txt, param FROM msgs WHERE chat_id=? AND param LIKE '%S=3%' ORDER BY id",
                    {c},
                    [](const Row& r) -> Result<std::pair<std::string, Params>> {
                      AV_TRY(auto txt, r.get<std::string>(0));
                      AV_TRY(auto p, r.get<std::string>(1));
                      AV_TRY(auto params, Params::from_str(p));
                      return std::pair{txt, params};
                    })
        .value();
  };
  f.chat_events();
  ASSERT_EQ(err(testing::run_task(set_chat_profile_image(ctx, f.promoted, file.string()))), "ok");
  std::string ref = param_i(f.promoted);
  // The stored value is a reference into the blob directory, not the path that was passed in.
  EXPECT_TRUE(ref.starts_with("$BLOBDIR/") && ref.ends_with(".png")) << ref;
  auto sent = announcements(f.promoted);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "You changed the group image.");
  // The message and the chat must name the same file.
  EXPECT_EQ(sent[0].second.get(Param::Arg), ref);
  auto events = f.chat_events();
  // The message events of the announcement, then the chat's.
  EXPECT_EQ(events, (Ev{"MsgsChanged(" + s(f.promoted) + ",m)", "ChatlistChanged",
                        "ChatlistItemChanged(" + s(f.promoted) + ")",
                        "ChatModified(" + s(f.promoted) + ")",
                        "ChatlistItemChanged(" + s(f.promoted) + ")"}));
  // substr(9) cuts off "$BLOBDIR/", which has 9 characters, and leaves the file name.
  EXPECT_EQ(Chat::load_from_db(ctx, f.promoted).value().get_profile_image(ctx).value(),
            ctx.get_blobdir() / ref.substr(9));

  // The chat has an image now, so the empty path has something to remove.
  ASSERT_EQ(err(testing::run_task(set_chat_profile_image(ctx, f.promoted, ""))), "ok");
  EXPECT_EQ(param_i(f.promoted), "(none)");
  sent = announcements(f.promoted);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].first, "You deleted the group image.");
  // The missing Arg is what marks this message as a removal.
  EXPECT_FALSE(sent[1].second.exists(Param::Arg));

  f.chat_events();
  ASSERT_EQ(err(testing::run_task(set_chat_profile_image(ctx, f.unpromoted, file.string()))), "ok");
  EXPECT_NE(param_i(f.unpromoted), "(none)");
  EXPECT_TRUE(announcements(f.unpromoted).empty());
  // With nothing sent, the message events are absent and just the two events about the chat
  // remain.
  EXPECT_EQ(f.chat_events(), (Ev{"ChatModified(" + s(f.unpromoted) + ")",
                                 "ChatlistItemChanged(" + s(f.unpromoted) + ")"}));

  // Takes the user out of the group, so that the membership check refuses in the last case below.
  // The image set before stays and must survive the refusal.
  ASSERT_TRUE(replace_chat_members(ctx, f.unpromoted, {f.alice}));
  struct Case {
    ChatId chat;
    std::string error;
  } refused[] = {
      {ChatId{5}, "Invalid chat ID"},
      {f.single, "Can only set profile image for groups / broadcasts"},
      {f.mailing_list, "Can only set profile image for groups / broadcasts"},
      {f.in_broadcast, "Can only set profile image for groups / broadcasts"},
      {f.unencrypted, "Cannot set profile image for ad hoc groups"},
      {f.unpromoted, "Failed to set profile image"},
  };
  for (const auto& c : refused) {
    // A special id has no image of its own to compare, so the promoted group stands in for it.
    std::string before = param_i(c.chat < ChatId{10} ? f.promoted : c.chat);
    f.chat_events();
    EXPECT_EQ(err(testing::run_task(set_chat_profile_image(ctx, c.chat, file.string()))), c.error);
    EXPECT_EQ(param_i(c.chat < ChatId{10} ? f.promoted : c.chat), before);
    // Being outside the group is the one refusal that also emits an event; the others must stay
    // silent.
    EXPECT_EQ(f.chat_events(), c.chat == f.unpromoted ? Ev{"ErrorSelfNotInGroup"} : Ev{});
  }
  // An outgoing broadcast takes an image like a group does.
  EXPECT_EQ(err(testing::run_task(set_chat_profile_image(ctx, f.broadcast, file.string()))), "ok");
}

}  // namespace
}  // namespace avelin

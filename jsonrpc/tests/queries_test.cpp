// The database statements behind the API's methods, judged by their results on the fixture
// account: the core's that the methods call (deletion estimate, storage listings, own
// reaction, media, read receipts, noticing, message lists).
#include <gtest/gtest.h>

#include "chat/chat.hpp"
#include "chat/chat_lists.hpp"
#include "context/context.hpp"
#include "ephemeral/ephemeral.hpp"
#include "reaction/reaction.hpp"
#include "sql/table_sizes.hpp"
#include "support/api_fixture.hpp"
#include "webxdc/status_update.hpp"

namespace avelin::api {
namespace {

using testing::ApiFixture;
using testing::expect_ok;
using testing::kNow;

using ApiQueries = ApiFixture;

int64_t n(MsgId id) { return int64_t(id_value(id)); }

// A span of 500 puts the cut-off at kNow - 500, so the four messages at kNow - 1000 lie before it
// and recent does not. Of those four, the server count needs an imap row, the device count needs a
// visible message, and both leave out the self chat.
TEST_F(ApiQueries, AutoDeletionEstimateOnServerAndDevice) {
  ChatId self_chat = expect_ok(create_chat_for_contact(ctx(), kSelfContactId));
  exec("DELETE FROM msgs");
  MsgId old_on_server = add({.chat = single, .sort_ts = kNow - 1000});
  MsgId old_local = add({.chat = single, .sort_ts = kNow - 1000});
  MsgId old_hidden = add({.chat = single, .sort_ts = kNow - 1000});
  MsgId old_self = add({.chat = self_chat, .sort_ts = kNow - 1000});
  MsgId recent = add({.chat = single, .sort_ts = kNow - 10});
  exec("UPDATE msgs SET hidden=1 WHERE id=?", {n(old_hidden)});
  // old_local gets no imap row, which keeps it out of the server count. Using the message id as
  // uid gives each row its own uid in the folder.
  for (MsgId id : {old_on_server, old_self, recent, old_hidden})
    exec("INSERT INTO imap (transport_id, rfc724_mid, folder, target, uid, uidvalidity) SELECT 1, rfc724_mid, 'INBOX', 'INBOX', id, 1 FROM msgs WHERE id=?", {n(id)});
  (void)old_local;
  EXPECT_EQ(expect_ok(estimate_auto_deletion_count(ctx(), true, 500)), 2);   // on the server, hidden too
  EXPECT_EQ(expect_ok(estimate_auto_deletion_count(ctx(), false, 500)), 2);  // on the device, not hidden
  // The cut-off moves to kNow - 5, so recent joins old_on_server and old_local.
  EXPECT_EQ(expect_ok(estimate_auto_deletion_count(ctx(), false, 5)), 3);
  // Spans at the ends of the range: the threshold stops at the end instead of wrapping round.
  EXPECT_EQ(expect_ok(estimate_auto_deletion_count(ctx(), false, INT64_MIN)), 3);
  EXPECT_EQ(expect_ok(estimate_auto_deletion_count(ctx(), false, INT64_MAX)), 0);
}

TEST_F(ApiQueries, MediaListsOrderAndScope) {
  MsgId app_late_rcvd = add({.chat = single, .type = Viewtype::Webxdc, .sort_ts = kNow - 50});
  MsgId app = add({.chat = single, .type = Viewtype::Webxdc, .sort_ts = kNow - 40});
  // add() sets the received time to the sort time; here the two disagree. By sort time
  // app_late_rcvd comes first (kNow - 50 against kNow - 40), by received time last (kNow - 30
  // against kNow - 40). The expected list follows the received time, oldest first.
  exec("UPDATE msgs SET timestamp_rcvd=? WHERE id=?", {kNow - 30, n(app_late_rcvd)});
  // Added before img1 but with the later time, so a list in insertion order would come out
  // reversed.
  MsgId img2 = add({.chat = promoted, .type = Viewtype::Image, .sort_ts = kNow - 20});
  MsgId img1 = add({.chat = single, .type = Viewtype::Image, .sort_ts = kNow - 60});
  MsgId gif = add({.chat = single, .type = Viewtype::Gif, .sort_ts = kNow - 10});
  MsgId trashed = add({.chat = single, .type = Viewtype::Image, .sort_ts = kNow - 5});
  // Moved to chat 3, the image must be missing even from the listing without a chat filter,
  // although its type matches.
  exec("UPDATE msgs SET chat_id=3 WHERE id=?", {n(trashed)});
  EXPECT_EQ(expect_ok(get_chat_media(ctx(), single, Viewtype::Webxdc, Viewtype::Unknown, Viewtype::Unknown)),
            (std::vector<MsgId>{app, app_late_rcvd}));
  EXPECT_EQ(expect_ok(get_chat_media(ctx(), std::nullopt, Viewtype::Image, Viewtype::Unknown, Viewtype::Unknown)),
            (std::vector<MsgId>{img1, img2}));
  // Several types merge into one list by time, kNow - 60 before kNow - 10; Unknown fills the
  // unused type slot.
  EXPECT_EQ(expect_ok(get_chat_media(ctx(), single, Viewtype::Image, Viewtype::Gif, Viewtype::Unknown)),
            (std::vector<MsgId>{img1, gif}));
}

TEST_F(ApiQueries, StorageListingsAreLargestFirst) {
  auto tables = expect_ok(largest_tables(ctx().sql));
  ASSERT_FALSE(tables.empty());
  EXPECT_LE(tables.size(), 10u);
  for (size_t i = 1; i < tables.size(); ++i) EXPECT_GE(tables[i - 1].bytes, tables[i].bytes);

  MsgId small = add({.chat = single, .type = Viewtype::Webxdc});
  MsgId big = add({.chat = single, .type = Viewtype::Webxdc});
  // small logs one update of 3 bytes, big logs two with 6 + 8 = 14 bytes. The total puts big first
  // although it was added later.
  exec("INSERT INTO msgs_status_updates (msg_id, update_item) VALUES (?, 'abc'), (?, 'abcdef'), (?, 'abcdefgh')",
       {n(small), n(big), n(big)});
  EXPECT_EQ(expect_ok(largest_status_update_logs(ctx())),
            (std::vector<StatusUpdateLog>{{big, 14, 2}, {small, 3, 1}}));
}

TEST_F(ApiQueries, ReadReceiptsAndOwnReaction) {
  MsgId id = add({.chat = promoted});
  exec("INSERT INTO msgs_mdns (msg_id, contact_id, timestamp_sent) VALUES (?, ?, 10), (?, ?, 20)",
       {n(id), int64_t(id_value(alice)), n(id), int64_t(id_value(bob))});
  EXPECT_EQ(expect_ok(get_msg_read_receipts(ctx(), id)),
            (std::vector<std::pair<ContactId, int64_t>>{{alice, 10}, {bob, 20}}));

  ASSERT_TRUE(set_reaction_row(ctx(), id, kSelfContactId, "👍"));
  // A contact has one reaction text per message: the second write replaces the first, and both
  // emoji stay together in a single string.
  ASSERT_TRUE(set_reaction_row(ctx(), id, kSelfContactId, "❤️ 👍"));
  EXPECT_EQ(expect_ok(get_msg_reactions(ctx(), id)).reaction_of(kSelfContactId).reaction, "❤️ 👍");
  ASSERT_TRUE(set_reaction_row(ctx(), id, kSelfContactId, ""));
  EXPECT_TRUE(expect_ok(get_msg_reactions(ctx(), id)).empty());
}

TEST_F(ApiQueries, NoticingTheArchiveAndHiddenFreshMessages) {
  exec("UPDATE chats SET archived=1 WHERE id=?", {int64_t(id_value(promoted))});
  MsgId archived_fresh = add({.chat = promoted, .from = alice, .state = MessageState::InFresh});
  MsgId other_fresh = add({.chat = single, .from = alice, .state = MessageState::InFresh});
  // Noticing the archive link acts on messages in archived chats: archived_fresh sits in promoted,
  // archived above, while other_fresh in single must stay fresh.
  ASSERT_TRUE(marknoticed_chat(ctx(), kArchivedLinkChatId));
  auto state = [&](MsgId id) { return expect_ok(Message::load_from_db(ctx(), id)).state; };
  EXPECT_EQ(state(archived_fresh), MessageState::InNoticed);
  EXPECT_EQ(state(other_fresh), MessageState::InFresh);

  MsgId hidden_fresh = add({.chat = single, .from = alice, .state = MessageState::InFresh});
  exec("UPDATE msgs SET hidden=1 WHERE id=?", {n(hidden_fresh)});
  ASSERT_TRUE(marknoticed_chat(ctx(), single));
  EXPECT_EQ(state(other_fresh), MessageState::InNoticed);
  // The check requires only that the hidden message leaves InFresh; the exact state it ends in is
  // left open.
  EXPECT_NE(state(hidden_fresh), MessageState::InFresh);
}

TEST_F(ApiQueries, MessageListsAllAndInfoOnly) {
  exec("DELETE FROM msgs WHERE chat_id=?", {int64_t(id_value(promoted))});
  MsgId text = add({.chat = promoted, .sort_ts = kNow - 30});
  Params named;
  named.set_cmd(SystemMessage::MemberAddedToGroup);
  MsgId added = add({.chat = promoted, .param = named, .sort_ts = kNow - 20});
  Params setup;
  // A command alone does not make an info message: setup_msg has one, yet it is expected in the
  // full list only.
  setup.set_cmd(SystemMessage::AutocryptSetupMessage);
  MsgId setup_msg = add({.chat = promoted, .param = setup, .sort_ts = kNow - 15});
  MsgId by_info = add({.chat = promoted, .from = kInfoContactId, .sort_ts = kNow - 10});
  // With its param overwritten, the message counts as info by its sender kInfoContactId alone, and
  // the odd text must not make the listing fail.
  exec("UPDATE msgs SET param='broken' WHERE id=?", {n(by_info)});
  MsgId hidden = add({.chat = promoted, .sort_ts = kNow - 5});
  exec("UPDATE msgs SET hidden=1 WHERE id=?", {n(hidden)});
  auto ids = [](const std::vector<ChatEntry>& entries) {
    std::vector<MsgId> out;
    for (const auto& e : entries)
      if (auto* id = std::get_if<MsgId>(&e)) out.push_back(*id);
    return out;
  };
  EXPECT_EQ(ids(expect_ok(get_chat_msgs(ctx(), promoted, false, false))),
            (std::vector<MsgId>{text, added, setup_msg, by_info}));
  // text has neither a command nor the info sender, and hidden is left out of both lists.
  EXPECT_EQ(ids(expect_ok(get_chat_msgs(ctx(), promoted, true, false))), (std::vector<MsgId>{added, by_info}));
}

}  // namespace
}  // namespace avelin::api

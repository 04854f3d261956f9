/*
 * Checks the row an outgoing message leaves in the database, and the threading value that needs no
 * database. The row tests go through RowTest::write, which loads the chat afresh and calls
 * prepare_msg_raw, then read the stored columns back as text with column(). Loading afresh
 * matters: what one write changes in the chat, such as ending its unpromoted state, reaches the
 * next write through the database and not through a shared Chat object.
 */
#include "send/msg_row.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "context/context.hpp"
#include "message/mimeheaders.hpp"
#include "send/sent_app.hpp"
#include "send/test_support/send_fixture.hpp"

namespace avelin {
namespace {

using testing::SendFixture;

// The table fixes the order of the steps: the last two pieces are taken first, and only then are
// empty ones and a repeated parent dropped. References "a", two spaces, "b" split into a, an empty
// piece and b; the last two leave just b, so a does not come back. Likewise w, x, p under parent p
// gives x p, not w x p. In-Reply-To counts only when the references are empty.
TEST(NewReferences, KeepsTheParentsLastTwoAndTheParent) {
  struct Case {
    const char* what;
    std::optional<ParentHeaders> parent;
    std::string expected;
  };
  const Case cases[] = {
      {"no parent", std::nullopt, "own@x"},
      {"three references", ParentHeaders{"p@x", "q@x", "x@x y@x z@x"}, "y@x z@x p@x"},
      {"in-reply-to only", ParentHeaders{"p@x", "q@x", ""}, "q@x p@x"},
      // An empty piece would be written as "<>": it is dropped.
      {"nothing but the parent", ParentHeaders{"p@x", "", ""}, "p@x"},
      {"ends in the parent", ParentHeaders{"p@x", "", "w@x x@x p@x"}, "x@x p@x"},
      {"doubled spaces", ParentHeaders{"p@x", "", "a@x  b@x"}, "b@x p@x"},
      {"empty parent id", ParentHeaders{"", "", ""}, "own@x"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_references(c.parent, "own@x"), c.expected) << c.what;
}

struct RowTest : SendFixture {
  // The Result is true in a condition whenever the call succeeded, even if the bool inside is
  // false. Tests that care whether a row was inserted therefore compare with EXPECT_EQ, which also
  // fails on an error.
  Message text(std::string body) { return Message::new_text(std::move(body)); }
  // True when a new row was inserted.
  Result<bool> write(ChatId chat_id, Message& msg, std::optional<MsgId> update = std::nullopt) {
    AV_TRY(Chat chat, Chat::load_from_db(ctx(), chat_id));
    // prepare_msg_raw expects its caller to have set the state and sort time, so the helper does
    // both, as the sending path does.
    msg.state = MessageState::OutPending;
    msg.timestamp_sort = ctx().create_smeared_timestamp();
    return prepare_msg_raw(ctx(), chat, msg, update);
  }
  // Everything is read as text, so numbers and strings compare alike. SQL NULL comes back as
  // "NULL", and "?" stands for a failed query or a missing row, so neither can pass for an empty
  // string or 0. The column name becomes part of the statement and has to be a literal.
  std::string column(std::string_view col, MsgId id) {
    auto v = ctx().sql.query_value<std::string>(
        "SELECT CAST(IFNULL(" + std::string(col) + ", 'NULL') AS TEXT) FROM msgs WHERE id=?", {id});
    return v && *v ? **v : "?";
  }
};

TEST_F(RowTest, ThreadsUnderTheChatsNewestMessage) {
  Message first = text("first");
  ASSERT_TRUE(write(promoted, first));
  // With no parent the message refers to itself. For the second message that same id is both the
  // parent's reference and the parent, and it is written once.
  EXPECT_EQ(column("mime_references", first.id), first.rfc724_mid);
  EXPECT_EQ(column("mime_in_reply_to", first.id), "");
  Message second = text("second");
  ASSERT_TRUE(write(promoted, second));
  EXPECT_EQ(second.in_reply_to, first.rfc724_mid);
  EXPECT_EQ(column("mime_references", second.id), first.rfc724_mid);
  EXPECT_EQ(column("to_id", second.id), "0");
  EXPECT_EQ(second.from_id, kSelfContactId);
}

TEST_F(RowTest, SingleChatNamesItsContactAndFailsWithoutOne) {
  Message msg = text("hi");
  ASSERT_TRUE(write(single, msg));
  EXPECT_EQ(column("to_id", msg.id), std::to_string(id_value(alice)));
  // The chat row stays, so loading the chat still works and the failure comes from prepare_msg_raw
  // itself.
  ASSERT_TRUE(ctx().sql.execute("DELETE FROM chats_contacts WHERE chat_id=?", {single}));
  Message orphan = text("hi");
  auto r = write(single, orphan);
  ASSERT_FALSE(r);
  // The returned error says "set" and the one kept as the last error says "send"; both texts are
  // pinned.
  EXPECT_EQ(r.error().to_string(), "Cannot set message, contact for Chat#" +
                                       std::to_string(id_value(single)) + " not found.");
  EXPECT_EQ(ctx().get_last_error(), "Cannot send message, contact for Chat#" +
                                        std::to_string(id_value(single)) + " not found.");
}

// The first write clears the unpromoted mark, stamps the group name with the message's sort time
// and asks for the group image. The second finds a promoted chat and must not ask again.
TEST_F(RowTest, FirstMessagePromotesTheGroup) {
  Message msg = text("hello");
  ASSERT_TRUE(write(unpromoted, msg));
  EXPECT_EQ(msg.param.get_int(Param::AttachGroupImage), 1);
  auto chat = Chat::load_from_db(ctx(), unpromoted);
  ASSERT_TRUE(chat);
  EXPECT_FALSE(chat->param.exists(Param::Unpromoted));
  EXPECT_EQ(chat->param.get_i64(Param::GroupNameTimestamp), msg.timestamp_sort);
  Message next = text("again");
  ASSERT_TRUE(write(unpromoted, next));
  EXPECT_FALSE(next.param.exists(Param::AttachGroupImage));
}

// The caller's message must keep the whole text, because the mail is built from it after the row
// is written; just the row's copy is cut. mime_modified tells that a fuller version exists.
TEST_F(RowTest, LongTextIsShortenedInTheRowAndKeptWholeBeside) {
  std::string lines;
  for (int i = 0; i < 39; ++i) lines += "line " + std::to_string(i) + "\n";
  Message msg = text(lines);
  ASSERT_TRUE(write(promoted, msg));
  EXPECT_EQ(msg.text, lines);
  std::string stored = column("txt", msg.id);
  EXPECT_TRUE(stored.ends_with("[...]")) << stored;
  EXPECT_EQ(column("mime_modified", msg.id), "1");
  auto part = get_mime_headers(ctx(), msg.id);
  ASSERT_TRUE(part);
  // The kept part is a small MIME entity of its own: a content type, an empty line, then the uncut
  // text.
  EXPECT_EQ(std::string(part->begin(), part->end()),
            "Content-Type: text/plain; charset=utf-8\r\n\r\n" + lines);

  Message short_msg = text("short");
  ASSERT_TRUE(write(promoted, short_msg));
  EXPECT_EQ(column("mime_modified", short_msg.id), "0");
  EXPECT_EQ(column("txt", short_msg.id), "short");
}

TEST_F(RowTest, PositionAndTimer) {
  ASSERT_TRUE(ctx().sql.execute("UPDATE chats SET ephemeral_timer=60 WHERE id=?", {promoted}));
  Message located = text("here");
  located.param.set_float(Param::Latitude, 51.5);
  ASSERT_TRUE(write(promoted, located));
  auto loc = ctx().sql.query_value<double>(
      "SELECT l.latitude + l.longitude FROM locations l JOIN msgs m ON m.location_id=l.id "
      "WHERE m.id=? AND l.independent=1",
      {located.id});
  ASSERT_TRUE(loc && *loc);
  // Only a latitude was set, so the sum equals 51.5 only if the longitude was stored as 0.
  EXPECT_DOUBLE_EQ(**loc, 51.5);
  EXPECT_EQ(column("ephemeral_timer", located.id), "60");
  EXPECT_NE(column("ephemeral_timestamp", located.id), "0");

  // The chat's timer is still 60, yet the message announcing a timer change must not expire
  // itself. It has no position either, so its location_id stays 0.
  Message change = text("timer changed");
  change.param.set_cmd(SystemMessage::EphemeralTimerChanged);
  ASSERT_TRUE(write(promoted, change));
  EXPECT_EQ(column("ephemeral_timer", change.id), "0");
  EXPECT_EQ(column("ephemeral_timestamp", change.id), "0");
  EXPECT_EQ(column("location_id", change.id), "0");
}

TEST_F(RowTest, RewritesOnlyAStillExistingDraftOfTheChat) {
  auto draft_id = save_draft_query(ctx(), promoted, create_outgoing_rfc724_mid(), Viewtype::Text,
                                   "draft", Params{}, std::nullopt);
  ASSERT_TRUE(draft_id);
  Message msg = text("draft, sent");
  EXPECT_EQ(write(promoted, msg, *draft_id), false);
  EXPECT_EQ(msg.id, *draft_id);
  // 20 is the stored form of the OutPending state that write() sets; 19, checked further down, is
  // that of an untouched draft.
  EXPECT_EQ(column("state", msg.id), "20");
  EXPECT_EQ(column("txt", msg.id), "draft, sent");

  // The same id again: that row is no longer a draft, so it stays and a new row is written.
  Message again = text("second send");
  EXPECT_EQ(write(promoted, again, *draft_id), true);
  EXPECT_NE(again.id, *draft_id);
  EXPECT_EQ(column("txt", *draft_id), "draft, sent");
  // A draft of another chat is not taken over either.
  auto other = save_draft_query(ctx(), unencrypted, create_outgoing_rfc724_mid(), Viewtype::Text,
                                "elsewhere", Params{}, std::nullopt);
  ASSERT_TRUE(other);
  Message third = text("third");
  ASSERT_TRUE(write(promoted, third, *other));
  // The ids are compared because a success alone would not tell a new row from a rewritten draft.
  EXPECT_NE(third.id, *other);
  EXPECT_EQ(column("txt", *other), "elsewhere");
  EXPECT_EQ(column("state", *other), "19");
}

// The logging app and the map are known by their message's id: the row's write leaves both
// settings alone and the sending path records them once the row is there.
TEST_F(RowTest, WritesNoSettingTheSendingPathRecordsTheApp) {
  ChatId self = create_chat_for_contact(ctx(), kSelfContactId).value();
  Message app = Message::create(Viewtype::Webxdc);
  // One message qualifies for both settings, by its file name and by the switch, so a single write
  // covers both.
  app.param.set(Param::Filename, "debug_logging.xdc");
  app.param.set_int(Param::NoRecipientsSwitch, 1);  // installed as the map
  ASSERT_EQ(write(self, app), true);
  const std::string logging_key(config_key_name(Config::DebugLogging));
  EXPECT_FALSE(*ctx().sql.get_raw_config(logging_key));
  EXPECT_FALSE(*ctx().get_config(Config::WebxdcIntegration));
  // This has to come after the write, since the recorded value is the id that the write assigns.
  ASSERT_TRUE(note_sent_app(ctx(), app));
  const std::string id = std::to_string(id_value(app.id));
  EXPECT_EQ(*ctx().sql.get_raw_config(logging_key), id);
  EXPECT_EQ(*ctx().get_config(Config::WebxdcIntegration), id);
}

TEST_F(RowTest, BotMarkFollowsTheSetting) {
  ASSERT_TRUE(ctx().set_config_bool(Config::Bot, true));
  Message msg = text("beep");
  // Removed first, so that the mark seen afterwards can only come from the write.
  msg.param.remove(Param::Bot);
  ASSERT_TRUE(write(promoted, msg));
  EXPECT_EQ(msg.param.get(Param::Bot), "1");
  ASSERT_TRUE(ctx().set_config_bool(Config::Bot, false));
  // The message still carries the mark from the first write; with the setting off it must be taken
  // away, not merely left unset.
  ASSERT_TRUE(write(promoted, msg));
  EXPECT_FALSE(msg.param.exists(Param::Bot));
}

}  // namespace
}  // namespace avelin

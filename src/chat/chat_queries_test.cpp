/*
 * Runs the chat query functions against the database of a ChatFixture and compares what they
 * return with worked-out values. Rows mostly go in by raw SQL, so a test can set states, times and
 * NULLs that the normal message path may not produce. Tests with many variants loop over a table
 * of cases, and SCOPED_TRACE or a streamed label names the failing one. Message states appear as
 * plain numbers in the tables; 20 and 26 are the values of OutPending and OutDelivered. Within a
 * test the steps build on each other's rows, so their order matters.
 */
#include "chat/chat_queries.hpp"

#include <gtest/gtest.h>

#include "chat/chat_actions.hpp"
#include "chat/chat_info.hpp"
#include "chat/members.hpp"
#include "chat/test_support/chat_fixture.hpp"
#include "contact/contact.hpp"
#include "contact/icons.hpp"
#include "context/context.hpp"
#include "location/locations.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::ChatFixture;

using testing::err;

// Filled by position, so the field order is part of every table below: {"h", 16, 7, 1} is a hidden
// row and {"partial", 16, 2, 0, 10} one with download state 10. The defaults describe a visible
// message from contact 11.
struct MsgRow {
  const char* mid;
  int state;
  int64_t timestamp;
  int hidden = 0;
  int download_state = 0;
  ContactId from{11};
  // Null is stored as SQL NULL, which is not the same as an empty text.
  const char* references = nullptr;
};

// In-Reply-To is derived from the Message-ID ("with" gives "re-with"), so a test can predict it
// without listing it. ASSERT_TRUE leaves just this helper when the insert fails; the calling test
// carries on and fails later on its own checks.
void insert(ChatFixture& f, ChatId chat, const MsgRow& m) {
  ASSERT_TRUE(f.ctx().sql.execute(
      "INSERT INTO msgs (chat_id, from_id, state, hidden, download_state, timestamp, rfc724_mid, "
      "mime_in_reply_to, mime_references) VALUES (?,?,?,?,?,?,?,?,?)",
      {chat, m.from, m.state, m.hidden, m.download_state, m.timestamp, m.mid,
       std::string("re-") + m.mid,
       m.references ? std::optional<std::string>(m.references) : std::nullopt}));
}

// The parent is the newest suitable message; which ones are suitable depends on the
// threshold for outgoing messages.
TEST(ChatQueries, ParentMimeHeaders) {
  struct Case {
    const char* what;
    std::vector<MsgRow> rows;
    // An empty text can stand for "none" because no row in the table has an empty Message-ID.
    std::string at_pending, at_delivered;  // Message-ID of the parent, "" for none
  } cases[] = {
      {"no messages", {}, "", ""},
      {"only drafts, preparing, hidden and info",
       {{"d", 19, 9}, {"p", 18, 8}, {"h", 16, 7, 1}, {"i", 16, 6, 0, 0, kInfoContactId}},
       "",
       ""},
      {"pending and failed count only from 20",
       {{"pend", 20, 5}, {"fail", 24, 6}},
       "fail",
       ""},
      {"delivered and read count for both", {{"del", 26, 5}, {"read", 28, 4}}, "del", "del"},
      {"incoming in any read state", {{"fresh", 10, 1}, {"noticed", 13, 3}, {"seen", 16, 2}},
       "noticed", "noticed"},
      {"partly downloaded is passed over", {{"old", 16, 1}, {"partial", 16, 2, 0, 10}}, "old",
       "old"},
      {"equal times: higher id wins", {{"first", 16, 5}, {"second", 16, 5}}, "second", "second"},
  };
  // Each case gets its own fixture, since a row left from an earlier case could be the newest
  // suitable one and win.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChatFixture f;
    // Rows are inserted in table order, so a later entry gets the higher id. The case with equal
    // times relies on this.
    for (const auto& r : c.rows) insert(f, f.unencrypted, r);
    Chat chat = Chat::load_from_db(f.ctx(), f.unencrypted).value();
    // The same rows are asked twice, once per threshold. With "pend" (state 20, time 5) and "fail"
    // (state 24, time 6), the threshold 20 admits both and the newer "fail" wins; the threshold 26
    // admits neither, so no parent is found.
    for (auto [state, want] : {std::pair{MessageState::OutPending, c.at_pending},
                               std::pair{MessageState::OutDelivered, c.at_delivered}}) {
      auto got = get_parent_mime_headers(f.ctx(), chat, state);
      ASSERT_TRUE(got) << got.error().to_string();
      // The first dereference opens the Result, the second the optional inside it, which is empty
      // when there is no parent.
      EXPECT_EQ(*got ? std::get<0>(**got) : "", want);
    }
  }
  // The stored headers come back; NULL References read as empty text.
  ChatFixture f;
  insert(f, f.single, {"with", 16, 1, 0, 0, ContactId{11}, "<a@x> <b@x>"});
  Chat chat = Chat::load_from_db(f.ctx(), f.single).value();
  auto got = get_parent_mime_headers(f.ctx(), chat, MessageState::OutPending).value();
  // The tuple holds Message-ID, In-Reply-To and References, in that order.
  EXPECT_EQ(got, std::tuple(std::string("with"), std::string("re-with"),
                            std::string("<a@x> <b@x>")));
  // Time 2 is later than the 1 of "with", so this row takes over as the parent of the same chat.
  insert(f, f.single, {"without", 16, 2});
  got = get_parent_mime_headers(f.ctx(), chat, MessageState::OutPending).value();
  EXPECT_EQ(got, std::tuple(std::string("without"), std::string("re-without"), std::string()));
  // A stored In-Reply-To that is not text is a conversion error, not a parent.
  ASSERT_TRUE(f.ctx().sql.execute("UPDATE msgs SET mime_in_reply_to=NULL WHERE rfc724_mid='without'"));
  // This tests the Result itself. A successful result with an empty optional would count as true
  // here, so "no parent" cannot pass for the expected error.
  EXPECT_FALSE(get_parent_mime_headers(f.ctx(), chat, MessageState::OutPending));
}

// A new message sorts at its own time unless a newer row of the chat that counts raises it.
TEST(ChatQueries, SortTimestampOfNewMessages) {
  // The sort time and the sent time are separate because the cases for own copies give them
  // different values.
  struct Row {
    int state;
    int64_t timestamp, timestamp_sent;
    int hidden = 0;
  };
  // Names the flag combinations handed to calc_sort_timestamp below. Received sets the second and
  // third flag, ReceivedCopy the second alone, Bottom the first alone, and Plain none.
  enum Mode { Received, ReceivedCopy, Bottom, Plain };
  struct Case {
    const char* what;
    std::vector<Row> rows;
    Mode mode;
    // The new message's own time is 1000 in each case, so 1000 means "not raised" and another
    // value is the time of the row that raised it.
    int64_t want;
  } cases[] = {
      {"empty chat", {}, Received, 1000},
      {"a newer seen message raises it", {{16, 1500, 1500}, {26, 1200, 1200}}, Received, 1500},
      {"older rows do not", {{16, 900, 900}}, Received, 1000},
      {"fresh and hidden rows do not count", {{10, 1500, 1500}, {16, 1600, 1600, 1}}, Received,
       1000},
      {"an own copy is raised to a newer sent message", {{26, 1500, 1500}}, ReceivedCopy, 1500},
      {"unless a seen message was sent after it", {{26, 1500, 1500}, {16, 900, 1200}},
       ReceivedCopy, 1000},
      {"a seen message sent before it does not hold it", {{26, 1500, 1500}, {16, 900, 800}},
       ReceivedCopy, 1500},
      {"to the bottom: drafts do not count, fresh rows do", {{19, 2000, 2000}, {10, 1500, 1500}},
       Bottom, 1500},
      {"neither flag", {{16, 1500, 1500}}, Plain, 1000},
  };
  // One fixture serves all cases, unlike in the test above, so the chat has to be emptied at the
  // start of each round.
  ChatFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(f.ctx().sql.execute("DELETE FROM msgs WHERE chat_id=?", {f.single}));
    for (const auto& r : c.rows)
      ASSERT_TRUE(f.ctx().sql.execute(
          "INSERT INTO msgs (chat_id, from_id, state, hidden, timestamp, timestamp_sent) "
          "VALUES (?, 11, ?, ?, ?, ?)",
          {f.single, r.state, r.hidden, r.timestamp, r.timestamp_sent}));
    // For ReceivedCopy a sent row at 1500 raises 1000 to 1500. A seen row that sorts at 900 but
    // was sent at 1200 stops that, as 1200 is later than 1000; with a sent time of 800 it does
    // not.
    auto got = calc_sort_timestamp(f.ctx(), 1000, f.single, c.mode == Bottom,
                                   c.mode == Received || c.mode == ReceivedCopy,
                                   c.mode == Received);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, c.want);
  }
}

// Follows a single row through insert, rewrite, subject change and count. Each step checks what
// the one before left in the table, so they cannot be reordered freely.
TEST(ChatQueries, MessageRowsOfTheSendingPipeline) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // The state and txt_normalized are left at their defaults, which the first read shows as 20 and
  // NULL.
  OutgoingMsgRow row;
  row.rfc724_mid = "out@localhost";
  row.chat_id = f.single;
  row.from_id = kSelfContactId;
  row.to_id = f.alice;
  row.timestamp = 1000;
  row.txt = "Hello";
  row.param = "a=1";
  row.mime_in_reply_to = "<p@x>";
  row.mime_headers = {'h', 'd'};
  row.ephemeral_timer = 60;
  row.ephemeral_timestamp = 1060;
  auto inserted = insert_outgoing_msg_query(ctx, row);
  ASSERT_TRUE(inserted) << inserted.error().to_string();
  MsgId id = *inserted;
  // Joins the columns into one text so that a single comparison covers them all. In SQL, || with a
  // NULL operand yields NULL, so the nullable txt_normalized goes through IFNULL; without it the
  // whole text would be lost.
  auto read = [&] {
    return ctx.sql
        .query_value<std::string>(
            "SELECT rfc724_mid||'|'||chat_id||'|'||to_id||'|'||state||'|'||txt||'|'||"
            "IFNULL(txt_normalized,'NULL')||'|'||param||'|'||mime_compressed||'|'||"
            "ephemeral_timestamp FROM msgs WHERE id=?",
            {id})
        .value()
        .value_or("(no row)");
  };
  EXPECT_EQ(read(), "out@localhost|" + std::to_string(id_value(f.single)) + "|" +
                        std::to_string(id_value(f.alice)) + "|20|Hello|NULL|a=1|1|1060");
  // The row was given no References, and they come back as empty text.
  EXPECT_EQ(msg_reply_headers_query(ctx, id).value(), std::pair(std::string("<p@x>"), std::string()));
  // An id without a row is an error, not a pair of empty texts.
  EXPECT_FALSE(msg_reply_headers_query(ctx, MsgId{id_value(id) + 100}));
  row.state = MessageState::OutDelivered;
  row.txt_normalized = "hello";
  // The result is the number of rows changed. The same struct is passed again with two fields
  // altered, so the read after it also shows that the other columns kept their values.
  EXPECT_EQ(update_prepared_msg_query(ctx, id, row).value(), 1u);
  EXPECT_EQ(read(), "out@localhost|" + std::to_string(id_value(f.single)) + "|" +
                        std::to_string(id_value(f.alice)) + "|26|Hello|hello|a=1|1|1060");
  EXPECT_EQ(update_msg_subject_param_query(ctx, id, "Subj", "b=2").value(), 1u);
  // Counts this one message, now in state 26. Hiding it below takes the count back to 0, so the
  // hidden flag matters as well as the state.
  EXPECT_EQ(delivered_msgs_count_query(ctx).value(), 1);
  ASSERT_TRUE(ctx.sql.execute("UPDATE msgs SET hidden=1 WHERE id=?", {id}));
  EXPECT_EQ(delivered_msgs_count_query(ctx).value(), 0);
}

// Covers small lookups where a missing chat, contact or message gives an empty optional inside a
// successful result rather than an error.
TEST(ChatQueries, ChatListReads) {
  ChatFixture f;
  auto& ctx = f.ctx();
  EXPECT_EQ(chat_last_msg_query(ctx, f.mailing_list).value(), std::nullopt);
  insert(f, f.mailing_list, {"old", 16, 1});
  // The draft is hidden too, yet it is expected as the last message although the hidden row at
  // time 3 is newer. The hidden flag therefore rules out a row in state 16 but not a draft in
  // state 19.
  insert(f, f.mailing_list, {"draft", 19, 2, 1});
  insert(f, f.mailing_list, {"hidden", 16, 3, 1});
  // Looks ids up by Message-ID because insert() does not return them. The result is an optional,
  // which compares directly with what the query returns.
  auto id_of = [&](const char* mid) {
    return ctx.sql.query_value<MsgId>("SELECT id FROM msgs WHERE rfc724_mid=?", {mid}).value();
  };
  EXPECT_EQ(chat_last_msg_query(ctx, f.mailing_list).value(), id_of("draft"));
  EXPECT_EQ(first_chat_member_query(ctx, f.single).value(), f.alice);
  EXPECT_EQ(first_chat_member_query(ctx, ChatId{12345}).value(), std::nullopt);
  ASSERT_TRUE(ctx.sql.execute("INSERT INTO reactions (msg_id, contact_id, reaction) VALUES (?,?,?)",
                              {*id_of("old"), f.alice, "👍"}));
  EXPECT_EQ(contact_reaction_query(ctx, *id_of("old"), f.alice).value(), "👍");
  // Bob has not reacted to this message, which is an empty result and not an error.
  EXPECT_EQ(contact_reaction_query(ctx, *id_of("old"), f.bob).value(), std::nullopt);
  // The caller supplies the SQL, and its one placeholder is bound to the chat id.
  EXPECT_EQ(chat_value_query(ctx, "SELECT created_timestamp FROM chats WHERE id=?", ChatId{12345})
                .value(),
            std::nullopt);
}

TEST(ChatQueries, SelfavatarOfMembers) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // The clock is pinned so that "days ago" is exact and the expected results do not depend on when
  // the test runs.
  test_clock::Scope clock(1'800'000'000);
  // Writes the time as seconds before the pinned clock: 13 days are 1'123'200 seconds.
  auto sent_days_ago = [&](ContactId c, int days) {
    ASSERT_TRUE(ctx.sql.execute("UPDATE contacts SET selfavatar_sent=? WHERE id=?",
                                {1'800'000'000 - days * 86'400, c}));
  };
  sent_days_ago(f.alice, 13);
  EXPECT_FALSE(members_need_selfavatar_query(ctx, f.single).value());
  // With 13 days nothing is due and with 15 days it is, so the limit lies between the two; the
  // test does not fix it more closely.
  sent_days_ago(f.alice, 15);
  EXPECT_TRUE(members_need_selfavatar_query(ctx, f.single).value());
  EXPECT_FALSE(members_need_selfavatar_query(ctx, ChatId{12345}).value());
  // A past member does not count, and the update leaves it alone.
  sent_days_ago(f.alice, 1);
  // At 30 days Bob would be due on his own. The false expected below can come only from his being
  // left out, since Alice is at one day.
  sent_days_ago(f.bob, 30);
  // A membership ends by a removal time later than the time of adding; the row itself stays in the
  // table.
  ASSERT_TRUE(ctx.sql.execute(
      "UPDATE chats_contacts SET remove_timestamp=add_timestamp+1 WHERE chat_id=? AND contact_id=?",
      {f.promoted, f.bob}));
  EXPECT_FALSE(members_need_selfavatar_query(ctx, f.promoted).value());
  EXPECT_EQ(set_selfavatar_sent(ctx, f.promoted, 1'800'000'000).value(), 2u);  // self, alice
  // Counts over the whole contacts table, so an update that also reached Bob would show up as 3.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM contacts WHERE selfavatar_sent=1800000000"), 2);
  EXPECT_EQ(set_locations_last_sent(ctx, f.single, 77).value(), 1u);
  EXPECT_EQ(chat_value_query(ctx, "SELECT locations_last_sent FROM chats WHERE id=?", f.single)
                .value(),
            77);
}

TEST(ChatQueries, Locations) {
  ChatFixture f;
  auto& ctx = f.ctx();
  const int64_t now = 1'800'000'000;
  // This location is a day old, far outside the one-hour window asked for below, yet it is
  // expected in the result. The window does not limit independent locations.
  uint32_t independent =
      insert_msg_location_query(ctx, now - 86'400, ContactId{1}, f.single, 1.5, 2.5).value();
  // The first value() opens the Result and the second the optional row id. The independent column
  // is 0, which makes the row subject to the time window.
  auto streamed = [&](int64_t at, ContactId from) {
    return ctx.sql
        .insert("INSERT INTO locations (timestamp, from_id, chat_id, latitude, longitude, "
                "independent) VALUES (?,?,?,0,0,0)",
                {at, from, f.single})
        .value()
        .value();
  };
  // The window below begins 3600 seconds before now, so the row 60 seconds old is inside it and
  // the row 7200 seconds old is outside.
  int64_t recent = streamed(now - 60, f.alice), old = streamed(now - 7200, f.alice);
  (void)old;
  // Markers: one non-blank character of a message referring to the location.
  for (const char* txt : {"🎉", "ab", " ", ""})
    ASSERT_TRUE(ctx.sql.execute("INSERT INTO msgs (chat_id, from_id, state, txt, location_id, "
                                "timestamp) VALUES (?, 1, 26, ?, ?, 1)",
                                {f.single, txt, independent}));
  // An empty chat or contact means no filter on it. The independent location comes back once for
  // each of the four messages that refer to it, and the recent streamed one makes five.
  auto all = locations_query(ctx, std::nullopt, std::nullopt, now - 3600, now).value();
  ASSERT_EQ(all.size(), 5u);  // the independent one per message, and the recent streamed one
  // The newest location comes first. A streamed location belongs to no message, which shows as
  // message id 0 and no marker.
  EXPECT_EQ(all[0].location_id, static_cast<uint32_t>(recent));
  EXPECT_EQ(all[0].msg_id, 0u);
  EXPECT_EQ(all[0].marker, std::nullopt);
  int markers = 0;
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_EQ(all[i].location_id, independent);
    EXPECT_EQ(all[i].independent, 1u);
    EXPECT_EQ(all[i].latitude, 1.5);
    // Rows for the same location are ordered by falling message id. The comparison starts at index
    // 2, because index 0 is the streamed row with message id 0.
    if (i > 1) {
      EXPECT_LT(all[i].msg_id, all[i - 1].msg_id);
    }
    // Of the four texts just the emoji qualifies. It takes several bytes in UTF-8, so the length
    // has to be counted in characters.
    if (all[i].marker) {
      EXPECT_EQ(*all[i].marker, "🎉");
      ++markers;
    }
  }
  EXPECT_EQ(markers, 1);
  EXPECT_EQ(locations_query(ctx, f.single, f.bob, 0, now).value().size(), 0u);
  // With the window open from 0 both of Alice's streamed rows appear. The independent one is from
  // contact 1 and is filtered out.
  EXPECT_EQ(locations_query(ctx, f.single, f.alice, 0, now).value().size(), 2u);
  EXPECT_EQ(locations_query(ctx, f.promoted, std::nullopt, 0, now).value().size(), 0u);
}

// The chat's timer as stored, and deadlines that only ever move earlier.
TEST(ChatQueries, DisappearingMessageTimers) {
  ChatFixture f;
  auto& ctx = f.ctx();
  struct Case {
    // Pasted into the statement as an SQL literal, which lets the table hold NULL and a text as
    // well as numbers.
    const char* stored;
    std::string want;
  } cases[] = {
      {"NULL", "off"}, {"0", "off"}, {"3600", "3600"}, {"4294967295", "4294967295"},
      {"4294967296", "error"}, {"-1", "error"}, {"'x'", "error"},
  };
  // 4294967295 is the largest unsigned 32-bit value and is accepted. One more must be an error:
  // cut to 32 bits it would become 0 and read as "off".
  for (const auto& c : cases) {
    ASSERT_TRUE(ctx.sql.execute(std::string("UPDATE chats SET ephemeral_timer=") + c.stored +
                                    " WHERE id=?",
                                {f.single}));
    auto t = ephemeral_timer_load_for_chat(ctx, f.single);
    EXPECT_EQ(!t ? "error" : t->duration ? std::to_string(*t->duration) : "off", c.want) << c.stored;
  }
  EXPECT_EQ(err(ephemeral_timer_load_for_chat(ctx, ChatId{12345})), "Chat Chat#12345 not found");

  test_clock::Scope clock(1'800'000'000);
  const int64_t now = 1'800'000'000;
  // The deadline is the stored value before the call and want the one after it; a deadline of 0
  // means that the countdown has not begun.
  struct Msg {
    const char* mid;
    int timer;
    int64_t deadline, want;
  } msgs[] = {
      {"none", 3600, 0, now + 3600},
      {"later", 3600, now + 7200, now + 3600},
      {"earlier", 3600, now + 60, now + 60},
      {"off", 0, 0, 0},
  };
  for (const auto& m : msgs)
    ASSERT_TRUE(ctx.sql.execute("INSERT INTO msgs (chat_id, from_id, state, rfc724_mid, "
                                "ephemeral_timer, ephemeral_timestamp, timestamp) "
                                "VALUES (?, 11, 16, ?, ?, ?, 1)",
                                {f.single, m.mid, m.timer, m.deadline}));
  // One call handles all four rows. With a timer of 3600, a missing deadline and one at now + 7200
  // both become now + 3600, while one at now + 60 stays. The row with timer 0 keeps its 0.
  ASSERT_TRUE(start_chat_ephemeral_timers(ctx, f.single));
  for (const auto& m : msgs)
    EXPECT_EQ(ctx.sql.query_value<int64_t>("SELECT ephemeral_timestamp FROM msgs WHERE rfc724_mid=?",
                                           {m.mid})
                  .value(),
              m.want)
        << m.mid;
}

TEST(ChatQueries, ProfileDataOfSecureJoinSteps) {
  struct Case {
    // Empty means that Param::Arg is not set at all.
    std::optional<const char*> step;
    bool secure_join, attach;
  } cases[] = {
      {std::nullopt, false, true},          {"vc-request-with-auth", true, true},
      {"vg-request-with-auth", true, true}, {"vg-member-added", true, true},
      {"vc-contact-confirm", true, true},   {"vc-request", true, false},
      {"VC-CONTACT-CONFIRM", true, false},  {std::nullopt, true, false},
  };
  // Without the secure-join command the data may be attached. With it, just the four listed steps
  // allow that; a missing step does not, and the comparison is case-sensitive, as the upper-case
  // entry shows.
  for (const auto& c : cases) {
    Params p;
    if (c.secure_join) p.set_cmd(SystemMessage::SecurejoinMessage);
    if (c.step) p.set(Param::Arg, *c.step);
    EXPECT_EQ(may_attach_profile_data(p), c.attach) << c.step.value_or("(none)");
  }
}

TEST(ChatProfile, ImagesAndColours) {
  ChatFixture f;
  auto& ctx = f.ctx();
  // Loads the chat anew on each call, so changes made by SQL in between are seen. Error, no image
  // and file name become three distinguishable texts.
  auto image = [&](ChatId id) -> std::string {
    Chat chat = Chat::load_from_db(ctx, id).value();
    auto p = chat.get_profile_image(ctx);
    if (!p) return "error: " + p.error().to_string();
    return *p ? p->value().filename().string() : "none";
  };
  // Gets the expected file name through get_asset_icon itself, so the test does not repeat how
  // such names are formed.
  auto icon = [&](std::string_view name, std::span<const uint8_t> bytes) {
    return get_asset_icon(ctx, name, bytes).value().filename().string();
  };
  const std::string unencrypted = icon("icon-unencrypted", icons::unencrypted());
  ChatId self_talk = create_chat_for_contact(ctx, kSelfContactId).value();
  ChatId device = chat_id_for_contact(ctx, kDeviceContactId).value();
  ChatId carol = create_chat_for_contact(ctx, f.carol).value();
  // All four chats get the same image, so the checks below show which kinds of chat ignore it. The
  // update replaces the whole param text, so K=1 and D=1 have to be written again for the two
  // special chats.
  for (ChatId c : {f.promoted, f.unencrypted, self_talk, device}) {
    ASSERT_TRUE(ctx.sql.execute("UPDATE chats SET param=? WHERE id=?",
                                {c == self_talk ? "K=1\ni=$BLOBDIR/g.png"
                                 : c == device  ? "D=1\ni=$BLOBDIR/g.png"
                                                : "i=$BLOBDIR/g.png",
                                 c}));
  }
  // Built in memory and not loaded; the id alone selects the archive icon.
  Chat archived_link;
  archived_link.id = kArchivedLinkChatId;
  EXPECT_EQ(archived_link.get_profile_image(ctx).value()->filename().string(),
            icon("icon-archive", icons::archive()));
  EXPECT_EQ(image(self_talk), icon("icon-saved-messages", icons::saved_messages()));
  EXPECT_EQ(image(device), icon("icon-device", icons::device()));
  EXPECT_EQ(image(f.promoted), "g.png");
  EXPECT_EQ(image(f.unencrypted), unencrypted);  // ad-hoc group: whatever `i` holds
  EXPECT_EQ(image(f.mailing_list), unencrypted);
  EXPECT_EQ(image(carol), unencrypted);
  EXPECT_EQ(image(f.single), "none");  // alice has no avatar
  ASSERT_TRUE(ctx.sql.execute("UPDATE chats SET param='i=' WHERE id=?", {f.promoted}));
  EXPECT_EQ(image(f.promoted), "none");
  // Only files of the blob folder are shown.
  ASSERT_TRUE(ctx.sql.execute("UPDATE chats SET param='i=/etc/passwd' WHERE id=?", {f.promoted}));
  EXPECT_EQ(image(f.promoted), "none");

  auto color = [&](ChatId id) {
    return Chat::load_from_db(ctx, id).value().get_color(ctx).value();
  };
  // The colour of this group comes from a fixed text, while that of the unencrypted group comes
  // from its name and so changes when the chat is renamed.
  EXPECT_EQ(color(f.promoted), str_to_color("promotedgroupid000000000"));
  EXPECT_EQ(color(f.unencrypted), str_to_color("Classic"));
  ASSERT_TRUE(ctx.sql.execute("UPDATE chats SET name='Renamed' WHERE id=?", {f.unencrypted}));
  EXPECT_EQ(color(f.unencrypted), str_to_color("Renamed"));
  EXPECT_EQ(color(f.single), Contact::get_by_id(ctx, f.alice).value().get_color());
  // A one-to-one chat without members: black and no image; a member row whose contact is
  // gone: black too.
  ASSERT_TRUE(ctx.sql.execute("DELETE FROM contacts WHERE id=?", {f.carol}));
  // The contact row is deleted but the member row stays, and the colour falls back to 0 instead of
  // failing.
  EXPECT_EQ(color(carol), 0u);
  // Comes after the other checks on this chat, since they need Alice as its member.
  ASSERT_TRUE(ctx.sql.execute("DELETE FROM chats_contacts WHERE chat_id=?", {f.single}));
  EXPECT_EQ(color(f.single), 0u);
  EXPECT_EQ(image(f.single), "none");
}

}  // namespace
}  // namespace avelin

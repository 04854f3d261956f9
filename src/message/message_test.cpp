/*
 * Checks the message operations against a real database set up by `MsgFixture`. A typical test
 * inserts a row with `add_msg`, bends it with raw SQL, calls the function in question and then
 * reloads the row, so that the stored state is compared and not just the object in memory. Reading
 * events from the fixture also consumes them, which is why some tests read and discard them before
 * the call they care about. Results are often two layers deep: the outer one tells whether the
 * call failed, the inner optional whether there was anything to return.
 */
#include "message/message.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "chat/chat.hpp"
#include "chatlist/summary.hpp"
#include "message/message_test_util.hpp"

namespace avelin {
namespace {

using testing::MsgFixture;

TEST(MsgId, TextFormsAndBinding) {
  EXPECT_EQ(msg_id_str(MsgId(42)), "Msg#42");
  EXPECT_EQ(msg_id_debug(MsgId{42}), "MsgId(42)");
  EXPECT_EQ(msg_id_str(MsgId(9)), "Msg#9");
  // This pins both sides of the limit: 9 is the last refused id and 10 the first that may be
  // bound. The text form above still works for 9, so a special id can be logged but not queried.
  auto nine = msg_id_sql(MsgId(9));
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error().to_string(), "Invalid MsgId 9");
  EXPECT_EQ(msg_id_sql(MsgId(10)), 10);
  EXPECT_EQ(message_state_name(MessageState::Undefined), "Undefined");
  // The displayed name is not always the enumerator's: `OutMdnRcvd` reads as "Read".
  EXPECT_EQ(message_state_name(MessageState::OutMdnRcvd), "Read");
  EXPECT_EQ(viewtype_name(Viewtype::Vcard), "Vcard");
}

TEST(Message, NewRecords) {
  auto m = Message::new_text("hi");
  EXPECT_EQ(m.viewtype, Viewtype::Text);
  EXPECT_EQ(m.text, "hi");
  EXPECT_TRUE(m.rfc724_mid.ends_with("@localhost"));
  // "@localhost" is 10 characters long, which leaves 36 for the generated part in front of it.
  EXPECT_EQ(m.rfc724_mid.size(), 36u + 10u);
  EXPECT_NE(Message::create(Viewtype::File).rfc724_mid, m.rfc724_mid);
  EXPECT_EQ(m.state, MessageState::Undefined);
  EXPECT_FALSE(m.error);
}

// One row per case: the columns set on top of a plain incoming message, and what loading
// gives.
TEST(Message, LoadingRules) {
  struct Case {
    const char* name;
    // This is pasted into the statement unchanged and not bound, so it must be valid SQL with its
    // own quotes. That also lets a case store a value of the wrong type, a NULL or a raw blob.
    const char* set;  // SQL assignments for UPDATE msgs SET ... WHERE id=?
    // Adds read receipts from two contacts, to show how they affect the state that loading
    // reports.
    bool with_mdn = false;
    // `None` is a successful load that finds no message, while `Fails` is an error. The two are
    // kept apart because callers see them differently.
    enum { Loads, None, Fails } outcome = Loads;
    // Runs only when the outcome is `Loads`, and may stay null there.
    std::function<void(const Message&)> check = nullptr;
  };
  const Case cases[] = {
      {.name = "plain",
       .set = "txt='hello'",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check =
           [](const Message& m) {
             EXPECT_EQ(m.text, "hello");
             EXPECT_EQ(m.viewtype, Viewtype::Text);
             EXPECT_EQ(m.chat_blocked, Blocked::Not);
             EXPECT_FALSE(m.error);
             EXPECT_FALSE(m.in_reply_to);
           }},
      {.name = "unknown view type",
       .set = "type=22",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check = [](const Message& m) { EXPECT_EQ(m.viewtype, Viewtype::Unknown); }},
      {.name = "view type as text",
       .set = "type='x'",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check = [](const Message& m) { EXPECT_EQ(m.viewtype, Viewtype::Unknown); }},
      {.name = "unknown state", .set = "state=22", .with_mdn = false, .outcome = Case::Fails},
      {.name = "unknown download state",
       .set = "download_state=40",
       .with_mdn = false,
       .outcome = Case::Fails},
      {.name = "download in progress",
       .set = "download_state=1000",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check = [](const Message& m) { EXPECT_EQ(m.download_state, DownloadState::InProgress); }},
      {.name = "delivered with receipt",
       .set = "state=26",
       .with_mdn = true,
       .outcome = Case::Loads,
       .check = [](const Message& m) { EXPECT_EQ(m.state, MessageState::OutMdnRcvd); }},
      {.name = "pending with receipt",
       .set = "state=20",
       .with_mdn = true,
       .outcome = Case::Loads,
       .check = [](const Message& m) { EXPECT_EQ(m.state, MessageState::OutPending); }},
      {.name = "delivered",
       .set = "state=26",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check = [](const Message& m) { EXPECT_EQ(m.state, MessageState::OutDelivered); }},
      {.name = "trashed", .set = "chat_id=3", .with_mdn = false, .outcome = Case::None},
      {.name = "invalid utf-8 text",
       .set = "txt=CAST(X'61FF62' AS TEXT)",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check =
           [](const Message& m) {
             // The byte FF can't occur in UTF-8, so it is replaced by U+FFFD, which is EF BF BD in
             // UTF-8: 61 FF 62 becomes "a", those three bytes, "b". The literal is split because a
             // hex escape takes in all the hex digits that follow, and "b" is one of them.
             EXPECT_EQ(m.text,
                       "a\xEF\xBF\xBD"
                       "b");
           }},
      {.name = "blob text",
       .set = "txt=X'6162'",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check = [](const Message& m) { EXPECT_EQ(m.text, ""); }},
      {.name = "null text",
       .set = "txt=NULL",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check = [](const Message& m) { EXPECT_EQ(m.text, ""); }},
      {.name = "error text",
       .set = "error='timeout'",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check = [](const Message& m) { EXPECT_EQ(m.error, "timeout"); }},
      {.name = "null error", .set = "error=NULL", .with_mdn = false, .outcome = Case::Fails},
      {.name = "null subject", .set = "subject=NULL", .with_mdn = false, .outcome = Case::Fails},
      {.name = "null param", .set = "param=NULL", .with_mdn = false, .outcome = Case::Fails},
      {.name = "invalid utf-8 subject",
       .set = "subject=CAST(X'FF' AS TEXT)",
       .with_mdn = false,
       .outcome = Case::Fails},
      {.name = "unparsable param",
       .set = "param='garbage'",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check = [](const Message& m) { EXPECT_TRUE(m.param.empty()); }},
      {.name = "param",
       .set = "param='f=$BLOBDIR/a\nq=x\n\ny'",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check = [](const Message& m) { EXPECT_EQ(m.param.get(Param::Quote), "x\ny"); }},
      {.name = "two reply ids",
       .set = "mime_in_reply_to='<a@x> <b@y>'",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check = [](const Message& m) { EXPECT_EQ(m.in_reply_to, "a@x"); }},
      {.name = "blank reply id",
       .set = "mime_in_reply_to='   '",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check = [](const Message& m) { EXPECT_FALSE(m.in_reply_to); }},
      {.name = "timer",
       .set = "ephemeral_timer=86400",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check =
           [](const Message& m) {
             EXPECT_EQ(m.ephemeral_timer.duration, 86400u);
             EXPECT_TRUE(m.ephemeral_timer.enabled());
           }},
      {.name = "negative timer",
       .set = "ephemeral_timer=-1",
       .with_mdn = false,
       .outcome = Case::Fails},
      {.name = "msgrmsg out of range",
       .set = "msgrmsg=3",
       .with_mdn = false,
       .outcome = Case::Fails},
      {.name = "missing chat row",
       .set = "chat_id=77",
       .with_mdn = false,
       .outcome = Case::Loads,
       .check = [](const Message& m) { EXPECT_EQ(m.chat_blocked, Blocked::Not); }},
      {.name = "negative sender", .set = "from_id=-1", .with_mdn = false, .outcome = Case::Fails},
      {.name = "hidden as text", .set = "hidden='yes'", .with_mdn = false, .outcome = Case::Fails},
  };
  // A new fixture for each case keeps one case's damaged row out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MsgFixture f;
    MsgId id = f.add_msg("mid@x");
    f.exec(std::string("UPDATE msgs SET ") + c.set + " WHERE id=?", {id});
    // Receipts turn a stored 26 (`OutDelivered`) into `OutMdnRcvd` on loading, but leave a stored
    // 20 (`OutPending`) alone. The `msgs` row itself holds 26 throughout, so the read state is
    // worked out from `msgs_mdns`.
    if (c.with_mdn)
      f.exec(
          "INSERT INTO msgs_mdns (msg_id, contact_id, timestamp_sent) VALUES (?, 10, 5), (?, 11, "
          "6)",
          {id, id});
    // Drops the events of the setup, so that those read after the load come from loading alone.
    f.events();
    auto r = Message::load_from_db_optional(*f.t, id);
    switch (c.outcome) {
      case Case::Loads:
        ASSERT_TRUE(r) << r.error().to_string();
        ASSERT_TRUE(*r);
        EXPECT_EQ((*r)->id, id);
        if (c.check) c.check(**r);
        break;
      case Case::None:
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_FALSE(*r);
        // The row is still in the table with chat id 3, yet `load_from_db` reports a trashed
        // message just as it would a missing one.
        EXPECT_EQ(Message::load_from_db(*f.t, id).error().to_string(),
                  "Message " + msg_id_str(id) + " does not exist");
        break;
      case Case::Fails:
        ASSERT_FALSE(r);
        // Only the common prefix is compared, since the rest of the text depends on the column
        // that did not convert.
        EXPECT_TRUE(r.error().to_string().starts_with("failed to load message " + msg_id_str(id) +
                                                      " from the database: "))
            << r.error().to_string();
        break;
    }
    auto warnings = f.events();
    // The case is picked by its name, so this string must stay equal to the one in the table or
    // the warning goes unchecked. Invalid UTF-8 is tolerated with one warning in `txt`, whereas
    // the same byte in `subject` makes the load fail.
    if (std::string(c.name) == "invalid utf-8 text") {
      EXPECT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(testing::has_event_ending(
          warnings,
          "av_msg_load_from_db: could not get text column as non-lossy utf8 id " + msg_id_str(id)));
    }
  }
}

TEST(Message, LoadingSpecialAndMissingIds) {
  MsgFixture f;
  // A special id is an error even for a plain lookup, while an ordinary id without a row, such as
  // 1234, is an empty success from the optional form.
  auto special = Message::load_from_db(*f.t, MsgId(9));
  EXPECT_EQ(special.error().to_string(), "Can not load special message ID Msg#9 from DB");
  auto none = Message::load_from_db_optional(*f.t, MsgId(1234));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // With the connection closed, id 10 passes the special-id check and fails at the database, which
  // shows that such errors also carry the "failed to load message" prefix.
  f.t->sql.close();
  auto closed = Message::load_from_db(*f.t, MsgId(10));
  EXPECT_EQ(closed.error().to_string(),
            "failed to load message Msg#10 from the database: no SQL connection");
}

TEST(MessageState, Updates) {
  MsgFixture f;
  // Starts out failed with an error text, so that the updates below can show which of them clears
  // it: `InNoticed` keeps "boom", `OutPending` removes it.
  MsgId id = f.add_msg("m@x", ContactId{1}, MessageState::OutFailed);
  f.exec("UPDATE msgs SET error='boom' WHERE id=?", {id});
  ASSERT_TRUE(update_msg_state(*f.t, id, MessageState::InNoticed));
  EXPECT_EQ(Message::load_from_db(*f.t, id)->error, "boom");
  ASSERT_TRUE(update_msg_state(*f.t, id, MessageState::OutPending));
  auto m = *Message::load_from_db(*f.t, id);
  EXPECT_EQ(m.state, MessageState::OutPending);
  EXPECT_FALSE(m.error);
  // Two states can't be set this way. `OutMdnRcvd` follows from the rows in `msgs_mdns`, and
  // `OutFailed` needs an error text to go with it, which `set_msg_failed` takes.
  EXPECT_EQ(update_msg_state(*f.t, id, MessageState::OutMdnRcvd).error().to_string(),
            "Update msgs_mdns table instead!");
  EXPECT_EQ(update_msg_state(*f.t, id, MessageState::OutFailed).error().to_string(),
            "use set_msg_failed()!");
  // The refused calls must not have touched the row.
  EXPECT_EQ(Message::load_from_db(*f.t, id)->state, MessageState::OutPending);
  // An id without a row is no error, and `update_msg_state` sends no change events, so a caller
  // that wants the interface to refresh has to send them itself.
  EXPECT_TRUE(update_msg_state(*f.t, MsgId(999), MessageState::InSeen));
  EXPECT_TRUE(f.change_events().empty());

  ASSERT_TRUE(set_delivered(*f.t, id));
  EXPECT_EQ(Message::load_from_db(*f.t, id)->state, MessageState::OutDelivered);
  auto chat = std::to_string(id_value(f.kChat));
  EXPECT_EQ(f.change_events(), (std::vector<std::string>{"MsgDelivered(" + chat + "," +
                                                             std::to_string(id_value(id)) + ")",
                                                         "ChatlistItemChanged(" + chat + ")"}));
  // Without a row there is no chat to look up, so the event names chat 0 and no chat list event
  // follows.
  ASSERT_TRUE(set_delivered(*f.t, MsgId(999)));
  EXPECT_EQ(f.change_events(), std::vector<std::string>{"MsgDelivered(0,999)"});
}

TEST(MessageState, Failures) {
  MsgFixture f;
  MsgId delivered = f.add_msg("d@x", ContactId{1}, MessageState::OutDelivered);
  MsgId draft = f.add_msg("r@x", ContactId{1}, MessageState::OutDraft);
  auto m = *Message::load_from_db(*f.t, delivered);
  ASSERT_TRUE(set_msg_failed(*f.t, m, "no route"));
  // The caller's object is updated along with the row, so it need not be loaded again.
  EXPECT_EQ(m.state, MessageState::OutFailed);
  auto stored = *Message::load_from_db(*f.t, delivered);
  EXPECT_EQ(stored.state, MessageState::OutFailed);
  EXPECT_EQ(stored.error, "no route");
  auto ev = f.events();
  EXPECT_TRUE(testing::has_event_ending(ev, msg_id_str(delivered) + " failed: no route"));
  // The chat list event comes last, and 10 is the id of the fixture's chat.
  EXPECT_EQ(ev.back(), "ChatlistItemChanged(10)");

  auto d = *Message::load_from_db(*f.t, draft);
  // A draft keeps its state when marked failed. The error text is stored all the same, and the log
  // line says "seems to have failed" instead of "failed".
  ASSERT_TRUE(set_msg_failed(*f.t, d, "x"));
  EXPECT_EQ(Message::load_from_db(*f.t, draft)->state, MessageState::OutDraft);
  EXPECT_EQ(Message::load_from_db(*f.t, draft)->error, "x");
  EXPECT_TRUE(testing::has_event_ending(
      f.events(), msg_id_str(draft) + " seems to have failed (x), but state is Draft"));

  // A message built by hand whose id has no row. The event takes the chat id from the object,
  // hence (10,999), where `set_delivered` reports chat 0 for the same id.
  Message gone = Message::new_text("x");
  gone.id = MsgId(999);
  gone.chat_id = ChatId{10};
  gone.state = MessageState::OutPending;
  ASSERT_TRUE(set_msg_failed(*f.t, gone, "y"));
  EXPECT_EQ(f.change_events(), std::vector<std::string>{"MsgFailed(10,999)"});
}

TEST(MessageState, UpdateParam) {
  MsgFixture f;
  MsgId id = f.add_msg("p@x");
  auto m = *Message::load_from_db(*f.t, id);
  // The `param` column holds one entry per line, and a doubled newline stands for a newline within
  // a value, as the "param" loading case shows. A quote with a line break therefore tests the
  // escaping in both directions.
  m.param.set(Param::Quote, "line\nbreak");
  ASSERT_TRUE(m.update_param(*f.t));
  EXPECT_EQ(Message::load_from_db(*f.t, id)->param.get(Param::Quote), "line\nbreak");
}

TEST(Rfc724Mid, Lookups) {
  MsgFixture f;
  MsgId live = f.add_msg("same@x");
  // Two rows share one Message-ID, and one of them becomes a tombstone. The lookups must cope with
  // such duplicates.
  MsgId tomb = f.add_msg("same@x");
  ASSERT_TRUE(insert_tombstone(*f.t, tomb, true));
  MsgId only_tomb = f.add_msg("gone@x");
  ASSERT_TRUE(insert_tombstone(*f.t, only_tomb, true));

  // Angle brackets around the id are stripped, even when doubled.
  auto found = *rfc724_mid_exists(*f.t, "<<same@x>>");
  ASSERT_TRUE(found);
  // The plain lookup promises no order among duplicates, so either row is accepted here.
  EXPECT_TRUE(*found == live || *found == tomb);
  // The expression ranks the candidates: the row where it is false wins over the one where it is
  // true. The returned flag is its value for the chosen row, so it is false for the live message
  // and true below, where only a tombstone exists.
  auto ex = *rfc724_mid_exists_ex(*f.t, "same@x", "deleted=1");
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->first, live);
  EXPECT_FALSE(ex->second);
  // A tombstone is still found by its Message-ID, so a deleted message remains known.
  EXPECT_EQ(*rfc724_mid_exists(*f.t, "gone@x"), only_tomb);
  EXPECT_EQ((*rfc724_mid_exists_ex(*f.t, "gone@x", "deleted=1"))->second, true);
  EXPECT_FALSE(*rfc724_mid_exists(*f.t, "nothing@x"));
  f.events();
  // Nothing is left once the brackets are stripped. That counts as not found and leaves a log
  // event, but is no error.
  EXPECT_FALSE(*rfc724_mid_exists(*f.t, "<>"));
  EXPECT_TRUE(
      testing::has_event_ending(f.events(), "Empty rfc724_mid passed to rfc724_mid_exists"));

  // A reply to the deleted message has no parent.
  Message reply = Message::new_text("re");
  reply.in_reply_to = "gone@x";
  EXPECT_FALSE(*reply.parent(*f.t));
  reply.in_reply_to = "same@x";
  EXPECT_EQ((*reply.parent(*f.t))->id, live);
}

TEST(Rfc724Mid, LatestPrefersDownloaded) {
  MsgFixture f;
  MsgId a = f.add_msg("a@x");
  MsgId b = f.add_msg("b@x");
  // 10 is `DownloadState::Available`, so `b` is not fully downloaded. It loses to `a` although it
  // was added later.
  f.exec("UPDATE msgs SET download_state=10 WHERE id=?", {b});
  EXPECT_EQ((*get_latest_by_rfc724_mids(*f.t, {"a@x", "b@x"}))->id, a);
  f.exec("UPDATE msgs SET download_state=10 WHERE id=?", {a});
  // Now neither is downloaded, and the later `b` wins. Message-IDs that match no row are skipped.
  EXPECT_EQ((*get_latest_by_rfc724_mids(*f.t, {"a@x", "b@x", "none@x"}))->id, b);
  EXPECT_FALSE(*get_latest_by_rfc724_mids(*f.t, {"none@x"}));
}

TEST(Quotes, SetAndFollow) {
  MsgFixture f;
  // The `c=1` of the quoted message is what makes its quote protected; the image further down
  // lacks it and gets no flag.
  MsgId orig = f.add_msg("orig@x", ContactId{10}, MessageState::InSeen, "c=1");
  auto quoted = *Message::load_from_db(*f.t, orig);
  Message m = Message::new_text("reply");
  ASSERT_TRUE(m.set_quoted_message(*f.t, &quoted));
  EXPECT_EQ(m.in_reply_to, "orig@x");
  EXPECT_EQ(m.quoted_text(), "hello");
  EXPECT_EQ(m.param.get(Param::ProtectQuote), "1");
  EXPECT_EQ((*m.quoted_message(*f.t))->id, orig);
  // Once the message counts as forwarded, its quote is no longer resolved to a message, even
  // though `in_reply_to` still names one.
  m.param.set(Param::Forwarded, "1");
  EXPECT_FALSE(*m.quoted_message(*f.t));

  // An image without text is quoted by its summary.
  MsgId img = f.add_msg("img@x", ContactId{10}, MessageState::InSeen, "f=$BLOBDIR/cat.jpg");
  f.exec("UPDATE msgs SET txt='', type=20 WHERE id=?", {img});
  auto image = *Message::load_from_db(*f.t, img);
  // `m` is reused on purpose: it still has the protection flag of the first quote, and the second
  // call has to remove it.
  ASSERT_TRUE(m.set_quoted_message(*f.t, &image));
  EXPECT_EQ(m.quoted_text(), image.get_summary(*f.t)->text);
  EXPECT_FALSE(m.quoted_text()->empty());
  EXPECT_FALSE(m.param.exists(Param::ProtectQuote));

  Message no_mid = Message::new_text("x");
  // `new_text` always gives a Message-ID, so it must be cleared to reach the refusal.
  no_mid.rfc724_mid.clear();
  EXPECT_EQ(m.set_quoted_message(*f.t, &no_mid).error().to_string(),
            "Message without Message-Id cannot be quoted");
  // A null quote undoes the whole link, both the reply id and the quote text.
  ASSERT_TRUE(m.set_quoted_message(*f.t, nullptr));
  EXPECT_FALSE(m.in_reply_to);
  EXPECT_FALSE(m.param.exists(Param::Quote));
}

TEST(Drafts, ReplaceInOneTransaction) {
  MsgFixture f;
  Params p;
  p.set(Param::Quote, "quote");
  auto first = save_draft_query(*f.t, f.kChat, "d1@x", Viewtype::Text, "Hello", p, std::nullopt);
  ASSERT_TRUE(first) << first.error().to_string();
  // Joins six columns into one string, so that a whole draft row can be compared at once.
  auto row = [&](MsgId id) {
    return *f.sql.query_row(
        "SELECT state, from_id, hidden, mime_in_reply_to, txt_normalized IS NULL, param FROM msgs "
        "WHERE id=?",
        {id}, [](const Row& r) -> Result<std::string> {
          std::string s;
          for (int i = 0; i < 6; ++i) {
            // The column is tried as text first and then as an integer. A mismatch or a NULL falls
            // through to the next choice, so columns of either type can share this loop.
            auto v = r.get<std::optional<std::string>>(i);
            auto n = r.get<std::optional<int64_t>>(i);
            s += (v && *v) ? **v : (n && *n) ? std::to_string(**n) : "NULL";
            s += "|";
          }
          return s;
        });
  };
  // Read in order: state 19 (`OutDraft`), sender 1 (oneself), hidden, an empty reply id, no
  // normalized text, and the parameters. "Hello" gets no `txt_normalized` in spite of its capital
  // letter, while "Grüße" below does.
  EXPECT_EQ(row(*first), "19|1|1||1|q=quote|");
  auto second =
      save_draft_query(*f.t, f.kChat, "d2@x", Viewtype::Text, "Grüße", Params(), "orig@x");
  ASSERT_TRUE(second);
  // The new draft is a new row with its own id, so an id kept from an earlier save no longer names
  // the chat's draft.
  EXPECT_NE(*second, *first);
  EXPECT_EQ(*f.sql.count("SELECT COUNT(*) FROM msgs WHERE chat_id=10 AND state=19"), 1u);
  EXPECT_EQ(
      *f.sql.query_value<std::string>("SELECT txt_normalized FROM msgs WHERE id=?", {*second}),
      "grüße");
  EXPECT_EQ(
      *f.sql.query_value<std::string>("SELECT mime_in_reply_to FROM msgs WHERE id=?", {*second}),
      "orig@x");
  // This text is already equal to its lower-case form, so the column stays NULL.
  auto lower = save_draft_query(*f.t, f.kChat, "d3@x", Viewtype::Text, "grüße", Params(), {});
  EXPECT_TRUE(
      *f.sql.query_value<bool>("SELECT txt_normalized IS NULL FROM msgs WHERE id=?", {*lower}));

  // A failed insert leaves the previous draft in place.
  f.exec(
      "CREATE TRIGGER no_drafts BEFORE INSERT ON msgs WHEN NEW.state=19 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The old draft is replaced in the same transaction as the insert. When the trigger aborts the
  // insert, the replacement is undone as a whole and "d3@x" is still the draft.
  EXPECT_FALSE(save_draft_query(*f.t, f.kChat, "d4@x", Viewtype::Text, "x", Params(), {}));
  EXPECT_EQ(
      *f.sql.query_value<std::string>("SELECT rfc724_mid FROM msgs WHERE chat_id=10 AND state=19"),
      "d3@x");
}

TEST(Files, GuessFromSuffix) {
  struct Case {
    const char* name;
    std::optional<Viewtype> vt;
    const char* mime;
  };
  // Only the last suffix counts, in either case of letters, so "a.jpeg.txt" is text. A known MIME
  // type does not imply a media view type: opus and webm files are sent as plain files. ".vcf" is
  // a name without a suffix, as `std::filesystem::path` sees it, and yields nothing.
  const Case cases[] = {
      {.name = "PHOTO.JPG", .vt = Viewtype::Image, .mime = "image/jpeg"},
      {.name = "a.jpeg.txt", .vt = Viewtype::File, .mime = "text/plain"},
      {.name = "anim.gif", .vt = Viewtype::Gif, .mime = "image/gif"},
      {.name = "song.ogg", .vt = Viewtype::Audio, .mime = "audio/ogg"},
      {.name = "voice.opus", .vt = Viewtype::File, .mime = "audio/ogg"},
      {.name = "app.xdc", .vt = Viewtype::Webxdc, .mime = "application/webxdc+zip"},
      {.name = "card.VCF", .vt = Viewtype::Vcard, .mime = "text/vcard"},
      {.name = "dir/x.webm", .vt = Viewtype::File, .mime = "video/webm"},
      {.name = "data.bin", .vt = std::nullopt, .mime = ""},
      {.name = "noext", .vt = std::nullopt, .mime = ""},
      {.name = ".vcf", .vt = std::nullopt, .mime = ""},
  };
  for (const auto& c : cases) {
    auto g = guess_msgtype_from_suffix(c.name);
    if (!c.vt) {
      EXPECT_FALSE(g) << c.name;
      continue;
    }
    ASSERT_TRUE(g) << c.name;
    EXPECT_EQ(g->first, *c.vt) << c.name;
    EXPECT_EQ(g->second, c.mime) << c.name;
  }
}

TEST(Files, PathsNamesAndSaving) {
  MsgFixture f;
  Message m = Message::create(Viewtype::File);
  m.param.set(Param::File, "$BLOBDIR/report.pdf");
  EXPECT_EQ(m.get_file(*f.t), f.t->get_blobdir() / "report.pdf");
  // The type is guessed from the file name as long as no MIME type is stored. A stored one takes
  // precedence, as seen below.
  EXPECT_EQ(m.get_filemime(), "application/pdf");
  EXPECT_EQ(m.get_filename(), "report.pdf");
  m.param.set(Param::Filename, "Q3/report.pdf").set(Param::MimeType, "application/x-custom");
  EXPECT_EQ(m.get_filename(), "report.pdf");  // never a path
  EXPECT_EQ(m.get_filemime(), "application/x-custom");
  Message unknown = Message::create(Viewtype::File);
  unknown.param.set(Param::File, "$BLOBDIR/blob.zzz");
  // An unknown suffix falls back to the general binary type here, although the guess itself
  // returns nothing for it.
  EXPECT_EQ(unknown.get_filemime(), "application/octet-stream");

  {
    // The block closes the stream, so the content is on disk before the file is copied.
    std::ofstream out(f.t->get_blobdir() / "report.pdf", std::ios::binary);
    out << "%PDF-1.7 content";
  }
  auto dest = f.t.dir.path() / "saved.pdf";
  ASSERT_TRUE(save_msg_file(*f.t, m, dest));
  std::ifstream in(dest, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "%PDF-1.7 content");
  // The second save to the same place fails and leaves the file as it is.
  {
    // The saved copy gets different content first, so that an overwrite by the second save would
    // show.
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    out << "mine";
  }
  EXPECT_FALSE(save_msg_file(*f.t, m, dest));
  std::ifstream again(dest, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "mine");

  Message not_blob = Message::create(Viewtype::File);
  // A value that does not start with `$BLOBDIR/` is no blob reference. `get_file` reads the
  // failure as none, and saving then reports "No file".
  not_blob.param.set(Param::File, "/etc/passwd");
  EXPECT_FALSE(not_blob.get_file(*f.t));
  EXPECT_EQ(save_msg_file(*f.t, not_blob, f.t.dir.path() / "x").error().to_string(), "No file");
  Message escape = Message::create(Viewtype::File);
  // Only the last component of the stored value is used, so "$BLOBDIR/../av.db" becomes "av.db"
  // inside the blob folder.
  escape.param.set(Param::File, "$BLOBDIR/../av.db");
  EXPECT_EQ(escape.get_file(*f.t), f.t->get_blobdir() / "av.db");
}

TEST(Files, VcardSummary) {
  MsgFixture f;
  auto write = [&](const char* name, std::string_view body) {
    auto p = f.t->get_blobdir() / name;
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // its path is returned.
    std::ofstream(p, std::ios::binary) << body;
    return p;
  };
  auto one = write("one.vcf",
                   "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bob Example\r\nEMAIL:bob@example.net\r\n"
                   "END:VCARD\r\n");
  auto two = write("two.vcf",
                   "BEGIN:VCARD\nFN:A\nEMAIL:a@x.org\nEND:VCARD\nBEGIN:VCARD\nFN:B\n"
                   "EMAIL:b@x.org\nEND:VCARD\n");
  Message m = Message::create(Viewtype::Vcard);
  ASSERT_TRUE(m.try_set_vcard(*f.t, one));
  EXPECT_EQ(m.param.get(Param::VcardSummary), "Bob Example");
  EXPECT_EQ(m.viewtype, Viewtype::Vcard);
  f.events();
  Message n = Message::create(Viewtype::Vcard);
  ASSERT_TRUE(n.try_set_vcard(*f.t, two));
  // Two contacts in one card are not an error: the message turns into a plain file without a
  // summary, and a log event tells why.
  EXPECT_EQ(n.viewtype, Viewtype::File);
  EXPECT_FALSE(n.param.exists(Param::VcardSummary));
  EXPECT_TRUE(testing::has_event_ending(f.events(), "try_set_vcard: Not a valid Avelin vCard."));
  // A file that can't be read is a real error, unlike one whose content does not fit.
  auto missing = n.try_set_vcard(*f.t, f.t->get_blobdir() / "missing.vcf");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("Could not read "));
}

}  // namespace
}  // namespace avelin

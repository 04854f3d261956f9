// Received "status-update.json" files: who may update an app, and what a bad file stores.
#include <gtest/gtest.h>

#include "chat/test_support/chat_fixture.hpp"
#include "context/context.hpp"
#include "sql/pool/connection.hpp"
#include "webxdc/status_receive.hpp"
#include "webxdc/status_update.hpp"
#include "webxdc/test_support/webxdc_fixture.hpp"

namespace avelin {
namespace {

class StatusReceive : public testing::AppChats {
 protected:
  // `json` is taken by value, so the view passed on stays valid until run_task returns. Info
  // messages are allowed (the `true`), which the test of the file order relies on.
  Result<void> receive(const Message& app, ContactId from, std::string json, bool own_device = false) {
    return testing::run_task(receive_status_update(f.ctx(), from, own_device, app, 100, true, json));
  }
  // Counts the rows themselves, so it also sees a record stored without an event.
  int64_t stored(const Message& app) {
    return f.count("SELECT COUNT(*) FROM msgs_status_updates WHERE msg_id=" +
                   std::to_string(id_value(app.id)));
  }
};

TEST_F(StatusReceive, WhoMayUpdateTheApp) {
  Message group_app = testing::add_app_message(f.ctx(), f.promoted, archive);
  Message list_app = testing::add_app_message(f.ctx(), f.mailing_list, archive, MessageState::InSeen, f.carol);
  // Without a uid the record is no duplicate of itself, so each accepted case adds a row even to
  // an app that already holds one.
  const std::string one = R"({"updates":[{"payload":1}]})";
  struct Case {
    std::string what;
    const Message* app;
    ContactId from;
    bool own_device;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"a member", &group_app, f.alice, false, ""},
      {"not a member", &group_app, f.carol, false,
       "receive_status_update: status sender Contact#" + std::to_string(id_value(f.carol)) +
           " is not a member of chat Chat#" + std::to_string(id_value(f.promoted))},
      {"anybody in a mailing list", &list_app, f.alice, false, ""},
      {"the user's own device", &group_app, kSelfContactId, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Three cases share the group app, so each is measured against the count before it.
    const int64_t before = stored(*c.app);
    auto r = receive(*c.app, c.from, one, c.own_device);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(stored(*c.app), before + 1);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
      // The sender is checked before the text is even parsed, so a refused file stores nothing.
      EXPECT_EQ(stored(*c.app), before);
    }
  }
}

TEST_F(StatusReceive, MailThatOnlyClaimsTheOwnAddressIsCheckedLikeAnyOther) {
  Message app = testing::add_app_message(f.ctx(), f.promoted, archive);
  // The user has left the group: an unsigned mail from the own address may not update it.
  ASSERT_TRUE(f.ctx().sql.execute("DELETE FROM chats_contacts WHERE chat_id=? AND contact_id=1",
                                  {f.promoted}));
  const std::string one = R"({"updates":[{"payload":1}]})";
  // The own contact id alone does not skip the member check; `own_device` must be true as well.
  auto forged = receive(app, kSelfContactId, one, false);
  ASSERT_FALSE(forged);
  EXPECT_NE(forged.error().to_string().find("is not a member of chat"), std::string::npos);
  EXPECT_EQ(stored(app), 0);
  // For the own device membership is not looked up at all, so this is accepted although the user
  // is no longer in the chat.
  ASSERT_TRUE(receive(app, kSelfContactId, one, true));
  EXPECT_EQ(stored(app), 1);
}

TEST_F(StatusReceive, BadFilesDuplicatesAndOversizedRecords) {
  Message app = testing::add_app_message(f.ctx(), f.promoted, archive);
  // The second record lacks its payload. The whole file is parsed before the first record is
  // applied, so the good one is not stored either.
  EXPECT_FALSE(receive(app, f.alice, R"({"updates":[{"payload":1},{"info":"x"}]})"));
  EXPECT_EQ(stored(app), 0);
  ASSERT_TRUE(receive(app, f.alice, R"({"updates":[{"payload":1,"uid":"b"}]})"));
  // Empties the events so far, so that the count below covers the next file only.
  testing::take_status_update_events(f.t);
  ASSERT_TRUE(receive(app, f.alice,
                      R"({"updates":[{"payload":1,"uid":"a"},{"payload":2,"uid":"b"},{"payload":3,"uid":"c"}]})"));
  // "b" is already there and is skipped without an event; "a" and "c" join it, which makes three
  // rows and two events.
  EXPECT_EQ(stored(app), 3);
  EXPECT_EQ(testing::take_status_update_events(f.t), 2u);  // one per stored record
  // The payload alone has the maximum size, and the 14 bytes of {"payload":""} around it take the
  // record over. Only that record is skipped: the one after it is stored as the fourth.
  const std::string huge(kWebxdcSendUpdateMaxSize, 'h');
  ASSERT_TRUE(receive(app, f.alice, "{\"updates\":[{\"payload\":\"" + huge + "\"},{\"payload\":4}]}"));
  EXPECT_EQ(stored(app), 4);
  EXPECT_TRUE(testing::has_event_ending(f.t.take_events(), "more than an app may send."));
}

// Records that are only stored go in runs; those with texts or info go one by one, and the
// serials still follow the file.
TEST_F(StatusReceive, RecordsOfAFileAreStoredInFileOrder) {
  Message app = testing::add_app_message(f.ctx(), f.promoted, archive);
  testing::take_status_update_events(f.t);
  // Record 1 waits in a run until record 2, which has an info, forces it to be stored first; 4
  // does the same to 3. Records 5 and 6 are stored by the last call after the loop. Without
  // storing the run first, 2 would get a lower serial than 1.
  ASSERT_TRUE(receive(app, f.alice,
                      R"({"updates":[{"payload":1},{"payload":2,"info":"two"},{"payload":3},)"
                      R"({"payload":4,"summary":"four"},{"payload":5},{"payload":6}]})"));
  EXPECT_EQ(testing::take_status_update_events(f.t), 6u);
  auto payloads = f.ctx().sql.query_list(
      "SELECT update_item FROM msgs_status_updates WHERE msg_id=? ORDER BY id", {app.id},
      [](const Row& r) { return r.get<std::string>(0); });
  ASSERT_TRUE(payloads);
  ASSERT_EQ(payloads->size(), 6u);
  // The payload is written first in a stored record, so the start of the text tells which record
  // it is.
  for (size_t i = 0; i < 6; ++i)
    EXPECT_TRUE((*payloads)[i].starts_with("{\"payload\":" + std::to_string(i + 1))) << (*payloads)[i];
  // The info text also became a message in the app's chat.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE txt='two' AND chat_id=" +
                    std::to_string(id_value(f.promoted))), 1);
}

// A record that cannot be stored ends the file; those before it stay, in a run as alone.
TEST_F(StatusReceive, RecordsBeforeAFailingOneStayStored) {
  // Serials are shared by all apps, so a row of the other app can use up those this one would get.
  Message app = testing::add_app_message(f.ctx(), f.promoted, archive);
  Message other = testing::add_app_message(f.ctx(), f.promoted, archive);
  // The next serial is the last there is.
  ASSERT_TRUE(f.ctx().sql.execute(
      "INSERT INTO msgs_status_updates (id, msg_id, update_item) VALUES (?, ?, '{\"payload\":0}')",
      {int64_t(kMaxStatusUpdateSerial) - 1, other.id}));
  testing::take_status_update_events(f.t);
  // Record 1 takes the last serial and record 2 finds none, so storing the three together fails
  // and leaves nothing. They are then stored one by one: 1 succeeds, 2 ends the file with the
  // error, and 3 is not tried.
  auto r = receive(app, f.alice, R"({"updates":[{"payload":1},{"payload":2},{"payload":3}]})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("serial out of range"), std::string::npos) << r.error().to_string();
  EXPECT_EQ(stored(app), 1);
  // The record stored before the failure is still announced, so the app learns of it although the
  // call returns an error.
  EXPECT_EQ(testing::take_status_update_events(f.t), 1u);
}

}  // namespace
}  // namespace avelin

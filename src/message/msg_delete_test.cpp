/*
 * Runs delete_msgs and the small queries around it against a real test database. Each test inserts
 * messages, server copies and queued sends with SQL, makes the call, and then compares table
 * contents and the recorded events. Events are drained right before a call where the test checks
 * them, so that setup does not count. The refused calls are checked as closely as the successful
 * ones, since they must leave the tables as they were.
 */
#include <gtest/gtest.h>

#include "contact-tools/address.hpp"
#include "context/context.hpp"
#include "context/debug_logging.hpp"
#include "e2ee/key.hpp"
#include "message/message.hpp"
#include "message/message_test_util.hpp"
#include "scheduler/scheduler.hpp"

namespace avelin {
namespace {

using testing::MsgFixture;

// Adds transport 1 and the group chat 11 to the inherited account, which already has chat 10 with
// its contact.
struct DeleteFixture : MsgFixture {
  DeleteFixture() {
    exec(
        "INSERT INTO transports (id, addr, entered_param, configured_param, add_timestamp) "
        "VALUES (1, 'me@example.org', '{}', '{}', 0)");
    exec("INSERT INTO chats (id, type, name) VALUES (11, 120, 'Group')");
  }
  int64_t count(std::string_view q, SqlValues v = {}) {
    return static_cast<int64_t>(*sql.count(q, v));
  }
  // The copy starts with target 'INBOX', the same as its folder, so any other target shows that
  // the deletion marked it. The transport number need not have a row in `transports`.
  void server_copy(std::string_view mid, int64_t uid, int64_t transport = 1) {
    exec(
        "INSERT INTO imap (transport_id, rfc724_mid, folder, uid, uidvalidity, target) VALUES (?, "
        "?, 'INBOX', ?, 1, "
        "'INBOX')",
        {transport, mid, uid});
  }
  // Gives "?" when there is no row, because an empty target is a real outcome and must stay
  // distinguishable.
  std::string target(std::string_view mid) {
    return *sql.query_value<std::string>("SELECT target FROM imap WHERE rfc724_mid=?", {mid})
                .value_or(std::string("?"));
  }
};

TEST(DeleteMsgs, OneOwnMessageOnThisAccount) {
  DeleteFixture f;
  MsgId id = f.add_msg("own@x", ContactId{1}, MessageState::OutDelivered);
  // Differs from the 1000 that add_msg writes, so the tombstone check proves that the row's own
  // timestamp is carried over.
  f.exec("UPDATE msgs SET timestamp=777 WHERE id=?", {id});
  f.server_copy("own@x", 7);
  f.exec("INSERT INTO smtp (rfc724_mid, recipients, mime, msg_id) VALUES ('own@x', 'a', 'b', ?)",
         {id});
  ASSERT_TRUE(f.t->set_config(Config::LastHousekeeping, "123"));
  f.events();

  ASSERT_TRUE(testing::run_task(delete_msgs(*f.t, {id}, false)));
  // With no trash folder in use, the mark is an empty target.
  EXPECT_EQ(f.target("own@x"), "");
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM smtp"), 0);
  auto tomb = *f.sql.query_row(
      "SELECT chat_id, deleted, rfc724_mid, timestamp, txt, from_id FROM msgs WHERE id=?", {id},
      [](const Row& r) -> Result<std::string> {
        return std::to_string(*r.get<int64_t>(0)) + "|" + std::to_string(*r.get<int64_t>(1)) + "|" +
               *r.get<std::string>(2) + "|" + std::to_string(*r.get<int64_t>(3)) + "|" +
               *r.get<std::string>(4) + "|" + std::to_string(*r.get<int64_t>(5));
      });
  // Read in column order: trash chat 3, deleted flag 1, Message-ID and timestamp kept, then an
  // empty text and sender 0, which are the defaults of the columns the tombstone leaves out.
  EXPECT_EQ(tomb, "3|1|own@x|777||0");
  auto chat = std::to_string(id_value(f.kChat));
  // The order mirrors the code: MsgDeleted comes with the tombstone, the two calls for the chat
  // give the next four events, and the last two, with no chat or message named, close the batch.
  EXPECT_EQ(
      f.change_events(),
      (std::vector<std::string>{
          "MsgDeleted(" + chat + "," + std::to_string(id_value(id)) + ")",
          "MsgsChanged(" + chat + ",0)", "ChatlistChanged", "ChatlistItemChanged(" + chat + ")",
          "ChatlistItemChanged(" + chat + ")", "MsgsChanged(0,0)", "ChatlistChanged"}));
  // The value "123" set above must be gone after a deletion.
  EXPECT_FALSE(*f.t->get_config(Config::LastHousekeeping));
  EXPECT_EQ(f.t->scheduler().inbox_interrupts.load(), 1u);
  EXPECT_EQ(Message::load_from_db(*f.t, id).error().to_string(),
            "Message " + msg_id_str(id) + " does not exist");
  // Deleting again fails while loading, because only the tombstone is left under this id.
  EXPECT_EQ(testing::run_task(delete_msgs(*f.t, {id}, false)).error().to_string(),
            "Message " + msg_id_str(id) + " does not exist");
}

TEST(DeleteMsgs, TrashTargetAndMissingTrashFolder) {
  DeleteFixture f;
  MsgId id = f.add_msg("t@x");
  f.server_copy("t@x", 1);
  ASSERT_TRUE(f.t->set_config(Config::DeleteToTrash, "1"));
  auto r = testing::run_task(delete_msgs(*f.t, {id}, false));
  // The targets are worked out before anything is written, so the failure leaves both the server
  // copy and the message untouched.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "No configured trash folder");
  EXPECT_EQ(f.target("t@x"), "INBOX");
  EXPECT_TRUE(*Message::load_from_db_optional(*f.t, id));
  ASSERT_TRUE(f.t->set_config(Config::ConfiguredTrashFolder, "Trash"));
  // The same call goes through once the folder is known, which also shows that the first attempt
  // left the message loadable.
  ASSERT_TRUE(testing::run_task(delete_msgs(*f.t, {id}, false)));
  EXPECT_EQ(f.target("t@x"), "Trash");
}

// Each transport's copy goes to the trash folder of its own server; a transport whose
// server has none known stops the deletion before anything is marked.
TEST(DeleteMsgs, EachTransportsCopyGoesToItsOwnTrash) {
  DeleteFixture f;
  f.exec(
      "INSERT INTO transports (id, addr, entered_param, configured_param, add_timestamp) "
      "VALUES (2, 'me@other.example', '{}', '{}', 0)");
  MsgId id = f.add_msg("t@x");
  f.server_copy("t@x", 1, 1);
  // Both copies share the Message-ID and uid, so only the transport tells them apart.
  f.server_copy("t@x", 1, 2);
  auto target_of = [&](int64_t transport) {
    return *f.sql.query_value<std::string>(
                "SELECT target FROM imap WHERE rfc724_mid='t@x' AND transport_id=?", {transport})
                .value_or(std::string("?"));
  };
  ASSERT_TRUE(f.t->set_config(Config::DeleteToTrash, "1"));
  // Only transport 1 gets a folder at first. Its copy must still stay unmarked, because transport
  // 2 has none.
  ASSERT_TRUE(f.t->set_transport_config(1, Config::ConfiguredTrashFolder, "Trash"));
  auto r = testing::run_task(delete_msgs(*f.t, {id}, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "No configured trash folder");
  EXPECT_EQ(target_of(1), "INBOX");
  ASSERT_TRUE(f.t->set_transport_config(2, Config::ConfiguredTrashFolder, "Papierkorb"));
  EXPECT_EQ(*f.t->get_config(Config::ConfiguredTrashFolder), "Trash");  // the first's, as before
  ASSERT_TRUE(testing::run_task(delete_msgs(*f.t, {id}, false)));
  EXPECT_EQ(target_of(1), "Trash");
  EXPECT_EQ(target_of(2), "Papierkorb");
}

// A refused call changes nothing, whichever id is refused.
TEST(DeleteMsgs, RefusedCallsChangeNothing) {
  DeleteFixture f;
  // The parameter "c=1" is the stored form of GuaranteeE2ee, which makes the message count as
  // encrypted; own_plain below lacks it.
  MsgId own_enc = f.add_msg("a@x", ContactId{1}, MessageState::OutDelivered, "c=1");
  MsgId own_enc_other_chat =
      f.add_msg("b@x", ContactId{1}, MessageState::OutDelivered, "c=1", ChatId{11});
  MsgId received = f.add_msg("c@x", ContactId{10}, MessageState::InSeen, "c=1");
  MsgId own_plain = f.add_msg("d@x", ContactId{1}, MessageState::OutDelivered);
  int64_t uid = 0;
  for (auto mid : {"a@x", "b@x", "c@x", "d@x"})
    f.server_copy(mid, ++uid);
  // A queued send for the message that comes first in every case, so that dropping it too early
  // would show.
  f.exec("INSERT INTO smtp (rfc724_mid, recipients, mime, msg_id) VALUES ('a@x', 'r', 'm', ?)",
         {own_enc});
  // Each case lists a message that may be deleted before the one that causes the refusal. If
  // checks and changes were mixed in one loop, the first would already be altered when the second
  // fails.
  struct Case {
    std::vector<MsgId> ids;
    bool for_all;
    const char* error;
  };
  const Case cases[] = {
      {.ids = {own_enc, received},
       .for_all = true,
       .error = "Can delete only own messages for others"},
      {.ids = {own_enc, own_plain},
       .for_all = true,
       .error = "Cannot request deletion of unencrypted message for others"},
      {.ids = {own_enc, own_enc_other_chat},
       .for_all = true,
       .error = "Can delete only from same chat."},
      {.ids = {own_enc, MsgId(999)}, .for_all = false, .error = "Message Msg#999 does not exist"},
      {.ids = {own_enc, MsgId(5)},
       .for_all = false,
       .error = "Can not load special message ID Msg#5 from DB"},
  };
  for (const auto& c : cases) {
    f.events();
    auto r = testing::run_task(delete_msgs(*f.t, c.ids, c.for_all));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM imap WHERE target!='INBOX'"), 0) << c.error;
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM smtp"), 1) << c.error;
    // Chat 3 is the trash chat, so a count of zero means that no tombstone was written.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE chat_id=3"), 0) << c.error;
    // The request to the chat is a hidden message; none may exist after a refusal.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE hidden=1"), 0) << c.error;
    EXPECT_TRUE(f.change_events().empty()) << c.error;
  }
}

TEST(DeleteMsgs, ForAllSendsOneRequest) {
  DeleteFixture f;
  MsgId a = f.add_msg("a@x", ContactId{1}, MessageState::OutDelivered, "c=1");
  MsgId b = f.add_msg("b@x", ContactId{1}, MessageState::OutDelivered, "c=1");
  // Both settings are on, as in the sync item test, so that the empty sync table checked at the
  // end comes from the for_all branch and not from sync being off.
  ASSERT_TRUE(f.t->set_config(Config::SyncMsgs, "1"));
  ASSERT_TRUE(f.t->set_config(Config::BccSelf, "1"));
  // The request goes out encrypted to the chat's member.
  auto pair = build_new_keypair(*contact_tools::EmailAddress::parse("alice@example.org"), 1'700'000'000);
  ASSERT_TRUE(pair);
  const std::string fp = key_fingerprint(pair->public_key).hex();
  // The fingerprint ties the contact to the key row inserted next; without that link there would
  // be no key to encrypt to.
  f.exec("UPDATE contacts SET fingerprint=? WHERE id=10", {fp});
  f.exec("INSERT INTO public_keys (fingerprint, public_key) VALUES (?, ?)",
         {fp, key_to_bytes(pair->public_key)});
  // Makes the contact a member of the chat, and so a recipient of the request.
  f.exec("INSERT INTO chats_contacts (chat_id, contact_id, add_timestamp) VALUES (10, 10, 1)");
  ASSERT_TRUE(f.sql.set_raw_config("configured_addr", "me@example.org"));
  // The fixture's '{}' is replaced by a full set of parameters, as this test really goes through
  // sending.
  f.exec(
      "UPDATE transports SET configured_param='{\"addr\":\"me@example.org\",\"imap\":[],"
      "\"imap_user\":\"\",\"imap_password\":\"\",\"smtp\":[],\"smtp_user\":\"\","
      "\"smtp_password\":\"\",\"certificate_checks\":\"Automatic\",\"oauth2\":false}' "
      "WHERE id=1");
  // Given as b, a to show that the request follows the caller's order and not the order of the
  // ids.
  auto deleted = testing::run_task(delete_msgs(*f.t, {b, a}, true));
  ASSERT_TRUE(deleted) << deleted.error().to_string();
  auto req = *f.sql.query_row("SELECT txt, param, hidden, chat_id FROM msgs WHERE hidden=1", {},
                              [](const Row& r) -> Result<std::string> {
                                return *r.get<std::string>(0) + "|" + *r.get<std::string>(1) + "|" +
                                       std::to_string(*r.get<int64_t>(3));
                              });
  // One request covers both messages: the first parameter line lists their Message-IDs, the second
  // marks the request as encrypted, and it goes to chat 10.
  EXPECT_EQ(req, "🚮|M=b@x a@x\nc=1|10");
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM multi_device_sync"), 0);
  // The own copies become tombstones as well, not just those of the others.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE chat_id=3"), 2);
}

TEST(DeleteMsgs, SyncItemAndRepeatedIds) {
  DeleteFixture f;
  MsgId a = f.add_msg("a@x");
  MsgId b = f.add_msg("b@x");
  ASSERT_TRUE(f.t->set_config(Config::SyncMsgs, "1"));
  ASSERT_TRUE(f.t->set_config(Config::BccSelf, "1"));
  f.events();
  // The repeated id neither fails the call nor loses the closing events.
  ASSERT_TRUE(testing::run_task(delete_msgs(*f.t, {a, b, a}, false)));
  auto ev = f.change_events();
  // The closing event without chat and message comes once per call, not once per id.
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "MsgsChanged(0,0)"), 1);
  // Three ids are passed but only two differ, so two deletions are reported.
  EXPECT_EQ(
      std::count_if(ev.begin(), ev.end(), [](auto& e) { return e.starts_with("MsgDeleted"); }), 2);
  auto item = *f.sql.query_value<std::string>("SELECT item FROM multi_device_sync");
  ASSERT_TRUE(item);
  // The sync item names Message-IDs, each once and in the order of first appearance.
  EXPECT_NE(item->find("\"DeleteMessages\":{\"msgs\":[\"a@x\",\"b@x\"]}"), std::string::npos)
      << *item;
}

TEST(DeleteMsgs, WebxdcLocationsAndDebugLogging) {
  DeleteFixture f;
  MsgId app = f.add_msg("app@x");
  // Type 80 makes the message load as Webxdc, which the extra event depends on.
  f.exec("UPDATE msgs SET type=80 WHERE id=?", {app});
  ASSERT_TRUE(set_debug_logging_xdc(*f.t, app));
  MsgId loc = f.add_msg("loc@x");
  // Location 50 is independent and must go with its message; 51 is not and must survive the
  // deletion of the message that refers to it.
  f.exec("INSERT INTO locations (id, independent) VALUES (50, 1), (51, 0)");
  f.exec("UPDATE msgs SET location_id=50 WHERE id=?", {loc});
  MsgId stream = f.add_msg("stream@x");
  f.exec("UPDATE msgs SET location_id=51 WHERE id=?", {stream});
  f.events();
  ASSERT_TRUE(testing::run_task(delete_msgs(*f.t, {app, loc, stream}, false)));
  auto ev = f.change_events();
  auto pos =
      std::find(ev.begin(), ev.end(), "MsgDeleted(10," + std::to_string(id_value(app)) + ")");
  ASSERT_NE(pos, ev.end());
  // The instance event directly follows the MsgDeleted of the same message, before the other ids
  // are handled.
  EXPECT_EQ(*(pos + 1), "WebxdcInstanceDeleted(" + std::to_string(id_value(app)) + ")");
  // The deleted app was the debug logging target, so logging must be switched off with it.
  EXPECT_FALSE(f.t->debug_logging());
  // One row is left, and the next check shows that it is 51.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM locations"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM locations WHERE id=51"), 1);
}

TEST(DeleteMsgs, SmallQueries) {
  DeleteFixture f;
  MsgId live = f.add_msg("l@x");
  MsgId dead = f.add_msg("d@x");
  ASSERT_TRUE(insert_tombstone(*f.t, dead, true));
  // The tombstone is dropped, while the live id stays as often as it was given.
  EXPECT_EQ(*filter_existing_msg_ids(*f.t, {live, dead, live}), (std::vector<MsgId>{live, live}));
  // A special id such as 3 is an error for the whole call and is not just filtered out.
  EXPECT_FALSE(filter_existing_msg_ids(*f.t, {MsgId(3)}));

  f.server_copy("l@x", 7);
  f.server_copy("l@x", 8, 42);  // a transport removed since
  // Only the copy on transport 1 is listed; transport 42 has no row and therefore no address to
  // build a URL from.
  EXPECT_EQ(*get_msg_server_urls(*f.t, "l@x"),
            std::vector<std::string>{"<me@example.org/INBOX/;UID=7>"});

  // Nothing has been stored yet, which reads as an empty string; the unknown id at the end is an
  // error instead.
  EXPECT_EQ(*get_msg_hop_info(*f.t, live), "");
  f.exec("UPDATE msgs SET hop_info='hop' WHERE id=?", {live});
  EXPECT_EQ(*get_msg_hop_info(*f.t, live), "hop");
  EXPECT_EQ(get_msg_hop_info(*f.t, MsgId(999)).error().to_string(), "Message Msg#999 not found");
}

}  // namespace
}  // namespace avelin

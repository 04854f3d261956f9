// What an app sends and reads, the map, and the window commands: always for the calling
// window's app, never for one named in the arguments.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "chat/test_support/chat_fixture.hpp"
#include "location/locations.hpp"
#include "tools/time_tools.hpp"
#include "webxdc/integration/maps.hpp"
#include "webxdc/integration/read_updates.hpp"
#include "webxdc/integration/send_update.hpp"
#include "webxdc/integration/set_integration.hpp"
#include "webxdc/integration/window_commands.hpp"
#include "webxdc/maps_register.hpp"
#include "webxdc/status_update.hpp"
#include "webxdc/test_support/webxdc_fixture.hpp"
#include "webxdc/webxdc_info.hpp"

namespace avelin {
namespace {

// Drives the send and read coroutines to their end inside the call, so a test can look at the
// returned text and at the database straight after. A failed read counts as a test failure and
// yields "error".
class Apps : public testing::AppChats {
 protected:
  Result<void> send(MsgId app, std::string json) {
    return testing::run_task(send_webxdc_status_update_json(f.ctx(), app, json));
  }
  std::string read(MsgId app, uint32_t last = 0) {
    auto r = testing::run_task(get_webxdc_status_updates(f.ctx(), app, StatusUpdateSerial{last}));
    EXPECT_TRUE(r) << r.error().to_string();
    return r.value_or("error");
  }
};

// Serials are shared by the apps of an account: the three sends below take 1, 2 and 3, so this app
// owns 1 and 3 and sees a gap where the other app's update lies.
TEST_F(Apps, OwnUpdatesAreStoredQueuedAndReadBack) {
  Message app = testing::add_app_message(f.ctx(), f.promoted, archive);
  Message other = testing::add_app_message(f.ctx(), f.promoted, archive);
  ASSERT_TRUE(send(app.id, R"({"payload":{"n":1},"info":"moved","uid":"mine"})"));
  ASSERT_TRUE(send(other.id, R"({"payload":"x"})"));
  ASSERT_TRUE(send(app.id, R"({"payload":2,"notify":{"*":"t"}})"));
  EXPECT_EQ(read(app.id), "[{\"payload\":{\"n\":1},\"info\":\"moved\",\"serial\":1,\"max_serial\":3},\n"
                          "{\"payload\":2,\"notify\":{\"*\":\"t\"},\"serial\":3,\"max_serial\":3}]");
  // The last known serial is itself excluded, so 1 leaves just serial 3, and 3 leaves an empty
  // array.
  EXPECT_EQ(read(app.id, 1), "[{\"payload\":2,\"notify\":{\"*\":\"t\"},\"serial\":3,\"max_serial\":3}]");
  EXPECT_EQ(read(app.id, 3), "[]");
  // An id without a message is no error: no param text is found, the default parameters do not
  // mark a map, and the query gives no rows.
  EXPECT_EQ(read(MsgId{9999}), "[]");
  // The app's uid is replaced by a fresh one; the queue holds the range of the app.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs_status_updates WHERE uid='mine'"), 0);
  // One number checks both ends of the range: 1*10+3 = 13. The two sends share it, although serial
  // 2 inside it belongs to the other app.
  EXPECT_EQ(f.count("SELECT first_serial*10+last_serial FROM smtp_status_updates WHERE msg_id=" +
                    std::to_string(id_value(app.id))), 13);
  // A stored record that does not read is skipped, not the end of the app.
  ASSERT_TRUE(f.ctx().sql.execute("UPDATE msgs_status_updates SET update_item='{' WHERE id=1"));
  // The broken record is the first one, so the next one that reads must open the array without a
  // comma before it.
  EXPECT_EQ(read(app.id), "[{\"payload\":2,\"notify\":{\"*\":\"t\"},\"serial\":3,\"max_serial\":3}]");
  // So is the last: the answer still ends where its last element does.
  ASSERT_TRUE(f.ctx().sql.execute(
      "UPDATE msgs_status_updates SET update_item=CASE id WHEN 1 THEN '{\"payload\":7}' ELSE '{' END "
      "WHERE id IN (1, 3)"));
  // max_serial stays 3 although record 3 is skipped, since it comes from the row ids and not from
  // what could be parsed.
  EXPECT_EQ(read(app.id), "[{\"payload\":7,\"serial\":1,\"max_serial\":3}]");
}

// A draft's update is stored but not queued; the other cases must fail before anything is stored.
// The row count therefore reaches 1 with the draft and must still be 1 at the end.
TEST_F(Apps, RefusedUpdates) {
  Message draft = testing::add_app_message(f.ctx(), f.promoted, archive, MessageState::OutDraft);
  ASSERT_TRUE(send(draft.id, R"({"payload":1,"info":"no info for drafts"})"));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM smtp_status_updates"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE txt='no info for drafts'"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs_status_updates"), 1);

  Message app = testing::add_app_message(f.ctx(), f.promoted, archive);
  auto bad = send(app.id, R"({"info":"x"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "Failed to parse webxdc update item from {\"info\":\"x\"}: missing field `payload`");
  // The string alone has as many bytes as the limit allows, so the JSON around it and the added
  // uid push the record over.
  auto huge = send(app.id, "{\"payload\":\"" + std::string(kWebxdcSendUpdateMaxSize, 'h') + "\"}");
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().to_string().find("the largest an app may send"), std::string::npos);
  ASSERT_TRUE(f.ctx().sql.execute(
      "INSERT INTO msgs (chat_id, from_id, to_id, type, state, txt, rfc724_mid) VALUES (?, 1, 0, 10, 26, 'hi', 't@x')",
      {f.promoted}));
  auto text_id = f.count("SELECT id FROM msgs WHERE rfc724_mid='t@x'");
  auto not_app = send(MsgId{static_cast<uint32_t>(text_id)}, R"({"payload":1})");
  ASSERT_FALSE(not_app);
  EXPECT_EQ(not_app.error().to_string(), "send_webxdc_status_update: message Msg#" + std::to_string(text_id) +
                                             " is not a webxdc message, but a Text message.");
  // The app itself is valid here; the refusal comes from the chat, whose id and reason follow the
  // compared start.
  Message in_broadcast = testing::add_app_message(f.ctx(), f.in_broadcast, archive, MessageState::InSeen, f.alice);
  auto readonly = send(in_broadcast.id, R"({"payload":1})");
  ASSERT_FALSE(readonly);
  EXPECT_TRUE(readonly.error().to_string().starts_with("Cannot send to Chat#")) << readonly.error().to_string();
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs_status_updates"), 1);
}

// Runs the map from installation to reading back a placed point. The promoted chat is the served
// one: its locations are read, and the points go there.
TEST_F(Apps, TheMapReadsLocationsAndPlacesPoints) {
  auto p = f.t.dir.path() / "map.xdc";
  testing::write_zip_python(p, testing::app_entries("request_integration = \"map\""));
  ASSERT_TRUE(testing::run_task(set_webxdc_integration(f.ctx(), p)));
  auto map_id = init_webxdc_integration(f.ctx(), f.promoted);
  ASSERT_TRUE(map_id && *map_id);
  auto map = Message::load_from_db(f.ctx(), **map_id);
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->hidden);
  EXPECT_TRUE(testing::run_task(get_webxdc_info(f.ctx(), *map))->internet_access);

  const int64_t now = unix_time_now();
  auto at = [&](int64_t ago, double lat) {
    Location l;
    l.latitude = lat;
    l.longitude = 1;
    l.timestamp = now - ago;
    return l;
  };
  // The reader goes back 86400 seconds. 25 * 3600 is 90000, so latitude 1 is too old, while 600
  // and 60 seconds are inside.
  ASSERT_TRUE(save_locations(f.ctx(), f.promoted, f.alice, {at(25 * 3600, 1), at(600, 2), at(60, 3)}, false));
  ASSERT_TRUE(save_locations(f.ctx(), f.single, f.alice, {at(30, 9)}, false));
  auto answer = read(map->id);
  // The track point of 25 hours ago and the other chat's point are left out; oldest first.
  auto lat2 = answer.find("\"lat\":2");
  auto lat3 = answer.find("\"lat\":3");
  EXPECT_NE(lat2, std::string::npos) << answer;
  EXPECT_LT(lat2, lat3);
  EXPECT_EQ(answer.find("\"lat\":1"), std::string::npos);
  EXPECT_EQ(answer.find("\"lat\":9"), std::string::npos);
  EXPECT_NE(answer.find("\"independent\":false"), std::string::npos);
  EXPECT_NE(answer.find("\"color\":\"#"), std::string::npos);

  // A labelled point becomes a location message in the served chat; nothing is stored.
  ASSERT_TRUE(send(map->id, R"({"payload":{"action":"pos","lat":47.5,"lng":8.25,"label":"Meet here"}})"));
  auto sent = f.ctx().sql.query_value<int64_t>(
      "SELECT location_id FROM msgs WHERE txt='Meet here' AND chat_id=?", {f.promoted});
  ASSERT_TRUE(sent && *sent);
  EXPECT_GT(**sent, 0);
  // Without a label the action is logged and dropped, and the send still succeeds; without an
  // action name the payload cannot be read at all and the send fails.
  ASSERT_TRUE(send(map->id, R"({"payload":{"action":"pos","lat":1}})"));
  EXPECT_TRUE(testing::has_event_ending(f.t.take_events(), "unknown maps integration action"));
  EXPECT_FALSE(send(map->id, R"({"payload":{"lat":1}})"));
  // The map's branch returns before a record is applied, so none of the three sends above has left
  // a row.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs_status_updates"), 0);
  auto after = read(map->id);
  EXPECT_NE(after.find("\"label\":\"Meet here\""), std::string::npos) << after;
  EXPECT_NE(after.find("\"independent\":true"), std::string::npos);
}

// For a forwarded app the manifest's request is not enough: the archive's digest must be on the
// program's own list, and the message must lie in the chat with oneself. The three registrations
// below miss the first, then the second, then neither.
TEST_F(Apps, AForwardedAppAskingToBeTheMapGainsNothing) {
  auto p = f.t.dir.path() / "stranger.xdc";
  testing::write_zip_python(p, testing::app_entries("request_integration = \"map\""));
  auto self_chat = create_chat_for_contact(f.ctx(), kSelfContactId);
  ASSERT_TRUE(self_chat);
  Message stranger = testing::add_app_message(f.ctx(), *self_chat, p);
  ASSERT_TRUE(register_maps_integration(f.ctx(), stranger));
  EXPECT_FALSE(*f.ctx().get_config(Config::WebxdcIntegration));
  auto info = testing::run_task(get_webxdc_info(f.ctx(), stranger));
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->internet_access);
  EXPECT_EQ(info->summary, "");  // no hint to forward it either
  // The program's own map, known by its digest, gets the hint, and becomes the map there.
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string hex = testing::sha256_hex(bytes);
  set_own_map_archive_digests({hex});
  Message own = testing::add_app_message(f.ctx(), f.promoted, p);
  info = testing::run_task(get_webxdc_info(f.ctx(), own));
  EXPECT_EQ(info->summary,
            "\U0001F30F To use as map, forward to \"Saved Messages\" again. Do not enter sensitive data");
  ASSERT_TRUE(register_maps_integration(f.ctx(), own));  // not the chat with oneself
  EXPECT_FALSE(*f.ctx().get_config(Config::WebxdcIntegration));
  Message own_saved = testing::add_app_message(f.ctx(), *self_chat, p);
  ASSERT_TRUE(register_maps_integration(f.ctx(), own_saved));
  EXPECT_EQ(*f.ctx().get_config(Config::WebxdcIntegration), std::to_string(id_value(own_saved.id)));
  // The call takes no context, so the list is not bound to this test's account and is emptied for
  // the tests that follow.
  set_own_map_archive_digests({});
}

// The shell's windows as a table of window names.
struct TestWindows : WebxdcWindows {
  std::map<std::string, WebxdcInstance> windows;
  Result<WebxdcInstance> get_webxdc_instance_for_window(std::string_view w) const override {
    auto it = windows.find(std::string(w));
    if (it == windows.end()) return fail("no webxdc instance for window " + std::string(w));
    return it->second;
  }
  // The prefix shows in a reply that its error text went through the shell's own serializer.
  std::string serialize_webxdc_error(const Error& e) const override { return "E:" + e.to_string(); }
};

TEST_F(Apps, WindowCommandsUseTheCallingWindowsApp) {
  Message mine = testing::add_app_message(f.ctx(), f.promoted, archive);
  Message theirs = testing::add_app_message(f.ctx(), f.promoted, archive);
  // This takes serial 1, so the calling app's first update gets 2, and "secret" would show in the
  // answer if the wrong app were read.
  ASSERT_TRUE(send(theirs.id, R"({"payload":"secret"})"));
  TestWindows w;
  w.windows["webxdc:1"] = {7, mine.id};
  WebxdcAccountLookup accounts = [&](uint32_t id) { return id == 7 ? f.t.ctx : nullptr; };
  // An argument naming the other app is ignored.
  auto sent = testing::run_task(webxdc_command_send_update(
      w, accounts, "webxdc:1",
      "{\"statusUpdate\":{\"payload\":\"hi\"},\"msgId\":" + std::to_string(id_value(theirs.id)) + "}"));
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->ok) << sent->text;
  auto got = testing::run_task(webxdc_command_get_updates(
      w, accounts, "webxdc:1",
      "{\"lastKnownSerial\":0,\"instanceMsgId\":" + std::to_string(id_value(theirs.id)) + "}"));
  ASSERT_TRUE(got && got->ok);
  // The reply is a JSON string holding the array's text, hence the escaped quotes; its one element
  // has serial 2.
  EXPECT_EQ(got->text, R"("[{\"payload\":\"hi\",\"serial\":2,\"max_serial\":2}]")");
  auto file = testing::run_task(webxdc_window_file(w, accounts, "webxdc:1", "/index.html"));
  ASSERT_TRUE(file);
  // A window without an app, or of a removed account, gets the error text.
  auto stranger = testing::run_task(webxdc_command_get_updates(w, accounts, "main", "{\"lastKnownSerial\":0}"));
  ASSERT_TRUE(stranger);
  EXPECT_FALSE(stranger->ok);
  EXPECT_EQ(stranger->text, "E:no webxdc instance for window main");
  // The window is known here but account 8 is not: the lookup gives null and the command must
  // answer with an error.
  w.windows["webxdc:2"] = {8, theirs.id};
  auto removed = testing::run_task(webxdc_command_get_updates(w, accounts, "webxdc:2", "{\"lastKnownSerial\":0}"));
  EXPECT_FALSE(removed->ok);
  // The file call has no error reply; it fails as a whole, before the path matters.
  EXPECT_FALSE(testing::run_task(webxdc_window_file(w, accounts, "main", "index.html")));
}

}  // namespace
}  // namespace avelin

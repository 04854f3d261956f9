// The methods about one message's details, the search results, saving, the media gallery,
// web apps and backups, on a fresh account whose rows are written directly, through the
// dispatcher.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "context/context.hpp"
#include "rpc_fixture.hpp"
#include "webxdc/test_support/webxdc_fixture.hpp"

namespace avelin::testing {
namespace {

namespace json = boost::json;

// Account 1 with contact 10 ("Bob") and chats 10 (Bob, normal), 11 (archived group),
// 12 (contact request), 13 (incoming broadcast).
struct Details : RpcFixture {
  Details() {
    EXPECT_EQ(ok("add_account", "[]"), json::value(1));
    ctx = api->accounts().get_account(1);
    exec("INSERT INTO contacts (id, name, addr, origin) VALUES (10, 'Bob', 'bob@example.org', 16384)");
    exec("INSERT INTO chats (id, type, name, blocked, archived) VALUES (10, 100, 'Bob', 0, 0), "
         "(11, 120, 'Team', 0, 1), (12, 100, 'Stranger', 2, 0), (13, 165, 'News', 0, 0)");
    exec("INSERT INTO chats_contacts (chat_id, contact_id) VALUES (10, 10)");
  }
  void exec(std::string_view sql, SqlValues values = {}) {
    auto r = ctx->sql.execute(sql, std::move(values));
    ASSERT_TRUE(r) << sql << ": " << r.error().to_string();
  }
  // A text message; returns its id.
  uint32_t msg(uint32_t chat, std::string_view text, int64_t sort, int64_t sent = 0, uint32_t from = 10,
               std::string_view param = "", uint32_t type = 10) {
    auto id = ctx->sql.insert(
        "INSERT INTO msgs (chat_id, from_id, to_id, timestamp, timestamp_sent, type, state, txt, rfc724_mid, param) "
        "VALUES (?, ?, 1, ?, ?, ?, 10, ?, ?, ?)",
        {chat, from, sort, sent, type, text, "m" + std::to_string(++mids) + "@example.org", param});
    EXPECT_TRUE(id && *id);
    return id && *id ? uint32_t(**id) : 0;
  }
  int64_t value(std::string_view sql, SqlValues values = {}) {
    auto v = ctx->sql.query_value<int64_t>(sql, std::move(values));
    EXPECT_TRUE(v && *v) << sql;
    return v && *v ? **v : -1;
  }
  std::string error_of(std::string method, std::string params) {
    auto o = call(method, params);
    EXPECT_FALSE(o) << method << " " << params;
    return o ? std::string() : o.error().message;
  }
  ContextRef ctx;
  int mids = 0;
};

TEST_F(Details, DownloadStartsOnlyForPartialMessagesAndQueuesWithTheState) {
  uint32_t m = msg(10, "partial", 100);
  auto params = [&] { return "[1, " + std::to_string(m) + "]"; };
  for (auto [state, message] : std::vector<std::pair<int, std::string>>{
           {0, "Nothing to download."}, {30, "Nothing to download."}, {1000, "Download already in progress."}}) {
    exec("UPDATE msgs SET download_state=? WHERE id=?", {state, m});
    EXPECT_EQ(error_of("download_full_message", params()), message) << state;
    EXPECT_EQ(value("SELECT COUNT(*) FROM download"), 0);
  }

  // A queue that refuses the entry leaves the message as it was, so it can be asked for again.
  exec("UPDATE msgs SET download_state=10 WHERE id=?", {m});
  exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON download BEGIN SELECT RAISE(ABORT, 'queue refused'); END");
  EXPECT_NE(error_of("download_full_message", params()).find("queue refused"), std::string::npos);
  EXPECT_EQ(value("SELECT download_state FROM msgs WHERE id=?", {m}), 10);
  exec("DROP TRIGGER refuse");

  EXPECT_TRUE(ok("download_full_message", params()).is_null());
  EXPECT_EQ(value("SELECT download_state FROM msgs WHERE id=?", {m}), 1000);
  EXPECT_EQ(value("SELECT msg_id FROM download"), m);
}

// A missing message, a trashed one and one that cannot be loaded (its sender is gone), one by
// one and in a batch; filtering ids of a removed account finds none.
TEST_F(Details, LoadingErrorsNameTheMessageAndTheAccount) {
  uint32_t good = msg(10, "here", 100);
  uint32_t trashed = msg(3, "trashed", 100);
  uint32_t orphan = msg(10, "sender gone", 100, 0, 77);
  std::string o = std::to_string(orphan);
  EXPECT_EQ(error_of("get_message", "[1, 999]"), "Message Msg#999 does not exist for account 1");
  EXPECT_EQ(error_of("get_message", "[1, " + std::to_string(trashed) + "]"),
            "Message Msg#" + std::to_string(trashed) + " does not exist for account 1");
  std::string failed = error_of("get_message", "[1, " + o + "]");
  EXPECT_TRUE(failed.starts_with("Failed to load message Msg#" + o + " for account 1: ")) << failed;
  json::object all = ok("get_messages", "[1, [" + std::to_string(good) + ", 999, " + o + "]]").as_object();
  EXPECT_EQ(all.at(std::to_string(good)).at("kind"), "message");
  EXPECT_EQ(json::serialize(all.at("999")), R"({"kind":"loadingError","error":"Message does not exist"})");
  EXPECT_EQ(all.at(o).at("kind"), "loadingError");
  EXPECT_NE(all.at(o).at("error"), "Message does not exist");
  EXPECT_EQ(ok("get_existing_msg_ids", "[1, [" + std::to_string(good) + ", " + std::to_string(trashed) + "]]"),
            json::array({good}));
  EXPECT_EQ(ok("get_existing_msg_ids", "[7, [" + std::to_string(good) + "]]"), json::array());
}

TEST_F(Details, InfoObjectAndReadReceipts) {
  uint32_t m = msg(10, "hello", 100, 90);
  exec("UPDATE msgs SET ephemeral_timestamp=5000, error='bounced', hop_info='hop 1' WHERE id=?", {m});
  json::object info = ok("get_message_info_object", "[1, " + std::to_string(m) + "]").as_object();
  EXPECT_EQ(json::serialize(info),
            R"({"ephemeralTimer":{"kind":"disabled"},"ephemeralTimestamp":null,"error":"bounced",)"
            R"("hopInfo":"hop 1","rfc724Mid":"m1@example.org","serverUrls":[]})");
  exec("UPDATE msgs SET ephemeral_timer=60 WHERE id=?", {m});
  info = ok("get_message_info_object", "[1, " + std::to_string(m) + "]").as_object();
  EXPECT_EQ(json::serialize(info.at("ephemeralTimer")), R"({"duration":60,"kind":"enabled"})");
  EXPECT_EQ(info.at("ephemeralTimestamp"), 5000);
  EXPECT_NE(error_of("get_message_info_object", "[1, 999]"), "");

  EXPECT_EQ(ok("get_message_read_receipts", "[1, " + std::to_string(m) + "]"), json::array());
  exec("INSERT INTO msgs_mdns (msg_id, contact_id, timestamp_sent) VALUES (?, 10, 777)", {m});
  EXPECT_EQ(json::serialize(ok("get_message_read_receipts", "[1, " + std::to_string(m) + "]")),
            R"([{"contactId":10,"timestamp":777}])");
  EXPECT_EQ(ok("get_message_read_receipts", "[1, 999]"), json::array());
  std::string text(ok("get_message_info", "[1, " + std::to_string(m) + "]").as_string());
  EXPECT_NE(text.find("\nRead: 1970.01.01 00:12:57 by Bob (bob@example.org)\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n\nhop 1")) << text;
}

TEST_F(Details, SearchFindsTypedWildcardsLiterally) {
  uint32_t pct = msg(10, "50% off", 100);
  msg(10, "500 items", 101);
  EXPECT_EQ(json::serialize(ok("search_messages", R"([1, "50%", 10])")), "[" + std::to_string(pct) + "]");
  EXPECT_EQ(json::serialize(ok("search_messages", R"([1, "50%", null])")), "[" + std::to_string(pct) + "]");
  EXPECT_EQ(ok("search_messages", R"([1, "  ", null])"), json::array());
}

TEST_F(Details, SearchResultRecords) {
  uint32_t plain = msg(10, "hi", 100, 90);
  uint32_t archived = msg(11, "in the team", 200, 0, 10, "O=Robot");
  uint32_t request = msg(12, "who?", 300, 0);
  uint32_t broadcast = msg(13, "news", 400, 0);
  EXPECT_EQ(ok("message_ids_to_search_results", "[1, []]"), json::object());
  std::string ids = "[" + std::to_string(plain) + "," + std::to_string(archived) + "," + std::to_string(request) +
                    "," + std::to_string(broadcast) + "," + std::to_string(plain) + "]";
  json::object got = ok("message_ids_to_search_results", "[1, " + ids + "]").as_object();
  ASSERT_EQ(got.size(), 4u);
  const json::object& a = got.at(std::to_string(plain)).as_object();
  EXPECT_EQ(a.at("authorName"), "Bob");
  EXPECT_EQ(a.at("authorId"), 10);
  EXPECT_EQ(a.at("chatName"), "Bob");
  EXPECT_EQ(a.at("chatType"), "Single");
  EXPECT_EQ(a.at("timestamp"), 90);  // the sent time
  EXPECT_EQ(a.at("message"), "hi");
  EXPECT_TRUE(a.at("authorColor").as_string().starts_with("#"));
  const json::object& b = got.at(std::to_string(archived)).as_object();
  EXPECT_EQ(b.at("authorName"), "~Robot");
  EXPECT_EQ(b.at("isChatArchived"), true);
  EXPECT_EQ(b.at("chatType"), "Group");
  EXPECT_EQ(b.at("timestamp"), 200);  // no sent time: the sort time
  EXPECT_EQ(got.at(std::to_string(request)).at("isChatContactRequest"), true);
  EXPECT_EQ(got.at(std::to_string(request)).at("isChatArchived"), false);
  EXPECT_EQ(got.at(std::to_string(broadcast)).at("chatType"), "InBroadcast");

  // A chat and a sender met again within one call: what belongs to the message is its own.
  uint32_t own = msg(11, "mine", 500, 0, 1);
  uint32_t bob_again = msg(10, "again", 600, 0);
  got = ok("message_ids_to_search_results",
           "[1, [" + std::to_string(archived) + "," + std::to_string(plain) + "," + std::to_string(own) + "," +
               std::to_string(bob_again) + "]]")
            .as_object();
  const json::object& mine = got.at(std::to_string(own)).as_object();
  EXPECT_EQ(mine.at("authorId"), 1);
  EXPECT_EQ(mine.at("authorName"), "Me");
  EXPECT_EQ(mine.at("message"), "mine");
  EXPECT_EQ(mine.at("timestamp"), 500);
  for (const char* key : {"chatId", "chatName", "chatType", "chatColor", "chatProfileImage", "isChatArchived"})
    EXPECT_EQ(mine.at(key), got.at(std::to_string(archived)).at(key)) << key;
  const json::object& again = got.at(std::to_string(bob_again)).as_object();
  EXPECT_EQ(again.at("authorName"), "Bob");  // the override was the other message's
  EXPECT_EQ(again.at("message"), "again");
  for (const char* key : {"authorId", "authorColor", "authorProfileImage", "chatId", "chatName"})
    EXPECT_EQ(again.at(key), got.at(std::to_string(plain)).at(key)) << key;
  // One id that does not load fails the whole call.
  EXPECT_NE(error_of("message_ids_to_search_results", "[1, [" + std::to_string(plain) + ", 999]]"), "");
}

TEST_F(Details, SavingChecksEveryIdFirstAndCopiesInTimeOrder) {
  uint32_t older = msg(10, "older", 100);
  uint32_t newer = msg(10, "newer", 200);
  auto saved_texts = [&] {
    std::vector<std::string> out;
    auto r = ctx->sql.query_list("SELECT txt FROM msgs WHERE chat_id=(SELECT id FROM chats WHERE type=100 AND "
                                 "id IN (SELECT chat_id FROM chats_contacts WHERE contact_id=1)) AND hidden=0 "
                                 "AND type=10 ORDER BY id",
                                 {}, [](const Row& r) { return r.get<std::string>(0); });
    EXPECT_TRUE(r);
    return r.value_or(out);
  };
  // With other devices each copy also goes to them, as the original's and the copy's Message-IDs.
  ASSERT_TRUE(ctx->set_config_bool(Config::BccSelf, true));
  EXPECT_EQ(error_of("save_msgs", "[1, [" + std::to_string(newer) + ", 999]]"), "No message Msg#999");
  EXPECT_EQ(value("SELECT COUNT(*) FROM msgs WHERE txt='newer'"), 1);  // nothing copied
  EXPECT_EQ(ctx->sql.count("SELECT COUNT(*) FROM multi_device_sync", {}).value_or(9), 0u);
  EXPECT_TRUE(ok("save_msgs", "[1, [" + std::to_string(newer) + ", " + std::to_string(older) + "]]").is_null());
  EXPECT_EQ(saved_texts(), (std::vector<std::string>{"older", "newer"}));
  auto items = ctx->sql.query_list("SELECT item FROM multi_device_sync ORDER BY id", {},
                                   [](const Row& r) { return r.get<std::string>(0); });
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    json::value item = json::parse((*items)[i]);
    const json::object& save = item.at("data").at("SaveMessage").as_object();
    const uint32_t src = i == 0 ? older : newer;
    EXPECT_EQ(save.at("src"), json::value(*ctx->sql.query_value<std::string>(
                                  "SELECT rfc724_mid FROM msgs WHERE id=?", {src}).value()));
    EXPECT_EQ(value("SELECT COUNT(*) FROM msgs WHERE rfc724_mid=? AND starred=?",
                    {std::string(save.at("dest").as_string()), src}), 1);
  }
  EXPECT_TRUE(ok("save_msgs", "[1, []]").is_null());
}

TEST_F(Details, ChatMediaByViewTypes) {
  exec("INSERT INTO chats (id, type, name) VALUES (14, 100, 'Other')");
  uint32_t img = msg(10, "", 100, 0, 10, "", 20);
  uint32_t gif = msg(10, "", 110, 0, 10, "", 21);
  uint32_t img_other = msg(14, "", 90, 0, 10, "", 20);
  uint32_t hidden = msg(10, "", 120, 0, 10, "", 20);
  exec("UPDATE msgs SET hidden=1 WHERE id=?", {hidden});
  uint32_t trashed = msg(3, "", 130, 0, 10, "", 20);
  // Apps: the first sent earlier but updated later than the second.
  uint32_t app_a = msg(10, "", 100, 0, 10, "", 80);
  uint32_t app_b = msg(10, "", 200, 0, 10, "", 80);
  exec("UPDATE msgs SET timestamp_rcvd=300 WHERE id=?", {app_a});
  exec("UPDATE msgs SET timestamp_rcvd=200 WHERE id=?", {app_b});
  uint32_t file = msg(10, "", 150, 0, 10, "", 60);
  (void)trashed;
  auto ids = [](std::initializer_list<uint32_t> l) {
    json::array a;
    for (uint32_t i : l) a.emplace_back(i);
    return a;
  };
  struct Case {
    std::string params;
    json::array want;
  };
  const std::vector<Case> cases = {
      {R"([1, 10, "Image", null, null])", ids({img})},
      {R"([1, 10, "Image", "Gif", null])", ids({img, gif})},
      {R"([1, 10, "Image", "Unknown", "Unknown"])", ids({img})},
      {R"([1, null, "Image", null, null])", ids({img_other, img})},
      {R"([1, 0, "Image", null, null])", ids({img_other, img})},
      {R"([1, 3, "Image", null, null])", ids({})},
      {R"([1, 4242, "Image", null, null])", ids({})},
      {R"([1, 10, "Webxdc", null, null])", ids({app_b, app_a})},
      {R"([1, 10, "Webxdc", "File", null])", ids({app_a, file, app_b})},
      {R"([1, 10, "Webxdc", "Webxdc", null])", ids({app_a, app_b})},
  };
  for (const Case& c : cases) EXPECT_EQ(ok("get_chat_media", c.params), c.want) << c.params;
  auto number = call("get_chat_media", "[1, 10, 20, null, null]");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().code, -32700);
}

TEST_F(Details, WebAppsReadsAndRefusals) {
  std::filesystem::path archive = dir / "app.xdc";
  auto entries = app_entries(R"(name = "Counter")");
  entries.push_back({"one.txt", "x"});
  write_zip_python(archive, entries);
  ASSERT_TRUE(call("set_config", R"([1, "configured_addr", "alice@example.org"])"));
  Message app = add_app_message(*ctx, ChatId{10}, archive);
  std::string app_id = std::to_string(id_value(app.id));
  // One byte is two characters, without padding.
  EXPECT_EQ(ok("get_webxdc_blob", "[1, " + app_id + ", \"/one.txt\"]"), "eA");
  uint32_t text = msg(10, "no app", 100);
  EXPECT_EQ(error_of("get_webxdc_blob", "[1, " + std::to_string(text) + ", \"one.txt\"]"), "No webxdc instance.");

  json::object info = ok("get_webxdc_info", "[1, " + app_id + "]").as_object();
  EXPECT_EQ(info.at("name"), "Counter");
  EXPECT_TRUE(info.at("document").is_null());
  EXPECT_TRUE(info.at("summary").is_null());
  EXPECT_TRUE(info.at("sourceCodeUrl").is_null());
  EXPECT_TRUE(info.at("selfAddr").is_string());

  EXPECT_TRUE(ok("get_webxdc_href", "[1, " + app_id + "]").is_null());
  exec("UPDATE msgs SET param='E=#page' WHERE id=?", {text});
  EXPECT_EQ(ok("get_webxdc_href", "[1, " + std::to_string(text) + "]"), "#page");

  for (std::string update : {R"({"payload": 1} x)", "not json"}) {
    std::string e = error_of("send_webxdc_status_update", "[1, " + app_id + ", " + json::serialize(json::value(update)) + ", null]");
    EXPECT_TRUE(e.starts_with("Failed to parse webxdc update item from " + update + ": ")) << e;
  }
  EXPECT_EQ(ok("get_webxdc_status_updates", "[1, " + app_id + ", 0]"), "[]");

  // Realtime off by default: nothing is sent; bytes are checked by the frame.
  ASSERT_TRUE(call("set_config", R"([1, "webxdc_realtime_enabled", "0"])"));
  EXPECT_TRUE(ok("send_webxdc_realtime_data", "[1, " + app_id + ", [1, 2, 255]]").is_null());
  EXPECT_TRUE(ok("send_webxdc_realtime_advertisement", "[1, " + app_id + "]").is_null());
  EXPECT_TRUE(ok("leave_webxdc_realtime", "[1, " + app_id + "]").is_null());
  for (std::string bad : {"[256]", "[-1]"}) {
    auto o = call("send_webxdc_realtime_data", "[1, " + app_id + ", " + bad + "]");
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().code, -32700) << bad;
  }

  // No map installed: null, whatever the chat.
  EXPECT_TRUE(ok("init_webxdc_integration", "[1, null]").is_null());
  EXPECT_TRUE(ok("init_webxdc_integration", "[1, 10]").is_null());
}

TEST_F(Details, BackupRefusalsAndTheQrWait) {
  api->backup_qr_wait_limit = std::chrono::milliseconds(50);
  EXPECT_EQ(error_of("get_backup_qr", "[1]"), "Failed to get backup QR code: Backup provider did not start in time");
  // An account that does not exist waits all the same; the image needs the account.
  EXPECT_EQ(error_of("get_backup_qr", "[77]"), "Failed to get backup QR code: Backup provider did not start in time");
  EXPECT_EQ(error_of("get_backup_qr_svg", "[77]"), "account with id 77 not found");

  ASSERT_TRUE(call("set_config", R"([1, "configured_addr", "alice@example.org"])"));
  json::value invite = ok("get_chat_securejoin_qr_code", "[1, null]");
  while (api->event_emitter().try_recv()) {
  }
  EXPECT_EQ(error_of("get_backup", "[1, " + json::serialize(invite) + "]"), "QR code for backup must be of type AVBACKUP2");
  EXPECT_FALSE(api->event_emitter().try_recv());  // nothing reported

  // An offer that nobody takes is no success: stopped, it fails and its QR code is gone.
  auto offer = async::spawn(rt, [](std::shared_ptr<api::RpcApi> a) -> async::Task<api::Outcome> {
    co_return co_await api::dispatch_request(*a, "provide_backup", "[1]");
  }(api));
  api->backup_qr_wait_limit = std::chrono::seconds(600);
  EXPECT_TRUE(ok("get_backup_qr", "[1]").as_string().starts_with("AVBACKUP4:"));
  EXPECT_EQ(error_of("provide_backup", "[1]"), "There is already another ongoing process running.");
  ASSERT_TRUE(call("stop_ongoing_process", "[1]"));
  auto offered = async::block_on(rt, offer.join());
  ASSERT_TRUE(offered);
  EXPECT_FALSE(*offered);
  api->backup_qr_wait_limit = std::chrono::milliseconds(50);
  EXPECT_EQ(error_of("get_backup_qr", "[1]"), "Failed to get backup QR code: Backup provider did not start in time");
}

}  // namespace
}  // namespace avelin::testing

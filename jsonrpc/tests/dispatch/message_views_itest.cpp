// The message views, web apps and backups of the API between accounts of the loopback
// Dovecot and Postfix, every step a request through the dispatcher: an encrypted message's
// information, its read receipt, the search, saving, the media gallery, a deletion for all,
// a full download of a partial message, status updates of an app, and an account moved by
// archive and by transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <ctime>
#include <fstream>
#include <random>

#include "base/base64.hpp"
#include "mail_api_fixture.hpp"
#include "webxdc/test_support/webxdc_fixture.hpp"

namespace avelin::testing {
namespace {

namespace json = boost::json;

class MessageViews : public MailApiTest {
 protected:
  // Two connected accounts whose chat is end-to-end encrypted: the second joins the first's
  // invitation. Returns (alice, bob, alice's chat with bob).
  std::tuple<std::string, std::string, std::string> encrypted_pair() {
    std::string alice = connected_account(fresh_user("va"));
    std::string bob = connected_account(fresh_user("vb"));
    json::value qr = ok("get_chat_securejoin_qr_code", "[" + bob + ", null]");
    std::string chat = json::serialize(ok("secure_join", "[" + alice + ", " + json::serialize(qr) + "]"));
    event_until([&](uint32_t id, const json::object& e) {
      return id == std::stoul(alice) && e.at("kind") == "SecurejoinJoinerProgress" && e.at("progress") == 1000;
    });
    return {alice, bob, chat};
  }
};

TEST_F(MessageViews, EncryptedMessageInformationSearchSavingAndDeletion) {
  auto [alice, bob, chat] = encrypted_pair();
  json::value sent = ok("send_msg", "[" + alice + ", " + chat + R"(, {"text": "price: 50% off"}])");
  std::string sent_id = json::serialize(sent);
  ok("send_msg", "[" + alice + ", " + chat + R"(, {"text": "second price: 10% off"}])");
  // Both arrive; the search across chats lists the newest first, within the chat oldest first.
  json::array across;
  wait_for([&] {
    across = ok("search_messages", "[" + bob + R"(, "% off", null])").as_array();
    return across.size() == 2;
  });
  EXPECT_GT(across[0].to_number<int64_t>(), across[1].to_number<int64_t>());
  // Within the chat by sort time, then id (the two may arrive in either order).
  std::vector<std::tuple<int64_t, int64_t, std::string>> in_chat;
  std::string bob_msg;
  for (const json::value& id : across) {
    json::object m = ok("get_message", "[" + bob + ", " + json::serialize(id) + "]").as_object();
    in_chat.emplace_back(m.at("sortTimestamp").to_number<int64_t>(), id.to_number<int64_t>(), json::serialize(id));
    if (m.at("text") == "price: 50% off") bob_msg = json::serialize(id);
  }
  ASSERT_FALSE(bob_msg.empty());
  std::sort(in_chat.begin(), in_chat.end());
  std::string bob_chat = json::serialize(ok("get_message", "[" + bob + ", " + bob_msg + "]").at("chatId"));
  EXPECT_EQ(json::serialize(ok("search_messages", "[" + bob + R"(, "% OFF ", )" + bob_chat + "]")),
            "[" + std::get<2>(in_chat[0]) + "," + std::get<2>(in_chat[1]) + "]");
  // Typed wildcards are searched for as they are.
  EXPECT_EQ(json::serialize(ok("search_messages", "[" + bob + R"(, "50%", null])")), "[" + bob_msg + "]");
  EXPECT_EQ(ok("search_messages", "[" + bob + R"(, "5_%", null])"), json::array());

  // The information of the received, encrypted message, its times in the pinned zone.
  std::string info(ok("get_message_info", "[" + bob + ", " + bob_msg + "]").as_string());
  json::object record = ok("get_message", "[" + bob + ", " + bob_msg + "]").as_object();
  auto utc = [](int64_t t) {
    std::time_t tt = std::time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y.%m.%d %H:%M:%S", &tm);
    return std::string(buf);
  };
  EXPECT_TRUE(info.starts_with("Sent: " + utc(record.at("timestamp").to_number<int64_t>()) + " by ")) << info;
  EXPECT_NE(info.find("\nReceived: " + utc(record.at("receivedTimestamp").to_number<int64_t>()) + "\n"),
            std::string::npos) << info;
  for (std::string piece : {", Encrypted\n", "\nMessage-ID: ", "\nServer-URL: <"})
    EXPECT_NE(info.find(piece), std::string::npos) << piece << " in " << info;
  json::object object = ok("get_message_info_object", "[" + bob + ", " + bob_msg + "]").as_object();
  EXPECT_EQ(object.at("serverUrls").as_array().size(), 1u);
  EXPECT_NE(info.find("\nMessage-ID: " + std::string(object.at("rfc724Mid").as_string()) + "\nServer-URL: " +
                      std::string(object.at("serverUrls").at(0).as_string())),
            std::string::npos) << info;
  // The hops the mail took through the loopback servers close the text.
  const std::string hops(object.at("hopInfo").as_string());
  EXPECT_FALSE(hops.empty());
  EXPECT_TRUE(info.ends_with("\n\n" + hops)) << info;

  json::object results = ok("message_ids_to_search_results", "[" + bob + ", [" + bob_msg + "]]").as_object();
  EXPECT_EQ(results.at(bob_msg).at("message"), "price: 50% off");
  EXPECT_EQ(json::serialize(results.at(bob_msg).at("chatId")), bob_chat);

  // Bob reads it; alice gets the receipt.
  ASSERT_TRUE(call("accept_chat", "[" + bob + ", " + bob_chat + "]"));
  ASSERT_TRUE(call("markseen_msgs", "[" + bob + ", [" + bob_msg + "]]"));
  wait_for([&] { return !ok("get_message_read_receipts", "[" + alice + ", " + sent_id + "]").as_array().empty(); });
  json::array receipts = ok("get_message_read_receipts", "[" + alice + ", " + sent_id + "]").as_array();
  EXPECT_EQ(receipts.size(), 1u);
  EXPECT_TRUE(receipts[0].at("timestamp").is_number());

  // Saved into bob's chat with himself.
  json::value self_chat = ok("create_chat_by_contact_id", "[" + bob + ", 1]");
  ASSERT_TRUE(call("save_msgs", "[" + bob + ", [" + bob_msg + "]]"));
  json::array saved = ok("get_message_ids", "[" + bob + ", " + json::serialize(self_chat) + ", false, false]").as_array();
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(ok("get_message", "[" + bob + ", " + json::serialize(saved.back()) + "]").at("text"), "price: 50% off");

  // An image in the gallery of both sides.
  auto png = base64::decode(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
  ASSERT_TRUE(png);
  std::filesystem::path image = dir.path() / "dot.png";
  std::ofstream(image, std::ios::binary) << *png;
  json::value pic = ok("send_msg", "[" + alice + ", " + chat + R"(, {"viewtype": "Image", "file": )" +
                                       quoted(image.string()) + "}]");
  EXPECT_EQ(ok("get_chat_media", "[" + alice + ", " + chat + R"(, "Image", "Gif", null])"), json::array{pic});
  wait_for([&] { return !ok("get_chat_media", "[" + bob + R"(, null, "Image", null, null])").as_array().empty(); });

  // Alice deletes her text for everyone: gone at bob's too.
  ASSERT_TRUE(call("delete_messages_for_all", "[" + alice + ", [" + sent_id + "]]"));
  wait_for([&] { return ok("get_existing_msg_ids", "[" + bob + ", [" + bob_msg + "]]").as_array().empty(); });
}

TEST_F(MessageViews, PartialMessageDownloadedInFull) {
  auto [alice, bob, chat] = encrypted_pair();
  ASSERT_TRUE(call("set_config", "[" + bob + R"(, "download_limit", "163840"])"));
  std::string big(300'000, '\0');
  std::mt19937 rng(7);
  for (char& c : big) c = char(rng());
  std::filesystem::path file = dir.path() / "big.bin";
  std::ofstream(file, std::ios::binary) << big;
  ASSERT_TRUE(call("send_msg", "[" + alice + ", " + chat + R"(, {"text": "the big one", "file": )" + quoted(file.string()) + "}]"));
  // The stub arrives first, without its file.
  const uint32_t bob_id = uint32_t(std::stoul(bob));
  auto arrived = event_until([&](uint32_t id, const json::object& e) {
    if (id != bob_id || e.at("kind") != "IncomingMsg") return false;
    json::value m = ok("get_message", "[" + bob + ", " + json::serialize(e.at("msgId")) + "]");
    return m.is_object() && m.at("downloadState") == "Available";
  });
  std::string msg = json::serialize(arrived.at("msgId"));
  ASSERT_TRUE(call("download_full_message", "[" + bob + ", " + msg + "]"));
  EXPECT_EQ(refused("download_full_message", "[" + bob + ", " + msg + "]"), "Download already in progress.");
  wait_for([&] {
    json::object m = ok("get_message", "[" + bob + ", " + msg + "]").as_object();
    return m.at("downloadState") == "Done" && m.at("fileBytes") == 300000;
  });
  EXPECT_EQ(refused("download_full_message", "[" + bob + ", " + msg + "]"), "Nothing to download.");
}

TEST_F(MessageViews, AppStatusUpdatesTravelBetweenAccounts) {
  auto [alice, bob, chat] = encrypted_pair();
  for (const std::string& acc : {alice, bob})
    ASSERT_TRUE(call("set_config", "[" + acc + R"(, "webxdc_realtime_enabled", "0"])"));
  std::filesystem::path archive = dir.path() / "counter.xdc";
  auto entries = app_entries(R"(name = "Counter")");
  entries.push_back({"one.txt", "x"});
  write_zip_python(archive, entries);
  json::value app = ok("send_msg", "[" + alice + ", " + chat + R"(, {"file": )" + quoted(archive.string()) + "}]");
  std::string app_id = json::serialize(app);
  EXPECT_EQ(ok("get_message", "[" + alice + ", " + app_id + "]").at("viewType"), "Webxdc");
  EXPECT_EQ(ok("get_webxdc_info", "[" + alice + ", " + app_id + "]").at("name"), "Counter");
  EXPECT_EQ(ok("get_webxdc_blob", "[" + alice + ", " + app_id + R"(, "one.txt"])"), "eA");
  std::string bob_app;
  wait_for([&] {
    json::array apps = ok("get_chat_media", "[" + bob + R"(, null, "Webxdc", null, null])").as_array();
    if (apps.empty()) return false;
    bob_app = json::serialize(apps[0]);
    return true;
  });
  ASSERT_TRUE(call("send_webxdc_status_update",
                   "[" + alice + ", " + app_id + R"(, "{\"payload\": {\"n\": 1}, \"info\": \"counted\", \"href\": \"#one\"}", "ignored"])"));
  EXPECT_NE(std::string(ok("get_webxdc_status_updates", "[" + alice + ", " + app_id + ", 0]").as_string()).find(R"("n":1)"),
            std::string::npos);
  wait_for([&] {
    std::string updates(ok("get_webxdc_status_updates", "[" + bob + ", " + bob_app + ", 0]").as_string());
    return updates.find(R"({"payload":{"n":1})") != std::string::npos;
  });
  EXPECT_TRUE(ok("get_webxdc_href", "[" + bob + ", " + bob_app + "]").is_null());  // the link is on the info message
  // Resent, the app goes out with its updates queued again, for members who never had them.
  ContextRef sender = api->accounts().get_account(uint32_t(std::stoul(alice)));
  ASSERT_TRUE(sender);
  auto queued = [&] { return sender->sql.count("SELECT COUNT(*) FROM smtp_status_updates").value_or(99); };
  wait_for([&] { return queued() == 0; });
  ASSERT_TRUE(call("stop_io", "[" + alice + "]"));  // the queue stays as the resend leaves it
  ASSERT_TRUE(call("resend_messages", "[" + alice + ", [" + app_id + "]]"));
  EXPECT_EQ(queued(), 1u);
  ASSERT_TRUE(call("start_io", "[" + alice + "]"));
  EXPECT_EQ(ok("get_webxdc_info", "[" + bob + ", " + bob_app + "]").at("name"), "Counter");
  // Realtime off: the channel methods run and send nothing.
  EXPECT_TRUE(ok("send_webxdc_realtime_advertisement", "[" + bob + ", " + bob_app + "]").is_null());
  EXPECT_TRUE(ok("send_webxdc_realtime_data", "[" + bob + ", " + bob_app + ", [1, 2, 3]]").is_null());
  EXPECT_TRUE(ok("leave_webxdc_realtime", "[" + bob + ", " + bob_app + "]").is_null());

  // The map: installed from a file, then pointed at a chat.
  EXPECT_TRUE(ok("init_webxdc_integration", "[" + alice + ", null]").is_null());
  ASSERT_TRUE(call("set_webxdc_integration", "[" + alice + ", " + quoted(archive.string()) + "]"));
  json::value map = ok("init_webxdc_integration", "[" + alice + ", " + chat + "]");
  ASSERT_TRUE(map.is_number());
  EXPECT_EQ(ok("init_webxdc_integration", "[" + alice + ", " + chat + "]"), map);
}

TEST_F(MessageViews, AccountMovesByArchiveAndByTransfer) {
  const mailserver::User user = fresh_user("vbk");
  std::string alice = connected_account(user);
  ASSERT_TRUE(call("set_config", "[" + alice + R"(, "displayname", "Alice"])"));

  // By archive: exported, then imported into a new account.
  std::filesystem::path out = dir.path() / "backups";
  std::filesystem::create_directories(out);
  ASSERT_TRUE(call("export_backup", "[" + alice + ", " + quoted(out.string()) + ", null]"));
  std::filesystem::path archive;
  for (const auto& e : std::filesystem::directory_iterator(out)) archive = e.path();
  ASSERT_FALSE(archive.empty());
  std::string copy = json::serialize(ok("add_account", "[]"));
  ASSERT_TRUE(call("import_backup", "[" + copy + ", " + quoted(archive.string()) + ", null]"));
  EXPECT_EQ(ok("get_config", "[" + copy + R"(, "configured_addr"])"), json::value(user.address));
  EXPECT_EQ(ok("get_config", "[" + copy + R"(, "displayname"])"), "Alice");

  // By transfer: offered while a second device takes it.
  std::string second = json::serialize(ok("add_account", "[]"));
  auto offer = async::spawn(rt, [](std::shared_ptr<api::RpcApi> a, std::string id) -> async::Task<api::Outcome> {
    co_return co_await api::dispatch_request(*a, "provide_backup", "[" + id + "]");
  }(api, alice));
  json::value qr = ok("get_backup_qr", "[" + alice + "]");
  ASSERT_TRUE(qr.is_string());
  EXPECT_TRUE(qr.as_string().starts_with("AVBACKUP4:"));
  EXPECT_NE(std::string(ok("get_backup_qr_svg", "[" + alice + "]").as_string()).find("<svg"), std::string::npos);
  EXPECT_EQ(refused("provide_backup", "[" + alice + "]"), "There is already another ongoing process running.");
  ASSERT_TRUE(call("get_backup", "[" + second + ", " + json::serialize(qr) + "]"));
  auto offered = async::block_on(rt, offer.join());
  ASSERT_TRUE(offered);
  ASSERT_TRUE(*offered) << offered->error().message;
  note_driven("provide_backup", *offered);
  EXPECT_EQ(ok("get_config", "[" + second + R"(, "configured_addr"])"), json::value(user.address));
}

}  // namespace
}  // namespace avelin::testing

// The account manager, settings, transports, keys, chats, messages and contacts of the API
// on accounts of the loopback Dovecot and Postfix, every step a request through the
// dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>

#include "base/base64.hpp"
#include "api/types/json_writer.hpp"
#include "mail_api_fixture.hpp"

namespace avelin::testing {
namespace {

namespace json = boost::json;

// Helpers for tests that speak to the API in JSON text. Ids are kept as strings, ready to be
// pasted into parameter lists, and num() turns them back into values for comparison. Calling
// next_msgs() changes the account, as it moves the marker behind what it returned.
class AccountMethods : public MailApiTest {
 protected:
  static bool holds(const json::value& list, const json::value& v) {
    const json::array& a = list.as_array();
    return std::find(a.begin(), a.end(), v) != a.end();
  }
  // The account's next messages, which are then behind it.
  json::array next_msgs(const std::string& account) {
    // A wake-up may find nothing new (another change woke the waiters).
    json::array ids;
    // Gives up after 100 empty wake-ups and then returns an empty array with the marker unmoved,
    // so callers have to check the size before they index.
    for (int k = 0; k < 100 && ids.empty(); ++k) ids = ok("wait_next_msgs", "[" + account + "]").as_array();
    if (!ids.empty()) {
      // The last id becomes the marker, sent as a quoted string like the other settings. This
      // takes the ids to be ascending: a lower one at the end would let the higher ones come
      // again.
      EXPECT_TRUE(call("set_config", "[" + account + R"(, "last_msg_id", )" + quoted(json::serialize(ids.back())) + "]"));
    }
    return ids;
  }
  // Boost.JSON compares signed and unsigned integers by value, so this matches an id whichever of
  // the two the reply holds.
  static json::value num(const std::string& id) { return json::value(std::stoll(id)); }
  // The fingerprint of the account's own key, as its invitation shows it.
  std::string own_fingerprint(const std::string& account) {
    std::string qr(ok("get_chat_securejoin_qr_code", "[" + account + ", null]").as_string());
    // Cuts out the text between '#' and the first '&' after it: "X:#ABCD&k=v" gives "ABCD".
    // Without a '#', find() gives npos, and adding 1 wraps to 0, so the cut starts at the
    // beginning.
    const size_t from = qr.find('#') + 1;
    return qr.substr(from, qr.find('&', from) - from);
  }
  std::filesystem::path png() {
    auto bytes = base64::decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
    EXPECT_TRUE(bytes);
    std::filesystem::path p = dir.path() / "dot.png";
    // The stream is a temporary, destroyed at the end of this statement, so the file is written
    // out and closed before its path is returned. An EXPECT is used above since ASSERT macros need
    // a function returning void.
    std::ofstream(p, std::ios::binary) << bytes.value_or("");
    return p;
  }
};

TEST_F(AccountMethods, AccountManagerAndTheAccountsState) {
  const mailserver::User user = fresh_user("am");
  std::string alice = connected_account(user);
  std::string blank = json::serialize(ok("add_account", "[]"));
  EXPECT_EQ(json::serialize(ok("get_all_account_ids", "[]")), "[" + alice + "," + blank + "]");
  ASSERT_TRUE(call("select_account", "[" + alice + "]"));
  EXPECT_EQ(ok("get_selected_account_id", "[]"), num(alice));
  ASSERT_TRUE(call("set_accounts_order", "[[" + blank + ", " + alice + "]]"));
  EXPECT_EQ(json::serialize(ok("get_all_account_ids", "[]")), "[" + blank + "," + alice + "]");
  json::array all = ok("get_all_accounts", "[]").as_array();
  ASSERT_EQ(all.size(), 2u);
  // The blank account comes first because the records follow the order just set, not the order of
  // creation.
  EXPECT_EQ(all[0].at("kind"), "Unconfigured");
  EXPECT_EQ(all[1].at("kind"), "Configured");
  EXPECT_EQ(all[1].at("addr"), json::value(user.address));
  EXPECT_EQ(ok("get_account_info", "[" + alice + "]"), all[1]);

  json::object info = ok("get_info", "[" + alice + "]").as_object();
  EXPECT_GT(ok("get_account_file_size", "[" + alice + "]").to_number<int64_t>(), 0);
  json::value blobs = ok("get_blob_dir", "[" + alice + "]");
  ASSERT_TRUE(blobs.is_string());
  EXPECT_EQ(info.at("blobdir"), blobs);
  EXPECT_TRUE(std::filesystem::is_directory(std::string(blobs.as_string())));
  EXPECT_TRUE(ok("get_migration_error", "[" + alice + "]").is_null());
  EXPECT_NE(std::string(ok("get_storage_usage_report_string", "[" + alice + "]").as_string()), "");
  EXPECT_TRUE(ok("get_push_state", "[" + alice + "]").is_string());
  EXPECT_TRUE(std::string(ok("get_connectivity_html", "[" + alice + "]").as_string()).starts_with("<!DOCTYPE html>"));
  EXPECT_EQ(ok("check_email_validity", R"(["someone@example.org"])"), true);
  EXPECT_EQ(ok("check_email_validity", R"(["not an address"])"), false);
  EXPECT_FALSE(ok("get_system_info", "[]").as_object().empty());
  EXPECT_TRUE(ok("sleep", "[0]").is_null());

  // I/O of every account stops and starts again; a fetch runs meanwhile.
  ASSERT_TRUE(call("stop_io_for_all_accounts", "[]"));
  // The state may settle only after the call has returned, so it is polled: 1000 is expected with
  // I/O stopped and 4000 after it has started again.
  wait_for([&] { return ok("get_connectivity", "[" + alice + "]") == 1000; });
  EXPECT_TRUE(ok("background_fetch", "[60]").is_null());
  EXPECT_TRUE(ok("stop_background_fetch", "[]").is_null());
  ASSERT_TRUE(call("start_io_for_all_accounts", "[]"));
  ASSERT_TRUE(call("maybe_network", "[]"));
  wait_for([&] { return ok("get_connectivity", "[" + alice + "]") == 4000; });

  // The database of an account kept elsewhere becomes an account of its own.
  ASSERT_TRUE(call("stop_io_for_all_accounts", "[]"));
  // The database is copied while I/O is stopped, so that no fetch writes to it between the copies
  // of its parts.
  const std::filesystem::path db(std::string(info.at("database_dir").as_string()));
  std::filesystem::path old = dir.path() / "old";
  std::filesystem::create_directories(old);
  // SQLite may keep committed changes in the "-wal" file that the main file lacks, so the copy
  // takes both; the check is there because the "-wal" file need not exist.
  for (const std::string end : {"", "-wal"})
    if (std::filesystem::exists(db.string() + end))
      std::filesystem::copy_file(db.string() + end, old.string() + "/" + db.filename().string() + end);
  const std::filesystem::path copy = old / db.filename();
  // The blob folder goes along under the copied database's name plus "-blobs", the same naming the
  // original has beside its database.
  std::filesystem::copy(db.string() + "-blobs", copy.string() + "-blobs", std::filesystem::copy_options::recursive);
  std::string moved = json::serialize(ok("migrate_account", "[" + quoted(copy.string()) + "]"));
  // The address was never entered for this account, so finding it shows that the settings came
  // over with the database.
  EXPECT_EQ(ok("get_account_info", "[" + moved + "]").at("addr"), json::value(user.address));
  ASSERT_TRUE(call("remove_account", "[" + moved + "]"));
  EXPECT_FALSE(holds(ok("get_all_account_ids", "[]"), num(moved)));
}

TEST_F(AccountMethods, SettingsTransportsAndKeys) {
  const mailserver::User user = fresh_user("as");
  const mailserver::User relay = fresh_user("ar");
  // Configured from the stored settings.
  std::string alice = json::serialize(ok("add_account", "[]"));
  // Stores address and password first; configure below is then given only the account id and must
  // take the login from these settings.
  ASSERT_TRUE(call("batch_set_config", "[" + alice + R"(, {"addr": )" + quoted(user.address) +
                                           R"(, "mail_pw": )" + quoted(user.password) +
                                           R"(, "displayname": "Alice", "selfstatus": null}])"));
  ASSERT_TRUE(call("configure", "[" + alice + "]"));
  EXPECT_EQ(ok("get_account_info", "[" + alice + "]").at("kind"), "Configured");
  // write_sorted puts the members in order, so the reply can be compared with one fixed string
  // whatever order it came in. The unset value is reported as null and not left out.
  EXPECT_EQ(api::write_sorted(ok("batch_get_config", "[" + alice + R"(, ["displayname", "selfstatus", "configured_addr"]])")),
            R"({"configured_addr":)" + quoted(user.address) + R"(,"displayname":"Alice","selfstatus":null})");

  // A second transport comes and goes.
  ASSERT_TRUE(call("add_or_update_transport", "[" + alice + ", " + login(relay) + "]"));
  // Both sides are sorted, since the test cares which transports exist and not in which order they
  // are listed.
  auto addrs = [&] {
    std::vector<std::string> out;
    json::value list = ok("list_transports", "[" + alice + "]");
    for (const json::value& t : list.as_array()) out.emplace_back(t.at("addr").as_string());
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> both{user.address, relay.address};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(addrs(), both);
  ASSERT_TRUE(call("delete_transport", "[" + alice + ", " + quoted(relay.address) + "]"));
  EXPECT_EQ(addrs(), std::vector<std::string>{user.address});
  EXPECT_TRUE(ok("stop_ongoing_process", "[" + alice + "]").is_null());

  // The own key goes to another account through a folder.
  std::filesystem::path keys = dir.path() / "keys";
  std::filesystem::create_directories(keys);
  ASSERT_TRUE(call("export_self_keys", "[" + alice + ", " + quoted(keys.string()) + ", null]"));
  std::string twin = connected_account(fresh_user("at"));
  // The keys must differ first, otherwise the equality after the import would prove nothing.
  EXPECT_NE(own_fingerprint(twin), own_fingerprint(alice));
  ASSERT_TRUE(call("import_self_keys", "[" + twin + ", " + quoted(keys.string()) + ", null]"));
  EXPECT_EQ(own_fingerprint(twin), own_fingerprint(alice));

  // Translated texts name the chats made afterwards.
  ASSERT_TRUE(call("set_stock_strings", R"([{"69": "Notizen"}])"));
  // Contact 1 is the user, so this is the chat with oneself; creating it before the texts were
  // replaced would have given it another name.
  std::string self_chat = json::serialize(ok("create_chat_by_contact_id", "[" + alice + ", 1]"));
  EXPECT_EQ(ok("get_basic_chat_info", "[" + alice + ", " + self_chat + "]").at("name"), "Notizen");
}

TEST_F(AccountMethods, ChatsMessagesAndContactsBetweenTwo) {
  const mailserver::User a = fresh_user("ac");
  const mailserver::User b = fresh_user("bc");
  std::string alice = connected_account(a);
  std::string bob = connected_account(b);
  std::string bob_contact = json::serialize(ok("create_contact", "[" + alice + ", " + quoted(b.address) + ", \"Bob\"]"));
  std::string chat = json::serialize(ok("create_chat_by_contact_id", "[" + alice + ", " + bob_contact + "]"));
  EXPECT_EQ(ok("get_chat_id_by_contact_id", "[" + alice + ", " + bob_contact + "]"), num(chat));
  EXPECT_EQ(ok("can_send", "[" + alice + ", " + chat + "]"), true);
  // What bob has so far is behind him.
  auto newest = api->accounts().get_account(uint32_t(std::stoul(bob)))->sql.query_value<int64_t>(
      "SELECT IFNULL(MAX(id), 0) FROM msgs");
  // The first check is for the query's success, the second for a row. The value is 0 if there are
  // no messages, as IFNULL replaces the NULL that MAX gives over no rows.
  ASSERT_TRUE(newest && *newest);
  // Without this marker, messages the new account already holds would be among the next ones and
  // the count of 1 below would not hold.
  ASSERT_TRUE(call("set_config", "[" + bob + R"(, "last_msg_id", )" + quoted(std::to_string(**newest)) + "]"));
  ok("misc_send_text_message", "[" + alice + ", " + chat + R"(, "hello bob"])");

  // Bob's next messages are the one that came.
  json::array next = next_msgs(bob);
  ASSERT_EQ(next.size(), 1u);
  std::string msg = json::serialize(next[0]);
  EXPECT_EQ(ok("get_next_msgs", "[" + bob + "]"), json::array());
  // Not a day old yet, and older than an hour ahead.
  EXPECT_EQ(ok("estimate_auto_deletion_count", "[" + bob + ", false, 86400]"), 0);
  // A negative age moves the limit into the future: now minus -3600 is an hour from now, so the
  // new message already counts as old, whereas 86400 spares it. At least 1, because other messages
  // may count too.
  EXPECT_GE(ok("estimate_auto_deletion_count", "[" + bob + ", false, -3600]").to_number<int64_t>(), 1);
  json::object m = ok("get_message", "[" + bob + ", " + msg + "]").as_object();
  EXPECT_EQ(m.at("text"), "hello bob");
  std::string bob_chat = json::serialize(m.at("chatId"));
  EXPECT_EQ(ok("get_fresh_msg_cnt", "[" + bob + ", " + bob_chat + "]"), 1);
  EXPECT_EQ(ok("get_first_unread_message_of_chat", "[" + bob + ", " + bob_chat + "]"), num(msg));
  json::array entries = ok("get_chatlist_entries", "[" + bob + ", null, null, null]").as_array();
  EXPECT_TRUE(holds(entries, num(bob_chat)));
  json::object items = ok("get_chatlist_items_by_entries", "[" + bob + ", [" + bob_chat + "]]").as_object();
  EXPECT_EQ(items.at(bob_chat).at("summaryText2"), "hello bob");
  EXPECT_EQ(items.at(bob_chat).at("isContactRequest"), true);
  ASSERT_TRUE(call("accept_chat", "[" + bob + ", " + bob_chat + "]"));
  ASSERT_TRUE(call("marknoticed_chat", "[" + bob + ", " + bob_chat + "]"));
  EXPECT_EQ(ok("get_fresh_msg_cnt", "[" + bob + ", " + bob_chat + "]"), 0);

  json::object full = ok("get_full_chat_by_id", "[" + bob + ", " + bob_chat + "]").as_object();
  // Bob himself is not listed as a member of a one-to-one chat, so the single id is alice's. It
  // belongs to bob's account and is used with that account below.
  ASSERT_EQ(full.at("contactIds").as_array().size(), 1u);
  std::string alice_contact = json::serialize(full.at("contactIds").at(0));
  EXPECT_EQ(ok("get_basic_chat_info", "[" + bob + ", " + bob_chat + "]").at("chatType"), "Single");
  EXPECT_NE(std::string(ok("get_chat_encryption_info", "[" + bob + ", " + bob_chat + "]").as_string()), "");
  json::array list = ok("get_message_list_items", "[" + bob + ", " + bob_chat + ", false, true]").as_array();
  // At least two: the day marker that opens the list and the message that ends it.
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list.front().at("kind"), "dayMarker");
  EXPECT_EQ(list.back().at("msg_id"), num(msg));
  // Its newest part is the end of the same list.
  json::array list_end = ok("get_newest_message_list_items", "[" + bob + ", " + bob_chat + ", false, true, 1]").as_array();
  ASSERT_EQ(list_end.size(), 1u);
  EXPECT_EQ(list_end.front(), list.back());
  // A count above the length gives the whole list, with no padding and no error.
  EXPECT_EQ(ok("get_newest_message_list_items", "[" + bob + ", " + bob_chat + ", false, true, 1000]").as_array(), list);

  // A message with an HTML body keeps it.
  ok("send_msg", "[" + alice + ", " + chat + R"(, {"text": "see", "html": "<p><b>bold</b> news</p>"}])");
  json::array html_msg = next_msgs(bob);
  ASSERT_EQ(html_msg.size(), 1u);
  json::value html = ok("get_message_html", "[" + bob + ", " + json::serialize(html_msg[0]) + "]");
  ASSERT_TRUE(html.is_string());
  EXPECT_NE(std::string(html.as_string()).find("<b>bold</b>"), std::string::npos);
  // The plain message has no HTML to give, which is answered with null and not with an error.
  EXPECT_TRUE(ok("get_message_html", "[" + bob + ", " + msg + "]").is_null());

  // Forwarded to bob's notes, archived, muted, the draft dropped, then deleted.
  std::string notes = json::serialize(ok("create_chat_by_contact_id", "[" + bob + ", 1]"));
  ASSERT_TRUE(call("forward_messages", "[" + bob + ", [" + msg + "], " + notes + "]"));
  json::array noted = ok("get_message_ids", "[" + bob + ", " + notes + ", false, false]").as_array();
  ASSERT_FALSE(noted.empty());
  EXPECT_EQ(ok("get_message", "[" + bob + ", " + json::serialize(noted.back()) + "]").at("text"), "hello bob");
  ASSERT_TRUE(call("set_chat_visibility", "[" + bob + ", " + bob_chat + R"(, "Archived"])"));
  // With 1 as the second parameter the list holds the archived chat, and it drops out again once
  // the chat is back to "Normal".
  EXPECT_TRUE(holds(ok("get_chatlist_entries", "[" + bob + ", 1, null, null]"), num(bob_chat)));
  ASSERT_TRUE(call("set_chat_visibility", "[" + bob + ", " + bob_chat + R"(, "Normal"])"));
  EXPECT_FALSE(holds(ok("get_chatlist_entries", "[" + bob + ", 1, null, null]"), num(bob_chat)));
  ASSERT_TRUE(call("set_chat_mute_duration", "[" + bob + ", " + bob_chat + R"(, {"kind": "Forever"}])"));
  EXPECT_EQ(ok("is_chat_muted", "[" + bob + ", " + bob_chat + "]"), true);
  ASSERT_TRUE(call("misc_set_draft", "[" + bob + ", " + bob_chat + R"(, "later", null, null, null, null])"));
  EXPECT_FALSE(ok("get_draft", "[" + bob + ", " + bob_chat + "]").is_null());
  ASSERT_TRUE(call("remove_draft", "[" + bob + ", " + bob_chat + "]"));
  EXPECT_TRUE(ok("get_draft", "[" + bob + ", " + bob_chat + "]").is_null());
  ASSERT_TRUE(call("delete_messages", "[" + bob + ", [" + msg + "]]"));
  EXPECT_EQ(ok("get_existing_msg_ids", "[" + bob + ", [" + msg + "]]"), json::array());

  // Contacts as bob sees them: alice wrote without encryption, so hers has an address only.
  EXPECT_FALSE(holds(ok("get_contact_ids", "[" + bob + ", 0, null]"), num(alice_contact)));
  EXPECT_TRUE(holds(ok("get_contact_ids", "[" + bob + ", 4, null]"), num(alice_contact)));
  json::array found = ok("get_contacts", "[" + bob + ", 4, " + quoted(a.address.substr(0, 4)) + "]").as_array();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].at("address"), json::value(a.address));
  ASSERT_TRUE(call("change_contact_name", "[" + bob + ", " + alice_contact + R"(, "Alice A."])"));
  json::object by_id = ok("get_contacts_by_ids", "[" + bob + ", [" + alice_contact + "]]").as_object();
  EXPECT_EQ(by_id.at(alice_contact).at("displayName"), "Alice A.");
  EXPECT_NE(std::string(ok("get_contact_encryption_info", "[" + bob + ", " + alice_contact + "]").as_string()), "");

  // A group without encryption: its name reaches bob; renamed, but it takes no image; bob
  // leaves its members.
  std::string group = json::serialize(ok("create_group_chat_unencrypted", "[" + alice + R"(, "Plain"])"));
  ASSERT_TRUE(call("add_contact_to_chat", "[" + alice + ", " + group + ", " + bob_contact + "]"));
  ok("misc_send_text_message", "[" + alice + ", " + group + R"(, "welcome"])");
  const uint32_t bob_id = uint32_t(std::stoul(bob));
  // The wait skips events of other accounts and messages in the one-to-one chat, so an event left
  // from the earlier messages cannot be taken for the group's.
  json::object welcome = event_until([&](uint32_t id, const json::object& e) {
    return id == bob_id && e.at("kind") == "IncomingMsg" && e.at("chatId") != num(bob_chat);
  });
  std::string bob_group = json::serialize(welcome.at("chatId"));
  EXPECT_EQ(ok("get_basic_chat_info", "[" + bob + ", " + bob_group + "]").at("name"), "Plain");
  ASSERT_TRUE(call("set_chat_name", "[" + alice + ", " + group + R"(, "Renamed"])"));
  // Without a group id the peer keeps no group to rename: the change is alice's.
  json::object renamed = ok("get_full_chat_by_id", "[" + alice + ", " + group + "]").as_object();
  EXPECT_EQ(renamed.at("name"), "Renamed");
  const std::string image = quoted(png().string());
  struct Refusal {
    std::string chat, error;
  };
  // Three refusals for three reasons: an id that is no usable chat, a one-to-one chat and a group
  // without encryption. The texts are compared in full, so changing a message breaks this test.
  for (const Refusal& r : {Refusal{"3", "Invalid chat ID"},
                           Refusal{chat, "Can only set profile image for groups / broadcasts"},
                           Refusal{group, "Cannot set profile image for ad hoc groups"}})
    EXPECT_EQ(refused("set_chat_profile_image", "[" + alice + ", " + r.chat + ", " + image + "]"), r.error) << r.chat;
  // Compared with the record from before the refusals: none of them may have changed the image.
  EXPECT_EQ(ok("get_full_chat_by_id", "[" + alice + ", " + group + "]").at("profileImage"), renamed.at("profileImage"));
  // An encrypted group takes an image, shown from the blob folder, and gives it up again.
  std::string pictured = json::serialize(ok("create_group_chat", "[" + alice + R"(, "Pictured", false])"));
  // The starting value is remembered rather than assumed to be null, and removing the image must
  // lead back to exactly that value.
  const json::value before = ok("get_full_chat_by_id", "[" + alice + ", " + pictured + "]").at("profileImage");
  ASSERT_TRUE(call("set_chat_profile_image", "[" + alice + ", " + pictured + ", " + image + "]"));
  const json::value set = ok("get_full_chat_by_id", "[" + alice + ", " + pictured + "]").at("profileImage");
  ASSERT_TRUE(set.is_string());
  EXPECT_NE(set, before);
  // The path has to lie in the blob folder, which shows that the account keeps the image there and
  // does not point to the file it was given.
  EXPECT_TRUE(std::string(set.as_string()).starts_with(std::string(ok("get_blob_dir", "[" + alice + "]").as_string()))) << set;
  EXPECT_TRUE(std::filesystem::exists(std::string(set.as_string())));
  ASSERT_TRUE(call("set_chat_profile_image", "[" + alice + ", " + pictured + ", null]"));
  EXPECT_EQ(ok("get_full_chat_by_id", "[" + alice + ", " + pictured + "]").at("profileImage"), before);
  EXPECT_TRUE(ok("get_similar_chat_ids", "[" + alice + ", " + group + "]").is_array());
  ASSERT_TRUE(call("remove_contact_from_chat", "[" + alice + ", " + group + ", " + bob_contact + "]"));
  // A removed member is not forgotten: it is listed among the group's past contacts.
  EXPECT_TRUE(holds(ok("get_past_chat_contacts", "[" + alice + ", " + group + "]"), num(bob_contact)));
  std::string list_id = json::serialize(ok("create_broadcast_list", "[" + alice + "]"));
  EXPECT_EQ(ok("get_basic_chat_info", "[" + alice + ", " + list_id + "]").at("chatType"), "OutBroadcast");

  // Bob blocks the group and deletes the chat with alice; alice deletes bob.
  ASSERT_TRUE(call("block_chat", "[" + bob + ", " + bob_group + "]"));
  ASSERT_TRUE(call("delete_chat", "[" + bob + ", " + bob_chat + "]"));
  // Blocked and deleted chats disappear from the list alike, so one request checks both.
  json::array left = ok("get_chatlist_entries", "[" + bob + ", null, null, null]").as_array();
  EXPECT_FALSE(holds(left, num(bob_group)));
  EXPECT_FALSE(holds(left, num(bob_chat)));
  ASSERT_TRUE(call("delete_chat", "[" + alice + ", " + chat + "]"));
  ASSERT_TRUE(call("delete_contact", "[" + alice + ", " + bob_contact + "]"));
  // The flag 4 matters: bob was added by address, and with 0 such a contact would be missing even
  // if the deletion had failed.
  EXPECT_FALSE(holds(ok("get_contact_ids", "[" + alice + ", 4, null]"), num(bob_contact)));
}

}  // namespace
}  // namespace avelin::testing

// Joining by invitation, group membership, and the convenience methods for sending, drafts,
// stickers and vCards, each a request through the dispatcher on two accounts against the
// loopback servers.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "mail_rpc_fixture.hpp"

namespace avelin::testing {
namespace {

namespace json = boost::json;

class Peers : public MailRpcTest {
 protected:
  void SetUp() override {
    MailRpcTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    alice = fresh_user("alice");
    bob = fresh_user("bob");
    ASSERT_EQ(account_for(alice), 1u);
    ASSERT_EQ(account_for(bob), 2u);
    // Bob joins by alice's invitation; afterwards each has the other's key.
    std::string qr(ok("get_chat_securejoin_qr_code", "[1, null]").as_string());
    bob_chat = s(ok("secure_join_with_ux_info", "[2, " + q(qr) + ", \"Scan\", {\"QrIcon\": null}]"));
    wait_for([&] {
      auto a = ok("lookup_contact_id_by_addr", "[1, " + q(bob.address) + "]");
      auto b = ok("lookup_contact_id_by_addr", "[2, " + q(alice.address) + "]");
      if (a.is_null() || b.is_null()) return false;
      bob_at_alice = s(a);
      alice_at_bob = s(b);
      return ok("get_contact", "[1, " + bob_at_alice + "]").at("isVerified").as_bool();
    });
    alice_chat = s(ok("create_chat_by_contact_id", "[1, " + bob_at_alice + "]"));
  }
  // The next message arriving at bob that `want` accepts: (chat id, message id). Messages
  // passed over are kept for a later call: Postfix may deliver two of alice's messages in
  // either order, and a message of the join's last steps may arrive after the set-up.
  std::pair<std::string, std::string> next_at_bob(const std::function<bool(const json::object&)>& want) {
    for (auto it = passed_at_bob.begin(); it != passed_at_bob.end(); ++it) {
      if (!want(it->second)) continue;
      auto ids = it->first;
      passed_at_bob.erase(it);
      return ids;
    }
    for (;;) {
      auto e = event_until([](uint32_t id, const json::object& e) { return id == 2 && e.at("kind") == "IncomingMsg"; });
      if (e.empty()) return {};
      std::pair<std::string, std::string> ids{s(e.at("chatId")), s(e.at("msgId"))};
      json::object m = ok("get_message", "[2, " + ids.second + "]").as_object();
      if (want(m)) return ids;
      passed_at_bob.emplace_back(std::move(ids), std::move(m));
    }
  }
  std::pair<std::string, std::string> next_at_bob(const std::string& text) {
    return next_at_bob([&](const json::object& m) { return m.at("text") == text.c_str(); });
  }
  size_t members(int account, const std::string& chat) {
    return ok("get_chat_contacts", "[" + std::to_string(account) + ", " + chat + "]").as_array().size();
  }

  mailserver::User alice, bob;
  std::string bob_chat, alice_chat, bob_at_alice, alice_at_bob;
  std::vector<std::pair<std::pair<std::string, std::string>, json::object>> passed_at_bob;
};

TEST_F(Peers, GroupMembersAgreeAndRefusalsAreErrors) {
  EXPECT_NE(bob_chat, "0");
  std::string group = s(ok("create_group_chat", "[1, \"Team\", false]"));
  ASSERT_TRUE(call("add_contact_to_chat", "[1, " + group + ", " + bob_at_alice + "]"));
  // Adding again changes nothing and is no error.
  ASSERT_TRUE(call("add_contact_to_chat", "[1, " + group + ", " + bob_at_alice + "]"));

  std::string carol = s(ok("create_contact", "[1, \"carol@example.org\", \"Carol\"]"));
  EXPECT_EQ(refused("add_contact_to_chat", "[1, " + group + ", " + carol + "]"),
            "Only key-contacts can be added to encrypted chats");
  // A key-contact under the user's own address.
  std::string card(ok("make_vcard", "[1, [" + bob_at_alice + "]]").as_string());
  for (size_t at; (at = card.find(bob.address)) != std::string::npos;) card.replace(at, bob.address.size(), alice.address);
  json::array own = ok("import_vcard_contents", "[1, " + q(card) + "]").as_array();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(refused("add_contact_to_chat", "[1, " + group + ", " + s(own[0]) + "]"),
            "Invalid attempt to add self e-mail address to group.");
  EXPECT_EQ(refused("add_contact_to_chat", "[1, 5, " + bob_at_alice + "]"), "can not add member to special chats");

  ASSERT_TRUE(call("send_msg", "[1, " + group + R"(, {"text": "hello team"}])"));
  auto [bob_group, first] = next_at_bob("hello team");
  ASSERT_TRUE(call("accept_chat", "[2, " + bob_group + "]"));
  EXPECT_EQ(members(1, group), 2u);
  EXPECT_EQ(members(2, bob_group), 2u);

  // Bob leaves; alice's list follows. Bob, no longer a member, cannot add anyone.
  ASSERT_TRUE(call("leave_group", "[2, " + bob_group + "]"));
  wait_for([&] { return members(1, group) == 1; });
  EXPECT_EQ(refused("add_contact_to_chat", "[2, " + bob_group + ", " + alice_at_bob + "]"),
            "Cannot add contact to group; self not in group.");
  EXPECT_EQ(members(2, bob_group), 1u);

  // Alice removes bob from a second group; bob's copy no longer lists him.
  std::string second = s(ok("create_group_chat", "[1, \"Pair\", true]"));
  ASSERT_TRUE(call("add_contact_to_chat", "[1, " + second + ", " + bob_at_alice + "]"));
  ASSERT_TRUE(call("send_msg", "[1, " + second + R"(, {"text": "pair"}])"));
  auto [bob_second, msg] = next_at_bob("pair");
  EXPECT_EQ(members(2, bob_second), 2u);
  ASSERT_TRUE(call("remove_contact_from_chat", "[1, " + second + ", " + bob_at_alice + "]"));
  EXPECT_EQ(members(1, second), 1u);
  wait_for([&] {
    json::array list = ok("get_chat_contacts", "[2, " + bob_second + "]").as_array();
    return std::find(list.begin(), list.end(), json::value(1)) == list.end();
  });
}

TEST_F(Peers, SendingDraftsStickersAndVcards) {
  // A text, then a file with a location and a quote of the text.
  json::array first = ok("misc_send_msg", "[1, " + alice_chat + ", \"first\", null, null, null, null]").as_array();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].at("text"), "first");
  std::filesystem::path file = dir.path() / "notes.txt";
  std::ofstream(file) << "notes for bob";
  json::array second = ok("misc_send_msg", "[1, " + alice_chat + ", \"see the notes\", " + q(file.string()) +
                                               ", \"renamed.txt\", [52.5, 13.4], " + s(first[0]) + "]")
                           .as_array();
  EXPECT_EQ(second[1].at("fileName"), "renamed.txt");
  EXPECT_EQ(second[1].at("hasLocation"), true);
  auto [chat, got_first] = next_at_bob("first");
  ASSERT_TRUE(call("accept_chat", "[2, " + chat + "]"));
  auto [chat2, got_second] = next_at_bob("see the notes");
  json::object m = ok("get_message", "[2, " + got_second + "]").as_object();
  EXPECT_EQ(m.at("text"), "see the notes");
  EXPECT_EQ(m.at("fileName"), "renamed.txt");
  EXPECT_EQ(m.at("fileBytes"), 13);
  ASSERT_TRUE(m.at("quote").is_object());
  EXPECT_EQ(m.at("quote").at("text"), "first");

  // Drafts: none, one set, then sent.
  EXPECT_EQ(refused("misc_send_draft", "[1, " + alice_chat + "]"),
            "chat with id " + alice_chat + " doesn't have draft message");
  ASSERT_TRUE(call("misc_set_draft", "[1, " + alice_chat + ", \"from the draft\", null, null, " + s(first[0]) + ", null]"));
  json::value draft = ok("get_draft", "[1, " + alice_chat + "]");
  ASSERT_TRUE(draft.is_object());
  EXPECT_EQ(draft.at("text"), "from the draft");
  EXPECT_TRUE(draft.at("quote").is_object());
  EXPECT_TRUE(ok("misc_send_draft", "[1, " + alice_chat + "]").is_number());
  EXPECT_TRUE(ok("get_draft", "[1, " + alice_chat + "]").is_null());
  auto [chat3, got_draft] = next_at_bob("from the draft");
  EXPECT_EQ(ok("get_message", "[2, " + got_draft + "]").at("text"), "from the draft");

  // A sticker bob receives goes into his collection under its message id.
  std::filesystem::path webp = std::filesystem::path(std::getenv("AVELIN_SOURCE_DIR")) / "fuzz/image-probe/corpus/lossy.webp";
  ASSERT_TRUE(call("send_sticker", "[1, " + alice_chat + ", " + q(webp.string()) + "]"));
  auto [chat4, sticker] = next_at_bob([](const json::object& m) { return m.at("viewType") == "Sticker"; });
  struct Name {
    std::string name;
  } bad_names[] = {{"con"}, {"COM1.x"}, {"lpt9"}, {".."}, {"a/b"}, {"x."}, {"x "}, {"a:b"}, {std::string(256, 'a')}};
  for (const auto& r : bad_names)
    EXPECT_EQ(refused("misc_save_sticker", "[2, " + sticker + ", " + q(r.name) + "]"), "illegal characters in collection name") << r.name;
  EXPECT_EQ(refused("misc_save_sticker", "[2, " + got_first + ", \"cats\"]"), "message " + got_first + " is not a sticker");
  ASSERT_TRUE(call("misc_save_sticker", "[2, " + sticker + ", \"cats\"]"));
  std::filesystem::path folder(std::string(ok("misc_get_sticker_folder", "[2]").as_string()));
  std::filesystem::path saved = folder / "cats" / (sticker + ".webp");
  EXPECT_TRUE(std::filesystem::exists(saved));
  std::ofstream(folder / "cats" / "shout.PNG") << "x";
  std::filesystem::create_directories(folder / "gifs");
  std::ofstream(folder / "gifs" / "a.gif") << "x";
  json::object stickers = ok("misc_get_stickers", "[2]").as_object();
  EXPECT_EQ(s(stickers), s(json::object{{"cats", json::array{saved.string()}}}));

  // A vCard written to a file reads back; a text message takes no vCard.
  std::string vcard(ok("make_vcard", "[1, [" + bob_at_alice + "]]").as_string());
  std::filesystem::path vcf = dir.path() / "bob.vcf";
  std::ofstream(vcf) << vcard;
  json::array cards = ok("parse_vcard", "[" + q(vcf.string()) + "]").as_array();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].at("addr"), json::value(bob.address));
  json::array imported = ok("import_vcard", "[2, " + q(vcf.string()) + "]").as_array();
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(refused("set_draft_vcard", "[1, " + s(first[0]) + ", [" + bob_at_alice + "]]"), "Wrong viewtype for vCard: Text");
}

}  // namespace
}  // namespace avelin::testing

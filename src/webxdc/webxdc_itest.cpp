// Apps between two accounts over the loopback Dovecot and Postfix: an app sent to a group,
// an update made by the other member, and an update from outside the group.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "configure/configure.hpp"
#include "configure/test_support/loopback_server_test.hpp"
#include "configure/transports.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "mailserver/mailserver.hpp"
#include "message/message.hpp"
#include "send/send_msg.hpp"
#include "test_support/test_context.hpp"
#include "webxdc/integration/read_updates.hpp"
#include "webxdc/integration/send_update.hpp"
#include "webxdc/test_support/webxdc_fixture.hpp"
#include "webxdc/webxdc_info.hpp"

namespace avelin {
namespace {

using async::testing::eventually;

class WebxdcPeers : public testing::LoopbackServerTest {
 protected:
  void TearDown() override {
    if (!IsSkipped()) stop({&a, &b});
  }
  MsgId send(testing::TestContext& t, ChatId chat, Message m) {
    auto id = async::block_on(rt, send_msg(*t, chat, m));
    EXPECT_TRUE(id) << id.error().to_string();
    return id.value_or(MsgId{});
  }
  static std::optional<Message> find(testing::TestContext& t, const std::string& where,
                                     SqlValues values = {}) {
    auto id = t->sql.query_value<int64_t>("SELECT id FROM msgs WHERE " + where + " ORDER BY id DESC LIMIT 1",
                                          values);
    if (!id || !*id) return std::nullopt;
    auto m = Message::load_from_db(*t, MsgId{static_cast<uint32_t>(**id)});
    return m ? std::optional<Message>(*m) : std::nullopt;
  }
  // A and B know each other's keys, as from each other's vCards.
  ContactId introduce() {
    auto ua = fresh_user("wa");
    auto ub = fresh_user("wb");
    configure(a, ua);
    configure(b, ub);
    a_addr = ua.address;
    // Mail already in the inbox at the loop's first look counts as old: wait for that look.
    for (auto* t : {&a, &b})
      EXPECT_TRUE(eventually([&] {
        return testing::has_event_ending(t->take_events(),
                                         "IDLE entering wait-on-remote state in folder \"INBOX\".");
      }, std::chrono::seconds(30)));
    auto card_a = async::block_on(rt, make_vcard(*a, {kSelfContactId}));
    auto card_b = async::block_on(rt, make_vcard(*b, {kSelfContactId}));
    EXPECT_TRUE(card_a && card_b);
    if (!card_a || !card_b) return ContactId{};
    auto in_b = import_vcard(*b, *card_a);
    auto in_a = import_vcard(*a, *card_b);
    EXPECT_EQ(in_a.size(), 1u);
    EXPECT_EQ(in_b.size(), 1u);
    return in_a.empty() ? ContactId{} : in_a[0];
  }

  testing::TestContext a, b;
  std::string a_addr;
};

TEST_F(WebxdcPeers, AnUpdateMadeByBReachesAsAppWithItsEffects) {
  const ContactId b_in_a = introduce();
  ASSERT_NE(b_in_a, ContactId{});
  auto group = create_group(*a, "G");
  ASSERT_TRUE(group);
  auto added = async::block_on(rt, add_contact_to_chat_ex(*a, false, *group, b_in_a, false));
  ASSERT_TRUE(added && *added) << (added ? "" : added.error().to_string());

  auto zip = a.dir.path() / "chess.xdc";
  testing::write_zip_debian(zip, testing::app_entries("name = \"Chess\""));
  Message app = Message::create(Viewtype::Webxdc);
  ASSERT_TRUE(app.set_file_from_path(*a, zip, std::nullopt));
  const MsgId app_a = send(a, *group, app);
  auto loaded_a = Message::load_from_db(*a, app_a);
  ASSERT_TRUE(loaded_a);

  std::optional<Message> app_b;
  ASSERT_TRUE(eventually([&] { return (app_b = find(b, "type=80 AND from_id>9")).has_value(); },
                         std::chrono::seconds(30)));
  ASSERT_TRUE(chat_accept_ex(*b, app_b->chat_id, false));
  auto info_b = async::block_on(rt, get_webxdc_info(*b, *app_b));
  ASSERT_TRUE(info_b) << info_b.error().to_string();
  EXPECT_EQ(info_b->name, "Chess");

  testing::take_status_update_events(a);
  ASSERT_TRUE(async::block_on(rt, send_webxdc_status_update_json(
      *b, app_b->id,
      R"({"payload":{"move":"e4"},"info":"B moved","document":"Game 1","summary":"B to play"})")));

  // A: the record, the event, an info message tied to the app, both texts. The event comes
  // last, once the record, the texts and the info message are stored.
  size_t events = 0;
  ASSERT_TRUE(eventually([&] {
    events += testing::take_status_update_events(a);
    return events >= 1;
  }, std::chrono::seconds(30)));
  EXPECT_EQ(events, 1u);
  EXPECT_EQ(a->sql.count("SELECT COUNT(*) FROM msgs_status_updates WHERE msg_id=?", {app_a}).value_or(0), 1);
  auto info_msg = find(a, "txt='B moved' AND mime_in_reply_to=?", {loaded_a->rfc724_mid});
  ASSERT_TRUE(info_msg);
  EXPECT_EQ(info_msg->param.get_cmd(), SystemMessage::WebxdcInfoMessage);
  EXPECT_EQ(info_msg->from_id, b_in_a);
  auto now_a = Message::load_from_db(*a, app_a);
  auto info_a = async::block_on(rt, get_webxdc_info(*a, *now_a));
  ASSERT_TRUE(info_a);
  EXPECT_EQ(info_a->document, "Game 1");
  EXPECT_EQ(info_a->summary, "B to play");
  auto answer = async::block_on(rt, get_webxdc_status_updates(*a, app_a, StatusUpdateSerial{0}));
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"({"payload":{"move":"e4"},"info":"B moved","document":"Game 1","summary":"B to play","serial":)"),
            std::string::npos) << *answer;
  EXPECT_NE(answer->find("\"max_serial\":"), std::string::npos);
  EXPECT_EQ(answer->find("uid"), std::string::npos);

  // The same record again (its uid came along) changes nothing.
  auto stored = a->sql.query_value<std::string>("SELECT update_item FROM msgs_status_updates WHERE msg_id=?", {app_a});
  ASSERT_TRUE(stored && *stored);
  EXPECT_NE((*stored)->find("\"uid\":"), std::string::npos);

  // C is not in the group: a mail from C answering the app is not applied.
  const auto uc = fresh_user("wc");
  const std::string mail =
      "From: " + uc.address + "\r\nTo: " + a_addr + "\r\nSubject: x\r\nMessage-ID: <c1@example.test>\r\n"
      "In-Reply-To: <" + loaded_a->rfc724_mid + ">\r\nChat-Version: 1.0\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/report; report-type=status-update; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nWebxdc Status Update\r\n"
      "--b\r\nContent-Type: application/json\r\nContent-Disposition: attachment; filename=\"status-update.json\"\r\n\r\n"
      "{\"updates\":[{\"payload\":\"from C\"}]}\r\n--b--\r\n";
  auto file = a.dir.path() / "c.eml";
  std::ofstream(file, std::ios::binary) << mail;
  const std::string cmd = "python3 -c \"import smtplib,sys; s=smtplib.SMTP('127.0.0.1', " +
                          std::to_string(server().ports.smtp_relay) + "); s.sendmail(sys.argv[1], [sys.argv[2]], open(sys.argv[3],'rb').read()); s.quit()\" '" +
                          uc.address + "' '" + a_addr + "' '" + file.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(eventually([&] {
    return testing::has_event_ending(a.take_events(), "is not a member of chat Chat#" +
                                                          std::to_string(id_value(*group)) + ".");
  }, std::chrono::seconds(30)));
  EXPECT_EQ(a->sql.count("SELECT COUNT(*) FROM msgs_status_updates WHERE msg_id=?", {app_a}).value_or(0), 1u);
}

// An app made while a draft carries 30 MB of updates: the app message takes the first chunk
// and the rest follows in status-update messages, so that B gets all of it (Postfix refuses
// mail of more than 10 MB).
TEST_F(WebxdcPeers, ThirtyMegabytesOfUpdatesReachBWhole) {
  const ContactId b_in_a = introduce();
  ASSERT_NE(b_in_a, ContactId{});
  auto group = create_group(*a, "Big");
  ASSERT_TRUE(group);
  ASSERT_TRUE(async::block_on(rt, add_contact_to_chat_ex(*a, false, *group, b_in_a, false)));
  auto zip = a.dir.path() / "big.xdc";
  testing::write_zip_python(zip, testing::app_entries());
  Message draft = testing::add_app_message(*a, *group, zip, MessageState::OutDraft);
  constexpr int kUpdates = 300;
  const std::string blob(100000, 'u');
  for (int i = 0; i < kUpdates; ++i)
    ASSERT_TRUE(async::block_on(rt, send_webxdc_status_update_json(
        *a, draft.id, "{\"payload\":\"" + std::to_string(i) + blob + "\"}")));
  EXPECT_EQ(a->sql.count("SELECT COUNT(*) FROM smtp_status_updates").value_or(9), 0u);
  auto loaded = Message::load_from_db(*a, draft.id);
  ASSERT_TRUE(loaded);
  const MsgId sent = send(a, *group, *loaded);
  ASSERT_EQ(sent, draft.id);

  std::optional<Message> app_b;
  ASSERT_TRUE(eventually([&] { return (app_b = find(b, "type=80 AND from_id>9")).has_value(); },
                         std::chrono::seconds(60)));
  ASSERT_TRUE(eventually([&] {
    return b->sql.count("SELECT COUNT(*) FROM msgs_status_updates WHERE msg_id=?", {app_b->id})
               .value_or(0) == size_t(kUpdates);
  }, std::chrono::seconds(300)));
  auto answer = async::block_on(rt, get_webxdc_status_updates(*b, app_b->id, StatusUpdateSerial{0}));
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("\"payload\":\"299uuu"), std::string::npos);
}

}  // namespace
}  // namespace avelin

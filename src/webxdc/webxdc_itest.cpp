// Apps between two accounts over the loopback Dovecot and Postfix: an app sent to a group,
// an update made by the other member, an update that arrives twice, quick updates that
// arrive out of order, an update from outside the group, and the sizes of the mails that
// carry a large backlog of updates; realtime data through the relay program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <regex>
#include <signal.h>
#include <sstream>
#include <unistd.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/json/parse.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "base/base64.hpp"
#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "configure/configure.hpp"
#include "configure/test_support/loopback_server_test.hpp"
#include "configure/transports.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "context/metadata_relay.hpp"
#include "mailserver/mailserver.hpp"
#include "message/message.hpp"
#include "p2p/direct_addrs.hpp"
#include "peer_channels/advertise/advertise.hpp"
#include "peer_channels/channels.hpp"
#include "peer_channels/endpoint.hpp"
#include "relay_process.hpp"
#include "scheduler/scheduler.hpp"
#include "send/send_msg.hpp"
#include "sql/pool/connection.hpp"
#include "stream_testing/tls_fixture.hpp"
#include "test_support/test_context.hpp"
#include "webxdc/integration/read_updates.hpp"
#include "webxdc/integration/send_update.hpp"
#include "webxdc/status_queue.hpp"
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
  // Mail already in the inbox at the loop's first look counts as old: waits for that look.
  void start(testing::TestContext& t, const mailserver::User& u) {
    configure(t, u);
    EXPECT_TRUE(eventually([&] {
      return testing::has_event_ending(t.take_events(),
                                       "IDLE entering wait-on-remote state in folder \"INBOX\".");
    }, std::chrono::seconds(30)));
  }
  // Mail from outside the accounts, handed to Postfix's relay port.
  void inject(const std::string& from, const std::string& to, const std::string& mail) {
    auto file = a.dir.path() / ("injected" + std::to_string(++injected) + ".eml");
    std::ofstream(file, std::ios::binary) << mail;
    const std::string cmd = "python3 -c \"import smtplib,sys; s=smtplib.SMTP('127.0.0.1', " +
                            std::to_string(server().ports.smtp_relay) + "); s.sendmail(sys.argv[1], [sys.argv[2]], open(sys.argv[3],'rb').read()); s.quit()\" '" +
                            from + "' '" + to + "' '" + file.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // A and B know each other's keys, as from each other's vCards.
  ContactId introduce() {
    auto ua = fresh_user("wa");
    auto ub = fresh_user("wb");
    start(a, ua);
    start(b, ub);
    a_addr = ua.address;
    b_user = ub;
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

  // A sends the app `name` into its chat with B, and B accepts the chat: A's message and
  // B's copy (none on failure).
  std::pair<MsgId, std::optional<Message>> app_in_chat_with_b(const std::string& name) {
    const ContactId b_in_a = introduce();
    EXPECT_NE(b_in_a, ContactId{});
    auto chat = create_chat_for_contact(*a, b_in_a);
    EXPECT_TRUE(chat) << chat.error().to_string();
    if (!chat || b_in_a == ContactId{}) return {};
    auto zip = a.dir.path() / (name + ".xdc");
    testing::write_zip_debian(zip, testing::app_entries("name = \"" + name + "\""));
    Message app = Message::create(Viewtype::Webxdc);
    EXPECT_TRUE(app.set_file_from_path(*a, zip, std::nullopt));
    const MsgId app_a = send(a, *chat, app);
    std::optional<Message> app_b;
    EXPECT_TRUE(eventually([&] { return (app_b = find(b, "type=80 AND from_id>9")).has_value(); },
                           std::chrono::seconds(30)));
    if (app_b) {
      EXPECT_TRUE(chat_accept_ex(*b, app_b->chat_id, false));
    }
    return {app_a, app_b};
  }

  // The sizes of the mails in the user's mailbox as IMAP counts them (CRLF line ends; the
  // Maildir files hold LF). The inbox is read before the other folders and "new" before
  // "cur", the ways the client and Dovecot move mail, so a mail moved meanwhile is seen.
  static std::vector<size_t> mailbox_sizes(const mailserver::User& u) {
    namespace fs = std::filesystem;
    const fs::path root = server().dir / "mail" / u.address / "Maildir";
    std::vector<fs::path> folders{root};
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec))
      if (e.is_directory() && e.path().filename().string().starts_with(".")) folders.push_back(e.path());
    std::vector<size_t> sizes;
    for (const auto& folder : folders)
      for (const char* sub : {"new", "cur"})
        for (const auto& e : fs::directory_iterator(folder / sub, ec)) {
          std::ifstream in(e.path(), std::ios::binary);
          const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          size_t lf = 0;
          for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++lf;
          sizes.push_back(text.size() + lf);
        }
    return sizes;
  }

  testing::TestContext a, b;
  std::string a_addr;
  mailserver::User b_user;
  int injected = 0;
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

  // The same record again, its uid along, changes nothing: B queues its records once more,
  // as a resend of the app does, and A drops the repeated one.
  auto stored = a->sql.query_value<std::string>("SELECT update_item FROM msgs_status_updates WHERE msg_id=?", {app_a});
  ASSERT_TRUE(stored && *stored);
  const auto record = boost::json::parse(**stored).as_object();
  ASSERT_TRUE(record.contains("uid"));
  const std::string uid(record.at("uid").as_string());
  ASSERT_TRUE(b->sql.call_write([&](Connection& c) { return webxdc_status_updates_send_query(c, app_b->id); }));
  b->scheduler().interrupt_smtp();
  size_t repeated_events = 0;
  ASSERT_TRUE(eventually([&] {
    bool dropped = false;
    while (auto e = a.emitter->try_recv()) {
      repeated_events += std::holds_alternative<event::WebxdcStatusUpdate>(e->typ);
      if (auto* info = std::get_if<event::Info>(&e->typ))
        dropped |= info->msg.ends_with("Ignoring duplicate status update with uid=" + uid);
    }
    return dropped;
  }, std::chrono::seconds(30)));
  EXPECT_EQ(repeated_events, 0u);
  EXPECT_EQ(a->sql.count("SELECT COUNT(*) FROM msgs_status_updates WHERE msg_id=?", {app_a}).value_or(0), 1u);
  EXPECT_EQ(a->sql.count("SELECT COUNT(*) FROM msgs WHERE txt='B moved'").value_or(0), 1u);

  // C is not in the group: a mail from C answering the app is not applied.
  const auto uc = fresh_user("wc");
  const std::string mail =
      "From: " + uc.address + "\r\nTo: " + a_addr + "\r\nSubject: x\r\nMessage-ID: <c1@example.test>\r\n"
      "In-Reply-To: <" + loaded_a->rfc724_mid + ">\r\nChat-Version: 1.0\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/report; report-type=status-update; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nWebxdc Status Update\r\n"
      "--b\r\nContent-Type: application/json\r\nContent-Disposition: attachment; filename=\"status-update.json\"\r\n\r\n"
      "{\"updates\":[{\"payload\":\"from C\"}]}\r\n--b--\r\n";
  inject(uc.address, a_addr, mail);
  ASSERT_TRUE(eventually([&] {
    return testing::has_event_ending(a.take_events(), "is not a member of chat Chat#" +
                                                          std::to_string(id_value(*group)) + ".");
  }, std::chrono::seconds(30)));
  EXPECT_EQ(a->sql.count("SELECT COUNT(*) FROM msgs_status_updates WHERE msg_id=?", {app_a}).value_or(0), 1u);
}

// Twenty updates back to back leave as several mails within milliseconds, which Postfix may
// deliver in another order: B still applies them in the order A made them.
TEST_F(WebxdcPeers, QuickUpdatesReachBInTheOrderMade) {
  const auto [app_a, app_b] = app_in_chat_with_b("Counter");
  ASSERT_TRUE(app_b);

  constexpr int kUpdates = 20;
  for (int i = 0; i < kUpdates; ++i)
    ASSERT_TRUE(async::block_on(rt, send_webxdc_status_update_json(
        *a, app_a, "{\"payload\":" + std::to_string(i) + "}")));
  auto payloads = [&] {
    return b->sql.query_list("SELECT update_item FROM msgs_status_updates WHERE msg_id=? ORDER BY id",
                             {app_b->id}, [](const Row& r) -> Result<int64_t> {
                               AV_TRY(std::string text, r.get<std::string>(0));
                               return boost::json::parse(text).as_object().at("payload").as_int64();
                             });
  };
  ASSERT_TRUE(eventually([&] {
    auto got = payloads();
    return got && got->size() >= static_cast<size_t>(kUpdates);
  }, std::chrono::seconds(60)));
  auto got = payloads();
  ASSERT_TRUE(got) << got.error().to_string();
  std::vector<int64_t> made(kUpdates);
  std::iota(made.begin(), made.end(), 0);
  EXPECT_EQ(*got, made);
  const auto mails = a->sql.count("SELECT COUNT(*) FROM msgs WHERE txt='Webxdc Status Update'").value_or(0);
  std::cout << kUpdates << " updates left in " << mails << " mails\n";
}

// A mailing list, played by mail handed to the relay: Ann's app and Cy's vote for it.
const std::string kListHeaders =
    "To: games@lists.example.org\r\nList-Id: Games <games.lists.example.org>\r\n"
    "List-Post: <mailto:games@lists.example.org>\r\nPrecedence: list\r\nMIME-Version: 1.0\r\n";

std::string list_app_mail(const std::filesystem::path& zip) {
  testing::write_zip_libzip(zip, testing::app_entries("name = \"Poll\""));
  std::ifstream in(zip, std::ios::binary);
  const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string b64 = base64::encode(archive), wrapped;
  for (size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\r\n";
  return "From: Ann <ann@lists.example.org>\r\n" + kListHeaders +
         "Subject: Poll\r\nMessage-ID: <poll-app@lists.example.org>\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nVote here\r\n"
         "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"poll.xdc\"\r\n\r\n" + wrapped + "--b--\r\n";
}

std::string list_vote_mail() {
  return "From: Cy <cy@lists.example.org>\r\n" + kListHeaders +
         "Subject: Re: Poll\r\nMessage-ID: <poll-vote@lists.example.org>\r\n"
         "In-Reply-To: <poll-app@lists.example.org>\r\nChat-Version: 1.0\r\n"
         "Content-Type: multipart/report; report-type=status-update; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nWebxdc Status Update\r\n"
         "--b\r\nContent-Type: application/json\r\n"
         "Content-Disposition: attachment; filename=\"status-update.json\"\r\n\r\n"
         "{\"updates\":[{\"payload\":\"yes\",\"uid\":\"cy-vote\"}]}\r\n--b--\r\n";
}

// The list brings an app from one subscriber, and an update from another, who is no member
// of the list's chat, is applied.
TEST_F(WebxdcPeers, AMailingListTakesUpdatesFromAnySubscriber) {
  const auto ua = fresh_user("wl");
  start(a, ua);
  inject("ann@lists.example.org", ua.address, list_app_mail(a.dir.path() / "poll.xdc"));
  std::optional<Message> app;
  ASSERT_TRUE(eventually([&] { return (app = find(a, "type=80")).has_value(); },
                         std::chrono::seconds(30)));
  auto type = a->sql.query_value<int64_t>("SELECT type FROM chats WHERE id=?", {app->chat_id});
  ASSERT_TRUE(type && *type);
  ASSERT_EQ(**type, 140) << "not a mailing-list chat";

  inject("cy@lists.example.org", ua.address, list_vote_mail());
  ASSERT_TRUE(eventually([&] {
    return a->sql.count("SELECT COUNT(*) FROM msgs_status_updates WHERE msg_id=?", {app->id})
               .value_or(0) == 1;
  }, std::chrono::seconds(30)));
  auto cy = a->sql.query_value<int64_t>("SELECT id FROM contacts WHERE addr='cy@lists.example.org'");
  ASSERT_TRUE(cy && *cy);
  auto member = is_contact_in_chat(*a, app->chat_id, ContactId{static_cast<uint32_t>(**cy)});
  ASSERT_TRUE(member);
  EXPECT_FALSE(*member);
  auto serial = a->sql.query_value<int64_t>("SELECT id FROM msgs_status_updates WHERE msg_id=?", {app->id});
  ASSERT_TRUE(serial && *serial);
  const std::string n = std::to_string(**serial);
  auto answer = async::block_on(rt, get_webxdc_status_updates(*a, app->id, StatusUpdateSerial{0}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, R"([{"payload":"yes","serial":)" + n + R"(,"max_serial":)" + n + "}]");
}

// The server hands the vote over before the app it answers (the app's mail is the larger
// one): the vote waits for the app and is applied when it arrives, not lost.
TEST_F(WebxdcPeers, AnUpdateThatArrivesBeforeItsAppIsAppliedWhenTheAppArrives) {
  const auto ua = fresh_user("wr");
  start(a, ua);
  inject("cy@lists.example.org", ua.address, list_vote_mail());
  ASSERT_TRUE(eventually([&] {
    return a->sql.count("SELECT COUNT(*) FROM imap WHERE rfc724_mid='poll-vote@lists.example.org'")
               .value_or(0) == 1;
  }, std::chrono::seconds(30)));
  EXPECT_EQ(a->sql.count("SELECT COUNT(*) FROM msgs_status_updates").value_or(9), 0u);
  inject("ann@lists.example.org", ua.address, list_app_mail(a.dir.path() / "poll.xdc"));
  std::optional<Message> app;
  ASSERT_TRUE(eventually([&] { return (app = find(a, "type=80")).has_value(); },
                         std::chrono::seconds(30)));
  ASSERT_TRUE(eventually([&] {
    return a->sql.count("SELECT COUNT(*) FROM msgs_status_updates WHERE msg_id=?", {app->id})
               .value_or(0) == 1;
  }, std::chrono::seconds(30)));
  auto answer = async::block_on(rt, get_webxdc_status_updates(*a, app->id, StatusUpdateSerial{0}));
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find(R"("payload":"yes")"), std::string::npos) << *answer;
}

// An app made while a draft carries 30 MB of updates: the app message takes the first chunk
// and the rest follows in status-update messages, so that B gets all of it (Postfix refuses
// mail of more than 10 MB), and no mail is over 1 MiB, which receiving clients delete. Every
// fifteenth payload hardly compresses, so those mails are as large as their records and all
// of them in one mail would be far over; the others compress to little, so B's mailbox of
// 10 MB holds them all.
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
  constexpr size_t kPayload = 100000;
  uint64_t seed = 88172645463325252ull;
  for (int i = 0; i < kUpdates; ++i) {
    std::string blob = std::to_string(i) + "-";
    while (blob.size() < kPayload) {
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      blob += i % 15 ? 'u' : "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+/"[seed % 64];
    }
    ASSERT_TRUE(async::block_on(rt, send_webxdc_status_update_json(
        *a, draft.id, "{\"payload\":\"" + blob + "\"}")));
  }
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
  EXPECT_NE(answer->find("\"payload\":\"299-"), std::string::npos);

  // Every mail B got was delivered before its records were stored: the app and a mail for
  // each further record, as each is near the chunk size.
  const auto sizes = mailbox_sizes(b_user);
  const size_t largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  EXPECT_GE(sizes.size(), size_t(kUpdates));
  EXPECT_GE(largest, kPayload);
  EXPECT_LE(largest, size_t(1) << 20) << sizes.size() << " mails";
}

// A and B reach each other's realtime endpoints only through the relay the fallback names:
// loopback addresses are not dialled, and B learns A from the advertisement, which is stored
// as A's id and relay alone. Data crosses both ways, and the relay's log names neither.
TEST_F(WebxdcPeers, RealtimeDataCrossesTheFallbackRelayWithoutADirectPath) {
  auto pki = stream::testing::make_test_pki({"localhost"});
  const auto relay_dir = a.dir.path() / "relay";
  relay::testing::RelayProcess relay;
  ASSERT_TRUE(relay.start(relay::testing::write_relay_config(relay_dir, pki.cert_pem, pki.key_pem),
                          relay_dir / "relay.log"));
  const std::string url = "https://localhost:" + std::to_string(relay.port()) + "/";
  set_fallback_relay_url(url);
  set_relay_trust_for_tests(std::make_shared<boost::asio::ssl::context>(
      stream::testing::client_context(pki, stream::testing::TlsVersion::Tls13)));
  struct Restore {
    ~Restore() {
      set_fallback_relay_url("");
      set_relay_trust_for_tests(nullptr);
    }
  } restore;
  ASSERT_FALSE(p2p::loopback_allowed());

  const auto [app_a, app_b] = app_in_chat_with_b("Board");
  ASSERT_TRUE(app_b);

  // A joins and advertises; B stores A's id with the relay's URL.
  auto joined_a = async::block_on(rt, send_realtime_advertisement(*a, app_a));
  ASSERT_TRUE(joined_a && *joined_a) << (joined_a ? "joined already" : joined_a.error().to_string());
  ASSERT_TRUE(eventually([&] {
    bool got = false;
    while (auto e = b.emitter->try_recv())
      if (auto* ad = std::get_if<event::WebxdcRealtimeAdvertisementReceived>(&e->typ))
        got |= ad->msg_id == app_b->id;
    return got;
  }, std::chrono::seconds(30)));
  // The event comes before the peer is stored, so the row is waited for on its own.
  Result<std::vector<PeerAddress>> peers = fail("not read");
  ASSERT_TRUE(eventually([&] {
    peers = load_gossip_peers(*b, app_b->id);
    return peers && !peers->empty();
  }, std::chrono::seconds(30))) << (peers ? "no peer stored" : peers.error().to_string());
  ASSERT_EQ(peers->size(), 1u);
  EXPECT_EQ((*peers)[0].relay_url, url);
  EXPECT_TRUE((*peers)[0].direct_addresses.empty());

  // A is at the relay, where B will look for it.
  auto a_at_relay = async::block_on(rt, [](Context& c) -> async::Task<void> {
    auto pc = co_await get_running_peer_channels(c);
    if (!pc) co_return fail("A has no endpoint");
    auto relay = (*pc)->router->endpoint()->relay_client();
    if (!relay) co_return fail("A's endpoint has no relay");
    co_return co_await async::with_timeout(std::chrono::seconds(60), relay->wait_connects(1));
  }(*a));
  ASSERT_TRUE(a_at_relay) << a_at_relay.error().to_string();

  // B joins with A as its bootstrap peer: the join is only noticed once A answers.
  auto joining = async::block_on(rt, [](Context& c, MsgId id) -> async::Task<std::optional<JoinNotification>> {
    AV_CO_TRY(auto pc, co_await get_or_init_peer_channels(c));
    co_return co_await join_realtime_channel(pc.channels(), c, id);
  }(*b, app_b->id));
  ASSERT_TRUE(joining && *joining) << (joining ? "joined already" : joining.error().to_string());
  auto fired = async::block_on(rt, [](JoinNotification n) -> async::Task<bool> {
    co_return co_await async::with_timeout(std::chrono::seconds(60), n.receive());
  }(std::move(**joining)));
  ASSERT_TRUE(fired) << fired.error().to_string();

  // Realtime data of the app, waited for as the event of the other side.
  auto received = [&](testing::TestContext& t, MsgId app_id, const std::vector<uint8_t>& data) {
    return eventually([&] {
      bool got = false;
      while (auto e = t.emitter->try_recv())
        if (auto* d = std::get_if<event::WebxdcRealtimeData>(&e->typ))
          got |= d->msg_id == app_id && d->data == data;
      return got;
    }, std::chrono::seconds(30));
  };
  const std::vector<uint8_t> from_b{1, 2, 3}, from_a{4, 5};
  ASSERT_TRUE(async::block_on(rt, send_realtime_data(*b, app_b->id, from_b)));
  ASSERT_TRUE(received(a, app_a, from_b));
  ASSERT_TRUE(async::block_on(rt, send_realtime_data(*a, app_a, from_a)));
  ASSERT_TRUE(received(b, app_b->id, from_a));

  std::vector<PeerId> ids;
  for (auto* t : {&a, &b}) {
    auto pc = async::block_on(rt, get_running_peer_channels(**t));
    ASSERT_TRUE(pc && *pc);
    ids.push_back((**pc)->public_key);
  }
  // The relay carried the streams, and its log tells how many but not whose.
  EXPECT_EQ(relay.stop(SIGTERM), 0);
  std::stringstream log;
  log << std::ifstream(relay_dir / "relay.log").rdbuf();
  const std::string text = log.str();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"((\d+) streams opened)"))) << text;
  EXPECT_GE(std::stoul(m[1]), 1u);
  for (const auto& id : ids) {
    EXPECT_EQ(text.find(id.to_hex()), std::string::npos) << text;
    EXPECT_EQ(text.find(id.short_hex()), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace avelin

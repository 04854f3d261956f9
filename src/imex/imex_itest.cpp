// A backup of an account configured on the loopback Dovecot and Postfix, with a group, an
// app with its status update, a picture and a voice message, imported into a fresh account
// that then carries on with the mail of the first one, in its chats.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "peer_shell/peer_shell.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "blob/blob.hpp"
#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "configure/configure.hpp"
#include "configure/discovery.hpp"
#include "configure/test_support/loopback_server_test.hpp"
#include "contact/contact.hpp"
#include "e2ee/aheader.hpp"
#include "e2ee/key.hpp"
#include "events/events.hpp"
#include "imex/imex.hpp"
#include "imex/test_support/loopback_transfer_net.hpp"
#include "imex/transfer/provider.hpp"
#include "mailserver/mailserver.hpp"
#include "message/message.hpp"
#include "net/dns.hpp"
#include "scheduler/scheduler.hpp"
#include "send/send_msg.hpp"
#include "test_support/https_server.hpp"
#include "test_support/test_context.hpp"
#include "webxdc/integration/read_updates.hpp"
#include "webxdc/integration/send_update.hpp"
#include "webxdc/test_support/webxdc_fixture.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;
using async::testing::eventually;


class BackupOnServers : public testing::LoopbackServerTest {
 protected:
  void TearDown() override {
    if (!IsSkipped()) stop({&a, &b, &c});
  }
  ChatId chat_with(testing::TestContext& t, const std::string& addr) {
    auto contact = Contact::create_ex(*t, false, "", addr);
    EXPECT_TRUE(contact);
    return create_chat_for_contact(*t, contact.value_or(ContactId{})).value_or(ChatId{});
  }
  static MsgId incoming(testing::TestContext& t, const std::string& text) {
    auto id = t->sql.query_value<int64_t>(
        "SELECT id FROM msgs WHERE txt=? AND from_id>9 AND chat_id>9", {text});
    return id && *id ? static_cast<MsgId>(**id) : MsgId{};
  }
  static ChatId chat_of(testing::TestContext& t, MsgId id) {
    auto m = Message::load_from_db(*t, id);
    return m ? m->chat_id : ChatId{};
  }
  Result<void> imex_run(testing::TestContext& t, ImexMode m, fs::path p, std::string pw,
                        std::vector<int>& progress) {
    auto r = async::block_on(rt, imex(*t, m, std::move(p), std::move(pw)));
    while (auto e = t.emitter->try_recv())
      if (auto* pr = std::get_if<event::ImexProgress>(&e->typ)) progress.push_back(pr->progress);
    return r;
  }

  testing::TestContext a, b, c;
};

TEST_F(BackupOnServers, TheImportedAccountCarriesOnWithTheMail) {
  const auto ua = fresh_user("bka");
  const auto uc = fresh_user("bkc");
  configure(a, ua);
  configure(c, uc);
  // A writes C a text and a picture; C answers, so that both hold each other's key.
  ChatId to_c = chat_with(a, uc.address);
  Message text = Message::new_text("first from A");
  ASSERT_TRUE(async::block_on(rt, send_msg(*a, to_c, text)));
  Message pic = Message::create(Viewtype::Image);
  testing::TempDir files;
  std::ofstream(files.path() / "p.png", std::ios::binary) << "not really a png";
  ASSERT_TRUE(pic.set_file_from_path(*a, files.path() / "p.png", "p.png"));
  ASSERT_TRUE(async::block_on(rt, send_msg(*a, to_c, pic)));
  MsgId got{};
  ASSERT_TRUE(eventually([&] { return (got = incoming(c, "first from A")) != MsgId{}; },
                         std::chrono::seconds(30)));
  auto in_c = Message::load_from_db(*c, got);
  ASSERT_TRUE(in_c);
  ASSERT_TRUE(create_chat_for_contact(*c, in_c->from_id));
  Message answer = Message::new_text("answer from C");
  ASSERT_TRUE(async::block_on(rt, send_msg(*c, in_c->chat_id, answer)));
  ASSERT_TRUE(eventually([&] { return incoming(a, "answer from C") != MsgId{}; },
                         std::chrono::seconds(30)));
  const std::string a_fpr = *async::block_on(rt, self_fingerprint(*a));

  // A group with C, an app in it with a status update, and a voice message.
  auto group = create_group(*a, "Backup group");
  ASSERT_TRUE(group);
  // C with the key A took from C's answer.
  const std::string c_fpr = *async::block_on(rt, self_fingerprint(*c));
  auto c_in_a = Contact::add_or_lookup_ex(*a, "", uc.address, c_fpr, Origin::ChatCreated);
  ASSERT_TRUE(c_in_a) << c_in_a.error().to_string();
  auto added = async::block_on(rt, add_contact_to_chat_ex(*a, false, *group, c_in_a->id, false));
  ASSERT_TRUE(added && *added) << (added ? "not added" : added.error().to_string());
  Message hello = Message::new_text("hello group");
  ASSERT_TRUE(async::block_on(rt, send_msg(*a, *group, hello)));
  testing::write_zip_python(files.path() / "app.xdc",
                            testing::app_entries("name = \"Score\"\n"));
  Message app = Message::create(Viewtype::Webxdc);
  ASSERT_TRUE(app.set_file_from_path(*a, files.path() / "app.xdc", "app.xdc"));
  auto app_id = async::block_on(rt, send_msg(*a, *group, app));
  ASSERT_TRUE(app_id) << app_id.error().to_string();
  ASSERT_TRUE(async::block_on(
      rt, send_webxdc_status_update_json(*a, *app_id, R"({"payload":{"score":7}})")));
  Message voice = Message::create(Viewtype::Voice);
  std::ofstream(files.path() / "v.ogg", std::ios::binary) << "OggS not really a voice";
  ASSERT_TRUE(voice.set_file_from_path(*a, files.path() / "v.ogg", "v.ogg"));
  voice.param.set_int(Param::Duration, 4200);
  auto voice_id = async::block_on(rt, send_msg(*a, *group, voice));
  ASSERT_TRUE(voice_id) << voice_id.error().to_string();
  // C has the group, so that it can write to it later.
  MsgId hello_in_c{};
  ASSERT_TRUE(eventually([&] { return (hello_in_c = incoming(c, "hello group")) != MsgId{}; },
                         std::chrono::seconds(30)));
  const ChatId group_in_c = chat_of(c, hello_in_c);
  ASSERT_TRUE(chat_accept_ex(*c, group_in_c, false));

  std::vector<int> progress;
  testing::TempDir out;
  auto exported = imex_run(a, ImexMode::ExportBackup, out.path(), "pw", progress);
  ASSERT_TRUE(exported) << exported.error().to_string();
  EXPECT_EQ(progress.back(), 1000);
  ASSERT_TRUE(async::block_on(rt, a->stop_io()));
  fs::path tar;
  for (auto& e : fs::directory_iterator(out.path())) tar = e.path();

  progress.clear();
  ASSERT_TRUE(imex_run(b, ImexMode::ImportBackup, tar, "pw", progress));
  EXPECT_EQ(progress.back(), 1000);
  EXPECT_NE(incoming(b, "answer from C"), MsgId{});
  // Every blob of A is in B, byte for byte.
  for (auto& e : fs::directory_iterator(a->get_blobdir()))
    EXPECT_EQ(testing::read_file_text(b->get_blobdir() / e.path().filename()), testing::read_file_text(e.path())) << e.path();
  EXPECT_EQ(*async::block_on(rt, self_fingerprint(*b)), a_fpr);
  // The group with its member, the app with its update, the voice message with its length.
  auto group_in_b = Chat::load_from_db(*b, *group);
  ASSERT_TRUE(group_in_b);
  EXPECT_EQ(group_in_b->name, "Backup group");
  auto members = get_chat_contacts(*b, *group);
  ASSERT_TRUE(members);
  bool has_c = false;
  for (ContactId id : *members) {
    auto contact = Contact::get_by_id(*b, id);
    has_c = has_c || (contact && contact->addr == uc.address);
  }
  EXPECT_TRUE(has_c);
  auto app_in_b = Message::load_from_db(*b, *app_id);
  ASSERT_TRUE(app_in_b);
  EXPECT_EQ(app_in_b->viewtype, Viewtype::Webxdc);
  auto app_file = app_in_b->get_file(*b);
  ASSERT_TRUE(app_file);
  EXPECT_EQ(testing::read_file_text(*app_file), testing::read_file_text(files.path() / "app.xdc"));
  auto updates = async::block_on(rt, get_webxdc_status_updates(*b, *app_id, StatusUpdateSerial{0}));
  ASSERT_TRUE(updates);
  EXPECT_NE(updates->find("\"score\":7"), std::string::npos) << *updates;
  auto voice_in_b = Message::load_from_db(*b, *voice_id);
  ASSERT_TRUE(voice_in_b);
  EXPECT_EQ(voice_in_b->viewtype, Viewtype::Voice);
  EXPECT_EQ(voice_in_b->param.get_int(Param::Duration), 4200);
  auto voice_file = voice_in_b->get_file(*b);
  ASSERT_TRUE(voice_file);
  EXPECT_EQ(testing::read_file_text(*voice_file), "OggS not really a voice");

  // B receives what is sent to A, and its mail carries A's key.
  ASSERT_TRUE(async::block_on(rt, b->start_io()));
  Message later = Message::new_text("to A after the move");
  ASSERT_TRUE(async::block_on(rt, send_msg(*c, in_c->chat_id, later)));
  ASSERT_TRUE(eventually([&] { return incoming(b, "to A after the move") != MsgId{}; },
                         std::chrono::seconds(30)));
  // C's next group message lands in the group that B took over.
  Message to_group = Message::new_text("to the group after the move");
  auto to_group_sent = async::block_on(rt, send_msg(*c, group_in_c, to_group));
  ASSERT_TRUE(to_group_sent) << to_group_sent.error().to_string();
  MsgId in_b_group{};
  ASSERT_TRUE(eventually([&] { return (in_b_group = incoming(b, "to the group after the move")) != MsgId{}; },
                         std::chrono::seconds(30)));
  EXPECT_EQ(chat_of(b, in_b_group), *group);
  ChatId b_to_c = chat_with(b, uc.address);
  const size_t before = server().messages(uc).size();
  Message from_b = Message::new_text("from the second device");
  ASSERT_TRUE(async::block_on(rt, send_msg(*b, b_to_c, from_b)));
  // Another mail of B's (a read receipt) may come in beside it, and not every mail carries
  // the header: the first new one that does shows B's key.
  std::string raw;
  ASSERT_TRUE(eventually(
      [&] {
        auto mails = server().messages(uc);
        for (size_t i = before; i < mails.size(); ++i) {
          std::erase(mails[i], '\r');
          if (mails[i].find("\nAutocrypt: ") == std::string::npos) continue;
          raw = std::move(mails[i]);
          return true;
        }
        return false;
      },
      std::chrono::seconds(30)));
  auto at = raw.find("\nAutocrypt: ");
  ASSERT_NE(at, std::string::npos);
  // The value with its folded lines joined.
  size_t end = at + 12;
  while ((end = raw.find('\n', end)) != std::string::npos && end + 1 < raw.size() &&
         (raw[end + 1] == ' ' || raw[end + 1] == '\t'))
    end += 1;
  std::string value = raw.substr(at + 12, end - at - 12);
  std::erase(value, '\n');
  auto header = parse_autocrypt_header(value);
  ASSERT_TRUE(header) << header.error().to_string() << "\n" << value;
  EXPECT_EQ(key_fingerprint(header->public_key).hex(), a_fpr);
}


// A stopped import or export gives the account its I/O back: it fetches mail again.
TEST_F(BackupOnServers, IoRunsAgainAfterAStoppedImportOrExport) {
  const auto ua = fresh_user("ioa");
  const auto uc = fresh_user("ioc");
  configure(a, ua);
  configure(c, uc);
  ChatId c_to_a = chat_with(c, ua.address);
  int sent = 0;
  auto io_runs_again = [&](const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(eventually([&] { return async::block_on(rt, a->scheduler().is_running()).value_or(false); },
                           std::chrono::seconds(30)));
    Message m = Message::new_text("after the stopped " + what + " " + std::to_string(++sent));
    ASSERT_TRUE(async::block_on(rt, send_msg(*c, c_to_a, m)));
    EXPECT_TRUE(eventually([&] { return incoming(a, m.text) != MsgId{}; }, std::chrono::seconds(30)));
  };

  {
    // A key import that waits in the middle of its file.
    testing::TempDir dir;
    const fs::path fifo = dir.path() / "key.asc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto task = async::spawn(rt, imex(*a, ImexMode::ImportSelfKeys, fifo, ""));
    {
      // Opening blocks until the import opened the file, after it paused the I/O.
      std::ofstream w(fifo, std::ios::binary);
      w << "-----BEGIN PGP PRIVATE KEY BLOCK-----\n";
      w.flush();
      EXPECT_FALSE(async::block_on(rt, a->scheduler().is_running()).value_or(true));
      a->stop_ongoing();
    }
    auto r = task.wait();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "canceled");
    io_runs_again("key import");
  }
  {
    // An offer to another device, stopped while the archive streams to a receiver that
    // reads nothing after the token.
    auto net = testing::loopback_transfer_net();
    auto provider = async::block_on(rt, TransferProvider::prepare(*a, net));
    ASSERT_TRUE(provider) << provider.error().to_string();
    EXPECT_FALSE(async::block_on(rt, a->scheduler().is_running()).value_or(true));
    Qr qr = provider->qr();
    auto peer = async::block_on(rt, testing::loopback_connect(qr.node_addr));
    ASSERT_TRUE(peer);
    ASSERT_TRUE(async::block_on(rt, (*peer)->write_all({reinterpret_cast<const uint8_t*>(qr.auth_token.data()),
                                                        qr.auth_token.size()})));
    int last = -1;
    ASSERT_TRUE(eventually([&] {
      while (auto e = a.emitter->try_recv())
        if (auto* pr = std::get_if<event::ImexProgress>(&e->typ)) last = pr->progress;
      return last >= 1;
    }, std::chrono::seconds(30)));
    a->stop_ongoing();
    EXPECT_FALSE(async::block_on(rt, provider->wait()));
    io_runs_again("transfer offer");
  }
}

}  // namespace
}  // namespace avelin

// The incoming pipeline on hand-written mail: where each mail lands, what it changes, and
// that mail claiming the user's address or written by strangers changes nothing it may not.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "base/base64.hpp"
#include "chat/chat.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "receive/pipeline.hpp"
#include "receive/test_support/receive_fixture.hpp"
#include "test_support/process_log.hpp"
#include "tools/time_tools.hpp"
#include "webxdc/test_support/webxdc_fixture.hpp"

namespace avelin {
namespace {

using testing::crlf;
using testing::plain_mail;
using testing::ReceiveAccount;

std::string hdr(std::string_view from, std::string_view to, std::string_view subject,
                std::string_view mid, std::string_view extra = "") {
  return "From: " + std::string(from) + "\nTo: " + std::string(to) + "\nSubject: " +
         std::string(subject) + "\nMessage-ID: <" + std::string(mid) +
         ">\nDate: Thu, 17 Dec 2026 05:00:00 +0000\n" + std::string(extra);
}

struct Receive : ::testing::Test {
  ReceiveAccount alice{"alice@example.test"};
};

// Where classic mail lands, as a table: sender, recipients and headers decide the chat.
TEST_F(Receive, ClassicMailChatAssignment) {
  struct Case {
    const char* name;
    std::string mail;
    Chattype type;
    Blocked blocked;
    const char* chat_name;
  } cases[] = {
      {"unknown sender: contact request",
       plain_mail(hdr("Bob <bob@example.net>", "alice@example.test", "hi", "c1@example.net")),
       Chattype::Single, Blocked::Request, "Bob"},
      {"two recipients: ad-hoc group named by the subject",
       plain_mail(hdr("carol@example.net", "alice@example.test, dave@example.net", "Re: Plans",
                      "c2@example.net")),
       Chattype::Group, Blocked::Request, "Plans"},
      {"List-Id: mailing list",
       plain_mail(hdr("news@lists.example.org", "alice@example.test", "[Tips] issue 1",
                      "c3@example.org", "List-Id: Tips and tricks <tips.lists.example.org>\n"
                                        "List-Post: <mailto:tips@lists.example.org>\n")),
       Chattype::Mailinglist, Blocked::Request, "Tips"},
      {"own sent copy: accepted chat with the recipient",
       plain_mail(hdr("alice@example.test", "erin@example.net", "for you", "c4@example.test")),
       Chattype::Single, Blocked::Not, "erin@example.net"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message m = alice.receive_msg(c.mail);
    Chat chat = alice.chat_of(m);
    EXPECT_EQ(chat.typ, c.type);
    EXPECT_EQ(chat.blocked, c.blocked);
    EXPECT_EQ(chat.name, c.chat_name);
  }
  auto list = alice.chat_of(alice.last_msg());
  (void)list;
  auto own = alice.last_msg();
  EXPECT_EQ(own.state, MessageState::OutDelivered);
  EXPECT_EQ(own.from_id, contact_id::SELF);
}

// Which mail of a stranger may start a chat: a chat message always, plain mail only when
// the user shows all mail.
TEST_F(Receive, ShowEmailsDecidesOnlyForPlainMail) {
  struct Case {
    const char* show;
    bool chat_message;
    bool makes_chat;
  } cases[] = {{"0", false, false}, {"0", true, true}, {"1", false, false},
               {"2", false, true},  {"2", true, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("show_emails=") + c.show + (c.chat_message ? ", chat" : ", plain"));
    ASSERT_TRUE(alice.ctx().set_config(Config::ShowEmails, c.show));
    const std::string id = std::to_string(n++);
    auto r = alice.receive(plain_mail(hdr("s" + id + "@example.net", "alice@example.test", "hi",
                                          "se" + id + "@example.net",
                                          c.chat_message ? "Chat-Version: 1.0\n" : "")));
    ASSERT_TRUE(r) << r.error().to_string();
    const bool in_chat = *r && !chat_id_is_special((*r)->chat_id);
    EXPECT_EQ(in_chat, c.makes_chat);
  }
}

TEST_F(Receive, ReplyFromSenderGoesToTheSameChatAndDuplicateIsStoredOnce) {
  std::string first = plain_mail(hdr("bob@example.net", "alice@example.test", "hi", "d1@example.net"));
  Message m1 = alice.receive_msg(first);
  auto again = alice.receive(first);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM msgs WHERE rfc724_mid='d1@example.net'"), 1u);
  Message m2 = alice.receive_msg(plain_mail(
      hdr("bob@example.net", "alice@example.test", "Re: hi", "d2@example.net",
          "In-Reply-To: <d1@example.net>\n")));
  EXPECT_EQ(m2.chat_id, m1.chat_id);
}

// Mails received together give what they give one by one: a reply finds its parent stored
// in the same run, a duplicate is known, a receipt counts for the message before it, an
// unparsable mail leaves its placeholder, bytes that are no mail at all (without a Message-ID)
// are passed over, and a large one is stored on its own.
TEST_F(Receive, BatchStoresEachMailAsOneByOne) {
  auto bob = [](std::string_view subject, std::string_view mid, std::string_view extra = "") {
    return plain_mail(hdr("bob@example.net", "alice@example.test", subject, mid,
                          "Chat-Version: 1.0\n" + std::string(extra)));
  };
  std::string receipt = crlf(
      "From: bob@example.net\nTo: alice@example.test\nSubject: Receipt\n"
      "Message-ID: <r1@example.net>\nChat-Version: 1.0\n"
      "Content-Type: multipart/report; report-type=disposition-notification; boundary=\"b\"\n\n"
      "--b\nContent-Type: text/plain\n\nread\n"
      "--b\nContent-Type: message/disposition-notification\n\n"
      "Original-Recipient: rfc822;bob@example.net\n"
      "Disposition: manual-action/MDN-sent-automatically; displayed\n"
      "Original-Message-ID: <out1@example.test>\n\n--b--\n");
  std::vector<std::string> mails = {
      plain_mail(hdr("alice@example.test", "bob@example.net", "s", "out1@example.test",
                     "Chat-Version: 1.0\n")),
      bob("hi", "b1@example.net"),
      bob("Re: hi", "b2@example.net", "In-Reply-To: <b1@example.net>\n"),
      bob("hi", "b1@example.net"),
      receipt,
      crlf("To: alice@example.test\nMessage-ID: <bad@example.net>\n\nx\n"),
      "hello",
      plain_mail(hdr("bob@example.net", "alice@example.test", "big", "big@example.net",
                     "Chat-Version: 1.0\nIn-Reply-To: <b2@example.net>\n"),
                 std::string(70 * 1024, 'x')),
      bob("Re: big", "b3@example.net", "In-Reply-To: <big@example.net>\n"),
  };
  auto results = alice.receive_batch(mails);
  ASSERT_TRUE(results) << results.error().to_string();
  ASSERT_EQ(results->size(), mails.size());
  for (size_t i = 0; i < results->size(); ++i)
    ASSERT_TRUE((*results)[i]) << i << ": " << (*results)[i].error().to_string();
  auto& r = *results;
  auto chat_of = [&](size_t i) { return (*r[i])->chat_id; };
  ASSERT_TRUE(*r[1] && *r[2] && *r[7] && *r[8]);
  EXPECT_EQ(chat_of(2), chat_of(1));
  EXPECT_EQ(chat_of(7), chat_of(1));
  EXPECT_EQ(chat_of(8), chat_of(1));
  EXPECT_FALSE(*r[3]);
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM msgs WHERE rfc724_mid='b1@example.net'"), 1u);
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM msgs_mdns"), 1u);
  ASSERT_TRUE(*r[5]);
  EXPECT_EQ(chat_of(5), kTrashChatId);
  EXPECT_FALSE(*r[6]);
  auto big = Message::load_from_db(alice.ctx(), (*r[7])->message_ids.back());
  ASSERT_TRUE(big);
  EXPECT_EQ(big->download_state, DownloadState::Done);
  EXPECT_TRUE(big->text.starts_with("xxxx"));
}

// Each row that `sql` reads (a text per row), in order.
std::vector<std::string> rows_of(ReceiveAccount& a, std::string_view sql) {
  auto list = a.ctx().sql.query_list(sql, {}, [](const Row& r) { return r.get<std::string>(0); });
  EXPECT_TRUE(list) << list.error().to_string();
  return list ? *list : std::vector<std::string>{};
}

// What each of `sqls` reads in `run` is what it reads in `one_by_one`, and not nothing.
void expect_rows_alike(ReceiveAccount& run, ReceiveAccount& one_by_one,
                       std::initializer_list<std::string_view> sqls) {
  for (std::string_view sql : sqls) {
    SCOPED_TRACE(sql);
    auto expected = rows_of(one_by_one, sql);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(rows_of(run, sql), expected);
  }
}

// A run that changes what its later mails find stores what one mail at a time stores: the
// first mail of a sender makes the contact, the chat and the stored key that the next ones
// find, an own copy accepts the chat, signed and encrypted mails are verified by that key,
// a second sender's key is new again, and later mails rename a sender, set its status and
// write its address in another form.
TEST_F(Receive, RunWithChangingStateStoresAsOneByOne) {
  const KeyPair bob_key = testing::new_keypair("bob@example.net");
  const KeyPair carol_key = testing::new_keypair("carol@example.net");
  auto from = [](std::string_view who, const KeyPair& key, std::string_view mid) {
    std::string addr = std::string(who) + "@example.net";
    return plain_mail(hdr(addr, "alice@example.test", "hi", mid,
                          "Chat-Version: 1.0\nAutocrypt: " +
                              testing::autocrypt_value(addr, key.public_key) + "\n"),
                      mid);
  };
  ReceiveAccount one_by_one{"alice@example.test"};
  // Encrypted to both accounts and signed, with the key that the mails before brought.
  auto sealed = [&](std::string_view mid, std::string_view text) {
    std::string head = "From: bob@example.net\nTo: alice@example.test\nMessage-ID: <" +
                       std::string(mid) + ">\nChat-Version: 1.0\n"
                       "Date: Thu, 17 Dec 2026 05:00:00 +0000\n";
    return testing::pgp_mime(head + "Subject: [...]\n",
                             crlf(head + "Subject: hi\nContent-Type: text/plain\n\n" +
                                  std::string(text) + "\n"),
                             {alice.key.public_key, one_by_one.key.public_key}, &bob_key.secret);
  };
  // A status is taken from a mail sent after the one it was taken from last.
  auto later = [](std::string headers) {
    headers.replace(headers.find("05:00:00"), 8, "06:00:00");
    return headers;
  };
  const std::vector<std::string> mails = {
      from("bob", bob_key, "k1@example.net"),
      from("bob", bob_key, "k2@example.net"),
      plain_mail(hdr("alice@example.test", "bob@example.net", "hi", "k3@example.test",
                     "Chat-Version: 1.0\n"), "mine"),
      from("bob", bob_key, "k4@example.net"),
      sealed("e1@example.net", "sealed one"),
      sealed("e2@example.net", "sealed two"),
      from("carol", carol_key, "k5@example.net"),
      from("carol", carol_key, "k6@example.net"),
      plain_mail(hdr("Dave <dave@example.net>", "alice@example.test", "hi", "k7@example.net",
                     "Chat-Version: 1.0\n"), "first"),
      plain_mail(later(hdr("David <dave@example.net>", "alice@example.test", "hi",
                           "k8@example.net")),
                 "renamed\n-- \nout of office"),
      plain_mail(hdr("David <DAVE@example.net>", "alice@example.test", "hi", "k9@example.net",
                     "Chat-Version: 1.0\n"), "another form"),
      plain_mail(hdr("dave@example.net", "alice@example.test", "hi", "k10@example.net",
                     "Chat-Version: 1.0\n"), "unnamed"),
  };
  // Both at one time: what is stamped with the time of receipt (a chat's last subject time
  // here) then agrees, whatever second each of the two ran in.
  test_clock::Scope clock(unix_time_now());
  for (const auto& m : mails) ASSERT_TRUE(one_by_one.receive(m));
  auto results = alice.receive_batch(mails);
  ASSERT_TRUE(results) << results.error().to_string();
  ASSERT_EQ(results->size(), mails.size());
  for (const auto& r : *results) ASSERT_TRUE(r && *r);

  expect_rows_alike(alice, one_by_one,
                    {"SELECT iif(from_id=2,'info',rfc724_mid)||'|'||chat_id||'|'||from_id||'|'||"
                     "to_id||'|'||state||'|'||txt||'|'||msgrmsg||'|'||param FROM msgs "
                     "WHERE chat_id>9 ORDER BY id",
                     "SELECT id||'|'||type||'|'||name||'|'||blocked||'|'||param FROM chats "
                     "WHERE id>9 ORDER BY id",
                     "SELECT id||'|'||addr||'|'||authname||'|'||origin||'|'||blocked||'|'||"
                     "fingerprint||'|'||ifnull(status,'')||'|'||last_seen FROM contacts "
                     "WHERE id>9 ORDER BY id",
                     "SELECT fingerprint FROM public_keys ORDER BY fingerprint"});
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM public_keys"), 2u);
  EXPECT_EQ(rows_of(alice, "SELECT authname||'|'||status||'|'||addr FROM contacts "
                        "WHERE addr='dave@example.net' COLLATE NOCASE"),
            std::vector<std::string>{"David|out of office|dave@example.net"});
  // The own copy accepted the chat that the first mail opened as a request.
  auto last_of_bob = Message::load_from_db(alice.ctx(), (*(*results)[3])->message_ids.back());
  ASSERT_TRUE(last_of_bob);
  EXPECT_EQ(last_of_bob->chat_id, (*(*results)[0])->chat_id);
  EXPECT_EQ(alice.chat_of(*last_of_bob).blocked, Blocked::Not);
}

// A run parses its mails before it stores them only where no parse reads what the storing
// of the mails before it writes: a bounce without a report, which looks for the message it
// names, finds the own copy and the incoming message stored earlier in the same run.
TEST_F(Receive, RunFindsTheMessagesItsBouncesName) {
  auto bounce = [](std::string_view mid, std::string_view names) {
    return plain_mail(hdr("MAILER-DAEMON@mail.example.test", "alice@example.test",
                          "Undelivered Mail Returned to Sender", mid),
                      "This is the mail system.\n\nMessage-ID: <" + std::string(names) + ">\n");
  };
  const std::vector<std::string> mails = {
      plain_mail(hdr("bob@example.net", "alice@example.test", "hi", "b1@example.net",
                     "Chat-Version: 1.0\n")),
      bounce("n1@mail.example.test", "b1@example.net"),
      plain_mail(hdr("alice@example.test", "bob@example.net", "hi", "sent1@example.test",
                     "Chat-Version: 1.0\n")),
      bounce("n2@mail.example.test", "sent1@example.test"),
      plain_mail(hdr("bob@example.net", "alice@example.test", "hi", "b2@example.net",
                     "Chat-Version: 1.0\n")),
  };
  ReceiveAccount one_by_one{"alice@example.test"};
  for (const auto& m : mails) ASSERT_TRUE(one_by_one.receive(m));
  auto results = alice.receive_batch(mails);
  ASSERT_TRUE(results) << results.error().to_string();
  for (const auto& r : *results) ASSERT_TRUE(r) << r.error().to_string();
  expect_rows_alike(alice, one_by_one,
                    {"SELECT rfc724_mid||'|'||chat_id||'|'||from_id||'|'||state||'|'||"
                     "ifnull(error,'')||'|'||txt FROM msgs ORDER BY id",
                     "SELECT id||'|'||type||'|'||name FROM chats WHERE id>9 ORDER BY id"});
  // Both read as reports, not as mail from the mail system.
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM msgs WHERE rfc724_mid LIKE 'n_@mail.example.test' "
                        "AND chat_id=" + std::to_string(id_value(kTrashChatId))),
            2u);
}

TEST_F(Receive, AdHocGroupFromClassicMailIsFoundAgainByNameAndMembers) {
  ChatId chat{};
  for (int i = 0; i < 3; ++i) {
    Message m = alice.receive_msg(plain_mail(
        hdr("carol@example.net", "alice@example.test, dave@example.net", "Re: Lunch",
            "lunch" + std::to_string(i) + "@example.net")));
    if (i == 0) chat = m.chat_id;
    EXPECT_EQ(m.chat_id, chat);
  }
  EXPECT_EQ(alice.chat_of(alice.last_msg()).name, "Lunch");
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM chats WHERE type=120 AND id>9"), 1u);
  // A name that storing normalises (leading blank, line break) still finds its group.
  ChatId padded{};
  for (int i = 0; i < 2; ++i) {
    Message m = alice.receive_msg(plain_mail(
        hdr("carol@example.net", "alice@example.test, dave@example.net", "x",
            "pad" + std::to_string(i) + "@example.net", "Chat-Group-Name:  Lunch\n\t again\n")));
    if (i == 0) padded = m.chat_id;
    EXPECT_EQ(m.chat_id, padded);
  }
  EXPECT_NE(padded, chat);
}

TEST_F(Receive, UnparsableMailLeavesATrashPlaceholder) {
  std::string no_from = crlf("To: alice@example.test\nMessage-ID: <bad@example.net>\n\nx\n");
  auto r = alice.receive(no_from);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->chat_id, kTrashChatId);
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM msgs WHERE rfc724_mid='bad@example.net' AND chat_id=3"), 1u);
  auto gen = alice.receive(no_from, false, std::nullopt, "GEN_1");
  ASSERT_TRUE(gen);
  EXPECT_FALSE(*gen);
}

TEST_F(Receive, PartialDownloadIsReplacedByTheFullMessage) {
  std::string mail = plain_mail(hdr("bob@example.net", "alice@example.test", "big", "p1@example.net",
                                    "Chat-Version: 1.0\n"),
                                "the whole text");
  auto stub = alice.receive(mail, false, 500000);
  ASSERT_TRUE(stub && *stub) << (stub ? "" : stub.error().to_string());
  MsgId id = (*stub)->message_ids[0];
  EXPECT_EQ(Message::load_from_db(alice.ctx(), id)->download_state, DownloadState::Available);
  auto full = alice.receive(mail);
  ASSERT_TRUE(full && *full);
  EXPECT_EQ((*full)->message_ids[0], id);
  auto m = Message::load_from_db(alice.ctx(), id);
  EXPECT_EQ(m->download_state, DownloadState::Done);
  EXPECT_EQ(m->text, "the whole text");
}

// The own copy's send jobs for the own address are removed, and the keys they gossiped
// count as sent; a similar address is another, and its job's gossip is not recorded.
TEST_F(Receive, OwnCopyDropsOnlyTheJobsForTheExactOwnAddress) {
  ReceiveAccount odd{"a_b@example.test"};
  std::string mail = plain_mail(hdr("a_b@example.test", "x@example.net", "s", "own@example.test"));
  ASSERT_TRUE(odd.receive(mail));
  struct Job {
    const char* rcpt;
    const char* fingerprints;
  } jobs[] = {{"a_b@example.test", "AA01 AA02"},
              {"x@example.net a_b@example.test", "AA02"},
              {"axb@example.test", "BB01"},
              {"x@example.net aXb@example.test", ""}};
  for (const auto& j : jobs)
    ASSERT_TRUE(odd.ctx().sql.execute(
        "INSERT INTO smtp (rfc724_mid, recipients, mime, msg_id, gossip_chat_id, "
        "gossip_fingerprints, gossip_time) VALUES ('own@example.test', ?, '', 0, 12, ?, 500)",
        {j.rcpt, j.fingerprints}));
  ASSERT_TRUE(odd.ctx().sql.execute(
      "INSERT INTO gossip_timestamp (chat_id, fingerprint, timestamp) VALUES (12, 'AA02', 100)"));
  auto r = odd.receive(mail);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(odd.count("SELECT COUNT(*) FROM smtp"), 2u);
  EXPECT_EQ(odd.count("SELECT COUNT(*) FROM gossip_timestamp WHERE chat_id=12 AND timestamp=500 "
                      "AND fingerprint IN ('AA01', 'AA02')"),
            2u);
  EXPECT_EQ(odd.count("SELECT COUNT(*) FROM gossip_timestamp"), 2u);
}

TEST_F(Receive, ReadReceiptCountsOnlyFromARecipient) {
  alice.receive_msg(plain_mail(hdr("alice@example.test", "bob@example.net", "s", "out1@example.test",
                                   "Chat-Version: 1.0\n")));
  auto mdn = [](std::string_view from, std::string_view mid) {
    return crlf("From: " + std::string(from) + "\nTo: alice@example.test\nSubject: Receipt\n"
                "Message-ID: <" + std::string(mid) + ">\nChat-Version: 1.0\n"
                "Content-Type: multipart/report; report-type=disposition-notification; boundary=\"b\"\n\n"
                "--b\nContent-Type: text/plain\n\nread\n"
                "--b\nContent-Type: message/disposition-notification\n\n"
                "Original-Recipient: rfc822;" + std::string(from) + "\n"
                "Disposition: manual-action/MDN-sent-automatically; displayed\n"
                "Original-Message-ID: <out1@example.test>\n\n--b--\n");
  };
  ASSERT_TRUE(alice.receive(mdn("mallory@example.net", "m1@example.net")));
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM msgs_mdns"), 0u);
  alice.t.take_events();
  ASSERT_TRUE(alice.receive(mdn("bob@example.net", "m2@example.net")));
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM msgs_mdns"), 1u);
}

std::string dsn(std::string_view from, std::string_view recipient, std::string_view mid) {
  return crlf("From: " + std::string(from) + "\nTo: alice@example.test\n"
              "Subject: Undelivered Mail Returned to Sender\nMessage-ID: <" + std::string(mid) +
              ">\nContent-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\n\n"
              "--b\nContent-Type: text/plain\n\nThe mail system: user unknown\n"
              "--b\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; mail.example.test\n\n"
              "Final-Recipient: rfc822; " + std::string(recipient) + "\nAction: failed\n"
              "Status: 5.1.1\n\n"
              "--b\nContent-Type: message/rfc822-headers\n\nFrom: alice@example.test\n"
              "Message-ID: <sent1@example.test>\n\n--b--\n");
}

// A failure report marks the message failed only from a mail system in charge of it.
TEST_F(Receive, DeliveryReportSenderAndRecipientAreChecked) {
  struct Case {
    const char* name;
    const char* from;
    const char* recipient;
    bool applied;
  } cases[] = {
      {"anybody", "mallory@example.net", "bob@example.net", false},
      {"mailer of an unrelated domain", "MAILER-DAEMON@evil.example", "bob@example.net", false},
      {"recipient the message did not go to", "MAILER-DAEMON@example.net", "carol@example.net", false},
      {"own server", "MAILER-DAEMON@mail.example.test", "bob@example.net", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveAccount a{"alice@example.test"};
    Message sent = a.receive_msg(plain_mail(hdr("alice@example.test", "bob@example.net", "s",
                                                "sent1@example.test", "Chat-Version: 1.0\n")));
    ASSERT_TRUE(a.receive(dsn(c.from, c.recipient, "dsn" + std::to_string(n++) + "@x")));
    auto m = Message::load_from_db(a.ctx(), sent.id);
    EXPECT_EQ(m->state == MessageState::OutFailed, c.applied);
    if (c.applied) {
      EXPECT_NE(m->error.value_or("").find("user unknown"), std::string::npos);
    }
  }
}

// Mail claiming the user's address, not signed by an own key, shows at most as a message.
struct Forged : ::testing::Test {
  ReceiveAccount alice{"alice@example.test"};
  KeyPair mallory = testing::new_keypair("mallory@example.net");
  void SetUp() override { alice.store_peer_key(mallory.public_key); }

  std::string own_mail(std::string_view inner_headers, std::string_view body,
                       const SecretKey* signer, std::string_view mid,
                       std::string_view from = "alice@example.test") {
    std::string head = "From: " + std::string(from) + "\nTo: alice@example.test\n";
    std::string outer = head + "Subject: [...]\nMessage-ID: <" + std::string(mid) +
                        ">\nChat-Version: 1.0\n";
    std::string inner = crlf(head + "Subject: s\nMessage-ID: <" + std::string(mid) +
                             ">\nChat-Version: 1.0\n" + std::string(inner_headers) +
                             std::string(body));
    if (!signer) return crlf(outer + std::string(inner_headers) + std::string(body));
    return testing::pgp_mime(outer, inner, {alice.key.public_key}, signer);
  }
};

TEST_F(Forged, EditsDeletionsAndSyncItemsNeedAnOwnSignature) {
  // A second transport of the account: forged sync items from its address must neither make
  // it the primary nor remove it.
  ASSERT_TRUE(alice.ctx().sql.execute(
      "INSERT INTO transports (addr, entered_param, configured_param, add_timestamp) "
      "SELECT 'alice@second.test', entered_param, configured_param, 1 FROM transports"));
  Message target = alice.receive_msg(plain_mail(hdr("alice@example.test", "bob@example.net", "s",
                                                    "mine@example.test", "Chat-Version: 1.0\n"),
                                                "original"));
  auto sync_body = [](std::string item) {
    return "Content-Type: multipart/mixed; boundary=\"m\"\n\n--m\nContent-Type: text/plain\n\n\n"
           "--m\nContent-Type: application/json; name=\"multi-device-sync.json\"\n"
           "Content-Disposition: attachment; filename=\"multi-device-sync.json\"\n\n"
           "{\"items\":[{\"timestamp\":1,\"data\":" + item + "}]}\n--m--\n";
  };
  struct Kind {
    const char* name;
    std::string headers;
    std::string body;
    const char* from = "alice@example.test";
  } kinds[] = {
      {"edit", "Chat-Edit: <mine@example.test>\nContent-Type: text/plain\n", "\nchanged\n"},
      {"deletion", "Chat-Delete: <mine@example.test>\nContent-Type: text/plain\n", "\n\n"},
      {"sync items", "",
       sync_body("{\"AlterChat\":{\"id\":{\"ContactAddr\":\"bob@example.net\"},\"action\":"
                 "\"Block\"}}")},
      {"transports", "",
       sync_body("{\"Transports\":{\"transports\":[],\"removed_transports\":[{\"addr\":"
                 "\"alice@second.test\",\"timestamp\":9000000000}]}}"),
       "alice@second.test"},
  };
  const SecretKey* forgers[] = {nullptr, &mallory.secret};
  int n = 0;
  for (const auto& k : kinds)
    for (const SecretKey* signer : forgers) {
      SCOPED_TRACE(std::string(k.name) + (signer ? ", foreign signature" : ", unsigned"));
      auto r = alice.receive(
          own_mail(k.headers, k.body, signer, "f" + std::to_string(n++) + "@x", k.from));
      ASSERT_TRUE(r) << r.error().to_string();
      auto m = Message::load_from_db_optional(alice.ctx(), target.id);
      ASSERT_TRUE(m && *m);
      EXPECT_EQ((*m)->text, "original");
      EXPECT_FALSE(*Contact::is_blocked_load(alice.ctx(), (*m)->to_id));
      EXPECT_EQ(*alice.ctx().sql.count("SELECT COUNT(*) FROM transports"), 2u);
      EXPECT_EQ(*alice.ctx().get_config(Config::ConfiguredAddr), "alice@example.test");
    }
  // The same edit from the user's own device applies.
  ASSERT_TRUE(alice.receive(own_mail(kinds[0].headers, kinds[0].body, &alice.key.secret, "g@x")));
  EXPECT_EQ(Message::load_from_db(alice.ctx(), target.id)->text, "changed");
}

// What the user interface sees, in order: the sender's change, then the message.
TEST_F(Receive, EventsOfANewMessageInOrder) {
  while (alice.t.emitter->try_recv()) {
  }
  Message m = alice.receive_msg(plain_mail(
      "From: bob@example.net\nTo: alice@example.test\nSubject: s\nMessage-ID: <ev@x>\n"
      "Chat-Version: 1.0\n"));
  std::vector<std::string> kinds;
  while (auto e = alice.t.emitter->try_recv())
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, event::ContactsChanged>) kinds.push_back("contacts");
          if constexpr (std::is_same_v<K, event::IncomingMsg>) {
            EXPECT_EQ(k.msg_id, m.id);
            kinds.push_back("incoming");
          }
          if constexpr (std::is_same_v<K, event::MsgsChanged>) kinds.push_back("changed");
        },
        e->typ);
  // The first message of a new contact request is announced as incoming.
  EXPECT_EQ(kinds, (std::vector<std::string>{"contacts", "incoming"}));
}

// A header-only download matched to a key-contact by its From line alone is marked so until
// the whole message shows the signature.
TEST_F(Receive, KeyContactOfAStubIsProvisional) {
  KeyPair bob = testing::new_keypair("bob@example.net");
  auto enc = [&](std::string_view mid) {
    std::string h = "From: bob@example.net\nTo: alice@example.test\nSubject: [...]\n"
                    "Message-ID: <" + std::string(mid) + ">\nChat-Version: 1.0\nAutocrypt: " +
                    testing::autocrypt_value("bob@example.net", bob.public_key) + "\n";
    std::string in = crlf("Content-Type: text/plain; charset=utf-8; protected-headers=v1\n"
                          "From: bob@example.net\nTo: alice@example.test\nSubject: s\n"
                          "Message-ID: <" + std::string(mid) + ">\nChat-Version: 1.0\n\nsecret\n");
    return testing::pgp_mime(h, in, {alice.key.public_key}, &bob.secret);
  };
  Message first = alice.receive_msg(enc("k1@example.net"));
  ASSERT_TRUE(first.shows_padlock());
  std::string mail = enc("k2@example.net");
  std::string headers = mail.substr(0, mail.find("\r\n\r\n") + 4);
  auto stub = alice.receive(headers, false, 300000, "k2@example.net");
  ASSERT_TRUE(stub && *stub) << (stub ? "nothing stored" : stub.error().to_string());
  auto s = Message::load_from_db(alice.ctx(), (*stub)->message_ids[0]);
  EXPECT_EQ(s->from_id, first.from_id);
  EXPECT_TRUE(s->param.exists(Param::UnauthenticatedSender));
  auto full = alice.receive(mail);
  ASSERT_TRUE(full && *full);
  auto f = Message::load_from_db(alice.ctx(), (*full)->message_ids[0]);
  EXPECT_EQ(f->id, s->id);
  EXPECT_FALSE(f->param.exists(Param::UnauthenticatedSender));
  EXPECT_TRUE(f->shows_padlock());
}

// Mail from the user's own device to the own address lands in Saved Messages.
TEST_F(Receive, OwnSignedNoteToSelfIsSavedMessages) {
  std::string h = "From: alice@example.test\nTo: alice@example.test\nSubject: [...]\n"
                  "Message-ID: <note@example.test>\nChat-Version: 1.0\n";
  std::string in = crlf("Content-Type: text/plain; protected-headers=v1\nFrom: alice@example.test\n"
                        "To: alice@example.test\nSubject: s\nMessage-ID: <note@example.test>\n"
                        "Chat-Version: 1.0\n\nremember\n");
  Message m = alice.receive_msg(testing::pgp_mime(h, in, {alice.key.public_key}, &alice.key.secret));
  EXPECT_TRUE(alice.chat_of(m).is_self_talk());
  EXPECT_EQ(m.text, "remember");
}

// The raw-mail dump goes to the process log at debug level only, with the handshake and
// channel secrets taken out, and never into the account's events.
TEST_F(Receive, RawMailDumpIsDebugOnlyRedactedAndNeverAnEvent) {
  setenv("AVC_MIME_DEBUG", "1", 1);
  alice.t.take_events();
  const std::string secrets =
      "Secure-Join-Invitenumber: inv1te\nChat-Broadcast-Secret: chan1\n\tchan2\n";
  std::string at_info, at_debug;
  {
    testing::ProcessLogFile log(plog::Level::Info);
    ASSERT_TRUE(alice.receive(plain_mail(
        hdr("bob@example.net", "alice@example.test", "s", "dbg1@x") + secrets, "very private")));
    at_info = log.text();
  }
  {
    testing::ProcessLogFile log(plog::Level::Debug);
    ASSERT_TRUE(alice.receive(plain_mail(
        hdr("bob@example.net", "alice@example.test", "s", "dbg2@x") + secrets, "very private")));
    at_debug = log.text();
  }
  unsetenv("AVC_MIME_DEBUG");
  EXPECT_EQ(at_info.find("very private"), std::string::npos);
  EXPECT_NE(at_debug.find("very private"), std::string::npos);
  EXPECT_NE(at_debug.find("Secure-Join-Invitenumber: [redacted]"), std::string::npos) << at_debug;
  EXPECT_NE(at_debug.find("Chat-Broadcast-Secret: [redacted]"), std::string::npos);
  for (const char* secret : {"inv1te", "chan1", "chan2"})
    EXPECT_EQ(at_debug.find(secret), std::string::npos) << secret;
  for (const auto& e : alice.t.take_events()) EXPECT_EQ(e.find("very private"), std::string::npos) << e;
}

// What the stored rows take besides the chat: a system message's own text, the chat's last
// subject, and an archived chat coming back with a new message.
TEST_F(Receive, StoredRowsTakeSystemTextsSubjectAndUnarchive) {
  Message first = alice.receive_msg(plain_mail(hdr("Bob <bob@example.net>", "alice@example.test",
                                                   "Plans", "u1@example.net")));
  Chat chat = alice.chat_of(first);
  EXPECT_EQ(chat.param.get(Param::LastSubject), "Plans");
  ASSERT_TRUE(alice.ctx().sql.execute("UPDATE chats SET archived=1 WHERE id=?", {chat.id}));
  Message location = alice.receive_msg(
      plain_mail(hdr("Bob <bob@example.net>", "alice@example.test", "Location", "u2@example.net",
                     "Chat-Version: 1.0\nChat-Content: location-streaming-enabled\n"),
                 "the location text the sender wrote"));
  EXPECT_EQ(location.chat_id, chat.id);
  EXPECT_TRUE(location.text.starts_with("Location streaming enabled by ")) << location.text;
  EXPECT_EQ(location.param.get_cmd(), SystemMessage::LocationStreamingEnabled);
  EXPECT_EQ(alice.chat_of(location).visibility, ChatVisibility::Normal);
}

// A message from someone who is no member of its chat carries the sender's name; in the
// sender's own one-to-one chat, made by the first mail or found again, it does not.
TEST_F(Receive, ASenderOutsideTheChatIsNamedOnTheMessage) {
  Message first = alice.receive_msg(plain_mail(hdr("Bob <bob@example.net>", "alice@example.test",
                                                   "hi", "o1@example.net")));
  Message again = alice.receive_msg(plain_mail(hdr("Bob <bob@example.net>", "alice@example.test",
                                                   "hi", "o2@example.net")));
  Message group = alice.receive_msg(plain_mail(
      hdr("carol@example.net", "alice@example.test, dave@example.net", "Plans", "o3@example.net")));
  Message reply = alice.receive_msg(plain_mail(
      hdr("Bob <bob@example.net>", "alice@example.test, carol@example.net, dave@example.net",
          "Re: Plans", "o4@example.net", "In-Reply-To: <o3@example.net>\n")));
  EXPECT_EQ(again.chat_id, first.chat_id);
  ASSERT_EQ(reply.chat_id, group.chat_id);
  EXPECT_FALSE(first.param.exists(Param::OverrideSenderName));
  EXPECT_FALSE(again.param.exists(Param::OverrideSenderName));
  EXPECT_EQ(reply.param.get(Param::OverrideSenderName), "Bob");
}

// The chat's last subject goes onto its parameters as storing the message left them: a
// timer change that came with the message stamped them first.
TEST_F(Receive, TheLastSubjectKeepsWhatTheSameMessageStamped) {
  auto mail = [](std::string_view subject, std::string_view mid, std::string_view extra) {
    return plain_mail(hdr("Bob <bob@example.net>", "alice@example.test", subject, mid,
                          "Chat-Version: 1.0\n" + std::string(extra)));
  };
  Message first = alice.receive_msg(mail("Plans", "e1@example.net", ""));
  EXPECT_FALSE(alice.chat_of(first).param.exists(Param::EphemeralSettingsTimestamp));
  Message timed = alice.receive_msg(mail("Later", "e2@example.net", "Ephemeral-Timer: 60\n"));
  ASSERT_EQ(timed.chat_id, first.chat_id);
  Chat chat = alice.chat_of(timed);
  EXPECT_EQ(chat.param.get(Param::LastSubject), "Later");
  EXPECT_TRUE(chat.param.exists(Param::EphemeralSettingsTimestamp));
  Message plain = alice.receive_msg(mail("Again", "e3@example.net", "Ephemeral-Timer: 60\n"));
  chat = alice.chat_of(plain);
  EXPECT_EQ(chat.param.get(Param::LastSubject), "Again");
  EXPECT_TRUE(chat.param.exists(Param::EphemeralSettingsTimestamp));
}

// The own-address answers kept for a mail's recipients belong to the recipient asked about,
// in whatever order they are asked, and to that list only.
TEST_F(Receive, OwnRecipientsAnswerForEachRecipient) {
  std::vector<AddressInfo> recipients(3), others(3);
  recipients[0].addr = "carol@example.net";
  recipients[1].addr = "Alice@Example.Test";
  recipients[2].addr = "bob@example.net";
  OwnRecipients own(recipients);
  for (size_t i : {2, 1, 0, 1, 2}) {
    auto r = own.is_own(alice.ctx(), i);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, i == 1) << i;
  }
  EXPECT_TRUE(own.covers(recipients));
  EXPECT_FALSE(own.covers(others));
}

// A reply is sorted no earlier than the message it answers, even when its Date says it was
// written before: an unrelated mail of that date sorts above the parent.
TEST_F(Receive, AReplySortsBelowItsParentWhateverItsDate) {
  auto mail = [](std::string_view mid, std::string_view date, std::string_view extra) {
    return plain_mail("From: bob@example.net\nTo: alice@example.test\nSubject: s\nMessage-ID: <" +
                      std::string(mid) + ">\nDate: " + std::string(date) + "\n" +
                      std::string(extra));
  };
  Message parent = alice.receive_msg(mail("p1@example.net", "Thu, 17 Dec 2026 05:00:00 +0000", ""));
  Message unrelated =
      alice.receive_msg(mail("p2@example.net", "Thu, 17 Dec 2026 04:00:00 +0000", ""));
  Message reply = alice.receive_msg(mail("p3@example.net", "Thu, 17 Dec 2026 04:00:00 +0000",
                                         "In-Reply-To: <p1@example.net>\n"));
  ASSERT_EQ(reply.chat_id, parent.chat_id);
  EXPECT_LT(unrelated.timestamp_sort, parent.timestamp_sort);
  EXPECT_GE(reply.timestamp_sort, parent.timestamp_sort);
}

// An app whose topic header names no topic is refused before anything of it is stored;
// the same app without the header is stored as an app.
TEST_F(Receive, AnAppWithAnUnreadableTopicIsNotStored) {
  const auto path = alice.ctx().get_blobdir() / "made.xdc";
  testing::write_zip_libzip(path, testing::app_entries());
  std::ifstream in(path, std::ios::binary);
  const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto app_mail = [&](std::string_view mid, std::string_view topic) {
    return crlf("From: bob@example.net\nTo: alice@example.test\nSubject: app\nMessage-ID: <" +
                std::string(mid) + ">\nChat-Version: 1.0\n" + std::string(topic) +
                "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
                "an app\n--b\nContent-Type: application/octet-stream; name=\"app.xdc\"\n"
                "Content-Disposition: attachment; filename=\"app.xdc\"\n"
                "Content-Transfer-Encoding: base64\n\n" +
                base64::encode(zip) + "\n--b--\n");
  };
  auto refused = alice.receive(app_mail("x1@example.net", "Iroh-Gossip-Topic: not a topic!\n"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("Wrong gossip topic header"), std::string::npos)
      << refused.error().to_string();
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM msgs WHERE rfc724_mid='x1@example.net'"), 0u);
  Message stored = alice.receive_msg(app_mail("x2@example.net", ""));
  EXPECT_EQ(stored.viewtype, Viewtype::Webxdc);
}

}  // namespace
}  // namespace avelin

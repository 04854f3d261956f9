// The client against a real Dovecot on loopback.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <string>

#include "async/task_fwd.hpp"
#include "base/text.hpp"
#include "connect.hpp"
#include "mailserver/mailserver.hpp"

namespace avelin::imap_proto {
namespace {

namespace asio = boost::asio;
using testing::connect;
using testing::Security;
using namespace std::chrono_literals;

// Bytes above 0x7f survive the conversion from char: the first byte of "ü", 0xc3, is -61 as a
// signed char and becomes 195 again.
std::vector<uint8_t> to_bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Adds to the mail server fixture what the client tests share: a TLS context that trusts the test
// server's CA, and helpers to connect, log in and deliver mail.
class Dovecot : public mailserver::MailServerTest {
 protected:
  void SetUp() override {
    MailServerTest::SetUp();
    // A skip in the base SetUp only leaves that function, so it has to be asked for here, before
    // the server's details are used.
    if (IsSkipped()) return;
    tls_.load_verify_file(server().ca_file.string());
    // The handshake fails unless the server's certificate leads back to the CA file loaded above,
    // so the TLS tests cover verification too.
    tls_.set_verify_mode(asio::ssl::verify_peer);
  }

  // Runs body on a fresh io_context with a client logged in over `security`.
  template <class F>
  void with_client(Security security, F&& body, const std::string& user = "alice") {
    asio::io_context io;
    // Set after the body has run to its end. A failed connect or login returns early, and an
    // exception is swallowed by `detached`; in both cases the flag stays false and the check after
    // io.run() reports it.
    bool finished = false;
    asio::co_spawn(
        io,
        [&]() -> async::Awaitable<void> {
          auto c = co_await open(security);
          EXPECT_TRUE(c) << (c ? "" : c.error().to_string());
          if (!c) co_return;
          // Named values: g++ 12 destroys temporaries in a co_await expression twice.
          const auto& u = server().user(user);
          std::string login_name = u.login, password = u.password;
          auto login = co_await (*c)->login(login_name, password);
          EXPECT_TRUE(login) << (login ? "" : login.error().to_string());
          if (!login) co_return;
          co_await body(**c);
          finished = true;
        },
        asio::detached);
    // Blocks until the coroutine and its timers are done, which is why the lambdas may capture
    // locals of this function and of the test by reference.
    io.run();
    EXPECT_TRUE(finished);
  }
  async::Task<std::unique_ptr<Client>> open(Security s) {
    // STARTTLS and plain connections share the imap port; implicit TLS has its own.
    co_return co_await connect(
        server().host, s == Security::Tls ? server().ports.imaps : server().ports.imap, s, tls_);
  }
  // Delivers a message through Postfix into Dovecot (SMTP on the relay listener).
  void deliver(const std::string& to, const std::string& subject) {
    // This is a plain call and not awaited, so when a timer handler calls it, the io_context
    // stands still until it returns.
    auto r = mailserver::run_program({"swaks", "--silent", "2", "--server", server().host, "--port",
                                      std::to_string(server().ports.smtp_relay), "--from",
                                      "someone@example.test", "--to", to, "--header",
                                      "Subject: " + subject, "--body", "delivered"});
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  }

  asio::ssl::context tls_{asio::ssl::context::tls_client};
};

TEST_F(Dovecot, LogsInOverEachTransport) {
  // The user "special" has a password with a double quote, a backslash, a space and
  // non-ASCII letters: it travels as a literal.
  for (Security s : {Security::Tls, Security::Starttls, Security::Plain}) {
    SCOPED_TRACE(static_cast<int>(s));
    with_client(
        s,
        [&](Client& c) -> async::Awaitable<void> {
          auto caps = co_await c.capability();
          // Asked again after login, because a server may announce a different list once the user
          // is known.
          EXPECT_TRUE(caps);
          for (const char* want : {"IDLE", "MOVE", "CONDSTORE", "LITERAL+", "ID"}) {
            EXPECT_TRUE(c.has_capability(want)) << want;
          }
          std::vector<std::pair<std::string, std::string>> fields{{"name", "Avelin"}};
          auto id = co_await c.id(fields);
          // Three levels are checked in turn: the command succeeded, the server did not answer
          // NIL, and the fields include a name.
          EXPECT_TRUE(id && *id && (*id)->contains("name"));
          EXPECT_TRUE(co_await c.logout());
        },
        s == Security::Plain ? "special" : "alice");
  }
}

// Connects by hand, because with_client treats a failed login as a test failure.
TEST_F(Dovecot, WrongPasswordIsAnAuthenticationFailure) {
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> async::Awaitable<void> {
        auto c = co_await open(Security::Tls);
        EXPECT_TRUE(c);
        if (!c) co_return;
        std::string user = server().user("alice").login;
        auto login = co_await (*c)->login(user, "not the password");
        EXPECT_FALSE(login);
        if (!login) {
          EXPECT_TRUE(login.error().is(ImapError::No));
          // Lower-cased first, so that the check does not hang on how the message is capitalised.
          std::string lower = text::ascii_lower(login.error().outermost());
          EXPECT_NE(lower.find("authentication"), std::string::npos) << lower;
        }
      },
      asio::detached);
  io.run();
}

// Folders, CONDSTORE selection, byte-identical append and fetch, flags, search, move and
// copy, over a compressed connection and an uncompressed one.
TEST_F(Dovecot, MailboxRoundTrip) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    // Both rounds use the same account, so each needs a folder of its own. The name has a
    // non-ASCII letter and an "&", which modified UTF-7 has to encode, and a "/" that makes a
    // hierarchy.
    std::string folder = compress ? "Entwürfe & Co/deflate" : "Entwürfe & Co/plain";
    with_client(Security::Tls, [&](Client& c) -> async::Awaitable<void> {
      EXPECT_TRUE(co_await c.capability());
      if (compress) {
        // From here on the same steps run through the deflate layer, and the 300,000-byte body
        // below crosses it in both directions.
        auto z = co_await c.compress_deflate();
        EXPECT_TRUE(z) << (z ? "" : z.error().to_string());
      }
      EXPECT_TRUE(co_await c.create(folder));
      // Creating the folder twice must give the server's NO as an error, and the connection must
      // stay usable for the commands that follow.
      auto again = co_await c.create(folder);
      EXPECT_TRUE(!again && again.error().is(ImapError::No));

      auto list = co_await c.list("", "*");
      EXPECT_TRUE(list);
      bool found = false;
      // A failed LIST gives an empty vector to loop over, so the error is reported once by the
      // check above and never dereferenced.
      for (const auto& e : list ? *list : std::vector<ListData>{}) {
        // Compares with the UTF-8 name, so it holds only if the client encoded the name for CREATE
        // and decoded it again from LIST.
        if (e.name == folder) found = e.delimiter == "/";
      }
      EXPECT_TRUE(found);

      auto mbox = co_await c.select(folder, true);
      // A folder just created has handed out no UID yet, so the next one is 1. The UID checks
      // below build on this.
      EXPECT_TRUE(mbox && mbox->uid_validity && mbox->uid_next == 1u && mbox->highest_modseq &&
                  !mbox->read_only);

      // 8-bit text, a bare CR in a header, a long line, and a big body.
      std::vector<std::string> messages = {
          "From: a@example.test\r\nSubject: one\r\nMessage-ID: <1@x>\r\n\r\nHello\r\n",
          "From: b@example.test\r\nSubject: Gr\xc3\xbc\xc3\x9f"
          "e\r\nMessage-ID: <2@x>\r\n\r\n" +
              std::string(3000, 'z') + "\r\n",
          "From: c@example.test\r\nMessage-ID: <3@x>\r\n\r\n" + std::string(300000, 'q') +
              "\r\n.\r\n",
      };
      std::vector<std::string> seen_flag{"\\Seen"}, no_flags;
      std::optional<std::string_view> date = "17-Jul-2024 02:44:25 +0000";
      for (size_t i = 0; i < messages.size(); ++i) {
        auto bytes = to_bytes(messages[i]);
        // The first message alone gets \Seen and the second alone gets a date, so the fetch below
        // can tell whether flags and date went to the right message.
        auto a = co_await c.append(folder, i == 0 ? seen_flag : no_flags,
                                   i == 1 ? date : std::nullopt, bytes);
        // UIDs count up from 1 in the new folder, so the message at index i gets UID i + 1.
        EXPECT_TRUE(a && a->uid == i + 1) << (a ? "" : a.error().to_string());
      }

      // BODY.PEEK reads the message without setting \Seen; a plain BODY[] would set it and spoil
      // the flag checks further down.
      EXPECT_TRUE(co_await c.uid_fetch("1:*", "(UID FLAGS RFC822.SIZE INTERNALDATE BODY.PEEK[])"));
      size_t n = 0;
      while (true) {
        auto f = co_await c.next_fetch();
        EXPECT_TRUE(f);
        // Leaves the loop on an error as well as on the empty result that marks the end of the
        // fetch.
        if (!f || !*f) break;
        ++n;
        auto& msg = **f;
        EXPECT_TRUE(msg.uid);
        // The UID becomes an index in the next line (UID 2 is messages[1]), so a value outside 1
        // to 3 is skipped before it can reach past the vector. The count after the loop does not
        // notice such a skip, but the check on uid does notice a missing one.
        if (!msg.uid || *msg.uid < 1 || *msg.uid > messages.size()) continue;
        const std::string& want = messages[*msg.uid - 1];
        EXPECT_TRUE(msg.body() && std::string(msg.body()->begin(), msg.body()->end()) == want);
        EXPECT_EQ(msg.rfc822_size, want.size());
        EXPECT_EQ(msg.has_flag("\\Seen"), *msg.uid == 1);
        if (*msg.uid == 2) {
          EXPECT_EQ(msg.internal_date, "17-Jul-2024 02:44:25 +0000");
        }
      }
      EXPECT_EQ(n, messages.size());

      // The fields are asked for as MESSAGE-ID, SUBJECT but come back in the order of the message,
      // followed by the blank line that ends the header.
      EXPECT_TRUE(co_await c.uid_fetch("2", "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID SUBJECT)])"));
      auto h = co_await c.next_fetch();
      EXPECT_TRUE(h && *h && (*h)->header() &&
                  std::string((*h)->header()->begin(), (*h)->header()->end()) ==
                      "Subject: Gr\xc3\xbc\xc3\x9f"
                      "e\r\nMessage-ID: <2@x>\r\n\r\n");
      // Reads on to the tagged completion, so that the fetch is over before the next command.
      EXPECT_TRUE(co_await c.next_fetch());

      // Flags changed since the selection's HIGHESTMODSEQ are reported with MODSEQ.
      uint64_t since = mbox && mbox->highest_modseq ? *mbox->highest_modseq : 0;
      // Message 1 is not touched here and is still expected below: `since` dates from the SELECT,
      // before the appends, so its arrival counts as a change. It has \Seen from its APPEND, the
      // other two from this STORE.
      EXPECT_TRUE(co_await c.uid_store("2:3", "+FLAGS (\\Seen)"));
      std::string changedsince = "(CHANGEDSINCE " + std::to_string(since) + ")";
      EXPECT_TRUE(co_await c.uid_fetch("1:*", "(FLAGS)", changedsince));
      std::vector<uint32_t> changed;
      while (true) {
        auto f = co_await c.next_fetch();
        if (!f || !*f) break;
        EXPECT_TRUE((*f)->modseq && *(*f)->modseq > since);
        EXPECT_TRUE((*f)->has_flag("\\Seen"));
        // The UID is there although only FLAGS was asked for, because a reply to UID FETCH
        // includes it.
        if ((*f)->uid) changed.push_back(*(*f)->uid);
      }
      EXPECT_EQ(changed, (std::vector<uint32_t>{1, 2, 3}));

      // The second address has a double quote in it and matches no message. It shows that the
      // quote is escaped: the search still succeeds and finds message 2 alone.
      auto from_b_or_c =
          SearchKey::any(SearchKey::from("b@example.test"), SearchKey::from("c\"@example.test"));
      auto found_uids = co_await c.uid_search(from_b_or_c);
      EXPECT_TRUE(found_uids && *found_uids == std::vector<uint32_t>{2});
      auto subject = SearchKey::with_value("SUBJECT", "Grüße");
      auto utf8 = co_await c.uid_search(subject);
      EXPECT_TRUE(utf8 && *utf8 == std::vector<uint32_t>{2})
          << (utf8 ? "" : utf8.error().to_string());

      std::string dest = folder + "-moved";
      EXPECT_TRUE(co_await c.create(dest));
      EXPECT_TRUE(co_await c.uid_move("1", dest));
      EXPECT_TRUE(co_await c.uid_copy("2:3", dest));
      // A move to a folder that does not exist is refused with NO and leaves message 2 where it
      // was.
      auto missing = co_await c.uid_move("2", "No such folder");
      EXPECT_TRUE(!missing && missing.error().is(ImapError::No));
      std::vector<std::string> items{"MESSAGES", "UIDNEXT"};
      auto st = co_await c.status(dest, items);
      // One message moved and two copied make three, with UIDs 1 to 3 in the new folder, so the
      // next is 4.
      EXPECT_TRUE(st && st->exists == 3 && st->uid_next == 4u);
      EXPECT_TRUE(co_await c.uid_store("2", "+FLAGS (\\Deleted)"));
      // CLOSE removes what is marked \Deleted. Message 1 was moved away and message 2 goes here,
      // which leaves message 3 for the EXAMINE below.
      EXPECT_TRUE(co_await c.close());
      auto after = co_await c.examine(folder);
      EXPECT_TRUE(after && after->exists == 1 && after->read_only);
      EXPECT_TRUE(co_await c.logout());
    });
  }
}

TEST_F(Dovecot, IdleWakesOnNewMessageAndStops) {
  with_client(Security::Tls, [&](Client& c) -> async::Awaitable<void> {
    // Kept for its message count, which the last check compares with the count after the delivery.
    auto before = co_await c.select("INBOX");
    EXPECT_TRUE(before);
    auto stop = co_await c.idle();
    EXPECT_TRUE(stop);

    // Mail delivered through Postfix while the client idles on the inbox.
    auto ex = co_await asio::this_coro::executor;
    // The delay lets the coroutine reach idle_wait before the delivery starts.
    asio::steady_timer soon(ex, 100ms);
    soon.async_wait([&](auto) { deliver(server().user("alice").address, "wake up"); });

    auto ev = co_await c.idle_wait(30s);
    EXPECT_TRUE(ev && ev->outcome == IdleOutcome::NewData);
    EXPECT_TRUE(co_await c.idle_done());

    // The stop handle, dropped from another task, ends a wait that no data would end.
    auto stop2 = co_await c.idle();
    EXPECT_TRUE(stop2);
    // The handle moves into an object that the timer's handler owns, so it stays alive until the
    // handler has called stop().
    auto handle = std::make_shared<IdleStop>(std::move(*stop2));
    asio::steady_timer t(ex, 100ms);
    t.async_wait([handle](auto) mutable { handle->stop(); });
    auto ev2 = co_await c.idle_wait(30s);
    EXPECT_TRUE(ev2 && ev2->outcome == IdleOutcome::Stopped);
    EXPECT_TRUE(co_await c.idle_done());
    // The connection is still in step: a command after IDLE works.
    std::vector<std::string> messages{"MESSAGES"};
    auto mbox = co_await c.status("INBOX", messages);
    // Exactly one message was delivered in between. The count also shows that the answer read here
    // belongs to STATUS and not to a leftover of the IDLE.
    EXPECT_TRUE(mbox && before && mbox->exists == before->exists + 1);
  });
}

TEST_F(Dovecot, QuotaAndMetadata) {
  with_client(Security::Tls, [&](Client& c) -> async::Awaitable<void> {
    auto q = co_await c.get_quota_root("INBOX");
    EXPECT_TRUE(q && !q->roots.empty() && !q->quotas.empty());
    if (q && !q->quotas.empty()) {
      EXPECT_EQ(q->quotas[0].root, q->roots[0]);
      EXPECT_EQ(q->quotas[0].resources.at(0).name, "STORAGE");
      EXPECT_GT(q->quotas[0].resources.at(0).limit, 0u);
    }
    // 8 + 600 + 2 + 8 = 618 bytes, with a line break inside. A quoted string cannot hold CR or LF,
    // so the value has to travel as a literal.
    std::string token = "openpgp:" + std::string(600, 'T') + "\r\nline two";
    std::vector<MetadataEntry> set{{"/private/devicetoken", token}};
    auto s = co_await c.set_metadata("INBOX", set);
    EXPECT_TRUE(s) << (s ? "" : s.error().to_string());
    // The second entry was not set by this test, so the loop below looks for the token alone and
    // accepts whatever comes back for the comment.
    std::vector<std::string> names{"/private/devicetoken", "/private/comment"};
    auto got = co_await c.get_metadata("INBOX", names);
    EXPECT_TRUE(got);
    bool seen = false;
    for (const auto& e : got ? *got : std::vector<MetadataEntry>{}) {
      if (e.name == "/private/devicetoken") seen = e.value == token;
    }
    EXPECT_TRUE(seen);
    std::vector<std::string> server_entries{"/shared/comment", "/shared/admin"};
    // Only success is checked, since the values depend on how the server is set up.
    EXPECT_TRUE(co_await c.get_metadata("", server_entries));
  });
}

// A listener that offers none of MOVE, IDLE, CONDSTORE and COMPRESS: the client reports
// their absence, and what the callers fall back to (COPY, STORE \Deleted, CLOSE) works.
TEST_F(Dovecot, ListenerWithoutExtensions) {
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> async::Awaitable<void> {
        // Connects directly because open() knows just the main listener; this one has its own host
        // and port.
        auto c = co_await connect(server().imap_basic_host, server().ports.imap_basic,
                                  Security::Plain, tls_);
        EXPECT_TRUE(c);
        if (!c) co_return;
        Client& client = **c;
        std::string user = server().user("alice").login;
        std::string password = server().user("alice").password;
        EXPECT_TRUE(co_await client.login(user, password));
        EXPECT_TRUE(co_await client.capability());
        for (const char* cap : {"MOVE", "IDLE", "CONDSTORE", "COMPRESS=DEFLATE"}) {
          EXPECT_FALSE(client.has_capability(cap)) << cap;
        }
        EXPECT_TRUE(co_await client.create("limited"));
        EXPECT_TRUE(co_await client.create("limited-dest"));
        auto m = co_await client.select("limited");
        // Selected without asking for CONDSTORE, on a listener that does not offer it, so no
        // mod-sequence may be reported.
        EXPECT_TRUE(m && !m->highest_modseq);
        auto bytes = to_bytes("Subject: x\r\n\r\ny\r\n");
        std::vector<std::string> none;
        EXPECT_TRUE(co_await client.append("limited", none, std::nullopt, bytes));
        // UID 1 is the message appended just above, the first in a new folder.
        EXPECT_TRUE(co_await client.uid_copy("1", "limited-dest"));
        EXPECT_TRUE(co_await client.uid_store("1", "+FLAGS (\\Deleted)"));
        // Copy, mark as \Deleted and CLOSE together have the effect of a move, which the two
        // STATUS calls confirm: 0 messages in the source and 1 in the target.
        EXPECT_TRUE(co_await client.close());
        std::vector<std::string> items{"MESSAGES"};
        auto src = co_await client.status("limited", items);
        auto dst = co_await client.status("limited-dest", items);
        EXPECT_TRUE(src && src->exists == 0 && dst && dst->exists == 1);
      },
      asio::detached);
  io.run();
}

}  // namespace
}  // namespace avelin::imap_proto

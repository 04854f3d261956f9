// The client against the scripted fake server: the exchanges that a real server does not
// produce on demand, and the exact bytes the client sends.
#include "async/task_fwd.hpp"
#include "smtp-proto/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/base64.hpp"
#include "fakeserver/fake_server.hpp"
#include "smtp-proto/asio_stream.hpp"
#include "smtp-proto/tls.hpp"

namespace avelin::smtp_proto {
namespace {

namespace asio = boost::asio;
using fakeserver::FakeServer;
using fakeserver::Script;

// One EHLO answer as raw bytes. LOGIN is announced in both the "AUTH=" line and the "AUTH " line,
// so a test can check that the client lists it once. The lines up to the last have '-' after the
// code, which keeps the reply open.
const std::string kEhlo =
    "250-fake.test greets you\r\n250-PIPELINING\r\n250-SIZE "
    "10240000\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n"
    "250-AUTH=LOGIN\r\n250 AUTH PLAIN LOGIN\r\n";

// Connects a client to the fake server and runs `body` on it to the end.
template <class F>
auto with_client(uint16_t port, F body, ClientOptions options = {}) {
  using R = typename decltype(body(std::declval<Client&>()))::value_type;
  // The coroutine below captures these locals by reference. That works because io.run() blocks in
  // this frame until the work is done, so they outlive the coroutine.
  asio::io_context io;
  std::optional<R> out;
  asio::co_spawn(
      io,
      [&]() -> async::Awaitable<void> {
        asio::ip::tcp::socket s(io);
        auto [ec] = co_await s.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                             asio::as_tuple(asio::use_awaitable));
        // EXPECT and not ASSERT: the ASSERT macros contain a plain return, which a coroutine may
        // not have.
        EXPECT_FALSE(ec) << ec.message();
        Client c(make_stream(std::move(s)), options);
        out = co_await body(c);
      },
      asio::detached);
  io.run();
  return std::move(*out);
}

// The parse results are dereferenced unchecked, so pass only addresses that Address::parse
// accepts. The test with a non-ASCII recipient builds its envelope by hand with parse_utf8.
Envelope envelope(std::vector<std::string> to, std::string from = "me@example.test") {
  Envelope e{*Address::parse(from), {}};
  for (auto& t : to)
    e.to.push_back(*Address::parse(t));
  return e;
}

TEST(SmtpClient, PipelinedSessionWithOneRefusedRecipient) {
  // The script answers MAIL, both RCPTs and DATA in one go, after it has read all four. A client
  // that waited for a reply to each command would stall here, so the script passes only with real
  // pipelining.
  Script s;
  // The string for AUTH PLAIN is built with an explicit length of 8 because it begins with a NUL
  // byte: a constructor that looked for the terminator would make it empty. The MAIL line has both
  // parameters although addresses and message are ASCII here, so the announcement alone is enough
  // for the client to add them.
  s.send("220-fake.test ESMTP\r\n220 second line\r\n")
      .expect("EHLO [127.0.0.1]")
      .send(kEhlo)
      .expect("AUTH PLAIN " + base64::encode(std::string("\0u\0p\"\\\xc3\xa4", 8)))
      .send("235 2.7.0 ok\r\n")
      .expect("MAIL FROM:<me@example.test> BODY=8BITMIME SMTPUTF8")
      .expect("RCPT TO:<a@example.test>")
      .expect("RCPT TO:<b@example.test>")
      .expect("DATA")
      .send("250 2.1.0 ok\r\n250 2.1.5 ok\r\n550 5.1.1 no such user\r\n354 go\r\n")
      .expect("Subject: x")
      .expect("")
      .expect("..leading dot")
      .expect("last")
      .expect(".")
      .send("250 2.0.0 queued\r\n")
      .expect("QUIT")
      .send("221 bye\r\n")
      .expect_closed();
  FakeServer server({s});
  auto report = with_client(server.port(), [](Client& c) -> async::Task<SendReport> {
    AV_CO_TRY(auto greeting, co_await c.read_greeting());
    EXPECT_EQ(greeting.lines, (std::vector<std::string>{"fake.test ESMTP", "second line"}));
    AV_CO_TRY(auto ext, co_await c.ehlo());
    EXPECT_EQ(ext.server_name, "fake.test");
    EXPECT_EQ(ext.size_limit, 10240000u);
    EXPECT_EQ(ext.auth_mechanisms, (std::vector<std::string>{"LOGIN", "PLAIN"}));
    // The server wrote "8BITMIME"; asking for "8bitmime" checks that has() ignores case.
    const std::vector<std::string> announced{"PIPELINING", "8bitmime", "SMTPUTF8", "AUTH"};
    for (const auto& k : announced)
      EXPECT_TRUE(ext.has(k)) << k;
    EXPECT_FALSE(ext.has("STARTTLS"));
    // The server names LOGIN before PLAIN, yet the script expects AUTH PLAIN: the order of this
    // list decides, not the order of the announcement.
    const std::vector<Mechanism> plain_first{Mechanism::Plain, Mechanism::Login};
    const Credentials credentials{"u", "p\"\\\xc3\xa4"};
    AV_CO_CHECK(co_await c.login(credentials, plain_first));
    const Envelope env = envelope({"a@example.test", "b@example.test"});
    // The message has a line that begins with a dot, a bare LF and no line end after "last". On
    // the wire the script wants the dot doubled, each line ended, and the final "." on a line of
    // its own.
    AV_CO_TRY(auto r, co_await c.send(env, "Subject: x\r\n\r\n.leading dot\nlast"));
    AV_CO_CHECK(co_await c.quit());
    co_await c.close();
    co_return r;
  });
  ASSERT_TRUE(report) << report.error().to_string();
  // One accepted recipient is enough for delivered(); the refused one shows up in the
  // per-recipient results and in refused().
  EXPECT_TRUE(report->delivered());
  ASSERT_EQ(report->recipients.size(), 2u);
  EXPECT_TRUE(report->recipients[0].accepted());
  EXPECT_TRUE(report->recipients[1].reply.permanent());
  EXPECT_EQ(report->refused().at(0).address.text(), "b@example.test");
  EXPECT_EQ(report->accepted_count(), 1u);
  EXPECT_TRUE(server.finish()) << server.finish().error().to_string();
}

TEST(SmtpClient, Greetings) {
  // The server sends the bytes and closes. A last line without CR LF still counts, but "220-only a
  // continuation" does not, since '-' promises another line. "2200" fails because the character
  // after the code must be a space or '-'. When the second line changes the code, the error quotes
  // that line alone. The 5000 characters exceed the 4096 that ReplyLimits allows by default.
  struct Case {
    std::string bytes;
    bool ok;
    std::string error;
  } cases[] = {
      {"220-a\r\n220 b\r\n", true, ""},
      {"220 last line without ending", true, ""},
      {"220\r\n", true, ""},
      {"220-a\r\n220\r\n", true, ""},
      {"2200\r\n", false, "Unexpected greeting: \"2200\\r\\n\""},
      {"554 5.3.2 go away\r\n", false, "Unexpected greeting: \"554 5.3.2 go away\\r\\n\""},
      {"220-a\r\n421 no\r\n", false, "Unexpected greeting: \"421 no\\r\\n\""},
      {"", false, "Unexpected EOF while reading SMTP greeting"},
      {"220-only a continuation\r\n", false, "Unexpected EOF while reading SMTP greeting"},
      {"220-" + std::string(5000, 'x') + "\r\n", false, "reply line too long"},
  };
  for (const auto& c : cases) {
    Script s;
    s.send(c.bytes).close();
    FakeServer server({s});
    auto r = with_client(server.port(), [](Client& cl) { return cl.read_greeting(); });
    // Shortened to 40 characters so that a failure in the 5000-character case stays readable.
    EXPECT_EQ(r.has_value(), c.ok) << c.bytes.substr(0, 40);
    if (!r) {
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

TEST(SmtpClient, StarttlsRefusesBytesAfterItsReplyAndMissingAnnouncement) {
  // The extra lines travel in the same write as the 220 and look like an answer to EHLO. They were
  // sent in plain text before any handshake, so the client must not carry them over into the TLS
  // session, where they would announce extensions the server never sent under TLS.
  Script s;
  s.send("220 fake\r\n")
      .expect("EHLO *")
      .send("250-fake\r\n250 STARTTLS\r\n")
      .expect("STARTTLS")
      .send("220 2.0.0 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n")
      .expect_closed();
  Script none;
  none.send("220 fake\r\n").expect("EHLO *").send("250-fake\r\n250 AUTH PLAIN\r\n").expect_closed();
  // Each connection takes the next script, so the order here must match the order of the expected
  // errors in the loop below.
  FakeServer server({s, none});
  for (const char* expected :
       {"unexpected data after the STARTTLS reply", "server does not support STARTTLS"}) {
    // Set by the upgrade callback. It must stay false in both cases, which shows that the client
    // refuses before it gives its stream away.
    bool upgraded = false;
    auto r = with_client(server.port(), [&](Client& c) -> async::Task<> {
      AV_CO_CHECK(co_await c.read_greeting());
      AV_CO_CHECK(co_await c.ehlo());
      // The result is kept rather than passed through AV_CO_CHECK, which would leave the coroutine
      // on failure before close() and so before the orderly end that expect_closed waits for.
      auto res = co_await c.starttls(
          [&](stream::StreamPtr p) -> async::Task<stream::StreamPtr> {
            upgraded = true;
            co_return p;
          });
      co_await c.close();
      co_return res;
    });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(SmtpErrc::Tls));
    EXPECT_EQ(r.error().to_string(), expected);
    EXPECT_FALSE(upgraded);
  }
  EXPECT_TRUE(server.finish());
}

TEST(SmtpClient, StarttlsUpgradesTheStream) {
  auto cert = fakeserver::make_test_certificate();
  ASSERT_TRUE(cert);
  // The second EHLO comes after .starttls(), so the script reads it from the encrypted connection.
  // The server's text differs there, which lets the test tell the two answers apart.
  Script s;
  s.send("220 fake\r\n")
      .expect("EHLO *")
      .send("250-fake\r\n250 STARTTLS\r\n")
      .expect("STARTTLS")
      .send("220 go ahead\r\n")
      .starttls()
      .expect("EHLO [127.0.0.1]")
      .send("250-fake over tls\r\n250 AUTH PLAIN\r\n")
      .expect("QUIT")
      .send("221 bye\r\n");
  FakeServer server({s}, fakeserver::Options{*cert});
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  // The test certificate is loaded as a trusted one, since no public authority vouches for it;
  // without this line the handshake could not verify the server.
  ctx.load_verify_file((*cert)->cert_file.string());
  auto r = with_client(server.port(), [&](Client& c) -> async::Task<Extensions> {
    AV_CO_CHECK(co_await c.read_greeting());
    AV_CO_CHECK(co_await c.ehlo());
    // The callback receives ownership of the plain stream and returns the TLS stream that takes
    // its place. `ctx` is captured by reference and lives until with_client returns.
    AV_CO_CHECK(co_await c.starttls(
        [&](stream::StreamPtr p) { return tls_client(std::move(p), ctx, "127.0.0.1"); }));
    // What the server announced before TLS no longer counts: STARTTLS was in the first answer and
    // must be gone now. A new EHLO is needed before the client knows any extension again.
    EXPECT_FALSE(c.has_extension("STARTTLS"));
    AV_CO_TRY(auto ext, co_await c.ehlo());
    AV_CO_CHECK(co_await c.quit());
    co_return ext;
  });
  ASSERT_TRUE(r) << r.error().to_string();
  // Only the first word of "fake over tls" is the server name; the rest is greeting text.
  EXPECT_EQ(r->server_name, "fake");
  EXPECT_TRUE(r->has_auth("plain"));
  EXPECT_TRUE(server.finish());
}

// A stream whose every read and write fails with one cause, as a timed-out one does.
class FailingStream final : public stream::Stream {
 public:
  explicit FailingStream(asio::any_io_executor ex) : ex_(ex) {}
  asio::any_io_executor get_executor() override { return ex_; }
  async::Task<size_t> read_some(std::span<uint8_t>) override {
    // The task's result carries this error to the caller, so the TLS layer sees a failed write or
    // read with a cause of its own and not an end of stream.
    co_return fail("connection timeout");
  }
  async::Task<> write_all(std::span<const uint8_t>) override {
    co_return fail("connection timeout");
  }
  async::Awaitable<void> close() override { co_return; }

 private:
  asio::any_io_executor ex_;
};

TEST(SmtpTls, HandshakeFailureNamesTheRealCauseFirst) {
  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  // Two layers: the optional tells whether the coroutine stored a result at all, the Result inside
  // it whether the handshake worked. The assertion below needs the first to be set and the second
  // to be an error.
  std::optional<Result<stream::StreamPtr>> r;
  asio::co_spawn(
      io,
      [&]() -> async::Awaitable<void> {
        stream::StreamPtr inner = std::make_unique<FailingStream>(io.get_executor());
        r = co_await tls_client(std::move(inner), ctx, "mail.example.test");
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(r && !*r);
  EXPECT_TRUE(r->error().is(SmtpErrc::Tls));
  // Only the start is compared, so further detail may follow the cause, but the cause from the
  // stream has to come first.
  EXPECT_TRUE(r->error().to_string().starts_with("TLS handshake failed: connection timeout"))
      << r->error().to_string();
  EXPECT_EQ(r->error().to_string().find("reset by peer"), std::string::npos);
}

TEST(SmtpClient, RefusesUnsafeIdentityAndCommandsWithoutSending) {
  // The script expects no command at all: after the greeting the next event must be the close, and
  // received() must be empty at the end.
  Script s;
  s.send("220 fake\r\n").expect_closed();
  FakeServer server({s});
  ClientOptions options;
  // Sent as it stands, this identity would end the EHLO line at the CR LF and make RSET a second
  // command. The NOOP below tries the same through command().
  options.client_identity = "x\r\nRSET";
  auto r = with_client(
      server.port(),
      [](Client& c) -> async::Task<> {
        AV_CO_CHECK(co_await c.read_greeting());
        // The errors are checked inside the body instead of ending it, since the second check
        // needs the session to go on after the first refusal.
        auto e = co_await c.ehlo();
        EXPECT_TRUE(!e && e.error().is(SmtpErrc::InvalidInput));
        auto n = co_await c.command("NOOP\r\nRSET");
        EXPECT_TRUE(!n && n.error().is(SmtpErrc::InvalidInput));
        co_await c.close();
        co_return ok();
      },
      options);
  EXPECT_TRUE(r);
  EXPECT_TRUE(server.finish());
  EXPECT_TRUE(server.received().empty());
}

// Greeting and EHLO without PIPELINING, then the rest of the script.
Script plain_session(std::string ehlo_extra = "250 AUTH PLAIN\r\n") {
  Script s;
  // "250-fake" leaves the reply open, so `ehlo_extra` has to finish it: its last line needs a
  // space after the code and a CR LF. "250 PIPELINING\r\n" is valid, "250-PIPELINING\r\n" would
  // leave the client waiting.
  s.send("220 fake\r\n").expect("EHLO *").send("250-fake\r\n" + ehlo_extra);
  return s;
}

TEST(SmtpClient, TransactionFailures) {
  struct Case {
    const char* name;
    Script script;
    SmtpErrc code;
    std::string error;
    uint16_t refusal = 0;  // code of last_refusal(), when there is one
  };
  std::vector<Case> cases;
  {
    // Cut in the middle of the message: a connection error, never success.
    Script s = plain_session();
    // Without PIPELINING the client sends one command and waits, so each expect is followed by its
    // own reply.
    s.expect("MAIL FROM:<me@example.test>").send("250 ok\r\n").expect("RCPT TO:<a@example.test>");
    s.send("250 ok\r\n").expect("RCPT TO:<b@example.test>").send("250 ok\r\n");
    s.expect("DATA").send("354 go\r\n").expect("line 1").close();
    // The text depends on whether the cut reads as an end of stream or a reset.
    cases.push_back({"cut mid-DATA", s, SmtpErrc::Connection, ""});
  }
  {
    // The final reply cut off by the end of the connection proves nothing.
    Script s = plain_session();
    s.expect("MAIL FROM:*").send("250 ok\r\n").expect("RCPT TO:*").send("250 ok\r\n");
    s.expect("RCPT TO:*").send("250 ok\r\n").expect("DATA").send("354 go\r\n");
    // The partial "250 2.0.0" has no CR LF. A greeting cut like this is accepted, but here taking
    // it as success could report a message as delivered on half a reply.
    s.read_until(".").send("250 2.0.0").close();
    cases.push_back({"final reply cut", s, SmtpErrc::Connection,
                     "connection closed in the middle of a reply"});
  }
  {
    // Nobody accepted: the transient refusal decides, and the transaction is reset.
    Script s = plain_session();
    s.expect("MAIL FROM:*").send("250 ok\r\n");
    // No DATA follows in the script: with both recipients refused there is nobody to send to. The
    // 450 wins over the 550 because a later attempt may still succeed for that recipient, so the
    // error is Transient and last_refusal() gives 450.
    s.expect("RCPT TO:<a@example.test>").send("550 5.1.1 unknown\r\n");
    s.expect("RCPT TO:<b@example.test>").send("450 4.2.1 busy\r\n");
    s.expect("RSET").send("250 ok\r\n").expect_closed();
    cases.push_back({"all refused", s, SmtpErrc::Transient, "transient: 4.2.1 busy", 450});
  }
  {
    Script s = plain_session();
    // The refused sender stops the transaction before any RCPT, and RSET leaves the session ready
    // for another one.
    s.expect("MAIL FROM:*")
        .send("553 5.7.1 sender refused\r\n")
        .expect("RSET")
        .send("250 ok\r\n")
        .expect_closed();
    cases.push_back(
        {"MAIL refused", s, SmtpErrc::Permanent, "permanent: 5.7.1 sender refused", 553});
  }
  {
    // A server that shuts down in the middle of a pipelined group.
    Script s = plain_session("250 PIPELINING\r\n");
    // All four commands are on their way before the first reply. The server answers only two of
    // them: 250 for MAIL and 421 for the first RCPT. The error must come from the 421 and not from
    // the missing replies or the closed connection.
    s.expect("MAIL FROM:*").expect("RCPT TO:*").expect("RCPT TO:*").expect("DATA");
    s.send("250 ok\r\n421 4.3.2 shutting down\r\n").close();
    cases.push_back(
        {"421 while pipelining", s, SmtpErrc::Transient, "transient: 4.3.2 shutting down", 421});
  }
  {
    Script s = plain_session();
    s.expect("MAIL FROM:*")
        .send("250 ok\r\n")
        .expect("RCPT TO:*")
        .send("250 ok\r\n")
        .expect("RCPT TO:*");
    // Here both recipients were accepted and the whole message was read, and the 554 refuses it as
    // a whole. No RSET is expected afterwards, since the final reply already ends the transaction.
    s.send("250 ok\r\n").expect("DATA").send("354 go\r\n").read_until(".");
    s.send("554 5.7.1 Message rejected\r\n").expect_closed();
    cases.push_back(
        {"message refused", s, SmtpErrc::Permanent, "permanent: 5.7.1 Message rejected", 554});
  }
  {
    Script s = plain_session();
    s.expect("MAIL FROM:*")
        .send("250 ok\r\n")
        .expect("RCPT TO:*")
        .send("250 ok\r\n")
        .expect("RCPT TO:*");
    // A 250 is a positive reply but not the 354 that asks for the message. The client must send no
    // message text after it, which expect_closed checks. It is a Protocol error and no refusal, so
    // `refusal` stays 0.
    s.send("250 ok\r\n").expect("DATA").send("250 ok\r\n").expect_closed();
    cases.push_back(
        {"DATA without 354", s, SmtpErrc::Protocol, "unexpected reply to DATA: 250 ok"});
  }
  for (auto& c : cases) {
    FakeServer server({c.script});
    uint16_t refusal = 0;
    auto r = with_client(server.port(), [&](Client& cl) -> async::Task<SendReport> {
      AV_CO_CHECK(co_await cl.read_greeting());
      AV_CO_CHECK(co_await cl.ehlo());
      const Envelope env = envelope({"a@example.test", "b@example.test"});
      // Kept in a variable because last_refusal() has to be read and the connection closed before
      // the result is returned; the client is gone once with_client returns.
      auto res = co_await cl.send(env, "line 1\r\nline 2\r\n");
      if (cl.last_refusal()) refusal = cl.last_refusal()->code;
      co_await cl.close();
      co_return res;
    });
    EXPECT_EQ(refusal, c.refusal) << c.name;
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is(c.code)) << c.name << ": " << r.error().to_string();
    // An empty text means that only the error code is fixed for the case.
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
    // The right error is not enough: finish() also fails the case when the commands differed from
    // the script, for example when RSET was left out.
    auto f = server.finish();
    EXPECT_TRUE(f) << c.name << ": " << f.error().to_string();
  }
}

TEST(SmtpClient, NonAsciiAddressesOnlyWithSmtputf8) {
  Script with = plain_session("250 SMTPUTF8\r\n");
  // The parameter stands on MAIL FROM although only the recipient is non-ASCII, and the address
  // itself goes out as raw UTF-8.
  with.expect("MAIL FROM:<me@example.test> SMTPUTF8")
      .send("250 ok\r\n")
      .expect("RCPT TO:<j\xc3\xb6rg@example.test>")
      .send("250 ok\r\n")
      .expect("DATA")
      .send("354 go\r\n")
      .read_until(".")
      .send("250 ok\r\n")
      .expect_closed();
  Script without = plain_session("250 8BITMIME\r\n");
  // After EHLO the script allows nothing but the close, so the client has to refuse the envelope
  // before it sends MAIL FROM. 8BITMIME alone does not permit such an address.
  without.expect_closed();
  FakeServer server({with, without});
  // True comes first because the first connection gets the script that announces SMTPUTF8.
  for (bool announced : {true, false}) {
    auto r = with_client(server.port(), [](Client& cl) -> async::Task<SendReport> {
      AV_CO_CHECK(co_await cl.read_greeting());
      AV_CO_CHECK(co_await cl.ehlo());
      Envelope env{*Address::parse("me@example.test"), {}};
      env.to.push_back(*Address::parse_utf8("j\xc3\xb6rg@example.test"));
      auto res = co_await cl.send(env, "x\r\n");
      co_await cl.close();
      co_return res;
    });
    EXPECT_EQ(r.has_value(), announced) << (r ? "" : r.error().to_string());
    if (!announced) {
      EXPECT_TRUE(r.error().is(SmtpErrc::InvalidInput));
    }
  }
  auto f = server.finish();
  EXPECT_TRUE(f) << f.error().to_string();
}

TEST(SmtpClient, LoginOutcomes) {
  struct Case {
    const char* name;
    Script script;
    std::vector<Mechanism> acceptable;
    std::optional<SmtpErrc> code;  // none: success
  };
  std::vector<Case> cases;
  {
    Script s = plain_session("250 AUTH LOGIN XOAUTH2\r\n");
    // The client answers the first challenge with the login and the second with the password, each
    // in base64 on a line of its own.
    s.expect("AUTH LOGIN").send("334 VXNlcm5hbWU6\r\n").expect(base64::encode("user@example.test"));
    s.send("334 UGFzc3dvcmQ6\r\n")
        .expect(base64::encode("secret"))
        .send("235 ok\r\n")
        .expect_closed();
    cases.push_back(
        {"LOGIN when PLAIN is missing", s, {Mechanism::Plain, Mechanism::Login}, std::nullopt});
  }
  {
    Script s = plain_session();
    s.expect("AUTH PLAIN *").send("535 5.7.8 authentication failed\r\n").expect_closed();
    cases.push_back({"wrong password", s, {Mechanism::Plain}, SmtpErrc::AuthFailed});
  }
  {
    Script s = plain_session();
    // The same step as the 535 above, but a 4xx code: the credentials may be right, so the caller
    // must be able to tell this from AuthFailed.
    s.expect("AUTH PLAIN *").send("454 4.7.0 temporary authentication failure\r\n").expect_closed();
    cases.push_back({"temporary failure", s, {Mechanism::Plain}, SmtpErrc::Transient});
  }
  {
    // Nothing acceptable announced: no AUTH command at all, and an error.
    Script s = plain_session("250 AUTH CRAM-MD5\r\n");
    s.expect_closed();
    cases.push_back({"no usable mechanism",
                     s,
                     {Mechanism::Plain, Mechanism::Login},
                     SmtpErrc::NoAuthMechanism});
  }
  {
    // The server offers PLAIN, but the caller accepts XOAUTH2 only. The client must not fall back
    // to a mechanism outside the list.
    Script s = plain_session("250 AUTH PLAIN\r\n");
    s.expect_closed();
    cases.push_back({"no XOAUTH2", s, {Mechanism::Xoauth2}, SmtpErrc::NoAuthMechanism});
  }
  {
    Script s = plain_session("250 AUTH XOAUTH2\r\n");
    // The literal is split before "auth" on purpose: a hex escape takes as many hex digits as
    // follow, so "\x01auth" would be read as the single character 0x1a and then "uth".
    s.expect("AUTH XOAUTH2 " + base64::encode("user=user@example.test\x01"
                                              "auth=Bearer secret\x01\x01"));
    // In XOAUTH2 a refusal first arrives as a 334 with details. The client has to answer with an
    // empty line before the server sends the final 535, so stopping at the 334 would leave the
    // exchange half done.
    s.send("334 " + base64::encode("{\"status\":\"401\"}") + "\r\n").expect("");
    s.send("535 5.7.8 bad token\r\n").expect_closed();
    cases.push_back({"XOAUTH2 refused", s, {Mechanism::Xoauth2}, SmtpErrc::AuthFailed});
  }
  {
    Script s = plain_session("250 AUTH LOGIN\r\n");
    s.expect("AUTH LOGIN").send("334 VXNlcm5hbWU6\r\n").expect(base64::encode("user@example.test"));
    // The password was already the last answer that LOGIN has. To a third challenge the client
    // sends "*", which cancels the exchange, and reads the 501 so that the session is left between
    // commands. The outcome is AuthFailed.
    s.send("334 UGFzc3dvcmQ6\r\n")
        .expect(base64::encode("secret"))
        .send("334 bW9yZQ==\r\n")
        .expect("*")
        .send("501 cancelled\r\n")
        .expect_closed();
    cases.push_back({"LOGIN with a third challenge", s, {Mechanism::Login}, SmtpErrc::AuthFailed});
  }
  for (auto& c : cases) {
    FakeServer server({c.script});
    auto r = with_client(server.port(), [&](Client& cl) -> async::Task<> {
      AV_CO_CHECK(co_await cl.read_greeting());
      AV_CO_CHECK(co_await cl.ehlo());
      const Credentials credentials{"user@example.test", "secret"};
      // The result is held until close() has run, as the scripts end with expect_closed even when
      // the login fails.
      auto res = co_await cl.login(credentials, c.acceptable);
      co_await cl.close();
      co_return res;
    });
    if (c.code) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().is(*c.code)) << c.name << ": " << r.error().to_string();
    } else {
      EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
    }
    auto f = server.finish();
    EXPECT_TRUE(f) << c.name << ": " << f.error().to_string();
  }
}

}  // namespace
}  // namespace avelin::smtp_proto

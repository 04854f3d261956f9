// The client against the loopback Postfix (with Dovecot behind it): each transport, the
// login mechanisms, per-recipient outcomes, and delivery of what was sent.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/task_fwd.hpp"
#include "mailserver/mailserver.hpp"
#include "smtp-proto/asio_stream.hpp"
#include "smtp-proto/client.hpp"
#include "smtp-proto/tls.hpp"

namespace avelin::smtp_proto {
namespace {

namespace asio = boost::asio;

// Chooses the port and the place of the handshake: after a first EHLO, before the greeting, or not
// at all.
enum class Transport { Starttls, ImplicitTls, Plain };

// Fixture for tests against the live mail server. run() supplies the event loop and a TLS context
// that trusts the server's CA, and open(), called inside its body, returns a client that has
// finished EHLO but has not logged in.
class SmtpPostfixTest : public mailserver::MailServerTest {
 protected:
  uint16_t port(Transport t) {
    switch (t) {
      case Transport::Starttls:
        return server().ports.submission;
      case Transport::ImplicitTls:
        return server().ports.submissions;
      case Transport::Plain:
        return server().ports.smtp_plain;
    }
    // Reached by none of the three enumerators; it gives the function a value on every path.
    return 0;
  }

  // Connects, reads the greeting, sends EHLO (twice around STARTTLS).
  async::Task<Client> open(Transport t, asio::ssl::context& ctx) {
    // Takes the executor of the running coroutine, so the socket belongs to the io_context that
    // run() drives.
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::socket s(ex);
    auto [ec] = co_await s.async_connect({asio::ip::make_address(server().host), port(t)},
                                         asio::as_tuple(asio::use_awaitable));
    if (ec) co_return fail("connect: " + ec.message());
    stream::StreamPtr stream = make_stream(std::move(s));
    // The connection goes to server().host, an address, while the certificate is checked against
    // this name.
    const std::string host = server().hostname;
    // With implicit TLS the server says nothing until the handshake is done, so the stream is
    // wrapped before the client reads the greeting. With STARTTLS the client itself swaps the
    // stream later.
    if (t == Transport::ImplicitTls) {
      AV_CO_TRY(stream, co_await tls_client(std::move(stream), ctx, host));
    }
    Client c(std::move(stream));
    AV_CO_CHECK(co_await c.read_greeting());
    AV_CO_CHECK(co_await c.ehlo());
    if (t == Transport::Starttls) {
      AV_CO_CHECK(co_await c.starttls(
          [&](stream::StreamPtr p) { return tls_client(std::move(p), ctx, host); }));
      // The answer from before the handshake no longer counts, and login() relies on the AUTH line
      // that the submission port gives only under TLS.
      AV_CO_CHECK(co_await c.ehlo());
    }
    co_return std::move(c);
  }

  template <class F>
  auto run(F body) {
    using R = typename decltype(body(std::declval<asio::ssl::context&>()))::value_type;
    // As locals of run(), the loop, the context and the result all outlive the coroutine, because
    // io.run() returns when the work is over. A body may therefore keep references to `ctx`, but
    // what it returns must not.
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.load_verify_file(server().ca_file.string());
    std::optional<R> out;
    asio::co_spawn(
        io, [&]() -> async::Awaitable<void> { out = co_await body(ctx); }, asio::detached);
    io.run();
    return std::move(*out);
  }

  Envelope envelope(const std::string& from, std::vector<std::string> to) {
    Envelope e{*Address::parse(from), {}};
    for (auto& t : to)
      e.to.push_back(*Address::parse(t));
    return e;
  }
};

TEST_F(SmtpPostfixTest, LogsInOverEachTransportAndDelivers) {
  const auto& special = server().user("special");  // password with ", \ and non-ASCII
  const auto& alice = server().user("alice");
  struct Case {
    Transport transport;
    Mechanism mechanism;
  } cases[] = {{Transport::Starttls, Mechanism::Plain},
               {Transport::ImplicitTls, Mechanism::Login},
               {Transport::Plain, Mechanism::Plain}};
  // Counts the messages alice should have. Her mailbox is not emptied between transports, so the
  // loop waits for 1, then 2, then 3 messages and looks at the newest.
  int n = 0;
  for (const auto& c : cases) {
    const std::string subject = "transport " + std::to_string(++n);
    // Lines that begin with a dot and 8-bit text must arrive as they were.
    const std::string body = "Subject: " + subject +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
                             ".dotted line\r\n..two dots\r\nGr\xc3\xbc\xc3\x9f"
                             "e\r\n.\r\nend\r\n";
    auto r = run([&](asio::ssl::context& ctx) -> async::Task<SendReport> {
      AV_CO_TRY(auto client, co_await open(c.transport, ctx));
      const std::vector<Mechanism> acceptable{c.mechanism};
      const Credentials credentials{special.login, special.password};
      AV_CO_CHECK(co_await client.login(credentials, acceptable));
      const Envelope env = envelope(special.address, {alice.address});
      AV_CO_TRY(auto report, co_await client.send(env, body));
      AV_CO_CHECK(co_await client.quit());
      co_return report;
    });
    ASSERT_TRUE(r) << subject << ": " << r.error().to_string();
    EXPECT_TRUE(r->delivered());
    auto msgs = server().wait_for_messages(alice, static_cast<size_t>(n));
    ASSERT_EQ(msgs.size(), static_cast<size_t>(n)) << subject;
    const auto& got = msgs.back();
    EXPECT_NE(got.find("Subject: " + subject), std::string::npos);
    // The header must be followed by an empty line before the body is searched for; if not, npos
    // makes the assertion below print the whole message.
    auto at = got.find("\n\n") != std::string::npos ? got.find(".dotted") : std::string::npos;
    ASSERT_NE(at, std::string::npos) << got;
    // Runs from the first body line to the end of the stored message, so the comparison also
    // catches lines lost or added at the end.
    std::string tail = got.substr(at);
    // Dovecot stores LF line ends.
    EXPECT_EQ(tail,
              ".dotted line\n..two dots\nGr\xc3\xbc\xc3\x9f"
              "e\n.\nend\n")
        << subject;
  }
}

TEST_F(SmtpPostfixTest, ReportsEachRecipient) {
  const auto& bob = server().user("bob");
  auto r =
      run([&](asio::ssl::context& ctx) -> async::Task<std::pair<SendReport, Error>> {
        AV_CO_TRY(auto client, co_await open(Transport::Starttls, ctx));
        const std::vector<Mechanism> acceptable{Mechanism::Plain};
        const Credentials credentials{bob.login, bob.password};
        AV_CO_CHECK(co_await client.login(credentials, acceptable));
        // The accepted recipient stands between the two refused ones, so results that were shifted
        // or put in another order would fail the index checks below.
        const Envelope mixed = envelope(
            bob.address, {server().rejected_recipient, bob.address, server().deferred_recipient});
        AV_CO_TRY(auto report, co_await client.send(mixed, "Subject: mixed\r\n\r\nhello\r\n"));
        // Nobody deliverable: the deferred recipient makes it a transient failure.
        const Envelope refused =
            envelope(bob.address, {server().rejected_recipient, server().deferred_recipient});
        // This send is meant to fail, so its result is kept: AV_CO_TRY would end the body here,
        // and the checks on the session afterwards would not run.
        auto second = co_await client.send(refused, "Subject: refused\r\n\r\nhello\r\n");
        if (second) co_return fail("sending to refused recipients succeeded");
        // A failed send returns an error and no report, so the replies for the two recipients have
        // to be fetched from last_report().
        EXPECT_TRUE(client.last_report());
        EXPECT_EQ(client.last_report()->recipients.size(), 2u);
        // The session is still usable after the refusal.
        AV_CO_CHECK(co_await client.command("NOOP"));
        AV_CO_CHECK(co_await client.quit());
        co_return std::pair(report, second.error());
      });
  ASSERT_TRUE(r) << r.error().to_string();
  const auto& [report, refusal] = *r;
  ASSERT_EQ(report.recipients.size(), 3u);
  EXPECT_EQ(report.recipients[0].reply.code, 550);
  EXPECT_EQ(report.recipients[0].reply.enhanced()->to_string(), "5.1.1");
  EXPECT_EQ(report.recipients[1].reply.code, 250);
  EXPECT_EQ(report.recipients[2].reply.code, 450);
  EXPECT_TRUE(report.recipients[2].reply.transient());
  EXPECT_TRUE(report.delivered());
  // One 550 and one 450: the temporary refusal decides, as in the scripted case where all are
  // refused.
  EXPECT_TRUE(refusal.is(SmtpErrc::Transient)) << refusal.to_string();
  EXPECT_TRUE(refusal.to_string().starts_with("transient: 4.2.1 ")) << refusal.to_string();
  // Bob is a recipient of the first message only; the second transaction had no accepted recipient
  // and delivers nothing.
  EXPECT_EQ(server().wait_for_messages(bob, 1).size(), 1u);
}

TEST_F(SmtpPostfixTest, LoginFailures) {
  const auto& alice = server().user("alice");
  // A wrong password is an authentication failure.
  auto wrong = run([&](asio::ssl::context& ctx) -> async::Task<> {
    AV_CO_TRY(auto client, co_await open(Transport::ImplicitTls, ctx));
    const std::vector<Mechanism> acceptable{Mechanism::Plain, Mechanism::Login};
    // Login correct, password one character too long, over a transport that does offer AUTH: the
    // password is the only thing left to fail.
    const Credentials credentials{alice.login, alice.password + "x"};
    co_return co_await client.login(credentials, acceptable);
  });
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is(SmtpErrc::AuthFailed)) << wrong.error().to_string();

  // Before STARTTLS the submission port offers no AUTH: an error, not a silent
  // unauthenticated session.
  auto before_tls = run([&](asio::ssl::context&) -> async::Task<> {
    // Connects by hand because open() with Starttls would go on to the handshake, and this check
    // needs the session as it is before that.
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::socket s(ex);
    auto [ec] =
        co_await s.async_connect({asio::ip::make_address(server().host), server().ports.submission},
                                 asio::as_tuple(asio::use_awaitable));
    if (ec) co_return fail(ec.message());
    Client client(make_stream(std::move(s)));
    AV_CO_CHECK(co_await client.read_greeting());
    AV_CO_CHECK(co_await client.ehlo());
    const std::vector<Mechanism> acceptable{Mechanism::Plain, Mechanism::Login};
    // These credentials are valid, so the error can come only from the missing mechanism and not
    // from a refused login.
    const Credentials credentials{alice.login, alice.password};
    co_return co_await client.login(credentials, acceptable);
  });
  ASSERT_FALSE(before_tls);
  EXPECT_TRUE(before_tls.error().is(SmtpErrc::NoAuthMechanism)) << before_tls.error().to_string();
}

TEST_F(SmtpPostfixTest, UntrustedCertificateFailsTheHandshake) {
  auto r = run([&](asio::ssl::context&) -> async::Task<Client> {
    // Used instead of the context from run(), which has the server's CA loaded. It lives in this
    // coroutine's frame and so stays valid while open() is awaited.
    asio::ssl::context empty(asio::ssl::context::tls_client);  // trusts nothing
    co_return co_await open(Transport::ImplicitTls, empty);
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(SmtpErrc::Tls)) << r.error().to_string();
  // SmtpErrc::Tls also covers other handshake failures, such as a timeout, so the text has to show
  // that the certificate was the cause.
  EXPECT_NE(r.error().to_string().find("certificate"), std::string::npos) << r.error().to_string();
}

}  // namespace
}  // namespace avelin::smtp_proto

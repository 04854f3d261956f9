// Both protocol clients through every kind of proxy to the loopback Dovecot and Postfix,
// over strict TLS checked against the servers' test CA.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <fstream>
#include <sstream>

#include "context/context.hpp"
#include "imap-proto/client.hpp"
#include "mailserver/mailserver.hpp"
#include "net/proxy_config.hpp"
#include "net/tls.hpp"
#include "smtp-proto/client.hpp"
#include "stream_testing/peers.hpp"
#include "stream_testing/run.hpp"
#include "test_support/local_proxies.hpp"
#include "test_support/test_context.hpp"

namespace avelin::net {
namespace {

using boost::asio::awaitable;
using stream::testing::run;

// Each test starts with the mail servers up, the external proxy programs present and the servers'
// CA trusted by the strict TLS path. talk() does one full login per protocol through a given
// proxy.
class ThroughProxies : public mailserver::MailServerTest {
 protected:
  void SetUp() override {
    MailServerTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before server() is used.
    if (HasFatalFailure() || IsSkipped()) return;
    if (auto m = testing::LocalProxies::missing()) GTEST_SKIP() << *m << " missing";
    std::ifstream ca(server().ca_file);
    std::stringstream pem;
    pem << ca.rdbuf();
    add_trusted_root_for_tests(pem.str());
  }

  // Logs in over IMAP (implicit TLS) and SMTP (implicit TLS) through `proxy`.
  void talk(const ProxyConfig& proxy, const std::string& what) {
    testing::TestContext t;
    const auto& alice = server().user("alice");
    const std::string host = server().host;
    // The lambda is a coroutine, where the plain return inside an ASSERT macro does not compile.
    // Hence EXPECT followed by co_return wherever a later step needs the value.
    run([&]() -> awaitable<void> {
      auto op = proxy.connect(*t, host, server().ports.imaps, false);
      auto tunnel = co_await std::move(op);
      EXPECT_TRUE(tunnel) << what << ": " << tunnel.error().to_string();
      if (!tunnel) co_return;
      // Strict mode with the server's own host name: the certificate is checked end to end through
      // the tunnel, so a proxy leading to the wrong place fails here and not at the login.
      auto wrap = tls_wrap(*t, true, host, server().ports.imaps, true, "", std::move(*tunnel));
      auto tls = co_await std::move(wrap);
      EXPECT_TRUE(tls) << what << ": " << tls.error().to_string();
      if (!tls) co_return;
      imap_proto::Client imap(std::move(*tls));
      // The server speaks first in IMAP, so its greeting is consumed before the login command;
      // otherwise it would be taken for part of the login's answer.
      EXPECT_TRUE(co_await imap.read_response()) << what;
      auto login = co_await imap.login(alice.login, alice.password);
      EXPECT_TRUE(login) << what << ": " << login.error().to_string();
      (void)co_await imap.logout();

      // The first tunnel went into the IMAP client and leads to the IMAP port, so SMTP needs a
      // tunnel of its own.
      auto op2 = proxy.connect(*t, host, server().ports.submissions, false);
      auto tunnel2 = co_await std::move(op2);
      EXPECT_TRUE(tunnel2) << what;
      if (!tunnel2) co_return;
      auto wrap2 = tls_wrap(*t, true, host, server().ports.submissions, true, "", std::move(*tunnel2));
      auto tls2 = co_await std::move(wrap2);
      EXPECT_TRUE(tls2) << what;
      if (!tls2) co_return;
      smtp_proto::Client smtp(std::move(*tls2));
      EXPECT_TRUE(co_await smtp.read_greeting()) << what;
      EXPECT_TRUE(co_await smtp.ehlo()) << what;
      const smtp_proto::Credentials creds{alice.login, alice.password};
      const std::vector<smtp_proto::Mechanism> mechs{smtp_proto::Mechanism::Plain};
      auto auth = co_await smtp.login(creds, mechs);
      EXPECT_TRUE(auth) << what << ": " << auth.error().to_string();
      (void)co_await smtp.quit();
    });
  }
};

TEST_F(ThroughProxies, ImapAndSmtpThroughHttpSocks5AndShadowsocks) {
  // Stays in scope for the whole loop, as the proxies are used until the last talk() returns.
  testing::LocalProxies local;
  for (const auto& proxy : local.proxies) {
    auto p = ProxyConfig::from_url(proxy.url);
    ASSERT_TRUE(p) << proxy.url << ": " << p.error().to_string();
    talk(*p, proxy.kind);
  }
}

TEST_F(ThroughProxies, AProxyThatStallsEndsWithTheReadLimit) {
  // A listener that accepts and never answers the CONNECT request.
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port. No accept is ever issued: the kernel completes the
  // TCP handshake from the listen backlog, so connecting works and the silence begins afterwards.
  boost::asio::ip::tcp::acceptor acc(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  testing::TestContext t;
  auto p = ProxyConfig::from_url("socks5://127.0.0.1:" + std::to_string(acc.local_endpoint().port()));
  ASSERT_TRUE(p);
  run([&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    (void)ex;
    auto start = std::chrono::steady_clock::now();
    auto tcp = co_await tcp_connect_one_addr(acc.local_endpoint());
    EXPECT_TRUE(tcp);
    if (!tcp) co_return;
    (*tcp)->set_read_timeout(std::chrono::milliseconds(300));
    // The SOCKS5 exchange is called directly on a stream made here, because the 300 ms read limit
    // must be set before the first read starts.
    auto op = proxy::socks5_connect(std::move(*tcp), "mail.example.test", 993, std::nullopt);
    auto r = co_await std::move(op);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_TRUE(r.error().is(stream::StreamErrc::Timeout)) << r.error().to_string();
    }
    // Three seconds leaves room for a slow machine yet lies far below the 60-second default, so
    // passing shows that the shortened limit ended the read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  });
}

}  // namespace
}  // namespace avelin::net

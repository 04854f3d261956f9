// The certificate rule of an IMAP record built from a configured transport, a record
// without connection candidates, and a refused connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "imap/imap.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

TEST(ImapFromConfigured, FollowsTheTransportsCertificateChoiceAndProvider) {
  using C = ConfiguredCertificateChecks;
  struct Case {
    C checks;
    std::optional<std::string> provider_id;
    bool strict;
  } cases[] = {
      {C::Automatic, "example.org", true},  // a provider entry used to make it lenient
      {C::OldAutomatic, "example.org", true},
      {C::OldAutomatic, std::nullopt, true},
      {C::Strict, std::nullopt, true},
      {C::AcceptInvalidCertificates, "example.org", false},
      {C::AcceptInvalidCertificates2, std::nullopt, false},
  };
  testing::TestContext t;
  for (const auto& c : cases) {
    ConfiguredLoginParamJson p;
    p.addr = "alice@example.org";
    p.imap.push_back({{"imap.example.org", 993, ConnectionSecurity::Tls}, p.addr});
    p.provider_id = c.provider_id;
    p.certificate_checks = c.checks;
    auto imap = Imap::new_from_configured(*t, 1, p, async::InterruptChannel());
    ASSERT_TRUE(imap) << imap.error().to_string();
    EXPECT_EQ((*imap)->strict_tls, c.strict)
        << static_cast<int>(c.checks) << " " << c.provider_id.value_or("-");
  }
}

// Nothing to connect to is said as such; the loop's retries keep the back-off's pace.
TEST(ImapConnect, NoCandidatesFailWithTheReason) {
  testing::TestContext t;
  ConfiguredLoginParamJson p;
  p.addr = "alice@example.org";
  auto imap = Imap::new_from_configured(*t, 1, p, async::InterruptChannel());
  ASSERT_TRUE(imap) << imap.error().to_string();
  async::Runtime rt({.worker_threads = 1});
  rt.start();
  auto r = async::block_on(rt, (*imap)->connect(*t, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "No IMAP connection candidates provided");
  EXPECT_EQ((*imap)->connect_backoff_ms, 2000u);
}

// A server that is away (its port refuses): the loop's store says the attempt failed, so the
// interface shows "not connected" and its reconnect button instead of "connecting".
TEST(ImapConnect, ARefusedConnectionLeavesTheErrorInTheLoopsStore) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(fd);  // bound and closed: nothing listens there
  testing::TestContext t;
  ConfiguredLoginParamJson p;
  p.addr = "alice@example.org";
  p.imap.push_back({{"127.0.0.1", ntohs(a.sin_port), ConnectionSecurity::Plain}, p.addr});
  p.imap_password = "secret";
  auto imap = Imap::new_from_configured(*t, 1, p, async::InterruptChannel());
  ASSERT_TRUE(imap) << imap.error().to_string();
  async::Runtime rt({.worker_threads = 1});
  rt.start();
  auto r = async::block_on(rt, (*imap)->prepare_folders(*t));
  ASSERT_FALSE(r);
  const auto c = (*imap)->connectivity.get();
  EXPECT_EQ(c.kind, DetailedConnectivity::Kind::Error) << static_cast<int>(c.kind);
  EXPECT_FALSE(c.error.empty());
}

}  // namespace
}  // namespace avelin

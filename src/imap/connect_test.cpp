// The certificate rule of an IMAP record built from a configured transport, and a record
// without connection candidates.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace avelin

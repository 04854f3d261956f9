/*
 * Checks name resolution against a resolver override, a built-in table and rows written straight
 * into dns_cache, so that mx.test and many.test need no real DNS. The Dns fixture resets the
 * process-wide hooks and the memory cache around each test. Its resolve() helper runs
 * resolve_host_cached and returns the addresses as text, which lets the tests compare order
 * directly. Events taken from the test context show whether an answer came from memory or from the
 * resolver.
 */
#include "net/dns.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "context/context.hpp"
#include "net/connect.hpp"
#include "stream_testing/run.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin::net {
namespace {

using boost::asio::awaitable;
using stream::testing::run;

address ip(const char* s) { return boost::asio::ip::make_address(s); }

// Drops the port, which is the same for all endpoints of one lookup.
std::vector<std::string> texts(const std::vector<tcp::endpoint>& eps) {
  std::vector<std::string> out;
  for (const auto& e : eps) out.push_back(e.address().to_string());
  return out;
}

// Each test owns the process-wide hooks while it runs.
class Dns : public ::testing::Test {
 protected:
  // Clears answers that earlier code in the same process may have left, so that the first lookup
  // of a test is a miss.
  void SetUp() override { clear_dns_memory_cache(); }
  void TearDown() override {
    // An empty function tests as false in system_resolve, which then goes on to the real resolver.
    set_resolver_override(nullptr);
    set_builtin_dns_table_for_tests({});
    clear_dns_memory_cache();
  }
  // Replaces the previous override, so only one host has a prepared answer at a time. The lambda
  // holds copies because it outlives this call; for other names it returns none and the system
  // resolver is asked.
  void answer(std::string host, Result<std::vector<address>> r) {
    set_resolver_override([host, r](std::string_view h) -> std::optional<Result<std::vector<address>>> {
      if (h == host) return r;
      return std::nullopt;
    });
  }
  // A failed lookup gives an empty list, and its message goes to error if the caller passed one. A
  // successful list is not empty, so the two can't be confused.
  std::vector<std::string> resolve(std::string host, std::string alpn, bool load_cache,
                                   std::string* error = nullptr) {
    std::vector<std::string> out;
    run([&]() -> awaitable<void> {
      auto r = co_await resolve_host_cached(*t, host, 993, alpn, load_cache);
      if (r) out = texts(*r);
      else if (error) *error = r.error().to_string();
    });
    return out;
  }
  testing::TestContext t;
};

TEST_F(Dns, FreshAnswersAreStoredAndOrderedByTheConnectionHistory) {
  answer("mx.test", std::vector{ip("10.0.0.1"), ip("10.0.0.2")});
  EXPECT_EQ(resolve("mx.test", "imap", false), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  auto events = t.take_events();
  EXPECT_TRUE(testing::has_event_ending(
      events, "No memory-cached DNS resolution for mx.test available, waiting for the resolver."));
  EXPECT_TRUE(testing::has_event_ending(events, "Resolved mx.test into 10.0.0.2."));
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM dns_cache WHERE hostname='mx.test'"), 2u);

  ASSERT_TRUE(record_connection_success(*t, "imap", "mx.test", 993, "10.0.0.2", 50));
  EXPECT_EQ(resolve("mx.test", "imap", false), (std::vector<std::string>{"10.0.0.2", "10.0.0.1"}));
  EXPECT_TRUE(testing::has_event_ending(t.take_events(), "Using memory-cached DNS resolution for mx.test."));
  ASSERT_TRUE(record_connection_success(*t, "imap", "mx.test", 993, "10.0.0.1", 60));
  EXPECT_EQ(resolve("mx.test", "imap", false), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  // Without a label the resolver's order stays.
  EXPECT_EQ(resolve("mx.test", "", false), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

TEST_F(Dns, ResolverFailureFallsBackToTheCachesWhenAllowed) {
  answer("mx.test", fail(Error("no such host").context("DNS lookup failure")));
  set_builtin_dns_table_for_tests({{"mx.test", {ip("192.0.2.9"), ip("192.0.2.1")}}});
  int64_t now = unix_time_now();
  ASSERT_TRUE(t->sql.execute("INSERT INTO dns_cache (hostname, address, timestamp) VALUES "
                             "('mx.test', '192.0.2.1', ?), ('mx.test', '2001:db8::1', ?), "
                             "('mx.test', '192.0.2.7', ?), ('mx.test', 'garbage', ?)",
                             {now - 10, now - 20, now - kCacheLifetime - 5, now - 30}));
  std::string error;
  // Without load_cache the lookup must fail although usable rows and a table entry exist.
  EXPECT_EQ(resolve("mx.test", "", false, &error), std::vector<std::string>{});
  EXPECT_EQ(error, "Could not find DNS resolutions for mx.test:993. Check server hostname and your network");
  EXPECT_TRUE(testing::has_event_ending(
      t.take_events(), "DNS resolution for mx.test:993 failed: DNS lookup with memory cache failure: "
                       "DNS lookup failure: no such host."));
  // The stale row is left out, the unparsable one skipped, the table adds what is new.
  EXPECT_EQ(resolve("mx.test", "", true),
            (std::vector<std::string>{"192.0.2.1", "2001:db8::1", "192.0.2.9"}));
  EXPECT_TRUE(testing::has_event_ending(t.take_events(), "Failed to parse cached address garbage: "
                                                         "Invalid argument."));
}

TEST_F(Dns, LiteralsResolveToThemselvesAndMergesAreBounded) {
  EXPECT_EQ(resolve("127.0.0.1", "", true), std::vector<std::string>{"127.0.0.1"});
  // The answer equals the host text, so no row is written for it.
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM dns_cache"), 0u);
  std::vector<address> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back(ip(("10.1.0." + std::to_string(i)).c_str()));
  answer("many.test", twelve);
  auto got = resolve("many.test", "", true);
  // The lookup stores all twelve addresses before it reads the cache, so the cached list overlaps
  // the fresh one. The rows share one timestamp, which leaves their order open; hence only the
  // first two places, the size and the absence of repeats are checked.
  EXPECT_EQ(got.size(), kMaxMergedAddresses);
  EXPECT_EQ(got[0], "10.1.0.1");
  EXPECT_EQ(got[1], "10.1.0.2");
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());
}

TEST(DnsMerge, FirstTwoFreshThenCachedThenTheRestWithoutRepeats) {
  // All endpoints get the same port because the comparison for repeats covers address and port.
  auto ep = [](const char* a) { return tcp::endpoint(ip(a), 1); };
  auto merged = merge_resolved_and_cached({ep("1.0.0.1"), ep("1.0.0.2"), ep("1.0.0.3")},
                                          {ep("1.0.0.3"), ep("1.0.0.4"), ep("1.0.0.1")});
  EXPECT_EQ(texts(merged), (std::vector<std::string>{"1.0.0.1", "1.0.0.2", "1.0.0.3", "1.0.0.4"}));
}

TEST_F(Dns, StoringTheConnectedAddressSkipsLiterals) {
  ASSERT_TRUE(store_dns_cache_entry(*t, "10.0.0.5", "10.0.0.5"));
  ASSERT_TRUE(store_dns_cache_entry(*t, "mx.test", "10.0.0.5"));
  // Both calls succeed, but only the one with a real host name leaves a row.
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM dns_cache"), 1u);
}

}  // namespace
}  // namespace avelin::net

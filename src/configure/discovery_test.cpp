#include "configure/discovery.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "async/task_fwd.hpp"
#include "net/dns.hpp"
#include "stream_testing/run.hpp"
#include "test_support/https_server.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

using testing::DocumentServer;
using testing::kDocumentHost;

// The URL is inserted without XML escaping, so it must not contain '&' or '<'.
std::string autodiscover_redirect(const std::string& url) {
  return "<Autodiscover><Response><Account><RedirectUrl>" + url +
         "</RedirectUrl></Account></Response></Autodiscover>";
}

// IMAP asks for plain and SMTP for SSL, so a test can see that the first is changed and the second
// is left alone.
constexpr const char* kAutoconfig = R"(<clientConfig><emailProvider id="x">
  <incomingServer type="imap"><hostname>imap.%EMAILDOMAIN%</hostname><port>143</port>
    <socketType>plain</socketType><username>%EMAILLOCALPART%</username></incomingServer>
  <outgoingServer type="smtp"><hostname>smtp.x.example</hostname><port>465</port>
    <socketType>SSL</socketType><username>%EMAILADDRESS%</username></outgoingServer>
</emailProvider></clientConfig>)";

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    net::set_resolver_override(
        [](std::string_view h) -> std::optional<Result<std::vector<net::address>>> {
          // Tested before the suffixes below, so the document host resolves even if its own name
          // ends in one of them.
          if (h == kDocumentHost) return std::vector<net::address>{asio::ip::make_address("127.0.0.1")};
          // The guessed and document hosts of the tests never reach a real resolver.
          if (h.ends_with(".test") || h.ends_with(".example")) return fail("no such test host");
          return std::nullopt;
        });
    // No trailing slash: build_configured_param appends /v1.1/ and the domain, which makes the
    // path /isp/v1.1/x.example.
    set_isp_autoconfig_base_url(server.base() + "/isp");
  }
  void TearDown() override {
    // These settings outlive the fixture object. Without the reset a later test in the same
    // process could resolve names or reach an ISP base meant for this one.
    net::set_resolver_override(nullptr);
    net::clear_dns_memory_cache();
    set_isp_autoconfig_base_url("");
  }
  template <class T>
  Result<T> run(async::Task<T> task) {
    // Filled from inside the coroutine and dereferenced right after, so this relies on the runner
    // returning only once the coroutine has finished. The lambda's reference captures depend on
    // the same.
    std::optional<Result<T>> out;
    stream::testing::run([&]() -> awaitable<void> { out = co_await std::move(task); });
    return std::move(*out);
  }
  Result<std::vector<DiscoveredServer>> autodiscover(const std::string& path) {
    return run(parse_outlook_autodiscover(*t, server.base() + path));
  }
  // Reads the emitter until it is empty and drops events of other types. A test that also wants
  // log lines has to collect them before calling this.
  std::vector<int> progress() {
    std::vector<int> out;
    while (auto e = t.emitter->try_recv())
      if (auto* p = std::get_if<event::ConfigureProgress>(&e->typ)) out.push_back(p->progress);
    return out;
  }
  testing::TestContext t;
  DocumentServer server;
};

TEST_F(Discovery, AutodiscoverRedirectsOnlyToHttpsAndAtMostTenFetches) {
  // A chain of n redirects, then a document.
  auto chain = [&](const std::string& name, int n) {
    // Stores n + 1 documents, numbered 0 to n: each of the first n points to the next, and the
    // last one holds the server.
    for (int i = 0; i < n; ++i)
      server.put("/" + name + std::to_string(i),
                 autodiscover_redirect(server.base() + "/" + name + std::to_string(i + 1)));
    server.put("/" + name + std::to_string(n),
               "<Autodiscover><Protocol><Type>IMAP</Type><Server>imap.x.example</Server>"
               "<Port>993</Port></Protocol></Autodiscover>");
  };
  // Nine redirects and the document make exactly ten fetches, the largest number that still
  // succeeds.
  chain("nine", 9);
  auto nine = autodiscover("/nine0");
  ASSERT_TRUE(nine) << nine.error().to_string();
  ASSERT_EQ(nine->size(), 1u);
  EXPECT_EQ((*nine)[0].hostname, "imap.x.example");

  // The tenth reply, from /eleven9, is still a redirect, so the limit applies and /eleven10 is
  // never requested. The count is taken as a difference because the first chain already used the
  // server.
  chain("eleven", 11);
  const int before = server.requests();
  auto eleven = autodiscover("/eleven0");
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().to_string(), kRedirectLimitText);
  EXPECT_EQ(server.requests() - before, 10);

  // Replacing five letters by four turns https into http and keeps host, port and path. /nine9
  // holds a valid document, so the scheme alone must cause the failure.
  std::string http_url = server.base() + "/nine9";
  http_url.replace(0, 5, "http");
  server.put("/tohttp", autodiscover_redirect(http_url));
  auto down = autodiscover("/tohttp");
  ASSERT_FALSE(down);
  EXPECT_NE(down.error().to_string().find("not https"), std::string::npos);
  // An empty target is no absolute URL and fails before a second fetch.
  server.put("/empty", autodiscover_redirect(""));
  EXPECT_FALSE(autodiscover("/empty"));
}

TEST_F(Discovery, DocumentsNeverChoosePlainSecurity) {
  server.put("/ac", kAutoconfig);
  auto mozilla = run(parse_mozilla_autoconfig(*t, server.base() + "/ac", "me@x.example"));
  ASSERT_TRUE(mozilla) << mozilla.error().to_string();
  ASSERT_EQ(mozilla->size(), 2u);
  EXPECT_EQ((*mozilla)[0], (DiscoveredServer{Protocol::Imap, Socket::Automatic, "imap.x.example",
                                              143, "me"}));
  EXPECT_EQ((*mozilla)[1].socket, Socket::Ssl);
  server.put("/ad", "<a><Protocol><Type>smtp</Type><Server>s</Server><Port>25</Port>"
                    "<SSL>off</SSL></Protocol></a>");
  auto outlook = autodiscover("/ad");
  ASSERT_TRUE(outlook);
  ASSERT_EQ(outlook->size(), 1u);
  // "off" reads as plain, which the fetching function then turns into automatic.
  EXPECT_EQ((*outlook)[0].socket, Socket::Automatic);
}

TEST_F(Discovery, CandidateExpansion) {
  // One entry with nothing filled in: three guessed hosts times two securities, with the full
  // address as user name.
  auto all = expand_server_candidates({{Protocol::Imap, Socket::Automatic, "", 0, ""}},
                                      "a@d.example", "d.example");
  std::vector<std::string> got;
  // Flattened to strings so that a wrong order shows up readably. The cast writes Ssl as 1 and
  // Starttls as 2, so the expected texts also depend on the numbering of the enum.
  for (const auto& s : all)
    got.push_back(s.hostname + ":" + std::to_string(s.port) + ":" +
                  std::to_string(static_cast<int>(s.socket)) + ":" + s.username);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "imap.d.example:993:1:a@d.example", "imap.d.example:143:2:a@d.example",
                     "mail.d.example:993:1:a@d.example", "mail.d.example:143:2:a@d.example",
                     "d.example:993:1:a@d.example", "d.example:143:2:a@d.example"}));
  struct Case {
    DiscoveredServer in;
    std::vector<std::pair<uint16_t, Socket>> out;
  };
  // The host is given in each case, so the output varies only in ports and securities. Automatic
  // with port 25 keeps the port and tries both; plain without a port takes the STARTTLS default,
  // 587.
  const std::vector<Case> cases = {
      {{Protocol::Smtp, Socket::Automatic, "h", 25, "u"}, {{25, Socket::Ssl}, {25, Socket::Starttls}}},
      {{Protocol::Smtp, Socket::Plain, "h", 0, "u"}, {{587, Socket::Plain}}},
      {{Protocol::Smtp, Socket::Ssl, "h", 0, "u"}, {{465, Socket::Ssl}}},
      {{Protocol::Imap, Socket::Starttls, "h", 0, "u"}, {{143, Socket::Starttls}}},
      {{Protocol::Imap, Socket::Ssl, "h", 1, "u"}, {{1, Socket::Ssl}}},
  };
  for (const auto& c : cases) {
    auto r = expand_server_candidates({c.in}, "a@d", "d");
    std::vector<std::pair<uint16_t, Socket>> ports;
    for (const auto& s : r)
      ports.emplace_back(s.port, s.socket);
    EXPECT_EQ(ports, c.out) << c.in.port;
  }
}

TEST_F(Discovery, FromDocumentWithProgress) {
  // Sources 1 to 4 fail (their hosts do not resolve); the ISP database answers.
  server.put("/isp/v1.1/X.example", kAutoconfig);
  // The capital X must survive into the request path, as the document is stored under that
  // spelling, and into the host name built from the placeholder.
  EnteredLoginParam e;
  e.addr = "me@X.example";
  e.imap.password = "secret";
  auto p = run(build_configured_param(*t, e));
  ASSERT_TRUE(p) << p.error().to_string();
  // 10 and 20 are missing because OAuth2 is off, and the first source sends no event of its own.
  EXPECT_EQ(progress(), (std::vector<int>{200, 300, 310, 320, 330, 500}));
  // Plain on 143 became automatic and so expands to two candidates on the same port, TLS before
  // STARTTLS. SMTP states SSL and stays a single candidate.
  ASSERT_EQ(p->imap.size(), 2u);
  EXPECT_EQ(p->imap[0].connection, (ConnectionCandidate{"imap.X.example", 143, ConnectionSecurity::Tls}));
  EXPECT_EQ(p->imap[1].connection.security, ConnectionSecurity::Starttls);
  EXPECT_EQ(p->imap[0].user, "me");
  ASSERT_EQ(p->smtp.size(), 1u);
  EXPECT_EQ(p->smtp[0].connection.port, 465);
  // No SMTP password was entered, so the IMAP one is used.
  EXPECT_EQ(p->smtp_password, "secret");
  EXPECT_EQ(p->certificate_checks, ConfiguredCertificateChecks::Automatic);

  // A second discovery reads the document from the account's HTTP cache.
  const int before = server.requests();
  auto again = run(build_configured_param(*t, e));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(server.requests(), before);
  EXPECT_EQ(again->imap, p->imap);
}

TEST_F(Discovery, MalformedDocumentMovesOnAndGuessingFillsIn) {
  // The unclosed inner element makes the fifth and last source fail as well, leaving no server at
  // all.
  server.put("/isp/v1.1/x.example", "<clientConfig><incomingServer></clientConfig>");
  EnteredLoginParam e;
  e.addr = "me@x.example";
  e.imap.password = "pw";
  e.smtp.password = "spw";
  auto p = run(build_configured_param(*t, e));
  ASSERT_TRUE(p) << p.error().to_string();
  // Both protocols are guessed: three hosts times two securities each.
  EXPECT_EQ(p->imap.size(), 6u);
  EXPECT_EQ(p->smtp.size(), 6u);
  EXPECT_EQ(p->smtp[0].connection, (ConnectionCandidate{"smtp.x.example", 465, ConnectionSecurity::Tls}));
  EXPECT_EQ(p->smtp_password, "spw");
  // The build succeeds, so the log is the one place where the broken document shows.
  bool warned = false;
  for (const auto& line : t.take_events())
    warned |= line.find("Failed to parse Thunderbird autoconfiguration XML: XML error") != std::string::npos;
  EXPECT_TRUE(warned);
}

TEST_F(Discovery, TypedDetailsAndProviderSkipTheWeb) {
  EnteredLoginParam e;
  e.addr = "me@x.example";
  e.imap.password = "pw";
  // This single field counts as typed details and keeps IMAP away from the web sources too, which
  // is why IMAP ends up with six guesses.
  e.smtp.port = 2525;
  const int before = server.requests();
  auto p = run(build_configured_param(*t, e));
  ASSERT_TRUE(p);
  EXPECT_EQ(server.requests(), before);
  EXPECT_EQ(p->imap.size(), 6u);
  ASSERT_EQ(p->smtp.size(), 6u);
  // Index 0 is the same host and port with TLS; the typed port replaces both defaults.
  EXPECT_EQ(p->smtp[1].connection, (ConnectionCandidate{"smtp.x.example", 2525, ConnectionSecurity::Starttls}));
  EXPECT_EQ(p->provider, nullptr);

  // A provider entry (the fictitious one of the table) gives its servers and user names.
  e = {};
  // The entry is expected to match despite the mixed case and the extra leading label.
  e.addr = "me@Sub.Provider.Example";
  e.imap.password = "pw";
  auto prov = run(build_configured_param(*t, e));
  ASSERT_TRUE(prov);
  ASSERT_NE(prov->provider, nullptr);
  EXPECT_EQ(prov->provider->id, "provider.example");
  ASSERT_EQ(prov->smtp.size(), 1u);
  // The entry asks for the local part as user name, not the full address.
  EXPECT_EQ(prov->smtp[0].user, "me");
  // Compared with the count from the start of the test, so it covers both builds.
  EXPECT_EQ(server.requests(), before);

  // Each case leaves out one required value and supplies the other, so each of the two checks is
  // reached by itself.
  for (auto [addr, pw, error] : {std::tuple{"", "pw", "Missing email address."},
                                 std::tuple{"a@b", "", "Missing (IMAP) password."}}) {
    e = {};
    e.addr = addr;
    e.imap.password = pw;
    auto r = run(build_configured_param(*t, e));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), error);
  }
}

}  // namespace
}  // namespace avelin

#include "net/oauth2.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/asio/awaitable.hpp>
#include <map>

#include "base/base64.hpp"
#include "net/dns.hpp"
#include "stream_testing/run.hpp"
#include "test_support/https_server.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin::net {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using stream::testing::run;

constexpr const char* kOauthHost = "oauth.example.test";

std::map<std::string, std::string> form_of(std::string_view body) {
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view piece = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    size_t eq = piece.find('=');
    out[std::string(piece.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(piece.substr(eq + 1));
  }
  return out;
}

// The token endpoint of the tests' own: answers each request with the next scripted body.
class OAuth2 : public ::testing::Test {
 protected:
  void SetUp() override {
    set_resolver_override([](std::string_view h) -> std::optional<Result<std::vector<address>>> {
      if (h == kOauthHost) return std::vector<address>{asio::ip::make_address("127.0.0.1")};
      return std::nullopt;
    });
    set_oauth2_client({std::string(kOauthHost) + ":" + std::to_string(server.port()), "cid", "secret7"});
    set_oauth2_domain_for_tests("mail.example.test");
  }
  void TearDown() override {
    set_resolver_override(nullptr);
    clear_dns_memory_cache();
    set_oauth2_domain_for_tests(std::nullopt);
    set_oauth2_client({});
  }
  void reply(std::string body) {
    std::lock_guard g(lock);
    next = std::move(body);
  }
  std::optional<std::string> token(std::string code, bool regenerate,
                                   std::string addr = "me@mail.example.test") {
    std::optional<Result<std::optional<std::string>>> out;
    run([&]() -> awaitable<void> {
      auto op = oauth2_get_access_token(*t, addr, code, regenerate);
      out = co_await std::move(op);
    });
    EXPECT_TRUE(*out) << out->error().to_string();
    return *out ? **out : std::nullopt;
  }
  std::optional<std::string> key(std::string_view k) { return *t->sql.get_raw_config(k); }
  std::map<std::string, std::string> last_form() { return form_of(server.last().body()); }
  bool warned(std::string_view text) {
    bool found = false;
    for (const auto& e : t.take_events()) found |= e.starts_with("W: ") && e.find(text) != std::string::npos;
    return found;
  }

  testing::TestContext t;
  std::mutex lock;
  std::string next;
  testing::HttpsServer server{kOauthHost, [this](const testing::HttpRequest&, testing::HttpResponse& res) {
                                    std::lock_guard g(lock);
                                    res.set(testing::http::field::content_type, "application/json");
                                    res.body() = next;
                                  }};
};

TEST_F(OAuth2, ExchangesTheCodeReusesTheTokenAndRefreshesIt) {
  test_clock::Scope clock(2'000'000'000);
  reply(R"({"access_token":"a1","token_type":"bearer","expires_in":3600,"refresh_token":"r1"})");
  EXPECT_EQ(token("c1", false), "a1");
  auto f = last_form();
  EXPECT_EQ(f["grant_type"], "authorization_code");
  EXPECT_EQ(f["code"], "c1");
  EXPECT_EQ(f["client_id"], "cid");
  EXPECT_EQ(f["client_secret"], "secret7");
  EXPECT_EQ(f["redirect_uri"], "");  // the template has none
  EXPECT_EQ(key("oauth2_timestamp_expires"), std::to_string(2'000'000'000 + 3595));
  EXPECT_EQ(key("oauth2_refresh_token_for"), "c1");
  EXPECT_EQ(key("oauth2_redirect_uri"), "unset");

  // Reused without a request until the expiry second.
  EXPECT_EQ(token("c1", false), "a1");
  EXPECT_EQ(server.requests, 1);
  test_clock::set(2'000'000'000 + 3595);
  reply(R"({"access_token":"a2","token_type":"bearer"})");
  EXPECT_EQ(token("c1", false), "a2");
  f = last_form();
  EXPECT_EQ(f["grant_type"], "refresh_token");
  EXPECT_EQ(f["refresh_token"], "r1");
  EXPECT_EQ(key("oauth2_timestamp_expires"), "0");  // no expires_in: no expiry
  EXPECT_EQ(key("oauth2_refresh_token"), "r1");      // kept

  // Regenerate always asks; a new code means a new exchange.
  reply(R"({"access_token":"a3","token_type":"bearer","expires_in":5})");
  EXPECT_EQ(token("c1", true), "a3");
  EXPECT_EQ(last_form()["grant_type"], "refresh_token");
  reply(R"(["a4","bearer",100,"r4",null])");  // the array form reads the same
  EXPECT_EQ(token("c2", false), "a4");  // expires_in 5 was already reached, and the code differs
  EXPECT_EQ(last_form()["grant_type"], "authorization_code");
  EXPECT_EQ(key("oauth2_refresh_token"), "r4");
  EXPECT_EQ(server.requests, 4);
}

TEST_F(OAuth2, BadAnswersGiveNoTokenAndStoreOnlyWhatTheyCarry) {
  const std::string endpoint = "https://" + std::string(kOauthHost) + ":" + std::to_string(server.port()) + "/token";
  struct Case {
    std::string body;
    std::string warning;
  } cases[] = {
      {R"({"error":"invalid_grant"})", "Failed to parse OAuth2 JSON response from " + endpoint + ": "},
      {R"({"access_token":"x","token_type":"b","expires_in":-1})", "Failed to parse OAuth2 JSON response from "},
      {R"({"access_token":1,"token_type":"b"})", "Failed to parse OAuth2 JSON response from "},
      {"not json", "Failed to parse OAuth2 JSON response from "},
  };
  for (const auto& c : cases) {
    reply(c.body);
    EXPECT_EQ(token("c1", false), std::nullopt) << c.body;
    EXPECT_TRUE(warned(c.warning)) << c.body;
    EXPECT_EQ(key("oauth2_access_token"), std::nullopt) << c.body;
    EXPECT_EQ(key("oauth2_refresh_token"), std::nullopt) << c.body;
  }
  EXPECT_EQ(endpoint.find("secret7"), std::string::npos);
  reply(R"({"token_type":"bearer","refresh_token":"r1"})");
  EXPECT_EQ(token("c1", false), std::nullopt);
  EXPECT_TRUE(warned("Failed to find OAuth2 access token"));
  EXPECT_EQ(key("oauth2_refresh_token"), "r1");
  EXPECT_EQ(key("oauth2_refresh_token_for"), "c1");

  // No entry for the address: nothing read, nothing asked.
  int before = server.requests;
  for (std::string addr : {"no-at-sign", "me@other.example.test", "  me@other.example.test "}) {
    EXPECT_EQ(token("c1", false, addr), std::nullopt) << addr;
    EXPECT_TRUE(warned("Internal OAuth2 error: 2")) << addr;
  }
  EXPECT_EQ(token("c9", false, " me@mail.example.test\t"), std::nullopt);  // trimmed: has an entry
  EXPECT_EQ(server.requests, before + 1);
}

TEST_F(OAuth2, AuthorisationCarriesStateAndAPkceChallenge) {
  std::optional<Result<std::optional<std::string>>> url;
  run([&]() -> awaitable<void> {
    auto op = oauth2_authorization_url(*t, "me@mail.example.test", "https://app.example.test/cb");
    url = co_await std::move(op);
  });
  ASSERT_TRUE(*url && **url);
  const std::string& u = ***url;
  EXPECT_TRUE(u.starts_with("https://" + std::string(kOauthHost))) << u;
  EXPECT_NE(u.find("client_id=cid&"), std::string::npos) << u;
  EXPECT_NE(u.find("&redirect_uri=https%3A%2F%2Fapp%2Eexample%2Etest%2Fcb&"), std::string::npos) << u;
  EXPECT_NE(u.find("&code_challenge_method=S256"), std::string::npos) << u;
  auto state = key("oauth2_pending_state");
  ASSERT_TRUE(state);
  EXPECT_NE(u.find("&state=" + *state + "&"), std::string::npos);
  EXPECT_TRUE(*oauth2_state_matches(*t, *state));
  EXPECT_FALSE(*oauth2_state_matches(*t, "forged"));

  reply(R"({"access_token":"a1","token_type":"bearer","refresh_token":"r1"})");
  EXPECT_EQ(token("c1", false), "a1");
  auto f = last_form();
  EXPECT_EQ(f["redirect_uri"], "");  // the template names no redirect URI
  ASSERT_FALSE(f["code_verifier"].empty());
  // The challenge is the verifier's SHA-256 in unpadded base64url.
  unsigned char d[32];
  unsigned n = 0;
  EVP_Digest(f["code_verifier"].data(), f["code_verifier"].size(), d, &n, EVP_sha256(), nullptr);
  std::string challenge = base64::encode(std::string_view(reinterpret_cast<char*>(d), n));
  for (char& c : challenge) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (challenge.back() == '=') challenge.pop_back();
  EXPECT_NE(u.find("&code_challenge=" + challenge + "&"), std::string::npos);
  EXPECT_EQ(key("oauth2_redirect_uri"), "https://app.example.test/cb");
  EXPECT_EQ(key("oauth2_pending_code_verifier"), std::nullopt);  // used once
}

TEST_F(OAuth2, UserinfoGivesTheReportedAddress) {
  OAuth2Entry entry = builtin_oauth2_entry();
  entry.userinfo_url = server.url("/userinfo?access_token=$ACCESS_TOKEN");
  auto ask = [&](std::string token) {
    std::optional<Result<std::optional<std::string>>> out;
    run([&]() -> awaitable<void> {
      auto op = oauth2_get_addr_from_userinfo(*t, entry, token);
      out = co_await std::move(op);
    });
    return std::move(*out);
  };
  reply(R"({"email":"me@mail.example.test","name":"Me"})");
  auto r = ask("a/b+c=");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, "me@mail.example.test");
  EXPECT_EQ(std::string(server.last().target()), "/userinfo?access_token=a%2Fb%2Bc%3D");
  reply(R"({"email":null})");
  r = ask("t");
  EXPECT_TRUE(r && !*r);
  EXPECT_TRUE(warned("E-mail in userinfo is not a string: null"));
  reply(R"(["me@mail.example.test"])");
  r = ask("t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "Error getting userinfo");
  // The built-in entry has no user-info endpoint: no request at all.
  int before = server.requests;
  std::optional<Result<std::optional<std::string>>> addr;
  run([&]() -> awaitable<void> {
    auto op = oauth2_get_addr(*t, "me@mail.example.test", "c1");
    addr = co_await std::move(op);
  });
  EXPECT_TRUE(*addr && !**addr);
  EXPECT_EQ(server.requests, before);
}

}  // namespace
}  // namespace avelin::net

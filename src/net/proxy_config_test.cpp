#include "net/proxy_config.hpp"

#include <gtest/gtest.h>

#include "context/context.hpp"
#include "test_support/test_context.hpp"

namespace avelin::net {
namespace {

using Kind = ProxyConfig::Kind;

TEST(ProxyUrl, ReadsEachKind) {
  struct Case {
    const char* url;
    Kind kind;
    const char* host;
    uint16_t port;
    std::optional<proxy::Credentials> creds;
  } cases[] = {
      {"socks5://127.0.0.1", Kind::Socks5, "127.0.0.1", 1080, {}},
      {"socks5://Host.Example:9150", Kind::Socks5, "Host.Example", 9150, {}},
      {"socks5://[::1]:1080", Kind::Socks5, "[::1]", 1080, {}},
      {"http://proxy.example", Kind::Http, "proxy.example", 80, {}},
      {"HTTPS://Proxy.Example", Kind::Https, "proxy.example", 443, {}},
      {"https://proxy.example:8443", Kind::Https, "proxy.example", 8443, {}},
      {"http://user@proxy.example:3128", Kind::Http, "proxy.example", 3128, {}},
      {"http://user:@proxy.example:3128", Kind::Http, "proxy.example", 3128, {}},
      {"http://:pw@proxy.example", Kind::Http, "proxy.example", 80, proxy::Credentials{"", "pw"}},
      {"socks5://a%40b:p%3Aw@my-proxy.example:1", Kind::Socks5, "my-proxy.example", 1,
       proxy::Credentials{"a@b", "p:w"}},
  };
  for (const auto& c : cases) {
    auto r = ProxyConfig::from_url(c.url);
    ASSERT_TRUE(r) << c.url << ": " << r.error().to_string();
    EXPECT_EQ(r->kind, c.kind) << c.url;
    EXPECT_EQ(r->host, c.host) << c.url;
    EXPECT_EQ(r->port, c.port) << c.url;
    EXPECT_EQ(r->credentials.has_value(), c.creds.has_value()) << c.url;
    if (r->credentials && c.creds) {
      EXPECT_EQ(r->credentials->user, c.creds->user);
      EXPECT_EQ(r->credentials->password, c.creds->password);
    }
  }
  auto ss = ProxyConfig::from_url("ss://YWVzLTI1Ni1nY206cGFzcw@192.168.1.2:8000");
  ASSERT_TRUE(ss);
  EXPECT_EQ(ss->kind, Kind::Shadowsocks);
  EXPECT_EQ(ss->shadowsocks.method, "aes-256-gcm");
}

TEST(ProxyUrl, RefusesWithTheKindsMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://x.example", "Unknown URL scheme \"ftp\""},
      {"not a url", "Cannot parse proxy URL: "},
      {"http:///path", "HTTP proxy URL has no host"},
      {"socks5:///", "socks5 URL has no host"},
      {"socks5://%FF:pw@h.example", "SOCKS5 username is not a valid UTF-8"},
      {"http://u:%FF@h.example", "HTTP(S) proxy password is not a valid UTF-8"},
  };
  for (auto [url, want] : cases) {
    auto r = ProxyConfig::from_url(url);
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(r.error().to_string().starts_with(want)) << url << ": " << r.error().to_string();
  }
}

TEST(ProxyUrl, RoundTripsThroughToUrl) {
  for (const char* url : {"http://proxy.example:80", "socks5://my-proxy.example:1080",
                          "socks5://[::1]:9050", "https://[2001:db8::7]:443",
                          "socks5://us%20er:p%40ss@10.0.0.1:1080", "http://host-with-dash.example:3128",
                          "ss://YWVzLTI1Ni1nY206cGFzcw@[2001:db8::1]:8000#tag"}) {
    auto r = ProxyConfig::from_url(url);
    ASSERT_TRUE(r) << url << ": " << r.error().to_string();
    auto again = ProxyConfig::from_url(r->to_url());
    ASSERT_TRUE(again) << r->to_url() << ": " << again.error().to_string();
    EXPECT_EQ(again->to_url(), r->to_url());
    EXPECT_EQ(again->host, r->host) << url;
    EXPECT_EQ(again->port, r->port) << url;
  }
  EXPECT_EQ(ProxyConfig::from_url("http://host-with-dash.example:3128")->to_url(),
            "http://host-with-dash.example:3128");
}

class ProxyLoad : public ::testing::Test {
 protected:
  testing::TestContext t;
  void raw(const char* key, std::optional<std::string_view> v) { ASSERT_TRUE(t->sql.set_raw_config(key, v)); }
  std::optional<std::string> get(const char* key) { return *t->sql.get_raw_config(key); }
};

TEST_F(ProxyLoad, MigratesTheLegacyKeysOnce) {
  struct Case {
    std::optional<std::string> host, port, user, password, enabled;
    std::string url;
  } cases[] = {
      {"127.0.0.1", "9150", {}, {}, "1", "socks5://127.0.0.1:9150"},
      {"h.example", "70000", "a user", "p@ss", "0", "socks5://a%20user:p%40ss@h.example:4464"},
      {"h.example", "many", "user", {}, "1", "socks5://h.example:1080"},
      {"::1", {}, {}, {}, "1", "socks5://[::1]:1080"},
      {"", {}, {}, {}, "1", ""},
  };
  for (const auto& c : cases) {
    raw("proxy_url", std::nullopt);
    raw("socks5_host", c.host);
    raw("socks5_port", c.port);
    raw("socks5_user", c.user);
    raw("socks5_password", c.password);
    raw("socks5_enabled", c.enabled);
    ASSERT_TRUE(migrate_legacy_socks5_keys(*t));
    EXPECT_EQ(get("proxy_url"), c.url);
    EXPECT_EQ(get("proxy_enabled"), c.enabled);
    EXPECT_EQ(get("socks5_host"), std::nullopt);
    if (!c.url.empty()) {
      EXPECT_TRUE(ProxyConfig::from_url(c.url)) << c.url;
    }
  }
  // Never again once proxy_url has a value.
  raw("socks5_host", "other.example");
  ASSERT_TRUE(migrate_legacy_socks5_keys(*t));
  EXPECT_EQ(get("proxy_url"), "");
  EXPECT_EQ(get("socks5_host"), std::nullopt);
}

TEST_F(ProxyLoad, ReadsTheFirstLineWhenSwitchedOn) {
  raw("proxy_url", "socks5://a.example:1\nnot a url");
  raw("proxy_enabled", "0");
  EXPECT_EQ(*ProxyConfig::load(*t), std::nullopt);
  raw("proxy_enabled", "1");
  auto r = ProxyConfig::load(*t);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->host, "a.example");
  raw("proxy_url", "");
  auto bad = ProxyConfig::load(*t);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("Failed to parse proxy URL")) << bad.error().to_string();
}

}  // namespace
}  // namespace avelin::net

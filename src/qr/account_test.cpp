// Account-creation codes against the tests' own HTTPS server: the success reply, the
// unreadable ones and the refusal; the new password never shows in an error or a log.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "async/task.hpp"
#include "net/dns.hpp"
#include "qr/qr.hpp"
#include "test_support/https_server.hpp"
#include "test_support/test_context.hpp"
#include "test_support/test_net.hpp"

namespace avelin {
namespace {

constexpr const char* kHost = "accounts.example.test";
constexpr const char* kPassword = "Sup3rSecretPassw0rd";

class AccountCode : public ::testing::Test {
 protected:
  void SetUp() override {
    net::set_resolver_override([](std::string_view h) -> std::optional<Result<std::vector<boost::asio::ip::address>>> {
      if (h == kHost) return std::vector<boost::asio::ip::address>{boost::asio::ip::make_address("127.0.0.1")};
      return std::nullopt;
    });
  }
  void TearDown() override {
    net::set_resolver_override(nullptr);
    net::clear_dns_memory_cache();
  }
  Result<EnteredLoginParam> apply(std::string path) {
    return async::block_on(testing::test_runtime(),
                           create_account_from_qr(*t, "AVACCOUNT:" + server.url(path)));
  }
  testing::TestContext t;
  testing::HttpsServer server{kHost, [](const testing::HttpRequest& req, testing::HttpResponse& res) {
    std::string path(req.target());
    std::string secret = std::string("\"password\":\"") + kPassword + "\"";
    if (path == "/ok") {
      res.body() = "{\"email\":\"new1@example.test\"," + secret + ",\"extra\":1}";
    } else if (path == "/malformed") {
      res.body() = "{" + secret + "}";
    } else if (path == "/refused") {
      res.result(testing::http::status::bad_request);
      res.body() = "{\"reason\":\"No more accounts today\"}";
    } else {
      res.result(testing::http::status::internal_server_error);
      res.body() = "<html>" + secret + std::string(300, 'x') + "</html>";
    }
    res.prepare_payload();
  }};
};

TEST_F(AccountCode, RepliesOfTheServer) {
  auto created = apply("/ok");
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->addr, "new1@example.test");
  EXPECT_EQ(created->imap.password, kPassword);
  EXPECT_EQ(created->certificate_checks, EnteredCertificateChecks::Strict);
  EXPECT_EQ(server.last().method(), testing::http::verb::post);
  EXPECT_TRUE(server.last().body().empty());

  auto refused = apply("/refused");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "No more accounts today");

  // An unreadable success reply still holds the password: it is not quoted.
  auto malformed = apply("/malformed");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().to_string().starts_with("Cannot create account, response is malformed"));
  EXPECT_EQ(malformed.error().to_string().find(kPassword), std::string::npos);

  // Other replies are quoted shortly and without their secrets, in the error and the log.
  t.take_events();
  auto odd = apply("/odd");
  ASSERT_FALSE(odd);
  std::string text = odd.error().to_string();
  EXPECT_TRUE(text.starts_with("Cannot create account, unexpected server response:\n<html>")) << text;
  EXPECT_EQ(text.find(kPassword), std::string::npos);
  EXPECT_LT(text.size(), 300u);
  for (const auto& e : t.take_events()) EXPECT_EQ(e.find(kPassword), std::string::npos) << e;
}

TEST_F(AccountCode, ABareDomainMakesAnAccountWithoutAsking) {
  auto r = async::block_on(testing::test_runtime(), create_account_from_qr(*t, "AVACCOUNT:example.test"));
  ASSERT_TRUE(r);
  auto at = r->addr.find('@');
  EXPECT_EQ(at, 9u);
  EXPECT_EQ(r->addr.substr(at), "@example.test");
  EXPECT_EQ(r->imap.password.size(), 50u);
  EXPECT_EQ(r->addr.substr(0, 9).find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string::npos);
  EXPECT_EQ(server.requests.load(), 0);
  EXPECT_FALSE(async::block_on(testing::test_runtime(), create_account_from_qr(*t, "AVACCOUNT")));
}

}  // namespace
}  // namespace avelin

// The interface's HTTP fetch: a host that resolves to loopback is refused unless the test
// switch lets it through; the body comes back as unpadded Base64.
#include <gtest/gtest.h>

#include "mail_api_fixture.hpp"
#include "net/address_filter.hpp"

namespace avelin::testing {
namespace {

namespace json = boost::json;

class HttpFetch : public MailApiTest {
 protected:
  void TearDown() override {
    net::allow_non_public_targets_for_tests(false);
    MailApiTest::TearDown();
  }
};

TEST_F(HttpFetch, LoopbackOnlyWithTheTestSwitch) {
  ASSERT_EQ(ok("add_account", "[]"), json::value(1));
  docs.put("/four", "abcd");  // 4 bytes: Base64 "YWJjZA==" without its padding
  docs.put("/empty", "");
  // The document host resolves to 127.0.0.1.
  for (std::string path : {"/four", "/empty"}) {
    std::string e = refused("get_http_response", "[1, " + quoted(docs.base() + path) + "]");
    EXPECT_NE(e.find("Refusing to connect to 127.0.0.1: not a public address"), std::string::npos) << e;
  }
  EXPECT_NE(refused("get_http_response", "[1, \"http://[::1]:9/\"]").find("not a public address"), std::string::npos);

  net::allow_non_public_targets_for_tests(true);
  json::object r = ok("get_http_response", "[1, " + quoted(docs.base() + "/four") + "]").as_object();
  EXPECT_EQ(r.at("blob"), "YWJjZA");
  EXPECT_EQ(r.at("mimetype"), "text/xml");
  EXPECT_TRUE(r.at("encoding").is_null());
  EXPECT_EQ(ok("get_http_response", "[1, " + quoted(docs.base() + "/empty") + "]").at("blob"), "");
}

}  // namespace
}  // namespace avelin::testing

// The API on accounts of the loopback servers (MailApiTest), with fresh users and accounts
// by number.
#pragma once

#include <unistd.h>

#include <string>

#include "mail_api_fixture.hpp"

namespace avelin::testing {

class MailRpcTest : public MailApiTest {
 protected:
  // A user no earlier run of any test made; with a password that needs no escaping anywhere.
  static mailserver::User fresh_user(const std::string& name) {
    static int made = 0;
    auto u = server().add_user(name + std::to_string(::getpid()) + "r" + std::to_string(++made), "pw" + name);
    EXPECT_TRUE(u) << u.error().to_string();
    return u ? *u : mailserver::User{};
  }
  // A new account configured for the user and connected; its id.
  uint32_t account_for(const mailserver::User& u) { return uint32_t(std::stoul(connected_account(u))); }
  static std::string q(const std::string& s) { return quoted(s); }
  static std::string s(const boost::json::value& v) { return boost::json::serialize(v); }
};

}  // namespace avelin::testing

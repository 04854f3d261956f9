// The login a desktop test hands to `add_transport` for a user of the loopback mail servers:
// IMAP over TLS, submission with STARTTLS.
#pragma once

#include <boost/json.hpp>
#include <string>

#include "mailserver/mailserver.hpp"

namespace avelin::shell::testing {

inline std::string transport_login(const mailserver::MailServer& s, const mailserver::User& u) {
  return boost::json::serialize(boost::json::object{{"addr", u.address},
                                                    {"password", u.password},
                                                    {"imapServer", s.host},
                                                    {"imapPort", s.ports.imaps},
                                                    {"imapSecurity", "ssl"},
                                                    {"smtpServer", s.host},
                                                    {"smtpPort", s.ports.submission},
                                                    {"smtpSecurity", "starttls"}});
}

}  // namespace avelin::shell::testing

// The login a desktop test hands to `add_transport` for a user of the loopback mail servers
// (IMAP over TLS, submission with STARTTLS), and the running program's account set up on it.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "mailserver/mailserver.hpp"
#include "support/program.hpp"
#include "support/windows.hpp"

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

// Once the page of `p` is up, a page script gives its first account the transport of `u`, then
// runs `then` (a script body with `acc` and `rpc` in scope, its value left unused). The script
// took the page's channels; a reload gives them back and shows the main screen, which this
// waits for. Call it under ASSERT_NO_FATAL_FAILURE.
inline void set_up_mail_account(const Folders& f, Program& p, const mailserver::MailServer& s,
                                const mailserver::User& u, const std::string& then = "") {
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  try {
    page_step(f, "set up the account",
              std::string(kPageRpc) + "const acc = (await rpc('get_all_account_ids', []))[0];\n"
                                      "await rpc('add_transport', [acc, " + transport_login(s, u) + "]);\n" + then +
                  "\nreturn acc;");
  } catch (const std::exception& e) {
    // an answer that never came may be a program that ended meanwhile: how, and what it said
    const bool running = p.running();
    const std::string err = p.err();
    FAIL() << e.what() << "\nprogram " << (running ? "still running" : "ended with " + std::to_string(p.wait()))
           << "\nits error output ends: " << tail(err, 3000);
  }
  ASSERT_TRUE(control(f, boost::json::object{{"op", "reload"}}).as_object().contains("ok"));
  ASSERT_TRUE(eventually([&] { return pages_ready(f) >= 2 || !p.running(); }));
  ASSERT_TRUE(p.running()) << p.err();
}

}  // namespace avelin::shell::testing

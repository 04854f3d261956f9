// Accounts of the core on the loopback mail servers, for the reliability tests and the
// benchmarks: the transport written as configuration would store it, senders that write
// through the real outgoing builder, mail injected through Postfix, and what an account
// stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ids/ids.hpp"
#include "mailserver/mailserver.hpp"
#include "test_support/test_net.hpp"
#include "transport/login_param.hpp"

namespace avelin {
class Context;
}

namespace avelin::loopback {

// `user`'s transport as configuration would store it: IMAP and SMTP without TLS on `host`
// and the given ports (a fault proxy's ports fit here), LOGIN in the clear.
struct TransportParams {
  EnteredLoginParam entered;
  ConfiguredLoginParamJson configured;
};
TransportParams transport_params(const std::string& host, uint16_t imap_port, uint16_t smtp_port,
                                 const mailserver::User& user);

// Stores `user` as the account's one transport (`transport_params`).
Result<void> configure(Context& ctx, const std::string& host, uint16_t imap_port,
                       uint16_t smtp_port, const mailserver::User& user);

// Sends the mails as they are, with `from` and `to` as the envelope, on one connection to
// the relay listener of Postfix, which delivers them into Dovecot.
Result<void> inject(const mailserver::MailServer& s, const std::string& from,
                    const std::string& to, const std::vector<std::string>& mails);

// A sender that writes chat messages to `to` (its address-contact) with the real builder.
struct Sender : testing::NetAccount {
  Sender(std::string addr, const std::string& to);
  ChatId chat;
  struct Written {
    std::string mail;
    std::string rfc724_mid;
  };
  Written write(std::string text);
};

// The address of the one member of each chat that holds a copy of the message, one entry
// per stored copy (none when it was not stored).
Result<std::vector<std::string>> stored_in(const Context& ctx, std::string_view rfc724_mid);
// What "PRAGMA integrity_check" answers ("ok" for a sound database).
Result<std::string> integrity_check(const Context& ctx);
// Messages of other senders stored in chats.
Result<size_t> incoming_count(const Context& ctx);

// True while the account's I/O runs and every IMAP loop of it waits in IDLE.
bool imap_loops_idle(const Context& ctx);
// Whether the inbox has had its first look (its next UID is recorded): mail that arrives
// before that counts as old and is never fetched.
Result<bool> inbox_seen(const Context& ctx);

// The resident memory of this process in bytes (0 when unknown).
size_t resident_bytes();

}  // namespace avelin::loopback

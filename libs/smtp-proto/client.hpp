// An SMTP client session (RFC 5321) over any Stream: greeting, EHLO with its extensions,
// STARTTLS, AUTH PLAIN, LOGIN and XOAUTH2, a mail transaction with one reply per
// recipient, pipelining (RFC 2920), QUIT.
//
// Every command treats a 2xx or 3xx reply as success and a 4xx or 5xx reply as an error
// coded SmtpErrc::Transient or SmtpErrc::Permanent (see errors.hpp for the other kinds).
// After an I/O or protocol error the session is broken and refuses further commands.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/task_fwd.hpp"
#include "smtp-proto/address.hpp"
#include "smtp-proto/errors.hpp"
#include "smtp-proto/extensions.hpp"
#include "smtp-proto/reply.hpp"
#include "stream/stream.hpp"

namespace avelin::smtp_proto {

struct ClientOptions {
  // The EHLO argument: a domain or an address literal such as "[127.0.0.1]".
  std::string client_identity = "[127.0.0.1]";
  bool smtputf8 = true;      // SMTPUTF8 on MAIL FROM when the server announces it
  bool eightbitmime = true;  // BODY=8BITMIME on MAIL FROM when the server announces it
  bool pipelining = true;    // send MAIL, RCPT and DATA at once when the server announces it
  ReplyLimits limits;
};

enum class Mechanism { Plain, Login, Xoauth2 };
std::string_view mechanism_name(Mechanism m);

struct Credentials {
  std::string user;
  std::string secret;  // a password, or an OAuth2 access token for XOAUTH2
};

struct Envelope {
  std::optional<Address> from;  // absent: the null reverse path <>
  std::vector<Address> to;
};

struct RecipientReply {
  Address address;
  Reply reply;
  bool accepted() const { return reply.positive(); }
};

struct SendReport {
  Reply mail;                              // reply to MAIL FROM
  std::vector<RecipientReply> recipients;  // one per recipient, in envelope order
  std::optional<Reply> data;               // the final reply after the message, if sent
  bool delivered() const { return data && data->positive(); }
  size_t accepted_count() const;
  std::vector<RecipientReply> refused() const;
};

// The message body as sent after DATA: every line ending (CR LF, a lone LF or a lone CR)
// becomes CR LF, a line that begins with "." gets another in front, and the end is CR LF
// "." CR LF. Appends to `out`.
void dot_stuff(std::string_view message, std::string& out);

class Client {
 public:
  // Replaces the stream during STARTTLS: gets the plain stream, returns the TLS one.
  using Upgrade =
      std::function<async::Task<stream::StreamPtr>(stream::StreamPtr)>;

  explicit Client(stream::StreamPtr stream, ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Reads the greeting: any "220-" lines and the final "220 " line. Errors: "Unexpected
  // EOF while reading SMTP greeting", "Unexpected greeting: " and the quoted line, or
  // "Failed to read from stream while waiting for SMTP greeting".
  async::Task<Reply> read_greeting();

  // Sends EHLO and keeps the announced extensions.
  async::Task<Extensions> ehlo();
  const Extensions& extensions() const { return extensions_; }
  bool has_extension(std::string_view keyword) const { return extensions_.has(keyword); }

  // Sends STARTTLS (it must have been announced) and hands the stream to `upgrade`. Fails
  // with SmtpErrc::Tls when bytes follow the 220 reply: they came before the encryption
  // and must not be read as if they came after it. The extensions are forgotten: call
  // ehlo() again.
  async::Task<> starttls(Upgrade upgrade);

  // Authenticates with the first of `acceptable` that the server announced. A server
  // that announces none of them is an error (SmtpErrc::NoAuthMechanism), never a silent
  // unauthenticated session. Refused credentials give SmtpErrc::AuthFailed (a 4xx reply
  // SmtpErrc::Transient).
  async::Task<> login(const Credentials& credentials,
                                             std::span<const Mechanism> acceptable);

  // One mail transaction. Succeeds when the message was accepted for at least one
  // recipient; the report tells each recipient's reply. When no recipient was accepted or
  // the server refused MAIL FROM or the message, the error is the refusing reply's
  // (transient when any recipient was refused only for now) and last_report() keeps the
  // replies. The message is sent as with dot_stuff(). A non-ASCII address (from
  // Address::parse_utf8) needs a server that announces SMTPUTF8: otherwise nothing is sent
  // and the error is SmtpErrc::InvalidInput. A reply cut off by the end of the connection
  // is a Connection error, never an acceptance.
  async::Task<SendReport> send(const Envelope& envelope,
                                                  std::string_view message);

  // A command without arguments of its own ("NOOP", "RSET"); the line must not hold CR/LF.
  async::Task<Reply> command(std::string_view line);

  // QUIT and its reply.
  async::Task<> quit();

  // Closes the stream.
  async::Awaitable<void> close();

  // Gives the stream back; bytes already read into the buffer are dropped.
  stream::StreamPtr take_stream();

  const std::optional<Reply>& last_reply() const { return last_reply_; }
  // The 4xx or 5xx reply behind the last Transient, Permanent or AuthFailed error (the
  // last reply may be a later one, such as the RSET after a refused transaction).
  const std::optional<Reply>& last_refusal() const { return last_refusal_; }
  const std::optional<SendReport>& last_report() const { return last_report_; }
  bool broken() const { return broken_; }

 private:
  async::Task<std::string> read_line();
  async::Task<Reply> read_reply();
  async::Task<> write(std::string_view data);
  async::Task<Reply> command_reply(std::string line);
  async::Task<SendReport> transaction(const Envelope& envelope,
                                                         std::string_view message);
  async::Awaitable<void> reset_transaction();
  Error refusal(const Reply& reply);
  async::Task<> auth_exchange(Mechanism m, const Credentials& c);
  Result<void> usable() const;

  stream::StreamPtr stream_;
  ClientOptions options_;
  Extensions extensions_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0, end_ = 0;
  bool eof_ = false;
  bool broken_ = false;
  std::optional<Reply> last_reply_;
  std::optional<Reply> last_refusal_;
  std::optional<SendReport> last_report_;
};

}  // namespace avelin::smtp_proto

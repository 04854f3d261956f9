/*
 * Runs an SMTP session as coroutines over a stream. Most commands pass through command_reply(),
 * which writes one line and reads one reply; the pipelined path and the message data write and
 * read separately. Incoming bytes wait in buffer_ between begin_ and end_, read_line() cuts lines
 * from there, and a ReplyParser joins them into replies. An I/O or framing failure sets broken_,
 * after which usable() turns commands away. Order matters: login(), starttls() and send() consult
 * extensions_, which ehlo() fills and starttls() empties, so ehlo() comes before them and again
 * after an upgrade.
 */
#include "smtp-proto/client.hpp"

#include <algorithm>
#include <cstring>

#include "async/task_fwd.hpp"
#include "base/text.hpp"
#include "base/base64.hpp"

namespace avelin::smtp_proto {

namespace asio = boost::asio;
namespace {

// The same chain under a code of ours: the innermost text gets the code, outer texts
// stay in order.
Error recode(const Error& e, SmtpErrc code) {
  const auto& chain = e.chain();
  Error out = Error::coded(code, chain.empty() ? std::string("unknown error") : chain.back());
  // With three texts, outermost first, index 2 has become the coded text and the loop adds index
  // 1, then index 0. It does not run for a chain of one text or none.
  for (size_t i = chain.size(); i-- > 1;)
    out.context(chain[i - 1]);
  return out;
}

// Accepts a non-empty run of printable ASCII without spaces, so that the EHLO argument stays one
// word and cannot end its line early.
bool safe_word(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c < 33 || c > 126) return false;
  return true;
}

// A minimum: the constructor enlarges the buffer when the line limit asks for more.
constexpr size_t kBufferSize = 8192;
constexpr int kMaxChallenges = 5;

}  // namespace

std::string_view mechanism_name(Mechanism m) {
  switch (m) {
    case Mechanism::Plain:
      return "PLAIN";
    case Mechanism::Login:
      return "LOGIN";
    case Mechanism::Xoauth2:
      return "XOAUTH2";
  }
  return "";
}

size_t SendReport::accepted_count() const {
  return static_cast<size_t>(
      std::count_if(recipients.begin(), recipients.end(), [](auto& r) { return r.accepted(); }));
}

std::vector<RecipientReply> SendReport::refused() const {
  std::vector<RecipientReply> out;
  for (const auto& r : recipients)
    if (!r.accepted()) out.push_back(r);
  return out;
}

// Copies whole stretches between line endings. ".a\nb" becomes "..a\r\nb\r\n.\r\n"; an empty
// message becomes just ".\r\n", and one that already ends in a line break gets no extra blank
// line.
void dot_stuff(std::string_view m, std::string& out) {
  // Room for one added byte per 64, plus 5 for a closing CR LF "." CR LF; a message that needs
  // more still works, the string just grows again.
  out.reserve(out.size() + m.size() + m.size() / 64 + 5);
  bool line_start = true;
  size_t i = 0;
  while (i < m.size()) {
    if (line_start && m[i] == '.') out += '.';
    size_t end = m.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      out.append(m.substr(i));
      line_start = false;
      break;
    }
    out.append(m.substr(i, end - i));
    out += "\r\n";
    // CR LF is skipped as a pair; taking it as two endings would put a blank line after every
    // line.
    i = end + ((m[end] == '\r' && end + 1 < m.size() && m[end + 1] == '\n') ? 2 : 1);
    line_start = true;
  }
  if (!line_start) out += "\r\n";
  out += ".\r\n";
}

Client::Client(stream::StreamPtr stream, ClientOptions options)
    : stream_(std::move(stream)), options_(std::move(options)), buffer_(kBufferSize) {
  // read_line() reads more only while it holds at most max_line_length + 1 bytes, so this size
  // leaves at least one byte free. A read into an empty span could return 0 and be taken for the
  // end of the connection.
  if (buffer_.size() < options_.limits.max_line_length + 2)
    buffer_.resize(options_.limits.max_line_length + 2);
}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Result<void> Client::usable() const {
  if (!stream_) return fail(SmtpErrc::Connection, "no connection");
  if (broken_) return fail(SmtpErrc::Connection, "connection unusable after an earlier error");
  return ok();
}

// One line with its line ending (the last line before EOF may lack it).
async::Task<std::string> Client::read_line() {
  // Buffered bytes are searched before the stream is read, so replies that arrive together are
  // handed out line by line. The pipelined path depends on this.
  for (;;) {
    auto* first = buffer_.data() + begin_;
    auto* last = buffer_.data() + end_;
    auto* nl = std::find(first, last, '\n');
    // The limit leaves out the line ending, and the extra 1 allows for a CR. With a limit of 10,
    // ten characters and CR put the LF at index 11, which passes; index 12 fails.
    if (nl != last && static_cast<size_t>(nl - first) > options_.limits.max_line_length + 1) {
      broken_ = true;
      co_return fail(SmtpErrc::Protocol, "reply line too long");
    }
    if (nl != last) {
      std::string line(reinterpret_cast<char*>(first), static_cast<size_t>(nl - first + 1));
      begin_ += line.size();
      co_return line;
    }
    // No LF so far and already too many bytes: fail now, as the line can only get longer and the
    // buffer is not enlarged here.
    if (end_ - begin_ > options_.limits.max_line_length + 1) {
      broken_ = true;
      co_return fail(SmtpErrc::Protocol, "reply line too long");
    }
    // Leftover bytes go out once without an LF, which is how read_reply() recognizes a cut-off
    // line; the next call finds nothing and fails.
    if (eof_) {
      if (begin_ < end_) {
        std::string line(reinterpret_cast<char*>(first), end_ - begin_);
        begin_ = end_;
        co_return line;
      }
      broken_ = true;
      co_return fail(SmtpErrc::Connection, "connection closed by the server");
    }
    // Moves the unread bytes to the front so that all free room lies behind end_, where the next
    // read goes. The pointers taken above are stale after this and are computed anew in the next
    // round.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    auto n = co_await stream_->read_some(
        std::span<uint8_t>(buffer_.data() + end_, buffer_.size() - end_));
    if (!n) {
      broken_ = true;
      co_return std::unexpected(recode(n.error(), SmtpErrc::Connection));
    }
    // The end of the stream is only noted here; the next round decides whether bytes are left to
    // return.
    if (*n == 0)
      eof_ = true;
    else
      end_ += *n;
  }
}

// Feeds lines, stripped of their endings, to a fresh parser until it yields a complete reply. It
// stops right after that reply's last line, so bytes beyond it stay in the buffer for the next
// call.
async::Task<Reply> Client::read_reply() {
  AV_CO_CHECK(usable());
  ReplyParser parser(options_.limits);
  for (;;) {
    AV_CO_TRY(auto line, co_await read_line());
    std::string_view l = line;
    if (!l.ends_with('\n')) {
      // Cut off by the end of the connection: "250 2.0.0" without its line end may be
      // the start of "250 2.0.0 ok" or of something else entirely; it proves nothing.
      broken_ = true;
      co_return fail(SmtpErrc::Connection, "connection closed in the middle of a reply");
    }
    l.remove_suffix(1);
    if (l.ends_with('\r')) l.remove_suffix(1);
    auto r = parser.feed(l);
    // After an unparsable line there is no telling where the next reply begins, so the session
    // ends here.
    if (!r) {
      broken_ = true;
      co_return std::unexpected(std::move(r).error());
    }
    if (*r) {
      // The copy must come before the move below, which may empty the reply.
      last_reply_ = **r;
      co_return std::move(**r);
    }
  }
}

async::Task<> Client::write(std::string_view data) {
  AV_CO_CHECK(usable());
  auto r = co_await stream_->write_all(
      std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  // Part of the data may already have gone out, so the server's view of the command is unknown and
  // a retry on this stream could garble it.
  if (!r) {
    broken_ = true;
    co_return std::unexpected(recode(r.error(), SmtpErrc::Connection));
  }
  co_return ok();
}

// Does not check `line` for breaks, so callers must pass text that holds none: addresses are
// checked when parsed, credentials go as base64 and command() tests its argument. An empty line is
// allowed; the XOAUTH2 exchange sends one.
async::Task<Reply> Client::command_reply(std::string line) {
  line += "\r\n";
  AV_CO_CHECK(co_await write(line));
  co_return co_await read_reply();
}

async::Task<Reply> Client::command(std::string_view line) {
  if (line.find_first_of("\r\n") != std::string_view::npos || line.empty())
    co_return fail(SmtpErrc::InvalidInput, "command holds a line break");
  co_return co_await command_reply(std::string(line));
}

async::Task<Reply> Client::read_greeting() {
  if (!stream_) co_return fail(SmtpErrc::Connection, "no connection");
  Reply reply;
  // Set in advance because only lines that start with 220 get past the check below; the lines are
  // read without a ReplyParser.
  reply.code = 220;
  for (;;) {
    auto line = co_await read_line();
    if (!line) {
      // Other kinds, such as a line that is too long, pass through unchanged. Among Connection
      // errors, eof_ tells a closed connection from a failed read.
      if (!line.error().is(SmtpErrc::Connection))
        co_return std::unexpected(std::move(line).error());
      if (eof_) co_return fail(SmtpErrc::Connection, "Unexpected EOF while reading SMTP greeting");
      co_return std::unexpected(std::move(line).error().context(
          "Failed to read from stream while waiting for SMTP greeting"));
    }
    std::string_view l = *line;
    bool more = l.starts_with("220-");
    // A bare "220" line is a complete greeting without text.
    const bool bare = l == "220\r\n" || l == "220\n";
    if (!more && !bare && !l.starts_with("220 ")) {
      broken_ = true;
      co_return fail(SmtpErrc::Protocol, "Unexpected greeting: " + text::quoted(l));
    }
    // Checked before the line is stored, so endless "220-" lines cannot grow the reply without
    // bound.
    if (reply.lines.size() >= options_.limits.max_lines) {
      broken_ = true;
      co_return fail(SmtpErrc::Protocol, "greeting has too many lines");
    }
    // "220-hello" loses four characters and leaves "hello"; a bare "220" has no separator, so
    // three go and only the line ending remains.
    l.remove_prefix(bare ? 3 : 4);
    if (l.ends_with('\n')) l.remove_suffix(1);
    if (l.ends_with('\r')) l.remove_suffix(1);
    if (!bare) reply.lines.emplace_back(l);
    if (!more) {
      last_reply_ = reply;
      co_return reply;
    }
  }
}

async::Task<Extensions> Client::ehlo() {
  if (!safe_word(options_.client_identity))
    co_return fail(SmtpErrc::InvalidInput,
                   "invalid client identity " + text::quoted(options_.client_identity));
  AV_CO_TRY(auto reply, co_await command_reply("EHLO " + options_.client_identity));
  // A refused EHLO returns before extensions_ is touched, so an earlier announcement stays in
  // force.
  if (!reply.positive()) co_return std::unexpected(refusal(reply));
  Extensions ext = parse_ehlo(reply);
  extensions_ = ext;
  co_return ext;
}

async::Task<> Client::starttls(Upgrade upgrade) {
  AV_CO_CHECK(usable());
  if (!extensions_.has("STARTTLS"))
    co_return fail(SmtpErrc::Tls, "server does not support STARTTLS");
  AV_CO_TRY(auto reply, co_await command_reply("STARTTLS"));
  if (!reply.positive()) co_return std::unexpected(refusal(reply));
  if (begin_ != end_) {
    // Whatever came with the reply was sent before encryption (possibly injected on the
    // way); reading it later as if protected would let an attacker answer commands.
    broken_ = true;
    co_return fail(SmtpErrc::Tls, "unexpected data after the STARTTLS reply");
  }
  begin_ = end_ = 0;
  // What was announced before encryption no longer counts. Until ehlo() runs again, login() finds
  // no mechanism and send() uses no extension.
  extensions_ = Extensions{};
  auto upgraded = co_await upgrade(std::move(stream_));
  // The old stream was handed over to `upgrade`, so after a failure there is nothing to fall back
  // to in plain text.
  if (!upgraded) {
    broken_ = true;
    co_return std::unexpected(recode(upgraded.error(), SmtpErrc::Tls));
  }
  stream_ = std::move(*upgraded);
  co_return ok();
}

async::Task<> Client::login(const Credentials& credentials,
                                      std::span<const Mechanism> acceptable) {
  AV_CO_CHECK(usable());
  const Mechanism* chosen = nullptr;
  // The caller's order decides, not the server's: with Xoauth2 then Plain acceptable and "AUTH
  // LOGIN PLAIN" announced, Plain is chosen.
  for (const auto& m : acceptable)
    if (extensions_.has_auth(mechanism_name(m))) {
      chosen = &m;
      break;
    }
  if (!chosen)
    co_return fail(SmtpErrc::NoAuthMechanism, "No supported authentication mechanisms available");
  auto has = [&](char c) {
    return credentials.user.find(c) != std::string::npos ||
           credentials.secret.find(c) != std::string::npos;
  };
  // NUL separates the fields of PLAIN and \x01 those of XOAUTH2, so such a byte inside a
  // credential would shift the fields. Tested before anything is sent.
  if (has('\0') || (*chosen == Mechanism::Xoauth2 && has('\x01')))
    co_return fail(SmtpErrc::InvalidInput,
                   "credentials hold a byte that the mechanism cannot carry");
  co_return co_await auth_exchange(*chosen, credentials);
}

// PLAIN and XOAUTH2 send the credentials with the AUTH line itself, while LOGIN sends them in
// answer to two 334 challenges. The loop handles the challenges; the reply that ends it decides
// the outcome.
async::Task<> Client::auth_exchange(Mechanism m, const Credentials& c) {
  // A 4xx keeps its Transient code so that the caller can retry; other refusals become AuthFailed.
  // Either way refusal() records the reply.
  auto refused = [this](const Reply& r) {
    Error e = refusal(r);
    return r.transient() ? e : recode(e, SmtpErrc::AuthFailed);
  };
  // Cancels an exchange whose challenge we cannot answer (RFC 4954: "*").
  auto abort_exchange = [this](std::string why) -> async::Task<> {
    (void)co_await command_reply("*");
    co_return fail(SmtpErrc::AuthFailed, std::move(why));
  };
  std::string line;
  switch (m) {
    case Mechanism::Plain:
      // User "a" and secret "b" give the bytes NUL a NUL b, sent as "AGEAYg=="; the empty field
      // before the first NUL names no separate authorization identity.
      line = "AUTH PLAIN " +
             base64::encode(std::string(1, '\0') + c.user + std::string(1, '\0') + c.secret);
      break;
    case Mechanism::Login:
      line = "AUTH LOGIN";
      break;
    case Mechanism::Xoauth2:
      // The literal is split after "\x01" because the "a" of "auth" is a hex digit and would
      // otherwise be read as part of the escape.
      line = "AUTH XOAUTH2 " +
             base64::encode("user=" + c.user + "\x01" + "auth=Bearer " + c.secret + "\x01\x01");
      break;
  }
  AV_CO_TRY(auto reply, co_await command_reply(std::move(line)));
  int challenges = 0;
  while (reply.code == 334) {
    if (++challenges > kMaxChallenges)
      co_return co_await abort_exchange("too many AUTH challenges");
    std::string_view challenge =
        reply.lines.empty() ? std::string_view{} : std::string_view(reply.lines[0]);
    auto decoded = base64::decode(text::trim_ascii(challenge));
    if (m == Mechanism::Xoauth2) {
      // The challenge carries the server's error in JSON; an empty answer ends it.
      std::string detail =
          decoded ? decoded->substr(0, 300) : std::string(challenge.substr(0, 300));
      AV_CO_TRY(auto final_reply, co_await command_reply(""));
      // The challenge already reported a failure, so a positive reply here is not taken as a
      // login.
      if (final_reply.positive())
        co_return fail(SmtpErrc::AuthFailed, "XOAUTH2 exchange did not end");
      Error e = refused(final_reply);
      co_return std::unexpected(std::move(e).context("XOAUTH2 refused: " + text::quoted(detail)));
    }
    // LOGIN answers by position, the user first and the secret second, whatever the prompts say. A
    // third challenge, one that is not base64, or any challenge to PLAIN cancels the exchange.
    if (m != Mechanism::Login || challenges > 2 || !decoded)
      co_return co_await abort_exchange("unexpected AUTH challenge " +
                                        text::quoted(challenge.substr(0, 100)));
    AV_CO_TRY(reply, co_await command_reply(base64::encode(challenges == 1 ? c.user : c.secret)));
  }
  // Only 2xx means authenticated; positive() would also let other 3xx replies through.
  if (reply.code / 100 == 2) {
    if (m == Mechanism::Login && challenges < 2)
      co_return fail(SmtpErrc::AuthFailed, "AUTH LOGIN ended before the password was asked for");
    co_return ok();
  }
  co_return std::unexpected(refused(reply));
}

async::Task<SendReport> Client::send(const Envelope& envelope, std::string_view message) {
  // Cleared first, so that a send that fails early does not leave the previous message's report
  // behind. `envelope` and `message` are not copied here and must stay alive until the task
  // finishes.
  last_report_.reset();
  AV_CO_CHECK(usable());
  if (envelope.to.empty()) co_return fail(SmtpErrc::InvalidInput, "missing destination address");
  co_return co_await transaction(envelope, message);
}

// Sends MAIL, RCPT and DATA, pipelined or one by one, into the same report, then judges the
// replies in one place. The message goes out only after a 354 and with at least one accepted
// recipient.
async::Task<SendReport> Client::transaction(const Envelope& envelope,
                                                  std::string_view message) {
  const bool utf8 = options_.smtputf8 && extensions_.has("SMTPUTF8");
  if (!utf8) {
    // Without SMTPUTF8 a server may mangle or misroute a non-ASCII address: send nothing.
    auto not_ascii = [](const Address& a) { return !a.ascii(); };
    if ((envelope.from && not_ascii(*envelope.from)) ||
        std::any_of(envelope.to.begin(), envelope.to.end(), not_ascii))
      co_return fail(SmtpErrc::InvalidInput,
                     "server does not support SMTPUTF8, needed for a non-ASCII address");
  }
  // Without a sender this gives "MAIL FROM:<>".
  std::string mail = "MAIL FROM:<" + (envelope.from ? envelope.from->text() : std::string()) + ">";
  if (options_.eightbitmime && extensions_.has("8BITMIME")) mail += " BODY=8BITMIME";
  if (utf8) mail += " SMTPUTF8";
  const bool pipelined = options_.pipelining && extensions_.has("PIPELINING");

  SendReport report;
  // The error when nobody was accepted: a transient refusal wins, as a later try may pass.
  auto recipients_error = [&]() {
    // Takes the first refusal, then swaps it once for the first transient one: 550, 451, 452
    // yields 451.
    const Reply* pick = nullptr;
    for (const auto& r : report.recipients)
      if (!r.accepted() && (!pick || (r.reply.transient() && !pick->transient()))) pick = &r.reply;
    return pick ? refusal(*pick) : Error::coded(SmtpErrc::Protocol, "no recipient");
  };

  Reply data_reply;
  // 421: the server is closing the connection; nothing more will be answered.
  auto closing = [this](const Reply& r) {
    if (r.code != 421) return false;
    broken_ = true;
    return true;
  };
  if (pipelined) {
    // MAIL, every RCPT and DATA, written in groups so that neither side's buffers can fill
    // while the other is still writing; the replies of each group are read after it.
    std::vector<std::string> commands{mail};
    for (const auto& a : envelope.to)
      commands.push_back("RCPT TO:<" + a.text() + ">");
    commands.push_back("DATA");
    constexpr size_t kGroup = 50;
    // With 60 recipients there are 62 commands, sent as groups of 50 and 12.
    for (size_t first = 0; first < commands.size(); first += kGroup) {
      size_t last = std::min(commands.size(), first + kGroup);
      std::string batch;
      for (size_t i = first; i < last; ++i)
        batch += commands[i] + "\r\n";
      AV_CO_CHECK(co_await write(batch));
      for (size_t i = first; i < last; ++i) {
        AV_CO_TRY(auto r, co_await read_reply());
        if (closing(r)) {
          last_report_ = report;
          co_return std::unexpected(refusal(r));
        }
        // Replies come in command order, so the index tells what each one answers: 0 is MAIL, the
        // last is DATA, and i between them belongs to envelope.to[i - 1].
        if (i == 0)
          report.mail = std::move(r);
        else if (i + 1 == commands.size())
          data_reply = std::move(r);
        else
          report.recipients.push_back({envelope.to[i - 1], std::move(r)});
      }
    }
  } else {
    AV_CO_TRY(report.mail, co_await command_reply(mail));
    if (closing(report.mail)) co_return std::unexpected(refusal(report.mail));
    if (report.mail.positive()) {
      for (const auto& a : envelope.to) {
        AV_CO_TRY(auto r, co_await command_reply("RCPT TO:<" + a.text() + ">"));
        if (closing(r)) {
          last_report_ = report;
          co_return std::unexpected(refusal(r));
        }
        report.recipients.push_back({a, std::move(r)});
      }
      // Unlike the pipelined path, this one can skip DATA when nobody was accepted; data_reply
      // then keeps its initial value.
      if (report.accepted_count() > 0) {
        AV_CO_TRY(data_reply, co_await command_reply("DATA"));
      }
    }
  }

  if (!report.mail.positive() || report.accepted_count() == 0) {
    // Built before the cleanup below, whose RSET overwrites last_reply_.
    Error e = !report.mail.positive() ? refusal(report.mail) : recipients_error();
    // After a 354 the server reads everything as message text, RSET included, until a lone "."
    // line.
    if (data_reply.code == 354) {
      // A server that takes data with nobody to deliver it to: end the empty message.
      auto ended = co_await write(".\r\n");
      if (ended) (void)co_await read_reply();
    }
    last_report_ = report;
    co_await reset_transaction();
    co_return std::unexpected(std::move(e));
  }
  if (data_reply.code != 354) {
    last_report_ = report;
    // A positive reply other than 354, such as 250, leaves it unclear whether the server now
    // expects commands or message text, so not even RSET is sent.
    if (data_reply.positive()) {
      broken_ = true;
      co_return fail(SmtpErrc::Protocol, "unexpected reply to DATA: " + data_reply.to_string());
    }
    co_await reset_transaction();
    co_return std::unexpected(refusal(data_reply));
  }

  std::string body;
  dot_stuff(message, body);
  AV_CO_CHECK(co_await write(body));
  AV_CO_TRY(auto final_reply, co_await read_reply());
  // Stored before the verdict, so last_report() shows the final reply for a refused message too.
  report.data = final_reply;
  last_report_ = report;
  if (!final_reply.positive()) co_return std::unexpected(refusal(final_reply));
  co_return report;
}

// The one place that sets last_refusal_; errors built from a server's refusal go through here so
// that the reply stays available after later commands.
Error Client::refusal(const Reply& reply) {
  last_refusal_ = reply;
  return reply_error(reply);
}

async::Awaitable<void> Client::reset_transaction() {
  // The result is dropped so that the caller reports the original refusal; if the RSET itself
  // fails in transit, the write or read has already set broken_.
  if (!broken_) (void)co_await command_reply("RSET");
}

// Leaves the stream open; close() is a separate step.
async::Task<> Client::quit() {
  AV_CO_TRY(auto reply, co_await command_reply("QUIT"));
  if (!reply.positive()) co_return std::unexpected(refusal(reply));
  co_return ok();
}

async::Awaitable<void> Client::close() {
  if (stream_) co_await stream_->close();
}

stream::StreamPtr Client::take_stream() {
  begin_ = end_ = 0;
  return std::move(stream_);
}

}  // namespace avelin::smtp_proto

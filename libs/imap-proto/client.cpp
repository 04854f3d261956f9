/*
 * Runs an IMAP session over one stream as coroutines, one command at a time. Most methods build a
 * Command; send writes it under a fresh tag, and finish reads until the response with that tag
 * arrives, while route sorts the others into the command's Completion or the unsolicited queue.
 * Input flows from fill through buf_ to take_buffered, which cuts out and parses single responses.
 * Fetching and IDLE leave their command running between calls, so next_fetch and idle_wait carry
 * on where the last call stopped. Errors that leave both sides out of step are stored in broken_,
 * and usable then refuses further work.
 */
#include "imap-proto/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/task_fwd.hpp"
#include "base/text.hpp"
#include "base/base64.hpp"
#include "stream/deflate.hpp"

namespace avelin::imap_proto {

namespace asio = boost::asio;
namespace {

// Bounds the unsolicited queue and the diagnostics alike; when one is full, its oldest entry makes
// room.
constexpr size_t kMaxUnsolicited = 10000;
// Untagged responses one command may collect (LIST entries, for example).
constexpr size_t kMaxKept = 200000;
constexpr size_t kReadChunk = 64 * 1024;

// A system flag such as \Seen loses its one leading backslash, and the rest must be an atom, as a
// keyword such as $Label must be from the start.
bool is_flag(std::string_view f) {
  if (f.starts_with('\\')) f.remove_prefix(1);
  return is_atom(f);
}

// Text of a refusal: the response code as sent, then the server's text.
std::string status_text(const StatusResponse& s) {
  // A code named BADCHARSET with raw text (UTF-8) and the message "try again" gives "[BADCHARSET
  // (UTF-8)] try again". Without code and text a placeholder is returned, so that an error never
  // ends in nothing.
  std::string out;
  if (s.code) {
    out = "[" + s.code->name + (s.code->raw.empty() ? "" : " " + s.code->raw) + "]";
  }
  if (!s.text.empty()) out += (out.empty() ? "" : " ") + s.text;
  return out.empty() ? std::string("(no text)") : out;
}

// What route sets aside when a command brings no Keep of its own: mailbox changes that a server
// may report during any command, and alerts. Commands that want such data as their result, like
// SELECT, must pass a Keep.
bool is_unsolicited_kind(const Response& r) {
  if (r.get<ExistsData>() || r.get<RecentData>() || r.get<ExpungeData>() || r.get<FetchData>()) {
    return true;
  }
  const auto* s = r.status();
  return s && s->code && s->code->name == "ALERT";
}

// A number above 32 bits counts as absent. Cutting it down would turn 4294967296 into 0, which
// looks like a real value.
std::optional<uint32_t> u32(const std::optional<uint64_t>& v) {
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

// Goes through the kept responses in order, so a later value replaces an earlier one. The access
// mode comes from the code of the tagged completion, not from an untagged line.
Mailbox mailbox_from(const Completion& c) {
  Mailbox m;
  for (const auto& r : c.responses) {
    if (const auto* f = r.get<FlagsData>()) m.flags = f->flags;
    if (const auto* e = r.get<ExistsData>()) m.exists = e->count;
    if (const auto* e = r.get<RecentData>()) m.recent = e->count;
    if (const auto* s = r.status(); s && s->code) {
      const auto& code = *s->code;
      if (code.name == "UNSEEN") m.unseen = u32(code.number);
      if (code.name == "UIDNEXT") m.uid_next = u32(code.number);
      if (code.name == "UIDVALIDITY") m.uid_validity = u32(code.number);
      // Kept at 64 bits, unlike the numbers above, because mod-sequences can exceed 32 bits.
      if (code.name == "HIGHESTMODSEQ") m.highest_modseq = code.number;
      if (code.name == "NOMODSEQ") m.nomodseq = true;
      if (code.name == "PERMANENTFLAGS") m.permanent_flags = code.list;
    }
  }
  if (c.status.code) {
    if (c.status.code->name == "READ-ONLY") m.read_only = true;
    if (c.status.code->name == "READ-WRITE") m.read_only = false;
  }
  return m;
}

}  // namespace

// The literal is split after the first \x01 because a hex escape takes in every hex digit that
// follows, and the "a" of "auth" is one. Base64 is applied later, in authenticate.
std::string xoauth2_response(std::string_view user, std::string_view access_token) {
  return fmt::format(
      "user={}\x01"
      "auth=Bearer {}\x01\x01",
      user, access_token);
}

// Shared by the Client and the IdleStop it hands out. The channel holds one message, so a stop
// sent before idle_wait listens is kept for it, and a second stop while one is pending has no
// effect. A concurrent channel allows the send to come from another thread.
struct IdleStop::Signal {
  explicit Signal(const asio::any_io_executor& ex) : channel(ex, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

void IdleStop::stop() {
  if (signal_) signal_->channel.try_send(boost::system::error_code{});
}

IdleStop& IdleStop::operator=(IdleStop&& other) noexcept {
  if (this != &other) {
    // Fires the old signal before letting go of it; otherwise an IDLE waiting on it would lose its
    // handle for being stopped.
    stop();
    signal_ = std::move(other.signal_);
  }
  return *this;
}

Client::Client(stream::StreamPtr stream, Limits limits)
    : stream_(std::move(stream)), framer_(limits) {}
Client::~Client() = default;

bool Client::has_capability(std::string_view name) const {
  return std::any_of(capabilities_.begin(), capabilities_.end(),
                     [&](const std::string& c) { return text::ascii_iequals(c, name); });
}

std::string Client::next_tag() {
  return fmt::format("A{}", ++tag_counter_);
}

Result<void> Client::usable() const {
  // Asked before the stream, so that the original cause is reported and not the missing stream
  // that may have followed from it.
  if (broken_) return fail(*broken_);
  if (!stream_) return fail(ImapError::Closed, "the stream was given away");
  return ok();
}

void Client::queue(Response r) {
  if (unsolicited_.size() >= kMaxUnsolicited) unsolicited_.pop_front();
  unsolicited_.push_back(std::move(r));
}

void Client::diagnose(std::string text) {
  if (diagnostics_.size() >= kMaxUnsolicited) diagnostics_.pop_front();
  diagnostics_.push_back(std::move(text));
}

std::optional<std::string> Client::take_diagnostic() {
  if (diagnostics_.empty()) return std::nullopt;
  std::string d = std::move(diagnostics_.front());
  diagnostics_.pop_front();
  return d;
}

std::optional<Response> Client::take_unsolicited() {
  if (unsolicited_.empty()) return std::nullopt;
  Response r = std::move(unsolicited_.front());
  unsolicited_.pop_front();
  return r;
}

namespace {
bool announces_capabilities(const StatusResponse& s) {
  return s.code && s.code->name == "CAPABILITY";
}
}  // namespace

void Client::note_capabilities(const Response& r) {
  // Each announcement replaces the whole list, whether it comes as an untagged CAPABILITY or as a
  // code inside a status. has_capability therefore answers for the latest one.
  if (const auto* c = r.get<CapabilityData>()) capabilities_ = c->names;
  if (const auto* s = r.status(); s && announces_capabilities(*s)) capabilities_ = s->code->list;
}

Result<stream::StreamPtr> Client::release_stream() {
  AV_CHECK(usable());
  // Bytes already read, or still to be skipped, belong to the old conversation and would be
  // missing for the next owner of the stream. The session is given up instead of handing over a
  // stream in the middle of something.
  if (rpos_ < buf_.size() || skip_ > 0) {
    broken_ = Error::coded(ImapError::Protocol, "the server sent data ahead of its turn");
    return fail(*broken_);
  }
  // Unlike the case above this does not break the session: once the command has ended, the call
  // can be repeated.
  if (!running_tag_.empty()) return fail(ImapError::Busy, "a command is still running");
  broken_ = Error::coded(ImapError::Closed, "the stream was given away");
  return std::move(stream_);
}

// One read of at most kReadChunk bytes, added to buf_. It can succeed without adding anything, so
// callers loop. It leaves broken_ alone; read_response and idle_wait set it from the returned
// error.
async::Task<> Client::fill() {
  chunk_.resize(kReadChunk);
  AV_CO_TRY(size_t n, co_await stream_->read_some(chunk_));
  if (n == 0) co_return fail(ImapError::Closed, "connection closed by the server");
  // skip_ counts the bytes of an oversized literal still to come. With 100000 left and a read of
  // 65536, all of it is dropped and 34464 remain; the next read loses its first 34464 bytes and
  // the rest is kept.
  size_t drop = static_cast<size_t>(std::min<uint64_t>(skip_, n));
  skip_ -= drop;
  buf_.append(reinterpret_cast<const char*>(chunk_.data()) + drop, n - drop);
  co_return ok();
}

// Returns the next complete response, or an empty optional when more input is needed. It does no
// reading itself, which lets idle_wait use it between waits.
Result<std::optional<Response>> Client::take_buffered() {
  while (true) {
    std::string_view view(buf_.data() + rpos_, buf_.size() - rpos_);
    auto framed = framer_.frame(view);
    if (!framed) {
      const auto& o = framer_.oversize();
      if (framed.error().is(ImapError::LiteralTooLarge) && o) {
        // Drop the literal (it is never held in memory) and let the item read as NIL.
        size_t have = static_cast<size_t>(std::min<uint64_t>(view.size() - o->data, o->size));
        // Replaces the announcement and the part of the literal already here. If {5000}\r\n starts
        // at offset 20, the data starts at 28; with 1028 bytes in view, have is 1000, so 1008
        // bytes become NIL and skip_ is 4000. Offsets count from rpos_.
        buf_.replace(rpos_ + o->announcement, (o->data - o->announcement) + have, "NIL");
        skip_ = o->size - have;
        skipped_.push_back(o->size);
        continue;
      }
      broken_ = framed.error();
      return fail(framed.error());
    }
    // While part of a literal is still to be skipped, the rest of its response has not arrived,
    // whatever the framer says.
    if (*framed == 0 || skip_ > 0) return std::optional<Response>{};
    const std::string_view framed_text = view.substr(0, *framed);
    auto parsed = parse_response(framed_text);
    const bool untagged = framed_text.starts_with("* ");
    std::string damaged;
    // Copied now, because framed_text points into buf_, which may be cleared or shifted just
    // below.
    if (!parsed && untagged) damaged = std::string(framed_text.substr(0, 200));
    rpos_ += *framed;
    if (rpos_ == buf_.size()) {
      buf_.clear();
      rpos_ = 0;
    } else if (rpos_ > kReadChunk && rpos_ * 2 > buf_.size()) {
      // Runs only when more than a chunk has been consumed and that is over half of the buffer, so
      // less is moved than is thrown away: at 70000 of 100000, the last 30000 bytes move to the
      // front.
      buf_.erase(0, rpos_);
      rpos_ = 0;
    }
    // Taken for this response whether or not it parsed; sizes left behind would be pinned to a
    // later one.
    auto skipped = std::move(skipped_);
    skipped_.clear();
    if (!parsed && untagged) {
      // One bad line must not end the session: every retry would stop at the same line
      // and the folder could never be read past it.
      diagnose("skipped a malformed untagged response: " + parsed.error().to_string() + ": " +
               text::quoted(damaged));
      continue;
    }
    // A tagged line or a continuation cannot be passed over like this: the command waiting for it
    // would have lost its end, so the session breaks.
    if (!parsed) {
      broken_ = parsed.error();
      return fail(parsed.error());
    }
    // The dropped literals now read as NIL. Their sizes are given out in order to the sections
    // without data, so the caller can tell a section that was too large from an absent one.
    if (auto* f = std::get_if<FetchData>(&parsed->data); f && !skipped.empty()) {
      size_t k = 0;
      for (auto& s : f->sections) {
        if (!s.data && k < skipped.size()) s.oversize = skipped[k++];
      }
    }
    note_capabilities(*parsed);
    return std::optional<Response>(std::move(*parsed));
  }
}

async::Task<Response> Client::read_response() {
  AV_CO_CHECK(usable());
  // The buffer is emptied before the stream is read. One read can hold many responses, and waiting
  // for more while one lies ready could block.
  while (true) {
    AV_CO_TRY(auto r, take_buffered());
    if (r) co_return std::move(*r);
    auto filled = co_await fill();
    if (!filled) {
      broken_ = filled.error();
      co_return fail(filled.error());
    }
  }
}

async::Task<> Client::write_all(std::string_view bytes) {
  auto w = co_await stream_->write_all(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  // A stream may hold bytes back, a compressing one for instance, and the server could not answer
  // what it has not received. A failure in either step breaks the session, since it is unknown how
  // much went out.
  if (w) w = co_await stream_->flush();
  if (!w) broken_ = w.error();
  co_return w;
}

// Expects a response of kind Tagged whose tag has been checked. The running state is cleared
// before the status is judged, so a NO or BAD fails the command but leaves the session ready for
// the next one.
Result<void> Client::end_command(const Response& tagged, Completion* into) {
  running_tag_.clear();
  running_fetch_ = false;
  const StatusResponse& s = *tagged.status();
  if (into) into->status = s;
  switch (s.status) {
    case Status::Ok:
      return ok();
    case Status::No:
      return fail(ImapError::No, status_text(s));
    default:
      return fail(ImapError::Bad, "server said BAD: " + status_text(s));
  }
}

Result<void> Client::route(Response r, Keep keep, Completion* into) {
  if (r.is_status(Status::Bye)) {
    // Built before the response is moved into the queue. BYE ends the session for every command
    // that routes it; logout catches it earlier.
    std::string text = status_text(*r.status());
    queue(std::move(r));
    broken_ = Error::coded(ImapError::Bye, "server closed the connection: " + text);
    return fail(*broken_);
  }
  // Without a Keep the kind of the response decides. Without an into, as in authenticate, even a
  // kept response goes to the queue.
  bool kept = keep ? keep(r) : !is_unsolicited_kind(r);
  if (kept && into) {
    if (into->responses.size() >= kMaxKept) {
      // The rest of the answer is still on its way and would have no place to go, so the limit
      // ends the session and not just the command.
      broken_ = Error::coded(ImapError::Protocol, "too many responses to one command");
      return fail(*broken_);
    }
    into->responses.push_back(std::move(r));
  } else {
    queue(std::move(r));
  }
  return ok();
}

async::Task<> Client::drain_running() {
  // A command whose responses the caller did not read to the end (an abandoned fetch).
  while (!running_tag_.empty()) {
    AV_CO_TRY(auto r, co_await read_response());
    // The outcome of the abandoned command is thrown away; what counts is that its tag has been
    // read. FETCH data of an abandoned fetch is dropped without being queued, while other untagged
    // responses go to the unsolicited queue.
    if (r.kind == ResponseKind::Tagged) {
      if (r.tag != running_tag_) {
        broken_ = Error::coded(ImapError::Protocol, "completion with an unknown tag " + r.tag);
        co_return fail(*broken_);
      }
      (void)end_command(r, nullptr);
    } else if (r.kind == ResponseKind::Continuation) {
      broken_ = Error::coded(ImapError::Protocol, "unexpected continuation request");
      co_return fail(*broken_);
    } else if (!r.get<FetchData>() || !running_fetch_) {
      AV_CO_CHECK(route(
          std::move(r), [](const Response&) { return false; }, nullptr));
    }
  }
  co_return ok();
}

// Writes a command and returns before its completion is read. The caller must then read up to the
// tagged response, through finish or a loop of its own. Unusable sessions, malformed commands and
// a running IDLE are refused before a byte is written.
async::Task<> Client::send(const Command& cmd, Keep keep) {
  AV_CO_CHECK(usable());
  if (cmd.error()) co_return fail(*cmd.error());
  if (idling_) co_return fail(ImapError::Busy, "IDLE is running");
  AV_CO_CHECK(co_await drain_running());
  running_tag_ = next_tag();
  collected_ = Completion{};
  // Looked up after draining, because the responses read there may have changed the capability
  // list.
  bool plus = has_capability("LITERAL+");
  bool minus = has_capability("LITERAL-");
  std::string out = running_tag_ + " ";
  for (const auto& part : cmd.parts()) {
    if (!part.literal) {
      out += part.text;
      continue;
    }
    size_t n = part.text.size();
    // With these extensions the literal follows at once, without waiting for a go-ahead. LITERAL-
    // allows that up to 4096 bytes: one of 4096 goes out as {4096+}, one of 4097 takes the waiting
    // path below.
    if (plus || (minus && n <= 4096)) {
      out += fmt::format("{{{}+}}\r\n", n);
      out += part.text;
      continue;
    }
    out += fmt::format("{{{}}}\r\n", n);
    // What has been gathered so far must reach the server now, as its go-ahead depends on having
    // seen the announced size.
    AV_CO_CHECK(co_await write_all(out));
    out.clear();
    while (true) {  // wait for the server's go-ahead
      AV_CO_TRY(auto r, co_await read_response());
      if (r.kind == ResponseKind::Continuation) break;
      if (r.kind == ResponseKind::Tagged) {
        if (r.tag != running_tag_) {
          broken_ = Error::coded(ImapError::Protocol, "completion with an unknown tag " + r.tag);
          co_return fail(*broken_);
        }
        // A NO or BAD refuses the literal; it is returned from here and the session stays usable.
        // An OK passes this check, but makes no sense before the command is whole, so the session
        // is broken.
        AV_CO_CHECK(end_command(r, &collected_));
        broken_ = Error::coded(ImapError::Protocol, "command completed before its literal");
        co_return fail(*broken_);
      }
      AV_CO_CHECK(route(std::move(r), keep, &collected_));
    }
    out += part.text;
  }
  out += "\r\n";
  AV_CO_CHECK(co_await write_all(out));
  co_return ok();
}

// Reads to the end of the command that send started. collected_ may already hold responses that
// came in while send waited for a go-ahead.
async::Task<Completion> Client::finish(Keep keep) {
  while (true) {
    AV_CO_TRY(auto r, co_await read_response());
    if (r.kind == ResponseKind::Tagged) {
      if (r.tag != running_tag_) {
        broken_ = Error::coded(ImapError::Protocol, "completion with an unknown tag " + r.tag);
        co_return fail(*broken_);
      }
      AV_CO_CHECK(end_command(r, &collected_));
      co_return std::move(collected_);
    }
    if (r.kind == ResponseKind::Continuation) {
      broken_ = Error::coded(ImapError::Protocol, "unexpected continuation request");
      co_return fail(*broken_);
    }
    AV_CO_CHECK(route(std::move(r), keep, &collected_));
  }
}

async::Task<Completion> Client::execute(const Command& cmd, Keep keep) {
  AV_CO_CHECK(co_await send(cmd, keep));
  co_return co_await finish(keep);
}

async::Task<Completion> Client::run(std::string_view line) {
  Command c(line);
  co_return co_await execute(c);
}

async::Task<> Client::login(std::string_view user, std::string_view password) {
  Command c("LOGIN");
  c.string(user).string(password).secret();
  // Cleared first, so that a failed attempt does not keep the answer of an earlier one. It is set
  // when the tagged OK itself carried a capability list.
  capabilities_after_login_ = false;
  auto done = co_await execute(c);
  if (!done) {
    if (done.error().is(ImapError::No)) {
      co_return fail(ImapError::No, "authentication failed: " + done.error().to_string());
    }
    co_return fail(done.error());
  }
  capabilities_after_login_ = announces_capabilities(done->status);
  co_return ok();
}

async::Task<> Client::authenticate(
    std::string_view mechanism, std::function<Result<std::string>(std::string_view)> respond) {
  if (!is_atom(mechanism)) co_return fail(ImapError::InvalidArgument, "bad SASL mechanism name");
  Command c("AUTHENTICATE");
  c.atom(mechanism).secret();
  capabilities_after_login_ = false;
  // The command ends after the mechanism name, so finish cannot be used: the exchange runs in the
  // loop below, one answer for each continuation, until the tagged response.
  AV_CO_CHECK(co_await send(c, nullptr));
  std::string challenge_note;
  while (true) {
    AV_CO_TRY(auto r, co_await read_response());
    if (r.kind == ResponseKind::Continuation) {
      auto challenge = base64::decode(text::trim_ascii(r.continuation), base64::Padding::Optional);
      Result<std::string> answer =
          challenge ? respond(*challenge)
                    : Result<std::string>(fail(ImapError::Protocol, "bad SASL challenge"));
      if (!answer) {
        // Cancel the exchange; the server answers BAD, which is not the error to report.
        AV_CO_CHECK(co_await write_all("*\r\n"));
        (void)co_await finish(nullptr);
        co_return fail(answer.error());
      }
      // The first challenge with content is kept, since a server may put its reason for refusing
      // there. It joins the error text if the server ends with NO and it is valid UTF-8.
      if (challenge && !challenge->empty() && challenge_note.empty()) {
        challenge_note = *challenge;
      }
      // An empty answer becomes an empty line, which is how XOAUTH2 acknowledges an error report.
      std::string line = base64::encode(*answer) + "\r\n";
      AV_CO_CHECK(co_await write_all(line));
      continue;
    }
    if (r.kind == ResponseKind::Tagged) {
      if (r.tag != running_tag_) {
        broken_ = Error::coded(ImapError::Protocol, "completion with an unknown tag " + r.tag);
        co_return fail(*broken_);
      }
      auto done = end_command(r, nullptr);
      if (!done && done.error().is(ImapError::No)) {
        std::string text = "authentication failed: " + done.error().to_string();
        if (!challenge_note.empty() && text::is_valid_utf8(challenge_note)) {
          text += " (" + challenge_note.substr(0, 512) + ")";
        }
        co_return fail(ImapError::No, text);
      }
      if (done) capabilities_after_login_ = announces_capabilities(*r.status());
      co_return done;
    }
    AV_CO_CHECK(route(std::move(r), nullptr, nullptr));
  }
}

async::Task<> Client::authenticate_xoauth2(std::string_view user,
                                                     std::string_view access_token) {
  std::string first = xoauth2_response(user, access_token);
  int round = 0;
  // A named callable: g++ 12 destroys temporaries inside a co_await expression twice.
  std::function<Result<std::string>(std::string_view)> respond =
      [first = std::move(first), round](std::string_view) mutable -> Result<std::string> {
    // The first challenge is empty; a second one carries the server's error report and is
    // answered with an empty response, after which the server says NO.
    return round++ == 0 ? first : std::string();
  };
  co_return co_await authenticate("XOAUTH2", std::move(respond));
}

async::Task<std::vector<std::string>> Client::capability() {
  Command c("CAPABILITY");
  AV_CO_TRY(auto done, co_await execute(c, [](const Response& r) {
              return r.get<CapabilityData>() != nullptr;
            }));
  if (done.responses.empty()) {
    co_return fail(ImapError::Protocol, "no CAPABILITY response");
  }
  // With several responses the last one counts, the same one that note_capabilities has left in
  // capabilities_.
  co_return done.responses.back().get<CapabilityData>()->names;
}

async::Task<std::optional<std::map<std::string, std::string>>> Client::id(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  Command c("ID");
  // NIL stands for sending no fields. The reply is empty when the server sent no ID data at all.
  if (fields.empty()) {
    c.atom("NIL");
  } else {
    c.open();
    for (const auto& [k, v] : fields)
      c.string(k).string(v);
    c.close();
  }
  AV_CO_TRY(auto done,
            co_await execute(c, [](const Response& r) { return r.get<IdData>() != nullptr; }));
  std::optional<std::map<std::string, std::string>> out;
  for (const auto& r : done.responses)
    out = r.get<IdData>()->fields;
  co_return out;
}

async::Task<> Client::compress_deflate() {
  Command c("COMPRESS");
  c.atom("DEFLATE");
  AV_CO_CHECK(co_await execute(c));
  // Bytes read past the completion are already compressed.
  std::string pending = buf_.substr(rpos_);
  buf_.clear();
  rpos_ = 0;
  framer_.reset();
  // The bytes already read go to the new stream, ahead of what it reads itself, so that
  // decompression starts at the first compressed byte. The old stream has been moved away by then,
  // which is why a failure breaks the session.
  auto s = stream::make_deflate_stream(std::move(stream_), pending);
  if (!s) {
    broken_ = s.error();
    co_return fail(s.error());
  }
  stream_ = std::move(*s);
  co_return ok();
}

// Exchanges the command and nothing more: the stream stays as it was. The caller takes it with
// release_stream, which refuses if the server has sent anything beyond the completion.
async::Task<> Client::starttls() {
  Command c("STARTTLS");
  AV_CO_CHECK(co_await execute(c));
  co_return ok();
}

async::Task<std::vector<ListData>> Client::list(std::string_view reference,
                                                      std::string_view pattern) {
  Command c("LIST");
  c.mailbox(reference);
  // Wildcards may stand in a bare pattern, so one made of atom characters, * and % is sent as it
  // is. Others, the empty pattern included, go through mailbox.
  bool plain = !pattern.empty() && std::all_of(pattern.begin(), pattern.end(), [](char ch) {
    return is_atom(std::string_view(&ch, 1)) || ch == '*' || ch == '%';
  });
  if (plain) {
    c.atom(pattern);
  } else {
    c.mailbox(pattern);
  }
  // LSUB data has the same type and is left out. As nothing but ListData passes, the std::get
  // below cannot throw.
  AV_CO_TRY(auto done, co_await execute(c, [](const Response& r) {
              const auto* l = r.get<ListData>();
              return l && !l->lsub;
            }));
  std::vector<ListData> out;
  out.reserve(done.responses.size());
  for (auto& r : done.responses)
    out.push_back(std::move(std::get<ListData>(r.data)));
  co_return out;
}

namespace {
// EXISTS and RECENT would be queued as unsolicited by default, but here they describe the mailbox
// being opened. Status lines are kept for their codes, except alerts, which go to the queue.
bool select_keeps(const Response& r) {
  if (r.get<FlagsData>() || r.get<ExistsData>() || r.get<RecentData>()) return true;
  const auto* s = r.status();
  return s && !(s->code && s->code->name == "ALERT");
}
}  // namespace

async::Task<Mailbox> Client::select(std::string_view mailbox, bool condstore) {
  Command c("SELECT");
  c.mailbox(mailbox);
  if (condstore) c.atom("(CONDSTORE)");
  AV_CO_TRY(auto done, co_await execute(c, select_keeps));
  co_return mailbox_from(done);
}

async::Task<Mailbox> Client::examine(std::string_view mailbox) {
  Command c("EXAMINE");
  c.mailbox(mailbox);
  AV_CO_TRY(auto done, co_await execute(c, select_keeps));
  Mailbox m = mailbox_from(done);
  // EXAMINE opens a mailbox for reading, so this holds even if the server left out the READ-ONLY
  // code.
  m.read_only = true;
  co_return m;
}

async::Task<> Client::create(std::string_view mailbox) {
  Command c("CREATE");
  c.mailbox(mailbox);
  AV_CO_CHECK(co_await execute(c));
  co_return ok();
}

async::Task<Mailbox> Client::status(std::string_view mailbox,
                                          const std::vector<std::string>& items) {
  Command c("STATUS");
  c.mailbox(mailbox).open();
  for (const auto& i : items) {
    // invalid marks the command as faulty, and send then returns that error without writing
    // anything.
    if (!is_atom(i)) c.invalid("bad STATUS item");
    c.atom(i);
  }
  c.close();
  AV_CO_TRY(auto done,
            co_await execute(c, [](const Response& r) { return r.get<StatusData>() != nullptr; }));
  Mailbox m;
  for (const auto& r : done.responses) {
    for (const auto& [k, v] : r.get<StatusData>()->items) {
      if (k == "MESSAGES") m.exists = u32(v).value_or(0);
      if (k == "RECENT") m.recent = u32(v).value_or(0);
      // A count of unseen messages, whereas the UNSEEN code read by mailbox_from gives the
      // sequence number of the first one.
      if (k == "UNSEEN") m.unseen = u32(v);
      if (k == "UIDNEXT") m.uid_next = u32(v);
      if (k == "UIDVALIDITY") m.uid_validity = u32(v);
      if (k == "HIGHESTMODSEQ") m.highest_modseq = v;
    }
  }
  co_return m;
}

async::Task<> Client::close() {
  Command c("CLOSE");
  AV_CO_CHECK(co_await execute(c));
  co_return ok();
}

namespace {
// FETCH items and modifiers are fixed syntax of the caller: no quoted strings, no
// literals, nothing that a value could smuggle a command through.
bool fetch_syntax(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char ch : s) {
    const bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                       (ch >= '0' && ch <= '9') || ch == ' ' || ch == '(' || ch == ')' ||
                       ch == '[' || ch == ']' || ch == '<' || ch == '>' || ch == '.' ||
                       ch == '-' || ch == ':';
    if (!plain) return false;
  }
  return true;
}

// "+FLAGS (\Seen $Label)", "-FLAGS.SILENT (...)", "FLAGS ()": the operation, then flags.
bool store_query(std::string_view q) {
  // For "+FLAGS (\Seen $Label)" the operation is "+FLAGS", which loses its sign and matches; the
  // brackets are cut off and \Seen and $Label are checked one by one. "FLAGS ()" passes with no
  // flags, which clears them all.
  size_t sp = q.find(' ');
  if (sp == std::string_view::npos) return false;
  std::string_view op = q.substr(0, sp);
  if (op.starts_with('+') || op.starts_with('-')) op.remove_prefix(1);
  if (!text::ascii_iequals(op, "FLAGS") && !text::ascii_iequals(op, "FLAGS.SILENT")) return false;
  std::string_view list = q.substr(sp + 1);
  if (list.size() < 2 || list.front() != '(' || list.back() != ')') return false;
  list = list.substr(1, list.size() - 2);
  while (!list.empty()) {
    size_t end = list.find(' ');
    std::string_view flag = list.substr(0, end);
    if (!is_flag(flag)) return false;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return true;
}
}  // namespace

async::Task<> Client::uid_fetch(std::string_view set, std::string_view items,
                                          std::string_view modifiers) {
  Command c("UID FETCH");
  c.set(set);
  if (!fetch_syntax(items)) c.invalid("bad FETCH items");
  c.atom(items);
  if (!modifiers.empty()) {
    if (!fetch_syntax(modifiers)) c.invalid("bad FETCH modifiers");
    c.atom(modifiers);
  }
  AV_CO_CHECK(co_await send(c, nullptr));
  // Set after send, whose draining and literal handling belong to the time before this fetch. The
  // results are collected with next_fetch; starting another command first makes drain_running
  // discard the remainder.
  running_fetch_ = true;
  fetched_body_uids_.clear();
  co_return ok();
}

bool Client::response_buffered() {
  // True means that next_fetch has something to act on without reading first. That includes a
  // finished fetch and a broken session, which it answers at once.
  if (!running_fetch_ || broken_ || !stream_) return true;
  if (skip_ > 0) return false;
  // The framer may be asked again from the same start; an error answers at once too.
  auto framed = framer_.frame(std::string_view(buf_).substr(rpos_));
  // One whole response is enough for true, even if it is not FETCH data.
  return !framed || *framed > 0;
}

// Returns one message per call. The tagged completion clears running_fetch_ and gives an empty
// optional, as does every call after it; a NO or BAD comes back as an error.
async::Task<std::optional<FetchData>> Client::next_fetch() {
  while (running_fetch_) {
    AV_CO_TRY(auto r, co_await read_response());
    if (r.kind == ResponseKind::Tagged) {
      if (r.tag != running_tag_) {
        broken_ = Error::coded(ImapError::Protocol, "completion with an unknown tag " + r.tag);
        co_return fail(*broken_);
      }
      AV_CO_CHECK(end_command(r, nullptr));
      break;
    }
    if (r.kind == ResponseKind::Continuation) {
      broken_ = Error::coded(ImapError::Protocol, "unexpected continuation request");
      co_return fail(*broken_);
    }
    if (auto* f = std::get_if<FetchData>(&r.data)) {
      const bool has_body = std::any_of(f->sections.begin(), f->sections.end(),
                                        [](const BodySection& b) { return b.data.has_value(); });
      // Recorded when a section really carried data. A message whose sections were all dropped as
      // too large is not listed.
      if (f->uid && has_body) fetched_body_uids_.push_back(*f->uid);
      co_return std::optional<FetchData>(std::move(*f));
    }
    if (const auto* o = r.get<OtherData>())
      diagnose("unexpected untagged response during FETCH: " + text::quoted(o->name));
    AV_CO_CHECK(route(
        std::move(r), [](const Response&) { return false; }, nullptr));
  }
  co_return std::optional<FetchData>{};
}

async::Task<> Client::uid_store(std::string_view set, std::string_view query) {
  Command c("UID STORE");
  c.set(set);
  if (!store_query(query)) c.invalid("bad STORE query");
  c.atom(query);
  // The FETCH responses that echo the new flags are kept, and dropped with the completion; by
  // default they would fill the unsolicited queue.
  AV_CO_CHECK(co_await execute(c, [](const Response& r) { return r.get<FetchData>() != nullptr; }));
  co_return ok();
}

async::Task<std::vector<uint32_t>> Client::uid_search(const SearchKey& criteria) {
  Command c("UID SEARCH");
  if (criteria.needs_utf8()) c.atom("CHARSET UTF-8");
  criteria.append_to(c);
  AV_CO_TRY(auto done,
            co_await execute(c, [](const Response& r) { return r.get<SearchData>() != nullptr; }));
  std::vector<uint32_t> out;
  for (const auto& r : done.responses) {
    const auto& n = r.get<SearchData>()->numbers;
    // A server may spread its result over several SEARCH lines, so they are joined in the order
    // received, without sorting.
    out.insert(out.end(), n.begin(), n.end());
  }
  co_return out;
}

async::Task<> Client::uid_move(std::string_view set, std::string_view mailbox) {
  Command c("UID MOVE");
  c.set(set).mailbox(mailbox);
  // The EXPUNGE responses for the moved messages land in the unsolicited queue, as no Keep is
  // given.
  AV_CO_CHECK(co_await execute(c));
  co_return ok();
}

async::Task<> Client::uid_copy(std::string_view set, std::string_view mailbox) {
  Command c("UID COPY");
  c.set(set).mailbox(mailbox);
  AV_CO_CHECK(co_await execute(c));
  co_return ok();
}

async::Task<AppendResult> Client::append(std::string_view mailbox,
                                               const std::vector<std::string>& flags,
                                               std::optional<std::string_view> internal_date,
                                               std::span<const uint8_t> message) {
  Command c("APPEND");
  c.mailbox(mailbox);
  if (!flags.empty()) {
    c.open();
    for (const auto& f : flags) {
      if (!is_flag(f)) c.invalid("bad flag");
      c.atom(f);
    }
    c.close();
  }
  if (internal_date) c.string(*internal_date);
  c.literal(message);
  AV_CO_TRY(auto done, co_await execute(c));
  AppendResult out;
  // Sent by servers with UIDPLUS: the list {"38505", "3955"} gives validity 38505 and UID 3955.
  // Without the code the append has still succeeded and the result keeps its default values.
  if (done.status.code && done.status.code->name == "APPENDUID" &&
      done.status.code->list.size() == 2) {
    out.uid_validity = text::parse_int<uint32_t>(done.status.code->list[0]);
    out.uid = text::parse_int<uint32_t>(done.status.code->list[1]);
  }
  co_return out;
}

// Returns once the server has agreed to idle. Then idle_wait is called as often as needed and
// idle_done ends it; until then send answers Busy.
async::Task<IdleStop> Client::idle() {
  Command c("IDLE");
  AV_CO_CHECK(co_await send(c, nullptr));
  while (true) {
    AV_CO_TRY(auto r, co_await read_response());
    if (r.kind == ResponseKind::Continuation) break;
    if (r.kind == ResponseKind::Tagged) {
      if (r.tag != running_tag_) {
        broken_ = Error::coded(ImapError::Protocol, "completion with an unknown tag " + r.tag);
        co_return fail(*broken_);
      }
      // A refusal returns its own error here; the line after it deals with an OK that came without
      // any idling.
      AV_CO_CHECK(end_command(r, nullptr));
      co_return fail(ImapError::Protocol, "IDLE completed at once");
    }
    AV_CO_CHECK(route(
        std::move(r), [](const Response&) { return false; }, nullptr));
  }
  idling_ = true;
  idle_ended_ = false;
  // A new signal for each IDLE, so a stop left over from an earlier one cannot end this one.
  idle_signal_ = std::make_shared<IdleStop::Signal>(co_await asio::this_coro::executor);
  co_return IdleStop(idle_signal_);
}

namespace {
// Takes the error code as a value, so a cancelled wait ends without an exception. wait_signal does
// the same.
async::Awaitable<int> wait_until(asio::steady_timer& t) {
  auto [ec] = co_await t.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  (void)ec;
  co_return 1;
}
async::Awaitable<int> wait_signal(IdleStop::Signal& s) {
  auto [ec] = co_await s.channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  (void)ec;
  co_return 2;
}
}  // namespace

// Returns at the first event, the timeout or a stop. IDLE goes on running after a timeout or a
// stop, and data cut off in mid-line stays in buf_ for the next call.
async::Task<IdleEvent> Client::idle_wait(std::chrono::steady_clock::duration timeout) {
  using namespace asio::experimental::awaitable_operators;
  AV_CO_CHECK(usable());
  if (!idling_ || !idle_signal_) co_return fail(ImapError::Protocol, "IDLE is not running");
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A share of its own keeps the channel alive for the whole wait.
  auto signal = idle_signal_;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    while (true) {
      AV_CO_TRY(auto r, take_buffered());
      if (!r) break;
      bool keepalive = r->kind == ResponseKind::Continuation ||
                       (r->kind == ResponseKind::Untagged && r->is_status(Status::Ok));
      if (keepalive) {
        if (is_unsolicited_kind(*r)) queue(std::move(*r));  // an [ALERT] stays visible
        // A sign of life from the server starts the timeout afresh. Input that does not complete a
        // response leaves the deadline as it was.
        deadline = std::chrono::steady_clock::now() + timeout;
        continue;
      }
      if (r->kind == ResponseKind::Tagged) {
        // The server ended IDLE by itself; DONE is not sent then.
        if (r->tag != running_tag_) {
          broken_ = Error::coded(ImapError::Protocol, "completion with an unknown tag " + r->tag);
          co_return fail(*broken_);
        }
        // Done by hand instead of through end_command, as the outcome is reported as an event.
        // idle_ended_ lets the following idle_done succeed without sending DONE.
        running_tag_.clear();
        idling_ = false;
        idle_ended_ = true;
        queue(*r);
        co_return IdleEvent{IdleOutcome::NewData, std::move(*r)};
      }
      if (r->is_status(Status::Bye)) {
        // route fails for every BYE, so this leaves the function with the error and the return
        // below is not reached.
        AV_CO_CHECK(route(std::move(*r), nullptr, nullptr));
      }
      co_return IdleEvent{IdleOutcome::NewData, std::move(*r)};
    }
    timer.expires_at(deadline);
    // The first to finish wins and the others are cancelled. The index follows the order written
    // here: 0 for input, 1 for the deadline, 2 for a stop.
    auto which = co_await (fill() || wait_until(timer) || wait_signal(*signal));
    if (which.index() == 0) {
      auto& filled = std::get<0>(which);
      if (!filled) {
        broken_ = filled.error();
        co_return fail(filled.error());
      }
      continue;
    }
    if (which.index() == 1) co_return IdleEvent{IdleOutcome::Timeout, std::nullopt};
    co_return IdleEvent{IdleOutcome::Stopped, std::nullopt};
  }
}

async::Task<> Client::idle_done(std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  idle_signal_.reset();
  // Checked before idling_, which is already false when the server has ended IDLE; the call then
  // has nothing left to do.
  if (idle_ended_) {
    idle_ended_ = false;
    co_return ok();
  }
  if (!idling_) co_return fail(ImapError::Protocol, "IDLE is not running");
  idling_ = false;
  AV_CO_CHECK(usable());
  AV_CO_CHECK(co_await write_all("DONE\r\n"));
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Updates that arrive between DONE and the completion go to the unsolicited queue, so they are
  // not lost with the discarded Completion.
  const Keep keep_none = [](const Response&) { return false; };
  auto which = co_await (finish(keep_none) || wait_until(timer));
  if (which.index() == 1) {
    // A server that stays silent here would hold the folder's loop for ever.
    broken_ = Error::coded(ImapError::Io, "no answer to DONE in time");
    // The read was cancelled at an unknown point and the completion is still owed, so the stream
    // cannot serve another command.
    co_await stream_->close();
    co_return fail(*broken_);
  }
  AV_CO_CHECK(std::get<0>(which));
  co_return ok();
}

async::Task<QuotaRootResult> Client::get_quota_root(std::string_view mailbox) {
  Command c("GETQUOTAROOT");
  c.mailbox(mailbox);
  AV_CO_TRY(auto done, co_await execute(c, [](const Response& r) {
              return r.get<QuotaRootData>() || r.get<QuotaData>();
            }));
  QuotaRootResult out;
  // Roots and quotas arrive as separate responses and are gathered in two lists. Roots named on
  // several lines are joined.
  for (auto& r : done.responses) {
    if (auto* q = std::get_if<QuotaRootData>(&r.data)) {
      out.roots.insert(out.roots.end(), q->roots.begin(), q->roots.end());
    } else if (auto* q = std::get_if<QuotaData>(&r.data)) {
      out.quotas.push_back(std::move(*q));
    }
  }
  co_return out;
}

async::Task<std::vector<MetadataEntry>> Client::get_metadata(
    std::string_view mailbox, const std::vector<std::string>& entries) {
  Command c("GETMETADATA");
  c.mailbox(mailbox).open();
  for (const auto& e : entries)
    c.string(e);
  c.close();
  AV_CO_TRY(auto done, co_await execute(
                           c, [](const Response& r) { return r.get<MetadataData>() != nullptr; }));
  std::vector<MetadataEntry> out;
  for (auto& r : done.responses) {
    auto& m = std::get<MetadataData>(r.data);
    // Entries from several responses end up in one list; the mailbox named in each response is not
    // passed on.
    for (auto& e : m.entries)
      out.push_back(std::move(e));
  }
  co_return out;
}

async::Task<> Client::set_metadata(std::string_view mailbox,
                                             const std::vector<MetadataEntry>& entries) {
  Command c("SETMETADATA");
  c.mailbox(mailbox).open();
  for (const auto& e : entries) {
    c.string(e.name);
    // A literal can carry line breaks and quotes as they are. An entry without a value is sent as
    // NIL, which removes it on the server, whereas an empty string is stored as a value.
    if (e.value) {
      c.literal(std::string_view(*e.value));
    } else {
      c.atom("NIL");
    }
  }
  c.close();
  AV_CO_CHECK(co_await execute(c));
  co_return ok();
}

async::Task<> Client::logout() {
  Command c("LOGOUT");
  AV_CO_CHECK(co_await send(c, nullptr));
  while (true) {
    AV_CO_TRY(auto r, co_await read_response());
    // Caught before route, which would treat BYE as a lost connection and return before the tagged
    // answer is read.
    if (r.is_status(Status::Bye)) continue;  // expected here
    if (r.kind == ResponseKind::Tagged) {
      auto done = end_command(r, nullptr);
      // Set whatever the server answered, so later commands fail with Closed; the status of LOGOUT
      // itself is still returned.
      broken_ = Error::coded(ImapError::Closed, "logged out");
      co_return done;
    }
    AV_CO_CHECK(route(std::move(r), nullptr, nullptr));
  }
}

}  // namespace avelin::imap_proto

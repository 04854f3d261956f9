/*
 * Keeps one TLS connection to a relay and carries many numbered byte streams over it. run()
 * repeats session(), which connects, proves the key and then reads frames until the connection
 * ends, while writer() and ping_loop() work beside it. on_frame() files data, credit and closes in
 * the RelayedState of their stream, and RelayedStream reads and writes through that state. The
 * streams and queues belong to the strand; calls from outside are run there. Whoever waits on
 * `changed` is woken by any change and must test its own condition again.
 */
#include "p2p/relay_client.hpp"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/log.hpp"
#include "p2p/relay_frame.hpp"
#include "p2p/strand_call.hpp"
#include "p2p/wakeup.hpp"
#include "stream/asio_stream.hpp"
#include "stream/tls.hpp"

namespace avelin::p2p {

namespace asio = boost::asio;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

// Wakes every coroutine that waits for a change of the client's state; each waits on a
// timer of its own, so that one waiter never cancels another's wait.
class RelayChange {
 public:
  explicit RelayChange(Strand s) : strand_(std::move(s)) {}
  void notify() {
    // The list is taken out first, so a woken coroutine that waits again joins a new list and
    // needs a new notify().
    auto w = std::move(waiters_);
    waiters_.clear();
    for (auto& t : w) t->cancel();
  }
  // To be called on the strand, straight after testing the condition: with no suspension between
  // the test and the wait, no notify() can slip through unseen.
  async::Awaitable<void> wait() {
    // This timer never expires by itself, so only notify() ends the wait; as_tuple turns the
    // cancellation into a value instead of an exception.
    auto t = std::make_shared<asio::steady_timer>(strand_, asio::steady_timer::time_point::max());
    waiters_.push_back(t);
    co_await t->async_wait(asio::as_tuple(use_awaitable));
  }

 private:
  Strand strand_;
  std::vector<std::shared_ptr<asio::steady_timer>> waiters_;
};

// Shared by the map of streams and the RelayedStream. Bytes already received therefore stay
// readable after the map has dropped the entry, be it by a close or by a lost connection.
struct RelayedState {
  uint32_t num = 0;
  PeerId peer;
  std::deque<std::vector<uint8_t>> in;
  // The read offset within the front chunk of `in`; it returns to 0 when that chunk is used up.
  size_t in_pos = 0;
  size_t taken = 0;                  // bytes read and not yet granted back
  size_t credit = kRelayWindow;      // bytes we may still send
  bool peer_closed = false, we_closed = false;
  std::optional<Error> error;
};

}  // namespace

Result<std::pair<std::string, uint16_t>> relay_host_port(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return fail("a relay URL starts with https://");
  std::string_view rest = url.substr(scheme.size());
  // Path, query and fragment are cut off; without them find_first_of gives npos and substr keeps
  // everything.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = rest, port;
  if (rest.starts_with('[')) {
    const auto end = rest.find(']');
    if (end == std::string_view::npos) return fail("a relay URL with an unclosed IPv6 address");
    host = rest.substr(1, end - 1);
    if (end + 1 < rest.size()) {
      if (rest[end + 1] != ':') return fail("a relay URL with text after its address");
      port = rest.substr(end + 2);
    }
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty() || host.find('@') != std::string_view::npos) return fail("a relay URL without a plain host");
  // The default port also serves a URL that ends in a bare colon, as its port text is empty.
  uint32_t p = 443;
  if (!port.empty()) {
    p = 0;
    for (char c : port) {
      // Testing p before the next digit is added keeps it from overflowing: it reaches at most
      // 655359, which the next round or the test after the loop refuses.
      if (c < '0' || c > '9' || p > 65535) return fail("a relay URL with a bad port");
      p = p * 10 + uint32_t(c - '0');
    }
    if (p == 0 || p > 65535) return fail("a relay URL with a bad port");
  }
  return std::pair{std::string(host), uint16_t(p)};
}

// Held by the client object, its coroutines and its streams alike, so it lives until the last of
// them is done.
struct RelayClient::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor ex, SecretKey k, RelayClientOptions o)
      : strand(asio::make_strand(ex)), key(std::move(k)), options(std::move(o)), out_ready(strand),
        changed(strand), backoff(strand), pinger(strand) {}

  Strand strand;
  SecretKey key;
  RelayClientOptions options;
  std::shared_ptr<asio::ssl::context> tls_ctx;
  // Atomic because connected(), connects() and losses() read these without going to the strand.
  std::atomic<bool> up{false};
  std::atomic<uint64_t> connects{0}, losses{0};

  // Strand state.
  stream::StreamPtr tls;
  // Points into the stream that session() owns, and is null while there is no connection to drop.
  tcp::socket* socket = nullptr;
  bool closed = false;
  std::deque<std::vector<uint8_t>> out;
  Wakeup out_ready;
  bool writer_running = false;
  std::map<uint32_t, std::shared_ptr<RelayedState>> streams;
  uint32_t next_num = 1;
  std::deque<std::pair<PeerId, stream::StreamPtr>> incoming;
  RelayChange changed;
  asio::steady_timer backoff, pinger;

  async::Awaitable<void> run();
  async::Task<> session();
  async::Awaitable<void> writer();
  async::Awaitable<void> ping_loop();
  // The frame is encoded into the queue at once, so the bytes that m points to need to live only
  // for this call. Outside a standing connection frames are dropped: the streams they name end
  // with their connection.
  void send(const RelayMessage& m) {
    if (!up && m.type != RelayFrame::Proof) return;
    out.push_back(encode_relay_frame(m));
    out_ready.wake();
  }
  // Only closes the socket. The pending operation of session() then fails, and session() does the
  // rest of the cleanup. A repeated call does no harm.
  void drop_connection() {
    if (!socket) return;
    boost::system::error_code ec;
    socket->shutdown(tcp::socket::shutdown_both, ec);
    socket->close(ec);
  }
  void lose_streams(const char* why) {
    for (auto& [num, s] : streams)
      if (!s->error) s->error = Error::coded(stream::StreamErrc::Io, why);
    streams.clear();
    changed.notify();
  }
  void on_frame(const RelayMessage& m);
  stream::StreamPtr make_stream(std::shared_ptr<RelayedState> s);
};

namespace {

// One relayed stream as a byte stream; all its work runs on the client's strand.
class RelayedStream final : public stream::Stream {
 public:
  RelayedStream(std::shared_ptr<RelayClient::State> st, std::shared_ptr<RelayedState> s)
      : st_(std::move(st)), s_(std::move(s)) {}
  // A destructor cannot wait, so the close is handed to the strand with its own references to both
  // states; after an explicit close() it does nothing.
  ~RelayedStream() override {
    auto st = st_;
    auto s = s_;
    asio::dispatch(st->strand, [st, s] { relayed_close(*st, *s, RelayClose::Done); });
  }
  asio::any_io_executor get_executor() override { return st_->strand; }
  // The function holds the states and not the stream, so it may be called after the stream is
  // gone.
  std::function<void()> aborter() const {
    return [st = st_, s = s_] {
      asio::dispatch(st->strand, [st, s] { relayed_close(*st, *s, RelayClose::Done); });
    };
  }

  // Buffered bytes come first, then an error, then the end as 0: what arrived before a close or a
  // loss is still delivered.
  async::Task<size_t> read_some(std::span<uint8_t> buf) override {
    auto st = st_;
    auto s = s_;
    auto op = [st, s, buf]() -> async::Task<size_t> {
      for (;;) {
        if (!s->in.empty()) {
          size_t n = 0;
          while (n < buf.size() && !s->in.empty()) {
            auto& front = s->in.front();
            const size_t k = std::min(buf.size() - n, front.size() - s->in_pos);
            std::memcpy(buf.data() + n, front.data() + s->in_pos, k);
            n += k;
            s->in_pos += k;
            if (s->in_pos == front.size()) s->in.pop_front(), s->in_pos = 0;
          }
          // Granting back in halves of the window keeps the sender going without a frame
          // for every read.
          s->taken += n;
          // After this step less than half the window is left ungranted, so a sender whose bytes
          // have all been read can still go on. A smaller amount stays in `taken` for a later
          // read.
          if (s->taken >= kRelayWindow / 2 && !s->peer_closed && !s->we_closed) {
            auto c = relay_message(RelayFrame::Credit, s->num);
            c.credit = uint32_t(s->taken);
            s->taken = 0;
            st->send(c);
          }
          co_return n;
        }
        if (s->error) co_return fail(*s->error);
        if (s->peer_closed || s->we_closed) co_return size_t(0);
        co_await st->changed.wait();
      }
    };
    co_return co_await await_on(st->strand, std::move(op));
  }

  // Success means that all bytes are queued for writer(), not that they have reached the peer.
  async::Task<> write_all(std::span<const uint8_t> data) override {
    auto st = st_;
    auto s = s_;
    auto op = [st, s, data]() -> async::Task<> {
      size_t off = 0;
      while (off < data.size()) {
        if (s->error) co_return fail(*s->error);
        if (s->peer_closed || s->we_closed)
          co_return fail(stream::StreamErrc::Io, "the relayed stream was closed");
        // Only a Credit frame raises this. After waking, the loop starts over, since a close or an
        // error may have been the reason.
        if (s->credit == 0) {
          co_await st->changed.wait();
          continue;
        }
        // With 250 bytes to send, a credit of 100 and a larger frame limit, the first frame takes
        // 100 and the rest waits for more credit.
        const size_t n = std::min({data.size() - off, s->credit, kRelayMaxData});
        auto m = relay_message(RelayFrame::Data, s->num);
        m.bytes = data.subspan(off, n);
        st->send(m);
        s->credit -= n;
        off += n;
      }
      co_return ok();
    };
    co_return co_await await_on(st->strand, std::move(op));
  }

  async::Awaitable<void> close() override {
    auto st = st_;
    auto s = s_;
    auto op = [st, s]() -> async::Awaitable<void> {
      relayed_close(*st, *s, RelayClose::Done);
      co_return;
    };
    co_await await_on(st->strand, std::move(op));
  }

  // Runs on the strand, and only the first call has an effect. A stream that the other side ended,
  // or that failed, gets no Close frame.
  static void relayed_close(RelayClient::State& st, RelayedState& s, RelayClose why) {
    if (s.we_closed) return;
    s.we_closed = true;
    if (!s.peer_closed && !s.error) {
      auto m = relay_message(RelayFrame::Close, s.num);
      m.reason = why;
      st.send(m);
    }
    auto it = st.streams.find(s.num);
    // After a lost connection the number may belong to a newer stream, so the entry is erased only
    // if it is this very one.
    if (it != st.streams.end() && it->second.get() == &s) st.streams.erase(it);
    st.changed.notify();
  }

 private:
  std::shared_ptr<RelayClient::State> st_;
  std::shared_ptr<RelayedState> s_;
};

const char* relay_close_text(RelayClose why) {
  switch (why) {
    case RelayClose::NoPeer: return "the peer is not connected to the relay";
    case RelayClose::Refused: return "the peer refused the relayed stream";
    case RelayClose::Limit: return "a limit of the relay ended the stream";
    case RelayClose::Protocol: return "the relay ended the stream for a protocol error";
    case RelayClose::Shutdown: return "the relay is shutting down";
    case RelayClose::Done: break;
  }
  return "the stream ended";
}

}  // namespace

// Gives an empty function for a stream that is not relayed, so test the result before calling it.
std::function<void()> relayed_stream_abort(stream::Stream& s) {
  auto* r = dynamic_cast<RelayedStream*>(&s);
  if (!r) return {};
  return r->aborter();
}

stream::StreamPtr RelayClient::State::make_stream(std::shared_ptr<RelayedState> s) {
  return std::make_unique<RelayedStream>(shared_from_this(), std::move(s));
}

void RelayClient::State::on_frame(const RelayMessage& m) {
  switch (m.type) {
    case RelayFrame::Incoming: {
      auto s = std::make_shared<RelayedState>();
      s->num = m.stream;
      s->peer = m.peer;
      // Entered in the map before anyone accepts it, so data that arrives ahead of accept() is
      // buffered.
      streams[m.stream] = s;
      incoming.emplace_back(m.peer, make_stream(s));
      break;
    }
    case RelayFrame::Data: {
      auto it = streams.find(m.stream);
      // Frames may still be on their way for a stream that was closed here; they are ignored.
      if (it == streams.end()) return;
      it->second->in.emplace_back(m.bytes.begin(), m.bytes.end());
      break;
    }
    case RelayFrame::Credit: {
      auto it = streams.find(m.stream);
      if (it == streams.end()) return;
      // The cap keeps the credit within one window, however much is granted.
      it->second->credit = std::min(kRelayWindow, it->second->credit + m.credit);
      break;
    }
    case RelayFrame::Close: {
      auto it = streams.find(m.stream);
      if (it == streams.end()) return;
      auto s = it->second;
      streams.erase(it);
      // Done is an orderly end, which a reader sees as 0 once the buffer is empty; any other
      // reason becomes an error.
      if (m.reason == RelayClose::Done) s->peer_closed = true;
      else s->error = Error::coded(stream::StreamErrc::Io, relay_close_text(m.reason));
      break;
    }
    case RelayFrame::Ping: {
      auto pong = relay_message(RelayFrame::Pong);
      pong.bytes = m.bytes;
      send(pong);
      // No stream has changed, so nobody needs waking.
      return;
    }
    default: return;
  }
  changed.notify();
}

// Once the connection is up, this alone writes to the TLS stream, so frames never mix.
async::Awaitable<void> RelayClient::State::writer() {
  auto self = shared_from_this();
  writer_running = true;
  while (up && !closed) {
    if (out.empty()) {
      co_await out_ready.wait();
      continue;
    }
    // The frame leaves the queue before the write, as the queue may grow or be cleared while the
    // write is pending.
    auto frame = std::move(out.front());
    out.pop_front();
    auto r = co_await tls->write_all(frame);
    if (!r) {
      // Closing the socket makes the read in session() fail, which ends the session.
      drop_connection();
      break;
    }
  }
  writer_running = false;
  // session() waits for this before it frees the TLS stream.
  changed.notify();
}

// Pings take the ordinary queue, so a link that has failed shows up as a failed write in writer()
// even when no stream is sending.
async::Awaitable<void> RelayClient::State::ping_loop() {
  auto self = shared_from_this();
  while (up && !closed) {
    pinger.expires_after(options.ping_interval);
    auto [ec] = co_await pinger.async_wait(asio::as_tuple(use_awaitable));
    if (ec || !up || closed) break;
    auto p = relay_message(RelayFrame::Ping);
    const uint8_t nonce[8] = {};
    p.bytes = nonce;
    send(p);
  }
}

// One connection from resolving to cleanup; the result says why it ended. Each failure before the
// handshake is done returns early with `socket` back at null, and later ones run through the
// cleanup at the end.
async::Task<> RelayClient::State::session() {
  auto self = shared_from_this();
  AV_CO_TRY(auto hp, relay_host_port(options.url));
  tcp::resolver resolver(strand);
  auto [rec, found] = co_await resolver.async_resolve(hp.first, std::to_string(hp.second), asio::as_tuple(use_awaitable));
  if (rec) co_return fail(stream::StreamErrc::Io, "cannot resolve the relay " + hp.first + ": " + rec.message());
  auto raw = stream::make_stream(tcp::socket(strand));
  // Moving the owning pointer later leaves the socket where it is, so drop_connection() can reach
  // it during the TLS handshake too.
  socket = &static_cast<stream::AsioStream<tcp::socket>&>(*raw).next_layer();
  // The connect and the handshake have a time limit: the socket is closed at its end.
  auto limit = std::make_shared<asio::steady_timer>(strand, options.connect_timeout);
  limit->async_wait([self, limit](boost::system::error_code ec) {
    // A cancelled timer reports an error and is ignored; `up` covers an expiry that was already
    // under way when the handshake finished.
    if (!ec && !self->up) self->drop_connection();
  });
  // Starts as an error, so an empty list of addresses, or a close before the first attempt, counts
  // as a failed connect.
  boost::system::error_code cec = asio::error::host_not_found;
  for (const auto& e : found) {
    if (closed) break;
    auto [ec] = co_await socket->async_connect(e.endpoint(), asio::as_tuple(use_awaitable));
    cec = ec;
    if (!ec) break;
    boost::system::error_code ignored;
    // The next attempt needs a closed socket, which async_connect opens anew for the family of its
    // address.
    socket->close(ignored);
  }
  if (cec) {
    limit->cancel();
    socket = nullptr;
    co_return fail(stream::StreamErrc::Io, "cannot connect to the relay: " + cec.message());
  }
  boost::system::error_code nd;
  // Small frames such as Credit and Ping then go out without waiting to fill a packet.
  socket->set_option(tcp::no_delay(true), nd);
  stream::TlsOptions o;
  o.alpn = {kRelayProtocol};
  auto t = co_await stream::tls_client(std::move(raw), *tls_ctx, hp.first, o);
  if (!t) {
    limit->cancel();
    socket = nullptr;
    co_return fail(t.error());
  }
  tls = std::move(*t);
  std::vector<uint8_t> buf;
  auto ch = co_await read_relay_frame(*tls, buf);
  Result<void> r = ok();
  if (!ch || ch->type != RelayFrame::Challenge) {
    r = fail(stream::StreamErrc::Protocol, "the relay sent no challenge");
  } else {
    const auto sig = relay_proof(key, ch->bytes);
    auto proof = relay_message(RelayFrame::Proof);
    proof.peer = key.public_key();
    proof.bytes = sig;
    // Written directly, because writer() does not run yet.
    auto w = co_await tls->write_all(encode_relay_frame(proof));
    Result<RelayMessage> ready = fail("the proof was not sent");
    if (w) ready = co_await read_relay_frame(*tls, buf);
    if (!ready || ready->type != RelayFrame::Ready) r = fail(stream::StreamErrc::Protocol, "the relay did not take the proof");
  }
  limit->cancel();
  if (r && !closed) {
    // Must be set before the two coroutines start, as their loops end when it is false.
    up = true;
    connects++;
    changed.notify();
    asio::co_spawn(strand, [self]() { return self->writer(); }, asio::detached);
    asio::co_spawn(strand, [self]() { return self->ping_loop(); }, asio::detached);
    for (;;) {
      auto m = co_await read_relay_frame(*tls, buf);
      if (!m) {
        r = fail(m.error());
        break;
      }
      on_frame(*m);
    }
    // From here send() drops frames and both loops are due to end; cancelling the timer spares a
    // wait for the next ping.
    up = false;
    losses++;
    pinger.cancel();
  }
  drop_connection();
  out.clear();
  // A writer waiting on the empty queue must wake to see that `up` is false.
  out_ready.wake();
  while (writer_running) co_await changed.wait();
  // Only now, with the writer gone, is nobody using the stream.
  tls.reset();
  socket = nullptr;
  // Last, so that readers and writers of the lost streams wake to a finished cleanup.
  lose_streams("the relay connection was lost");
  co_return r;
}

async::Awaitable<void> RelayClient::State::run() {
  auto self = shared_from_this();
  auto wait = options.min_backoff;
  while (!closed) {
    const uint64_t before = connects;
    auto r = co_await session();
    if (closed) break;
    if (connects != before) wait = options.min_backoff;  // it stood: start again from the shortest wait
    plog::debug("relay connection: " + (r ? std::string("ended") : r.error().to_string()));
    backoff.expires_after(wait);
    co_await backoff.async_wait(asio::as_tuple(use_awaitable));
    // With a shortest wait of 1 s and a longest of 10 s, failed attempts are followed by waits of
    // 1, 2, 4, 8, 10 and 10 s.
    wait = std::min(options.max_backoff, wait * 2);
  }
  // Lets accept() and wait_connects() see that the client is closed.
  changed.notify();
}

std::shared_ptr<RelayClient> RelayClient::start(asio::any_io_executor ex, SecretKey key, RelayClientOptions options) {
  auto st = std::make_shared<State>(ex, std::move(key), std::move(options));
  st->tls_ctx = st->options.trust;
  if (!st->tls_ctx) {
    st->tls_ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    st->tls_ctx->set_default_verify_paths();
  }
  // Applies to a context given in options.trust too, not only to one made here.
  SSL_CTX_set_min_proto_version(st->tls_ctx->native_handle(), TLS1_3_VERSION);
  // The coroutine holds the state, so the client object may go away before run() ends.
  asio::co_spawn(st->strand, [st]() { return st->run(); }, asio::detached);
  return std::shared_ptr<RelayClient>(new RelayClient(st));
}

// Does not wait for the connection to wind down; streams already handed out keep the state alive
// and get their error from session().
RelayClient::~RelayClient() {
  auto st = st_;
  asio::dispatch(st->strand, [st] {
    st->closed = true;
    st->drop_connection();
    st->backoff.cancel();
    st->changed.notify();
  });
}

bool RelayClient::connected() const { return st_->up; }
uint64_t RelayClient::connects() const { return st_->connects; }
uint64_t RelayClient::losses() const { return st_->losses; }

// n counts connections since the start, not from now. A closed client ends the wait as well, so
// the caller cannot take the return as proof of a connection.
async::Awaitable<void> RelayClient::wait_connects(uint64_t n) {
  auto st = st_;
  auto op = [st, n]() -> async::Awaitable<void> {
    while (st->connects < n && !st->closed) co_await st->changed.wait();
  };
  co_await await_on(st->strand, std::move(op));
}

// Returns without waiting for the peer: a refusal or an absent peer appears as an error when the
// stream is read or written.
async::Task<stream::StreamPtr> RelayClient::dial(const PeerId& peer) {
  auto st = st_;
  auto op = [st, peer]() -> async::Task<stream::StreamPtr> {
    if (!st->up || st->closed) co_return fail(stream::StreamErrc::Io, "not connected to the relay");
    auto s = std::make_shared<RelayedState>();
    // Numbers chosen here never carry kRelayIncomingBit. Skipping 0 and numbers still in use lets
    // the counter wrap around.
    do s->num = st->next_num++ & ~kRelayIncomingBit;
    while (s->num == 0 || st->streams.contains(s->num));
    s->peer = peer;
    // Entered before the Dial frame is queued, so that any answer finds the stream.
    st->streams[s->num] = s;
    auto d = relay_message(RelayFrame::Dial, s->num);
    d.peer = peer;
    st->send(d);
    co_return st->make_stream(s);
  };
  co_return co_await await_on(st->strand, std::move(op));
}

// Streams that have already arrived are handed out even after close(); nullopt comes only when the
// client is closed and the queue is empty.
async::Awaitable<std::optional<std::pair<PeerId, stream::StreamPtr>>> RelayClient::accept() {
  auto st = st_;
  auto op = [st]() -> async::Awaitable<std::optional<std::pair<PeerId, stream::StreamPtr>>> {
    for (;;) {
      if (!st->incoming.empty()) {
        auto x = std::move(st->incoming.front());
        st->incoming.pop_front();
        co_return x;
      }
      if (st->closed) co_return std::nullopt;
      co_await st->changed.wait();
    }
  };
  co_return co_await await_on(st->strand, std::move(op));
}

async::Awaitable<void> RelayClient::close() {
  auto st = st_;
  auto op = [st]() -> async::Awaitable<void> {
    // Set before anything is woken or cancelled, so that whoever resumes sees it. The call returns
    // while session() may still be cleaning up.
    st->closed = true;
    st->drop_connection();
    st->backoff.cancel();
    st->changed.notify();
    co_return;
  };
  co_await await_on(st->strand, std::move(op));
}

}  // namespace avelin::p2p

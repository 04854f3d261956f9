/*
 * Accepts TLS connections, checks each client's proof and forwards frames between pairs of clients
 * over numbered streams. An established connection has three coroutines sharing one Client:
 * session reads frames and passes them to handle, writer drains the queue that push fills, and
 * watchdog enforces the deadlines. Client::end merely closes the socket and wakes the other
 * coroutines; session then calls forget, which takes the client out of the shared maps. Once the
 * server runs, this state changes on one strand without locks, so whatever was checked before a
 * co_await may have changed after it.
 */
#include "relay/server.hpp"

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/log.hpp"
#include "p2p/node_addr.hpp"
#include "p2p/relay_frame.hpp"
#include "p2p/wakeup.hpp"
#include "stream/asio_stream.hpp"
#include "stream/tls.hpp"

namespace avelin::relay {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using p2p::RelayClose;
using p2p::RelayFrame;
using p2p::RelayMessage;
using Clock = std::chrono::steady_clock;

namespace {

// Control frames (credit, close, incoming, pong) may pass a full queue by this much, so that
// a stream can still be ended; a client beyond it does not read and is let go.
constexpr size_t kRelayControlSlack = size_t(64) << 10;

RelayMessage relay_close_msg(uint32_t stream, RelayClose why) {
  auto m = p2p::relay_message(RelayFrame::Close, stream);
  m.reason = why;
  return m;
}

// Atomic because relay_snapshot may read them from any thread while the strand updates them.
struct RelayAtomicCounts {
  std::atomic<uint64_t> connections{0}, clients{0}, streams{0}, queued_bytes{0}, peak_queued_bytes{0},
      peak_client_queue{0}, accepted{0}, refused_full{0}, refused_proofs{0}, failed_handshakes{0},
      protocol_errors{0}, timeouts{0}, slow_readers{0}, streams_opened{0}, streams_refused{0},
      streams_cut{0}, bytes_forwarded{0};
};

// Load and store are separate steps. That loses no peak as long as the strand is the sole writer;
// with a second one, a lower value could overwrite a higher one.
void relay_raise_peak(std::atomic<uint64_t>& peak, uint64_t v) {
  if (v > peak.load(std::memory_order_relaxed)) peak.store(v, std::memory_order_relaxed);
}

}  // namespace

struct Route;

// One TLS connection of a client.
struct Client : std::enable_shared_from_this<Client> {
  explicit Client(p2p::Strand s) : out_ready(s), timer(s) {}
  stream::StreamPtr tls;
  // The TCP socket beneath the TLS layer, which end() uses without a check. It therefore has to be
  // set before anything that may call end() is started.
  tcp::socket* socket = nullptr;
  std::optional<p2p::PeerId> id;  // once the proof held
  std::deque<std::vector<uint8_t>> out;
  // Sum of the frame sizes in `out`, including the frame being written. It moves in step with the
  // server's total_queued.
  size_t out_bytes = 0;
  p2p::Wakeup out_ready;
  bool ended = false;
  std::map<uint32_t, std::shared_ptr<Route>> streams;  // by this client's stream number
  uint32_t next_incoming = 0;
  Clock::time_point started = Clock::now(), last_rx = Clock::now();
  asio::steady_timer timer;

  // Ends the connection: the session's reader and writer stop on the failed socket.
  void end() {
    // Watchdog, writer, session and the frame handlers can each get here for the same client, so
    // repeated calls do nothing.
    if (ended) return;
    ended = true;
    boost::system::error_code ec;
    socket->shutdown(tcp::socket::shutdown_both, ec);
    socket->close(ec);
    // `ended` is already set, so the woken watchdog and writer see it and leave their loops. The
    // maps are not touched here, which lets callers end a client while they hold iterators or
    // references into them.
    timer.cancel();
    out_ready.wake();
  }
};

// One relayed stream between dialler `a` and dialled `b`, with the bytes each has sent that
// the other has not granted back yet.
struct Route {
  // Weak, because each client's stream map owns its routes: shared pointers here would form a
  // cycle that keeps both clients alive.
  std::weak_ptr<Client> a, b;
  // One stream has a number on each side: the dialler chose `sa`, the relay chose `sb`. A
  // forwarded frame must carry the receiver's number.
  uint32_t sa = 0, sb = 0;
  size_t a_to_b = 0, b_to_a = 0;
};

struct Server::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::any_io_executor ex, Options o)
      : strand(asio::make_strand(ex)), options(std::move(o)), acceptor(strand), stats_timer(strand),
        all_gone(strand) {}

  // Must stay ahead of the acceptor, timer and wakeup, which are built from it: members are
  // initialised in the order of their declaration.
  p2p::Strand strand;
  Options options;
  std::unique_ptr<asio::ssl::context> tls;
  tcp::acceptor acceptor;
  tcp::endpoint local;
  asio::steady_timer stats_timer;
  RelayAtomicCounts n;

  // Strand state.
  std::set<std::shared_ptr<Client>> live;
  // One connection per proven id, the newest. `live` also holds connections that are still in the
  // handshake or have been replaced.
  std::unordered_map<p2p::PeerId, std::shared_ptr<Client>> by_id;
  size_t total_queued = 0;
  bool stopping = false;
  p2p::Wakeup all_gone;

  awaitable<void> accept_loop();
  awaitable<void> session(tcp::socket socket);
  awaitable<void> writer(std::shared_ptr<Client> c);
  awaitable<void> watchdog(std::shared_ptr<Client> c);
  awaitable<void> stats_loop();
  void handle(const std::shared_ptr<Client>& c, const RelayMessage& m);
  void dial(const std::shared_ptr<Client>& c, const RelayMessage& m);
  void forward_data(const std::shared_ptr<Client>& c, const RelayMessage& m);
  bool push(Client& c, const RelayMessage& m, bool data);
  void push_control(Client& c, const RelayMessage& m);
  // By value: the caller's pointer may be the one in a stream map that the cut erases.
  void cut(std::shared_ptr<Route> r, RelayClose why, const Client* closer);
  void forget(const std::shared_ptr<Client>& c);
  std::string counts_line() const;
};

// Each failure returns before the first coroutine is spawned, so a failed start leaves nothing
// running.
Result<std::shared_ptr<Server>> Server::start(asio::any_io_executor ex, Options options) {
  auto impl = std::make_shared<Impl>(ex, std::move(options));
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* c = ctx->native_handle();
  SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
  const auto cert = impl->options.cert_file.string(), key = impl->options.key_file.string();
  if (SSL_CTX_use_certificate_chain_file(c, cert.c_str()) != 1)
    return fail("cannot load the relay certificate from " + cert);
  // The certificate has to be loaded first, since the check compares the key with it.
  if (SSL_CTX_use_PrivateKey_file(c, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(c) != 1)
    return fail("cannot load the relay key from " + key + " (or it does not match the certificate)");
  // With neither a cache nor tickets there is no resumption: a returning client makes a full
  // handshake.
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(c, 0);
  impl->tls = std::move(ctx);

  AV_TRY(auto at, p2p::parse_addr(impl->options.listen));
  boost::system::error_code ec;
  impl->acceptor.open(at.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(at, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("cannot listen on " + impl->options.listen + ": " + ec.message());
  // Read back after the bind, so that a configured port 0 appears here as the port the system
  // picked.
  impl->local = impl->acceptor.local_endpoint();
  asio::co_spawn(impl->strand, [impl]() { return impl->accept_loop(); }, asio::detached);
  if (impl->options.stats_interval.count() > 0)
    asio::co_spawn(impl->strand, [impl]() { return impl->stats_loop(); }, asio::detached);
  return std::shared_ptr<Server>(new Server(impl));
}

Server::~Server() = default;

tcp::endpoint Server::local_endpoint() const { return impl_->local; }

static Counts relay_snapshot(const RelayAtomicCounts& n) {
  auto g = [](const std::atomic<uint64_t>& a) { return a.load(std::memory_order_relaxed); };
  // The values meet the fields of Counts by position, so a new counter has to go in at the same
  // place in both. Each is loaded separately, so a snapshot taken during traffic may mix slightly
  // different moments.
  return Counts{g(n.connections), g(n.clients), g(n.streams), g(n.queued_bytes), g(n.peak_queued_bytes),
                g(n.peak_client_queue), g(n.accepted), g(n.refused_full), g(n.refused_proofs),
                g(n.failed_handshakes), g(n.protocol_errors), g(n.timeouts), g(n.slow_readers),
                g(n.streams_opened), g(n.streams_refused), g(n.streams_cut), g(n.bytes_forwarded)};
}

Counts Server::counts() const { return relay_snapshot(impl_->n); }

std::string Server::counts_text() const { return impl_->counts_line(); }

std::string Server::Impl::counts_line() const {
  const auto c = relay_snapshot(n);
  auto t = [](uint64_t v) { return std::to_string(v); };
  return "relay: " + t(c.connections) + " connections, " + t(c.clients) + " clients, " + t(c.streams) +
         " streams open; " + t(c.accepted) + " accepted, " + t(c.streams_opened) + " streams opened, " +
         t(c.bytes_forwarded) + " bytes forwarded; refused: " + t(c.refused_full) + " over the limit, " +
         t(c.refused_proofs) + " bad proofs, " + t(c.failed_handshakes) + " failed handshakes, " +
         t(c.streams_refused) + " streams; " + t(c.protocol_errors) + " protocol errors, " + t(c.timeouts) +
         " timeouts, " + t(c.slow_readers) + " slow readers, " + t(c.streams_cut) + " streams cut; peak queue " +
         t(c.peak_queued_bytes) + " bytes";
}

awaitable<void> Server::stop() {
  auto impl = impl_;
  auto op = [impl]() -> awaitable<void> {
    // Set before anything is closed or woken, because the resumed coroutines decide by this flag
    // whether to leave.
    impl->stopping = true;
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    impl->stats_timer.cancel();
    for (auto& c : std::vector(impl->live.begin(), impl->live.end())) {
      // Each open stream learns why it ends, where there is room to say it.
      for (auto& [num, r] : c->streams) {
        (void)r;
        // Uses push instead of push_control: a client without room misses the message, but is not
        // ended at once or counted as a slow reader, and may still drain its queue.
        impl->push(*c, relay_close_msg(num, RelayClose::Shutdown), false);
      }
    }
    // The writers send what is queued, then the connections end.
    for (auto& c : std::vector(impl->live.begin(), impl->live.end())) c->out_ready.wake();
    // A client that takes nothing does not hold the stop up for longer than a handshake may take.
    auto grace = std::make_shared<asio::steady_timer>(impl->strand, impl->options.limits.handshake_timeout);
    grace->async_wait([impl, grace](boost::system::error_code ec) {
      if (ec) return;
      for (auto& c : std::vector(impl->live.begin(), impl->live.end())) c->end();
    });
    while (!impl->live.empty()) co_await impl->all_gone.wait();
    // A pending timer counts as work, so without the cancel io.run() would not return until the
    // grace period had passed.
    grace->cancel();
  };
  co_await asio::co_spawn(impl->strand, std::move(op), use_awaitable);
}

awaitable<void> Server::Impl::stats_loop() {
  auto self = shared_from_this();
  while (!stopping) {
    stats_timer.expires_after(options.stats_interval);
    auto [ec] = co_await stats_timer.async_wait(asio::as_tuple(use_awaitable));
    if (ec || stopping) break;
    plog::info(counts_line());
  }
}

awaitable<void> Server::Impl::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(strand, asio::as_tuple(use_awaitable));
    // Tested before `ec`, because closing the acceptor completes the accept with an error, which
    // the next line would answer by trying again.
    if (stopping || !acceptor.is_open()) break;
    if (ec) continue;  // a client that gave up meanwhile, or no file handles for a moment
    // Clients that have not proved an id yet count too, so unfinished handshakes use up the same
    // limit.
    if (live.size() >= options.limits.max_connections) {
      n.refused_full++;
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    n.accepted++;
    asio::co_spawn(strand, session(std::move(socket)), asio::detached);
  }
}

awaitable<void> Server::Impl::watchdog(std::shared_ptr<Client> c) {
  auto self = shared_from_this();
  while (!c->ended) {
    // The deadline is worked out afresh on each wake, so received frames need not touch the timer.
    // With an idle timeout of 60 s and a timer set for second 60, a frame at second 45 makes the
    // watchdog find 105 as the new deadline and sleep again.
    const auto due = c->id ? c->last_rx + options.limits.idle_timeout : c->started + options.limits.handshake_timeout;
    if (Clock::now() >= due) {
      n.timeouts++;
      c->end();
      break;
    }
    c->timer.expires_at(due);
    co_await c->timer.async_wait(asio::as_tuple(use_awaitable));
  }
}

awaitable<void> Server::Impl::writer(std::shared_ptr<Client> c) {
  auto self = shared_from_this();
  for (;;) {
    if (c->out.empty()) {
      if (c->ended || stopping) break;  // at a stop, once the closes are out
      co_await c->out_ready.wait();
      continue;
    }
    // The frame stays counted until it is written: a stalled reader holds its bytes.
    auto r = co_await c->tls->write_all(c->out.front());
    const size_t len = c->out.front().size();
    c->out.pop_front();
    c->out_bytes -= len;
    total_queued -= len;
    n.queued_bytes = total_queued;
    if (!r) {
      c->end();
      break;
    }
  }
  // Closing the socket makes session's pending read fail, which leads to forget and lets stop()
  // finish.
  if (stopping) c->end();
  // What is left was never sent.
  for (auto& f : c->out) total_queued -= f.size();
  // The unsent bytes had to leave total_queued first. Otherwise they would count against the
  // shared limit for good, and data for other clients would be refused.
  c->out.clear();
  c->out_bytes = 0;
  n.queued_bytes = total_queued;
}

// Queues a frame for writer, or returns false and changes nothing if a limit is in the way; the
// caller decides what that costs. An ended client reports true.
bool Server::Impl::push(Client& c, const RelayMessage& m, bool data) {
  if (c.ended) return true;  // nothing more goes to it; not its peer's fault
  auto f = p2p::encode_relay_frame(m);
  // With the default queue of 1048576 bytes, control frames may fill it to 1114112. At 1048000
  // queued bytes, a data frame of 1000 is refused while a control frame of that size still fits.
  const size_t limit = options.limits.client_queue + (data ? 0 : kRelayControlSlack);
  if (c.out_bytes + f.size() > limit) return false;
  // Control frames skip the total limit, so one client's backlog does not keep another from
  // learning that its stream ended.
  if (data && total_queued + f.size() > options.limits.total_queue) return false;
  c.out_bytes += f.size();
  total_queued += f.size();
  n.queued_bytes = total_queued;
  relay_raise_peak(n.peak_queued_bytes, total_queued);
  relay_raise_peak(n.peak_client_queue, c.out_bytes);
  c.out.push_back(std::move(f));
  c.out_ready.wake();
  return true;
}

void Server::Impl::push_control(Client& c, const RelayMessage& m) {
  if (push(c, m, false)) return;
  n.slow_readers++;
  c.end();
}

// Removes the stream from both sides and tells each side except `closer`, which already knows;
// nullptr tells both. The entries are erased before the messages are queued, so later frames for
// this stream find nothing.
void Server::Impl::cut(std::shared_ptr<Route> r, RelayClose why, const Client* closer) {
  auto a = r->a.lock(), b = r->b.lock();
  bool was_open = false;
  if (a) was_open |= a->streams.erase(r->sa) > 0;
  if (b) was_open |= b->streams.erase(r->sb) > 0;
  // A route may be cut twice, for instance from a list collected earlier. The second call finds no
  // entry, and returning here keeps n.streams from being lowered again.
  if (!was_open) return;
  n.streams--;
  if (a && a.get() != closer) push_control(*a, relay_close_msg(r->sa, why));
  if (b && b.get() != closer) push_control(*b, relay_close_msg(r->sb, why));
}

void Server::Impl::forget(const std::shared_ptr<Client>& c) {
  // Collected first, because cut erases from the very map this loop walks.
  std::vector<std::shared_ptr<Route>> open;
  for (auto& [num, route] : c->streams) open.push_back(route);
  for (auto& r : open) cut(r, RelayClose::NoPeer, c.get());
  if (c->id) {
    auto it = by_id.find(*c->id);
    // After a reconnect the id belongs to the newer connection. The old one must then leave the
    // entry and n.clients as they are.
    if (it != by_id.end() && it->second == c) {
      by_id.erase(it);
      n.clients--;
    }
  }
  live.erase(c);
  n.connections = live.size();
  if (live.empty()) all_gone.wake();
}

void Server::Impl::dial(const std::shared_ptr<Client>& c, const RelayMessage& m) {
  // The dialler picks the number, but not from the range with the incoming bit, which the relay
  // uses for `sb`. The two kinds can thus share one map without clashing.
  if ((m.stream & p2p::kRelayIncomingBit) || c->streams.contains(m.stream)) {
    n.protocol_errors++;
    c->end();
    return;
  }
  auto refuse = [&](RelayClose why) {
    n.streams_refused++;
    push_control(*c, relay_close_msg(m.stream, why));
  };
  if (c->streams.size() >= options.limits.max_streams_per_client) return refuse(RelayClose::Limit);
  auto it = by_id.find(m.peer);
  // Dialling oneself is refused as well, so a route's two ends are different clients and
  // forward_data can tell the direction by comparing with `a`.
  if (it == by_id.end() || it->second == c || it->second->ended) return refuse(RelayClose::NoPeer);
  auto peer = it->second;
  if (peer->streams.size() >= options.limits.max_streams_per_client) return refuse(RelayClose::Limit);
  // A counter of 0 gives the incoming bit alone, 1 gives the bit plus 1. When the counter wraps,
  // the mask keeps the number in range and the loop passes over numbers of streams still open.
  uint32_t sb;
  do sb = p2p::kRelayIncomingBit | (peer->next_incoming++ & ~p2p::kRelayIncomingBit);
  while (peer->streams.contains(sb));
  auto r = std::make_shared<Route>();
  r->a = c, r->b = peer, r->sa = m.stream, r->sb = sb;
  c->streams[m.stream] = r;
  peer->streams[sb] = r;
  n.streams++;
  n.streams_opened++;
  auto inc = p2p::relay_message(RelayFrame::Incoming, sb);
  inc.peer = *c->id;
  // The dialler gets no answer on success. If the peer has no room even for this frame,
  // push_control ends it, and its forget later closes the stream towards the dialler with NoPeer.
  push_control(*peer, inc);
}

void Server::Impl::forward_data(const std::shared_ptr<Client>& c, const RelayMessage& m) {
  auto it = c->streams.find(m.stream);
  if (it == c->streams.end()) return;  // ended meanwhile: the close is on its way to the sender
  auto r = it->second;
  const bool from_a = r->sa == m.stream && r->a.lock() == c;
  auto to = (from_a ? r->b : r->a).lock();
  // Refers into the route, which the local `r` keeps alive even after cut has erased it from both
  // maps.
  size_t& in_flight = from_a ? r->a_to_b : r->b_to_a;
  if (!to) return cut(r, RelayClose::NoPeer, nullptr);
  // A sender that keeps to its credit cannot get here, so exceeding the window counts as a
  // protocol error and both ends are told.
  if (in_flight + m.bytes.size() > p2p::kRelayWindow) {
    n.protocol_errors++;
    return cut(r, RelayClose::Protocol, nullptr);
  }
  auto out = p2p::relay_message(RelayFrame::Data, from_a ? r->sb : r->sa);
  out.bytes = m.bytes;
  // A full queue costs this one stream, not the receiver's connection. The bytes are added to
  // in_flight only after push has taken them.
  if (!push(*to, out, true)) {
    n.streams_cut++;
    return cut(r, RelayClose::Limit, nullptr);
  }
  in_flight += m.bytes.size();
  n.bytes_forwarded += m.bytes.size();
}

void Server::Impl::handle(const std::shared_ptr<Client>& c, const RelayMessage& m) {
  switch (m.type) {
    case RelayFrame::Ping: {
      auto pong = p2p::relay_message(RelayFrame::Pong, 0);
      pong.bytes = m.bytes;
      return push_control(*c, pong);
    }
    case RelayFrame::Pong: return;
    case RelayFrame::Dial: return dial(c, m);
    case RelayFrame::Data: return forward_data(c, m);
    case RelayFrame::Credit: {
      auto it = c->streams.find(m.stream);
      if (it == c->streams.end()) return;
      auto r = it->second;
      const bool from_a = r->sa == m.stream && r->a.lock() == c;
      // The granting side took the other's bytes: that many more may come to it.
      size_t& in_flight = from_a ? r->b_to_a : r->a_to_b;
      // Clamped because the counter is unsigned: a credit of 150 with 100 bytes in flight gives 0
      // instead of wrapping to a huge value that would fail the next window check.
      in_flight -= std::min<size_t>(in_flight, m.credit);
      auto to = (from_a ? r->b : r->a).lock();
      if (!to) return cut(r, RelayClose::NoPeer, nullptr);
      auto out = p2p::relay_message(RelayFrame::Credit, from_a ? r->sb : r->sa);
      out.credit = m.credit;
      return push_control(*to, out);
    }
    case RelayFrame::Close: {
      auto it = c->streams.find(m.stream);
      if (it == c->streams.end()) return;
      // The sender is passed as `closer` and gets no echo; the other end receives the sender's own
      // reason.
      return cut(it->second, m.reason, c.get());
    }
    default:
      // A second proof, or a frame only the relay sends.
      n.protocol_errors++;
      return c->end();
  }
}

awaitable<void> Server::Impl::session(tcp::socket socket) {
  auto self = shared_from_this();
  auto c = std::make_shared<Client>(strand);
  // Entered before the handshake, so that the connection limit and stop() take this client into
  // account from the start.
  live.insert(c);
  n.connections = live.size();
  auto raw = stream::make_stream(std::move(socket));
  // The cast is unchecked and relies on make_stream wrapping this socket type in an AsioStream.
  c->socket = &static_cast<stream::AsioStream<tcp::socket>&>(*raw).next_layer();
  boost::system::error_code nd;
  c->socket->set_option(tcp::no_delay(true), nd);
  // Started before TLS so that the handshake has a deadline, but after `socket` is set, since a
  // timeout calls end().
  asio::co_spawn(strand, watchdog(c), asio::detached);

  stream::TlsServerOptions to;
  to.alpn = {kRelayAlpn};
  auto tls = co_await stream::tls_server(std::move(raw), *self->tls, to);
  if (!tls) {
    n.failed_handshakes++;
    plog::debug("relay: a TLS handshake failed: " + tls.error().to_string());
    c->end();
    forget(c);
    co_return;
  }
  c->tls = std::move(*tls);
  asio::co_spawn(strand, writer(c), asio::detached);

  // Drawn anew for each connection, and the proof is checked against this very value.
  std::array<uint8_t, p2p::kRelayChallengeLen> challenge{};
  RAND_bytes(challenge.data(), int(challenge.size()));
  auto ch = p2p::relay_message(RelayFrame::Challenge, 0);
  ch.bytes = challenge;
  push_control(*c, ch);

  std::vector<uint8_t> buf;
  auto proof = co_await p2p::read_relay_frame(*c->tls, buf);
  if (!proof || !p2p::relay_proof_holds(*proof, challenge)) {
    // Also counts clients that left or timed out before sending a proof, because a failed read
    // ends up here too.
    n.refused_proofs++;
    c->end();
    forget(c);
    co_return;
  }
  // The client may have timed out, or a stop may have begun, while the proof was awaited. Such a
  // client must not be entered in by_id.
  if (!c->ended && !stopping) {
    c->id = proof->peer;
    c->last_rx = Clock::now();
    // Without the cancel, the watchdog would sleep until the handshake deadline, which is too late
    // if the idle timeout is the shorter one.
    c->timer.cancel();  // the watchdog now counts from the last frame received
    // A reconnecting endpoint replaces its old connection, which may not have ended yet.
    auto& slot = by_id[*c->id];
    // A replacement leaves n.clients unchanged, as the id was already counted. The old session
    // still cleans up its own streams when its read fails.
    if (slot) slot->end();
    else n.clients++;
    slot = c;
    push_control(*c, p2p::relay_message(RelayFrame::Ready, 0));
  }
  while (!c->ended && !stopping) {
    auto m = co_await p2p::read_relay_frame(*c->tls, buf);
    if (!m) {
      // The relay's own end() makes this read fail as well, and Io or Tls errors are lost
      // connections, so neither counts against the client.
      if (!c->ended && !m.error().is(stream::StreamErrc::Io) && !m.error().is(stream::StreamErrc::Tls))
        n.protocol_errors++;
      plog::debug("relay: a client connection ended: " + m.error().to_string());
      break;
    }
    // Any frame that can be read, Ping and Pong included, pushes the idle deadline back.
    c->last_rx = Clock::now();
    handle(c, *m);
  }
  // No co_await lies between these two calls, so no other coroutine on the strand sees the client
  // ended here but still registered. The writer holds its own reference and finishes by itself.
  c->end();
  forget(c);
}

}  // namespace avelin::relay

/*
 * Accepts and dials peers, both ending in a Connection whose peer id was taken from its TLS key.
 * Accepted sockets and relayed streams pass through serve_incoming into a queue that accept
 * empties; connect races the direct addresses against the relay and keeps the first success. Each
 * connection has a strand of its own. The acceptor and the queue belong to the endpoint's strand,
 * while the address book, live_ and closed_ are under mu_. The accept loops hold the endpoint, so
 * it stays alive until close ends them.
 */
#include "p2p/endpoint.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>

#include "async/task_fwd.hpp"
#include "p2p/direct_addrs.hpp"
#include "p2p/tls_identity.hpp"
#include "stream/asio_stream.hpp"
#include "stream/tls.hpp"

namespace avelin::p2p {

namespace asio = boost::asio;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

// The TCP socket under a stream made by make_stream.
tcp::socket& socket_of(stream::Stream& s) {
  // The cast is unchecked: it holds only for streams made from a tcp::socket, as in
  // handshake_incoming and dial_one, and not for relayed ones.
  return static_cast<stream::AsioStream<tcp::socket>&>(s).next_layer();
}

// Calls `expire` (on `ex`) unless disarmed before `limit` runs out: bounds a connect and
// handshake by closing its socket or ending its relayed stream.
class Deadline {
  // Shared with the timer's handler, which can run after the Deadline itself is gone.
  struct State {
    bool armed = true, fired = false;
  };

 public:
  Deadline(asio::any_io_executor ex, std::function<void()> expire, std::chrono::milliseconds limit)
      : timer_(std::make_shared<asio::steady_timer>(ex, limit)), st_(std::make_shared<State>()) {
    // Runs on the socket's strand, as the disarming does.
    timer_->async_wait([f = std::move(expire), st = st_, t = timer_](boost::system::error_code ec) {
      // Cancelling cannot recall a handler whose expiry is already queued: that one arrives
      // without an error, and only `armed` keeps it from ending a connection just made.
      if (ec || !st->armed) return;
      st->fired = true;
      if (f) f();
    });
  }
  Deadline(asio::any_io_executor ex, tcp::socket& socket, std::chrono::milliseconds limit)
      : Deadline(ex, [s = &socket] {
          boost::system::error_code ignored;
          s->close(ignored);
        }, limit) {}
  // Has to run on the strand of the handler, as `armed` has no lock.
  ~Deadline() {
    st_->armed = false;
    timer_->cancel();
  }
  bool fired() const { return st_->fired; }

 private:
  std::shared_ptr<asio::steady_timer> timer_;
  std::shared_ptr<State> st_;
};

// The legs of one dial, run on one strand: the first connection wins, later ones are
// dropped; `done` wakes the dialler when one won or all failed.
struct EndpointDialRace {
  // `done` serves as a signal, not a clock: the dialler waits on it with no real expiry, and a leg
  // cancels it to wake the dialler.
  explicit EndpointDialRace(Connection::Strand s) : strand(s), done(s) {}
  Connection::Strand strand;
  int pending = 0;
  std::optional<ConnectionPtr> won;
  std::string errors;
  asio::steady_timer done;
};

// `owner` is the endpoint the leg dials for: a leg that has not started yet when the race is
// won must still find it.
async::Awaitable<void> endpoint_race_leg(std::shared_ptr<const void> owner, std::shared_ptr<EndpointDialRace> race,
                                         std::string label, async::Task<ConnectionPtr> leg) {
  (void)owner;  // held by the frame until the leg ends
  auto r = co_await std::move(leg);
  // A connection that comes second stays in r, and its handle closes it when this frame ends (see
  // track). `won` remains set even after the dialler moved the pointer out, so a late leg still
  // finds the race decided.
  if (r && !race->won) race->won = std::move(*r);
  if (!r) race->errors += (race->errors.empty() ? "" : "; ") + label + r.error().to_string();
  --race->pending;
  race->done.cancel();
}

}  // namespace

Endpoint::Endpoint(Private, asio::any_io_executor ex, EndpointOptions options)
    : ex_(ex),
      strand_(asio::make_strand(ex)),
      options_(std::move(options)),
      id_(options_.secret.public_key()),
      acceptor_(strand_),
      incoming_ready_(strand_) {}

Endpoint::~Endpoint() {
  boost::system::error_code ec;
  acceptor_.close(ec);
}

// Checks the options, then listens, and starts the loops last, so that a failed bind leaves no
// coroutine holding the endpoint.
async::Task<std::shared_ptr<Endpoint>> Endpoint::bind(asio::any_io_executor ex,
                                                            EndpointOptions options) {
  if (options.relay == RelayMode::Custom && !options.relay_url)
    co_return fail("a relay map needs a relay URL");
  if (options.relay == RelayMode::Custom) AV_CO_CHECK(relay_host_port(*options.relay_url));
  auto ep = std::make_shared<Endpoint>(Private{}, ex, std::move(options));
  AV_CO_TRY(ep->tls_, make_tls_context(ep->options_.secret));
  boost::system::error_code ec;
  // One dual-stack listener for both families where the host has IPv6, else IPv4 alone.
  ep->acceptor_.open(tcp::v6(), ec);
  if (!ec) ep->acceptor_.set_option(asio::ip::v6_only(false), ec);
  if (!ec) ep->acceptor_.bind(tcp::endpoint(tcp::v6(), ep->options_.port), ec);
  // ec stands for open, option and bind alike, so a failure of any of them leads to the IPv4
  // listener. v6_ then keeps IPv6 out of node_addr and connect.
  ep->v6_ = !ec;
  if (ec) {
    boost::system::error_code ignored;
    ep->acceptor_.close(ignored);
    ec.clear();
    ep->acceptor_.open(tcp::v4(), ec);
    if (!ec) ep->acceptor_.bind(tcp::endpoint(tcp::v4(), ep->options_.port), ec);
  }
  if (!ec) ep->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return fail(stream::StreamErrc::Io, "cannot listen for peers: " + ec.message());
  // Read back from the socket, since with port 0 the system chooses one.
  ep->port_ = ep->acceptor_.local_endpoint().port();
  asio::co_spawn(ep->strand_, [ep]() { return ep->accept_loop(); }, asio::detached);
  if (ep->options_.relay == RelayMode::Custom) {
    RelayClientOptions ro;
    ro.url = *ep->options_.relay_url;
    ro.trust = ep->options_.relay_trust;
    ep->relay_ = RelayClient::start(ex, ep->options_.secret, std::move(ro));
    asio::co_spawn(ep->strand_, [ep]() { return ep->relay_accept_loop(); }, asio::detached);
  }
  co_return ep;
}

NodeAddr Endpoint::node_addr() const {
  std::optional<std::string> relay;
  if (relay_) relay = options_.relay_url;
  return NodeAddr{id_, relay, local_direct_addrs(port_, v6_)};
}

// Merges into what is known and removes nothing. Addresses add up to kMaxDirectAddrs, after which
// further ones are ignored; a relay URL replaces the old one, a missing one leaves it.
void Endpoint::add_node_addr(const NodeAddr& addr) {
  if (addr.id == id_) return;
  std::lock_guard lk(mu_);
  auto& known = book_[addr.id];
  known.id = addr.id;
  if (addr.relay_url) known.relay_url = addr.relay_url;
  for (const auto& a : addr.direct_addresses) {
    if (known.direct_addresses.size() >= kMaxDirectAddrs) break;
    known.direct_addresses.insert(a);
  }
}

// Returns a copy, so that the caller can use it without the lock.
std::optional<NodeAddr> Endpoint::known_addr(const PeerId& id) const {
  std::lock_guard lk(mu_);
  auto it = book_.find(id);
  if (it == book_.end()) return std::nullopt;
  return it->second;
}

bool Endpoint::is_closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

ConnectionPtr Endpoint::track(std::shared_ptr<Connection> c) {
  c->start();
  {
    // close sets closed_ and collects live_ under the same lock, so a connection made meanwhile is
    // either collected there or closed here.
    std::lock_guard lk(mu_);
    std::erase_if(live_, [](const auto& w) { return w.expired(); });
    live_.push_back(c);
    if (closed_) c->close_now();
  }
  // The handles that callers hold end the connection when the last of them goes (the
  // connection's own loops keep it alive until then).
  struct Holder {
    explicit Holder(std::shared_ptr<Connection> x) : c(std::move(x)) {}
    Holder(const Holder&) = delete;
    ~Holder() { c->close_now(); }
    std::shared_ptr<Connection> c;
  };
  auto holder = std::make_shared<Holder>(c);
  // Points at the connection but counts references to the Holder. The loops hold the connection
  // directly, so they do not keep the Holder alive, and the last caller's handle can still end the
  // connection.
  return ConnectionPtr(holder, c.get());
}

// Runs on strand_, where accept waits. A wake-up with nobody waiting loses nothing, as accept
// looks at the queue before it waits.
void Endpoint::wake_acceptors() { incoming_ready_.cancel(); }

// Each handshake is spawned on the socket's own strand, so a slow peer does not hold up the next
// accept.
async::Awaitable<void> Endpoint::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    auto strand = asio::make_strand(ex_);
    auto [ec, socket] = co_await acceptor_.async_accept(strand, asio::as_tuple(use_awaitable));
    if (is_closed() || !acceptor_.is_open()) break;
    if (ec) continue;  // a peer that gave up meanwhile, or no file handles for a moment
    asio::co_spawn(
        strand, [self, socket = std::move(socket), strand]() mutable { return self->handshake_incoming(std::move(socket), strand); },
        asio::detached);
  }
  wake_acceptors();
}

async::Awaitable<void> Endpoint::handshake_incoming(tcp::socket socket, Connection::Strand strand) {
  auto raw = stream::make_stream(std::move(socket));
  // Moving raw hands on the pointer and leaves the socket in its place, so sock stays valid while
  // the TLS stream lives.
  tcp::socket* sock = &socket_of(*raw);
  co_await serve_incoming(std::move(raw), sock, std::nullopt, {}, std::move(strand));
}

// Both ways in meet here. A direct peer has a socket to close and no `named`; a relayed one has
// the id the relay gave and an abort call. A failure just returns and drops the stream, as no
// caller waits for a result.
async::Awaitable<void> Endpoint::serve_incoming(stream::StreamPtr raw, tcp::socket* sock, std::optional<PeerId> named,
                                         std::function<void()> abort, Connection::Strand strand) {
  auto self = shared_from_this();
  std::optional<Deadline> deadline;
  if (sock) deadline.emplace(strand, *sock, options_.dial_timeout);
  else deadline.emplace(strand, abort, options_.dial_timeout);
  stream::TlsServerOptions to;
  to.alpn = options_.alpns;
  to.require_client_cert = true;
  auto tls = co_await stream::tls_server(std::move(raw), *tls_, to);
  // With no protocols configured, incoming peers are dropped.
  if (!tls || options_.alpns.empty()) co_return;
  // Through a relay, the relay vouches for the id that dialled; the handshake must prove the
  // same key, or the relay could pass off one peer as another.
  auto peer = tls_peer_id(**tls);
  if (!peer || *peer == id_ || (named && *peer != *named)) co_return;
  std::string alpn = stream::tls_alpn(**tls);
  queue_incoming(track(std::make_shared<Connection>(strand, std::move(*tls), sock, *peer, std::move(alpn),
                                                    options_.idle_timeout, std::move(abort))));
}

// Callers are on a connection's strand, so the queue is reached through dispatch. If the endpoint
// was closed meanwhile, conn is dropped here and its handle closes the connection.
void Endpoint::queue_incoming(ConnectionPtr conn) {
  auto enqueue = [self = shared_from_this(), conn]() mutable {
    if (self->is_closed()) return;
    self->incoming_.push_back(std::move(conn));
    self->wake_acceptors();
  };
  asio::dispatch(strand_, std::move(enqueue));
}

async::Awaitable<void> Endpoint::relay_accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    auto in = co_await relay_->accept();
    if (!in || is_closed()) break;
    auto strand = asio::make_strand(ex_);
    // Taken while in->second still owns the stream: the capture below moves it out.
    auto abort = relayed_stream_abort(*in->second);
    asio::co_spawn(strand,
                   [self, raw = std::move(in->second), named = in->first, abort = std::move(abort), strand]() mutable {
                     return self->serve_incoming(std::move(raw), nullptr, std::move(named), std::move(abort), strand);
                   },
                   asio::detached);
  }
}

// Hands out queued connections first; nullopt means that the endpoint is closed and the queue
// empty.
async::Awaitable<std::optional<ConnectionPtr>> Endpoint::accept() {
  auto self = shared_from_this();
  auto op = [self]() -> async::Awaitable<std::optional<ConnectionPtr>> {
        for (;;) {
          if (!self->incoming_.empty()) {
            auto c = std::move(self->incoming_.front());
            self->incoming_.pop_front();
            co_return c;
          }
          if (self->is_closed()) co_return std::nullopt;
          // Sleeps until wake_acceptors cancels the timer. Nothing suspends between the checks
          // above and the wait, and the queue changes only on this strand, so a connection cannot
          // slip in unseen.
          self->incoming_ready_.expires_at(std::chrono::steady_clock::time_point::max());
          co_await self->incoming_ready_.async_wait(asio::as_tuple(use_awaitable));
          // With as_tuple a wake-up and a cancelled coroutine both just end the wait; the state
          // tells them apart. Without this test a cancelled accept would go back to waiting.
          auto cs = co_await asio::this_coro::cancellation_state;
          if (cs.cancelled() != asio::cancellation_type::none)
            throw boost::system::system_error(asio::error::operation_aborted);
        }
      };
  co_return co_await asio::co_spawn(strand_, std::move(op), use_awaitable);
}

async::Task<ConnectionPtr> Endpoint::dial_one(tcp::endpoint to, const PeerId& id,
                                                    const std::string& alpn) {
  auto self = shared_from_this();
  auto strand = asio::make_strand(ex_);
  auto op1 = [self, strand, to, id, alpn]() -> async::Task<ConnectionPtr> {
        auto raw = stream::make_stream(tcp::socket(strand));
        tcp::socket* sock = &socket_of(*raw);
        // One limit for the connect and the handshake together, disarmed when this coroutine ends.
        Deadline deadline(strand, *sock, self->options_.dial_timeout);
        auto [ec] = co_await sock->async_connect(to, asio::as_tuple(use_awaitable));
        if (ec)
          co_return fail(stream::StreamErrc::Io,
                         deadline.fired() ? "timed out" : "cannot connect: " + ec.message());
        boost::system::error_code nd;
        // Has to come before the Connection is made: its constructor reads the option, to put it
        // back after large frames.
        sock->set_option(tcp::no_delay(true), nd);
        stream::TlsOptions o;
        o.verify = false;  // the peer's key is checked below: it is all there is to trust
        o.send_sni = false;
        o.alpn = {alpn};
        auto tls = co_await stream::tls_client(std::move(raw), *self->tls_, "peer", o);
        if (!tls) co_return fail(tls.error());
        AV_CO_TRY(auto peer, tls_peer_id(**tls));
        if (peer != id)
          co_return fail(stream::StreamErrc::Tls,
                         "the peer at " + addr_text(to) + " is " + peer.short_hex() +
                             ", not the one dialled");
        // A handshake can succeed with no protocol agreed, so the outcome is compared here.
        if (stream::tls_alpn(**tls) != alpn)
          co_return fail(stream::StreamErrc::Tls, "the peer does not speak " + alpn);
        co_return self->track(std::make_shared<Connection>(strand, std::move(*tls), sock, peer,
                                                           alpn, self->options_.idle_timeout));
      };
  co_return co_await asio::co_spawn(strand, std::move(op1), use_awaitable);
}

// Tries one address after the other, each with its own dial_timeout: at 5 s, two silent addresses
// ahead of a good one cost up to 10 s. The collected errors are returned only when none worked.
async::Task<ConnectionPtr> Endpoint::dial_direct(DirectAddrs targets, PeerId id, std::string alpn) {
  std::string errors;
  for (const auto& to : targets) {
    auto c = co_await dial_one(to, id, alpn);
    if (c) co_return std::move(*c);
    errors += (errors.empty() ? "" : "; ") + addr_text(to) + ": " + c.error().to_string();
  }
  co_return fail(stream::StreamErrc::Io, errors);
}

// Needs relay_ to be set; connect comes here only when via_relay holds.
async::Task<ConnectionPtr> Endpoint::dial_relayed(PeerId id, std::string alpn) {
  auto self = shared_from_this();
  auto strand = asio::make_strand(ex_);
  auto op3 = [self, strand, id, alpn]() -> async::Task<ConnectionPtr> {
    AV_CO_TRY(auto inner, co_await self->relay_->dial(id));
    // Fetched before inner moves into the TLS layer. The deadline gets a copy, so that the same
    // call can later end the finished connection.
    auto abort = relayed_stream_abort(*inner);
    Deadline deadline(strand, abort, self->options_.dial_timeout);
    stream::TlsOptions o;
    o.verify = false;  // the peer's key is checked below: the relay's word is not trusted
    o.send_sni = false;
    o.alpn = {alpn};
    auto tls = co_await stream::tls_client(std::move(inner), *self->tls_, "peer", o);
    // On expiry the abort makes the handshake fail in its own words; fired() tells the real
    // reason.
    if (!tls) co_return fail(deadline.fired() ? Error::coded(stream::StreamErrc::Io, "timed out") : tls.error());
    AV_CO_TRY(auto peer, tls_peer_id(**tls));
    if (peer != id)
      co_return fail(stream::StreamErrc::Tls, "the peer behind the relay is " + peer.short_hex() + ", not the one dialled");
    if (stream::tls_alpn(**tls) != alpn) co_return fail(stream::StreamErrc::Tls, "the peer does not speak " + alpn);
    co_return self->track(std::make_shared<Connection>(strand, std::move(*tls), nullptr, peer, alpn,
                                                       self->options_.idle_timeout, std::move(abort)));
  };
  co_return co_await asio::co_spawn(strand, std::move(op3), use_awaitable);
}

// Takes at most kMaxDirectAddrs of the caller's addresses, which bounds the dialling, then adds
// those in the book, which add_node_addr has capped as well.
async::Task<ConnectionPtr> Endpoint::connect(NodeAddr addr, std::string alpn) {
  if (addr.id == id_) co_return fail("an endpoint does not dial itself");
  if (is_closed()) co_return fail("the endpoint is closed");
  DirectAddrs given, targets;
  for (const auto& a : addr.direct_addresses)
    if (given.size() < kMaxDirectAddrs) given.insert(a);
  auto known = known_addr(addr.id);
  if (known) given.insert(known->direct_addresses.begin(), known->direct_addresses.end());
  // Filtered only here, so the book may hold addresses that are not dialled.
  for (const auto& to : given)
    if (dialable(to.address()) && !(to.address().is_v6() && !v6_)) targets.insert(to);
  // The relay given with the address goes before the one in the book.
  std::optional<std::string> peer_relay = addr.relay_url;
  if (!peer_relay && known) peer_relay = known->relay_url;
  // Only the own home relay is dialled: a peer at another relay is out of its reach.
  const bool via_relay = relay_ && peer_relay && *peer_relay == *options_.relay_url;
  if (targets.empty() && !via_relay)
    co_return fail(stream::StreamErrc::Io, "no address to dial for peer " + addr.id.short_hex());

  auto race = std::make_shared<EndpointDialRace>(asio::make_strand(ex_));
  // All that touches `race` runs on race->strand, so it needs no lock; the legs do their dialling
  // on other strands.
  auto op4 = [self = shared_from_this(), race, targets = std::move(targets), via_relay, id = addr.id,
              alpn]() -> async::Task<ConnectionPtr> {
    if (!targets.empty()) {
      // Counted before the spawn, so that the loop below cannot see zero with a leg still to run.
      race->pending++;
      asio::co_spawn(race->strand, endpoint_race_leg(self, race, "", self->dial_direct(targets, id, alpn)), asio::detached);
    }
    if (via_relay) {
      race->pending++;
      asio::co_spawn(race->strand, endpoint_race_leg(self, race, "relay: ", self->dial_relayed(id, alpn)), asio::detached);
    }
    // A failed leg wakes this loop too: with two legs, the first failure leaves pending at 1 and
    // the wait goes on.
    while (!race->won && race->pending > 0) {
      race->done.expires_at(std::chrono::steady_clock::time_point::max());
      co_await race->done.async_wait(asio::as_tuple(use_awaitable));
    }
    if (race->won) co_return std::move(*race->won);
    co_return fail(stream::StreamErrc::Io, "cannot reach peer " + id.short_hex() + ": " + race->errors);
  };
  co_return co_await asio::co_spawn(race->strand, std::move(op4), use_awaitable);
}

// closed_ comes first, so that the loops and track turn new connections away; then the relay, the
// open connections and the listener are closed in turn. A second call returns at once, perhaps
// before the first is done.
async::Awaitable<void> Endpoint::close() {
  // Filled under the lock but closed outside it: a mutex must not be held across co_await, as the
  // coroutine may resume on another thread.
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lk(mu_);
    if (closed_) co_return;
    closed_ = true;
    for (auto& w : live_)
      if (auto c = w.lock()) open.push_back(std::move(c));
    live_.clear();
  }
  if (relay_) co_await relay_->close();
  for (auto& c : open) co_await c->close();
  auto self = shared_from_this();
  // These members belong to strand_. Closing the acceptor ends the accept pending in accept_loop,
  // clearing the queue drops its handles, and the wake-up lets accept return nullopt.
  auto op2 = [self]() -> async::Awaitable<void> {
        boost::system::error_code ec;
        self->acceptor_.close(ec);
        self->incoming_.clear();
        self->wake_acceptors();
        co_return;
      };
  co_await asio::co_spawn(strand_, std::move(op2), use_awaitable);
}

}  // namespace avelin::p2p

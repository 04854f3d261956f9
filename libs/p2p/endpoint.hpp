// A peer-to-peer endpoint: a fresh Ed25519 identity, a TCP listener on all interfaces,
// mutual TLS 1.3 with self-signed certificates for the endpoints' keys, and ALPN. A dial
// names the peer's id; only the holder of that key completes the handshake. Peers are
// reached by the direct addresses that the caller supplies (no discovery service) and,
// with a home relay, through it: the endpoint holds a connection to the relay, and the same
// mutual TLS runs end to end inside each relayed stream, so the relay sees only ciphertext
// and the two ids. A dial tries the direct addresses and the relay together; the first
// handshake that completes wins.
//
// Lifetime: an endpoint runs until close(); connections end when their last handle goes.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "p2p/connection.hpp"
#include "p2p/keys.hpp"
#include "p2p/node_addr.hpp"
#include "p2p/relay_client.hpp"

namespace avelin::p2p {

enum class RelayMode {
  Default,   // the transport's default relays: none are operated for this transport
  Custom,    // one relay URL, the endpoint's home relay
  Disabled,  // no relay at all
};

struct EndpointOptions {
  SecretKey secret = SecretKey::generate();
  std::vector<std::string> alpns;  // accepted from dialling peers; none accepts nothing
  RelayMode relay = RelayMode::Disabled;
  std::optional<std::string> relay_url;  // for RelayMode::Custom
  // Whom to trust for the relay's certificate; none: the system's roots.
  std::shared_ptr<boost::asio::ssl::context> relay_trust;
  uint16_t port = 0;                     // 0: any free port
  std::chrono::milliseconds idle_timeout{30'000};
  std::chrono::milliseconds dial_timeout{10'000};  // TCP connect and handshake, per address
};

class Endpoint : public std::enable_shared_from_this<Endpoint> {
 public:
  static async::Task<std::shared_ptr<Endpoint>> bind(boost::asio::any_io_executor ex,
                                                           EndpointOptions options);
  ~Endpoint();

  PeerId id() const { return id_; }
  boost::asio::any_io_executor executor() const { return ex_; }
  uint16_t port() const { return port_; }
  // The own address: id, home relay URL (with RelayMode::Custom) and the direct addresses,
  // read from the interfaces now.
  NodeAddr node_addr() const;
  // The connection to the home relay, for its state and counts; none without one.
  std::shared_ptr<RelayClient> relay_client() const { return relay_; }

  // Remembers where a peer can be reached; later dials by id use it. Addresses beyond
  // kMaxDirectAddrs are dropped.
  void add_node_addr(const NodeAddr& addr);
  std::optional<NodeAddr> known_addr(const PeerId& id) const;

  // Dials the peer over its direct addresses (and those in the address book), in order,
  // and at the same time through the home relay when the peer names the same relay; the
  // first handshake with `alpn` that completes wins. Fails unless the peer holds
  // `addr.id`'s key and accepts the protocol.
  async::Task<ConnectionPtr> connect(NodeAddr addr, std::string alpn);
  // The next connection that a peer opened with one of our protocols; none once closed.
  async::Awaitable<std::optional<ConnectionPtr>> accept();

  // Stops listening and ends every connection.
  async::Awaitable<void> close();
  bool is_closed() const;

 private:
  struct Private {};

 public:
  Endpoint(Private, boost::asio::any_io_executor ex, EndpointOptions options);

 private:
  async::Awaitable<void> accept_loop();
  async::Awaitable<void> handshake_incoming(boost::asio::ip::tcp::socket socket, Connection::Strand strand);
  async::Task<ConnectionPtr> dial_one(boost::asio::ip::tcp::endpoint to, const PeerId& id,
                                            const std::string& alpn);
  async::Task<ConnectionPtr> dial_direct(DirectAddrs targets, PeerId id, std::string alpn);
  async::Task<ConnectionPtr> dial_relayed(PeerId id, std::string alpn);
  async::Awaitable<void> relay_accept_loop();
  // The server side of a handshake over a TCP socket (`sock`) or a relayed stream from the
  // peer that the relay named.
  async::Awaitable<void> serve_incoming(stream::StreamPtr raw, boost::asio::ip::tcp::socket* sock,
                                 std::optional<PeerId> named, std::function<void()> abort,
                                 Connection::Strand strand);
  ConnectionPtr track(std::shared_ptr<Connection> c);
  void wake_acceptors();
  void queue_incoming(ConnectionPtr conn);

  boost::asio::any_io_executor ex_;
  Connection::Strand strand_;  // the accept queue and the listener
  EndpointOptions options_;
  PeerId id_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
  std::shared_ptr<RelayClient> relay_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  bool v6_ = false;

  mutable std::mutex mu_;  // the address book, the list of connections and the closed flag
  std::map<PeerId, NodeAddr> book_;
  std::vector<std::weak_ptr<Connection>> live_;
  bool closed_ = false;

  // Strand state.
  std::deque<ConnectionPtr> incoming_;
  boost::asio::steady_timer incoming_ready_;
};

}  // namespace avelin::p2p

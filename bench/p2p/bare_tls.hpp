// The bare side of the peer-to-peer benchmarks: a TLS 1.3 connection on loopback with the
// layer's own contexts (same keys, cipher and protocol), both ends in this process.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <memory>
#include <optional>

#include "p2p/keys.hpp"
#include "p2p/tls_identity.hpp"

namespace avelin::bench {

struct BareTls {
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
  p2p::SecretKey client_key = p2p::SecretKey::generate(), server_key = p2p::SecretKey::generate();
  std::unique_ptr<boost::asio::ssl::context> cctx, sctx;
  std::optional<Stream> client, server;

  // Connects the two ends and waits until both have finished the handshake.
  boost::asio::awaitable<void> open(boost::asio::any_io_executor ex) {
    namespace asio = boost::asio;
    using asio::ip::tcp;
    auto c = p2p::make_tls_context(client_key), s = p2p::make_tls_context(server_key);
    if (!c || !s) std::abort();
    cctx = std::move(*c);
    sctx = std::move(*s);
    tcp::acceptor acc(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client.emplace(ex, *cctx);
    co_await client->next_layer().async_connect(acc.local_endpoint(), asio::use_awaitable);
    server.emplace(co_await acc.async_accept(asio::use_awaitable), *sctx);
    client->set_verify_mode(asio::ssl::verify_none);
    server->set_verify_mode(asio::ssl::verify_none);
    auto hs = [](Stream& st, asio::ssl::stream_base::handshake_type t) -> asio::awaitable<void> {
      co_await st.async_handshake(t, asio::use_awaitable);
    };
    (void)co_await asio::experimental::make_parallel_group(
        asio::co_spawn(ex, hs(*server, asio::ssl::stream_base::server), asio::deferred),
        asio::co_spawn(ex, hs(*client, asio::ssl::stream_base::client), asio::deferred))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  }
};

}  // namespace avelin::bench

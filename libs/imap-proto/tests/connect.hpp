// Opens client connections to a loopback server over each transport, for the integration
// tests and the benchmark.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "async/task_fwd.hpp"
#include "imap-proto/asio_stream.hpp"
#include "imap-proto/client.hpp"

namespace avelin::imap_proto::testing {

// Tls runs the handshake before the greeting is read, Starttls reads the greeting in plain text
// and upgrades afterwards, and Plain never runs it.
enum class Security { Tls, Starttls, Plain };

// TLS is verified against `tls` (the test CA) for the name `tls_name`.
inline async::Task<std::unique_ptr<Client>> connect(
    std::string host, uint16_t port, Security security, boost::asio::ssl::context& tls,
    std::string tls_name = "localhost") {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  // The host must be a numeric address, because make_address parses and does not resolve names.
  // With as_tuple the error comes back as a value, so it can be returned as ImapError::Io.
  auto [ec] = co_await socket.async_connect(tcp::endpoint(asio::ip::make_address(host), port),
                                            asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(ImapError::Io, "connect: " + ec.message());
  socket.set_option(tcp::no_delay(true));

  // Captures by reference, which holds because both calls are awaited while this coroutine's frame
  // is still alive.
  auto handshake = [&](tcp::socket s) -> async::Task<stream::StreamPtr> {
    asio::ssl::stream<tcp::socket> t(std::move(s), tls);
    SSL_set_tlsext_host_name(t.native_handle(), tls_name.c_str());
    t.set_verify_callback(asio::ssl::host_name_verification(tls_name));
    auto [hec] = co_await t.async_handshake(asio::ssl::stream_base::client,
                                            asio::experimental::as_tuple(asio::use_awaitable));
    if (hec) co_return fail(ImapError::Io, "TLS handshake: " + hec.message());
    co_return make_stream(std::move(t));
  };

  std::unique_ptr<Client> client;
  if (security == Security::Tls) {
    AV_CO_TRY(auto stream, co_await handshake(std::move(socket)));
    client = std::make_unique<Client>(std::move(stream));
  } else {
    client = std::make_unique<Client>(make_stream(std::move(socket)));
  }
  // The greeting has to be consumed first, or starttls() would find it ahead of the reply to its
  // own command.
  AV_CO_TRY(auto greeting, co_await client->read_response());
  (void)greeting;
  if (security == Security::Starttls) {
    AV_CO_CHECK(co_await client->starttls());
    AV_CO_TRY(auto plain, client->release_stream());
    // This pointer only borrows from `plain`, which must stay alive until the socket has been
    // moved into the handshake.
    auto* raw = dynamic_cast<AsioStream<tcp::socket>*>(plain.get());
    if (!raw) co_return fail(ImapError::Io, "not a TCP stream");
    AV_CO_TRY(auto stream, co_await handshake(std::move(raw->next_layer())));
    // A new client replaces the one that gave up its stream. No greeting is read here, since a
    // server sends none after STARTTLS.
    client = std::make_unique<Client>(std::move(stream));
  }
  co_return client;
}

}  // namespace avelin::imap_proto::testing

// TLS as a client over any Stream: for implicit TLS, for the upgrade after STARTTLS, and
// through proxy tunnels.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/task_fwd.hpp"
#include "stream/stream.hpp"

struct ssl_st;
struct ssl_session_st;

namespace boost::asio::ssl {
class context;
}

namespace avelin::stream {

using TlsSession = std::shared_ptr<ssl_session_st>;

struct TlsOptions {
  bool verify = true;             // check the chain against the context's roots and the host
  std::vector<std::string> alpn;  // protocol names to offer, none by default
  bool send_sni = true;           // the host name as SNI (never for an IP address)
  TlsSession resume;              // a session of an earlier connection, offered to resume
  // Called with each session the server hands out (TLS 1.3 sends them after the
  // handshake, so this may run during a later read).
  std::function<void(TlsSession)> on_session;
};

// Runs the handshake over `inner` and returns the encrypted stream, which owns `inner`.
// `host` is sent as SNI (unless it is an IP address or send_sni is off) and checked
// against the certificate.
// Fails with StreamErrc::Tls. The context must outlive the stream. (No default for the
// options: a protocol library may offer a three-argument form of its own.)
async::Task<StreamPtr> tls_client(StreamPtr inner,
                                                     boost::asio::ssl::context& context,
                                                     std::string host, TlsOptions options);

struct TlsServerOptions {
  // Protocols accepted, in order of preference; a client that offers none of them, or no
  // ALPN at all while this list is not empty, is refused in the handshake.
  std::vector<std::string> alpn;
  // Asks the client for a certificate and refuses a client without one. The certificate's
  // chain is not checked: the caller checks its key (tls_peer_certificate).
  bool require_client_cert = false;
};

// Runs the server side of the handshake over `inner` with the context's certificate and key.
// Fails with StreamErrc::Tls. The context must outlive the stream.
async::Task<StreamPtr> tls_server(StreamPtr inner,
                                                     boost::asio::ssl::context& context,
                                                     TlsServerOptions options);

// The protocol that the handshake of a TLS stream chose by ALPN, "" for none.
std::string tls_alpn(Stream& s);

// The OpenSSL handle of a stream made by tls_client or tls_server, or none.
ssl_st* tls_handle(Stream& s);
// Whether the handshake of a TLS stream resumed an earlier session.
bool tls_resumed(Stream& s);

}  // namespace avelin::stream

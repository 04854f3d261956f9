// TLS as a client over any Stream, for implicit TLS and for the upgrade after STARTTLS.
#pragma once

#include <string>
#include <vector>

#include "smtp-proto/stream.hpp"

namespace boost::asio::ssl {
class context;
}

namespace avelin::smtp_proto {

struct TlsOptions {
  bool verify = true;             // check the chain against the context's roots and the host
  std::vector<std::string> alpn;  // protocol names to offer, none by default
};

// Runs the handshake over `inner` and returns the encrypted stream, which owns `inner`.
// `host` is sent as SNI (unless it is an IP address) and checked against the certificate.
// Fails with SmtpErrc::Tls. The context must outlive the stream.
boost::asio::awaitable<Result<StreamPtr>> tls_client(StreamPtr inner,
                                                     boost::asio::ssl::context& context,
                                                     std::string host, TlsOptions options = {});

}  // namespace avelin::smtp_proto

// The TLS side of an endpoint identity: a self-signed certificate for the endpoint's
// Ed25519 key, TLS 1.3 only, presented by both sides; each side takes the other's PeerId
// from the key of the certificate it was shown (the handshake proves the key is held).
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>

#include "base/error.hpp"
#include "p2p/keys.hpp"
#include "stream/stream.hpp"

namespace avelin::p2p {

Result<std::unique_ptr<boost::asio::ssl::context>> make_tls_context(const SecretKey& key);

// The PeerId whose key signed the handshake of a TLS stream (the peer's certificate key).
Result<PeerId> tls_peer_id(stream::Stream& tls);

}  // namespace avelin::p2p

// Client handshakes of the proxies a messenger goes through: HTTP CONNECT tunnels, SOCKS5
// (RFC 1928 with RFC 1929 user and password) and Shadowsocks (shadowsocks.hpp). Each runs
// over a connected Stream and gives back the stream that carries the tunnelled protocol.
// Time limits belong to the stream below: a proxy that stops answering fails the read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "async/task_fwd.hpp"
#include "stream/stream.hpp"

namespace avelin::proxy {

using stream::Stream;
using stream::StreamPtr;
using async::Task;

// Kinds of proxy failure, as codes of avelin::Error.
enum class ProxyErrc {
  Protocol = 1,  // the proxy's answer breaks its protocol
  AuthRequired,  // the proxy wants credentials we do not have, or refused ours
  Refused,       // the proxy could not or would not reach the target
  TooLarge,      // an answer larger than the reader holds
  InvalidInput,  // something of ours that the protocol cannot carry
};

struct Credentials {
  std::string user;
  std::string password;
};

// The largest CONNECT answer head read; a proxy that never ends its head cannot make the
// client hold more.
constexpr size_t kMaxConnectHead = 16 * 1024;

// "CONNECT host:port HTTP/1.1" with the Host header and, with credentials, Basic
// Proxy-Authorization.
std::string http_connect_request(std::string_view host, uint16_t port,
                                 const std::optional<Credentials>& credentials);

// Judges the bytes received so far of a CONNECT answer: none while the head is incomplete,
// the length of the head (up to and with the blank line) when it opens the tunnel, an
// error when it refuses or breaks the protocol.
Result<std::optional<size_t>> read_connect_answer(std::string_view received);

// Opens a tunnel to host:port. Bytes that came after the answer head belong to the target
// and are the first the returned stream gives.
Task<StreamPtr> http_connect(StreamPtr proxy, std::string host, uint16_t port,
                             std::optional<Credentials> credentials);

// The SOCKS5 CONNECT handshake; the host is sent as an address when it reads as one, else
// as a name for the proxy to resolve.
Task<StreamPtr> socks5_connect(StreamPtr proxy, std::string host, uint16_t port,
                               std::optional<Credentials> credentials);

}  // namespace avelin::proxy

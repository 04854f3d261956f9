// How to reach an endpoint: its id, an optional home relay URL and its direct addresses,
// and the compact JSON form in which addresses travel in mail and QR codes.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "p2p/keys.hpp"

namespace avelin::p2p {

// Ordered as the JSON form lists them: IPv4 before IPv6, each by address, then port.
struct AddrLess {
  bool operator()(const boost::asio::ip::tcp::endpoint& a,
                  const boost::asio::ip::tcp::endpoint& b) const;
};
using DirectAddrs = std::set<boost::asio::ip::tcp::endpoint, AddrLess>;

// At most this many direct addresses are kept of an address that a peer hands us.
inline constexpr size_t kMaxDirectAddrs = 16;

struct NodeAddr {
  PeerId id;
  std::optional<std::string> relay_url;
  DirectAddrs direct_addresses;
};

// {"node_id":"<64 hex>","relay_url":null|"...","direct_addresses":["1.2.3.4:5","[::1]:5"]}
std::string to_json(const NodeAddr& a);
// Reads what to_json writes (members in any order, others ignored). More than
// kMaxDirectAddrs addresses fail.
Result<NodeAddr> node_addr_from_json(std::string_view json);

// "1.2.3.4:5" or "[::1]:5".
std::string addr_text(const boost::asio::ip::tcp::endpoint& e);
Result<boost::asio::ip::tcp::endpoint> parse_addr(std::string_view text);

}  // namespace avelin::p2p

// Which addresses a fetch on behalf of outside input may reach: none inside the machine or
// the local network, so that a URL from a message or an app cannot probe them.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <vector>

#include "base/error.hpp"

namespace avelin::net {

enum class Targets : uint8_t {
  Any,         // the account's own servers, discovery, OAuth2
  PublicOnly,  // URLs the interface or a peer hands in
};

// Loopback, private (RFC 1918, unique local), link-local, shared (100.64/10), unspecified,
// multicast and broadcast addresses; IPv4-mapped and IPv4-compatible IPv6 addresses count
// as their IPv4 address.
bool is_non_public_address(const boost::asio::ip::address& a);

// The addresses a connection may try; with PublicOnly fails, naming the first address
// dropped, when none is left.
Result<std::vector<boost::asio::ip::tcp::endpoint>> allowed_endpoints(
    std::vector<boost::asio::ip::tcp::endpoint> endpoints, Targets targets);

// Lets PublicOnly connections reach every address, for tests whose servers run on loopback.
void allow_non_public_targets_for_tests(bool allow);

}  // namespace avelin::net

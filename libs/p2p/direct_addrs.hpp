// The own direct addresses, and which addresses may be dialled.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "p2p/node_addr.hpp"

namespace avelin::p2p {

// Test switch: loopback addresses count as direct addresses and may be dialled. Off by
// default; only tests turn it on (a peer could otherwise make us dial services of this host).
void set_allow_loopback(bool allow);
bool loopback_allowed();

// Whether we dial this address: never unspecified, multicast or link-local ones, loopback
// only under the test switch.
bool dialable(const boost::asio::ip::address& a);

// The addresses of the machine's interfaces that are up, with `port`: IPv4 first, sorted,
// no link-local, loopback only under the test switch. `v6` false leaves out IPv6.
DirectAddrs local_direct_addrs(uint16_t port, bool v6);

}  // namespace avelin::p2p

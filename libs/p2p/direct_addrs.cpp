/*
 * Decides which addresses may be dialled and lists those of this host that pass the same test. The
 * loopback switch is an atomic shared by both, so it may be set from another thread.
 */
#include "p2p/direct_addrs.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <memory>

namespace avelin::p2p {

namespace asio = boost::asio;

namespace {
std::atomic<bool> allow_loopback{false};

bool link_local(const asio::ip::address& a) {
  if (a.is_v4()) return (a.to_v4().to_uint() & 0xffff0000u) == 0xa9fe0000u;  // 169.254/16
  return a.to_v6().is_link_local();
}
}  // namespace

void set_allow_loopback(bool allow) { allow_loopback = allow; }
bool loopback_allowed() { return allow_loopback; }

bool dialable(const asio::ip::address& a) {
  asio::ip::address x = a;
  if (x.is_v6() && x.to_v6().is_v4_mapped())
    x = asio::ip::make_address_v4(asio::ip::v4_mapped, x.to_v6());
  if (x.is_unspecified() || x.is_multicast() || link_local(x)) return false;
  if (x.is_loopback()) return allow_loopback;
  return true;
}

// Gives an empty set when the system cannot list the interfaces. Entries without an address are
// skipped, since ifa_addr may be null.
DirectAddrs local_direct_addrs(uint16_t port, bool v6) {
  DirectAddrs out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, freeifaddrs);
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
    asio::ip::address a;
    if (i->ifa_addr->sa_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
      // The system holds the address in network order, Asio's integer constructor takes host
      // order.
      a = asio::ip::address_v4(ntohl(sin->sin_addr.s_addr));
    } else if (i->ifa_addr->sa_family == AF_INET6 && v6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
      asio::ip::address_v6::bytes_type b;
      std::copy(std::begin(sin6->sin6_addr.s6_addr), std::end(sin6->sin6_addr.s6_addr), b.begin());
      a = asio::ip::address_v6(b);
    } else {
      continue;
    }
    if (!dialable(a)) continue;
    out.insert(asio::ip::tcp::endpoint(a, port));
  }
  return out;
}

}  // namespace avelin::p2p

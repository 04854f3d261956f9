/*
 * Sorts addresses into public and non-public ones and strips the latter from a connection's
 * endpoint list. IPv6 forms that embed an IPv4 address are unwrapped and judged by the IPv4 table.
 * A process-wide switch turns the filtering off, while is_non_public_address itself ignores it.
 */
#include "net/address_filter.hpp"

#include <atomic>

namespace avelin::net {

namespace {

std::atomic<bool> g_allow_non_public{false};

bool non_public_v4(const boost::asio::ip::address_v4& a) {
  const uint32_t v = a.to_uint();
  auto in = [v](uint32_t net, int bits) { return (v >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000, 8)      // "this" network, unspecified
         || in(0x0A000000, 8)   // 10/8
         || in(0x64400000, 10)  // 100.64/10, carrier-grade NAT
         || in(0x7F000000, 8)   // loopback
         || in(0xA9FE0000, 16)  // link-local
         || in(0xAC100000, 12)  // 172.16/12
         || in(0xC0A80000, 16)  // 192.168/16
         || in(0xC0000000, 24)  // IETF protocol assignments
         || in(0xC6120000, 15)  // benchmarking
         || in(0xE0000000, 4)   // multicast
         || in(0xF0000000, 4);  // reserved, broadcast
}

}  // namespace

bool is_non_public_address(const boost::asio::ip::address& a) {
  if (a.is_v4()) return non_public_v4(a.to_v4());
  const auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return non_public_v4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  const auto b = v6.to_bytes();
  bool zero96 = true;
  for (int i = 0; i < 12; ++i) zero96 = zero96 && b[i] == 0;
  if (zero96) {  // ::, ::1 and the deprecated IPv4-compatible form
    const uint32_t v4 = uint32_t(b[12]) << 24 | uint32_t(b[13]) << 16 | uint32_t(b[14]) << 8 | b[15];
    return non_public_v4(boost::asio::ip::address_v4(v4));
  }
  return v6.is_loopback() || v6.is_link_local() || v6.is_site_local() || v6.is_multicast() ||
         (b[0] & 0xFE) == 0xFC;  // fc00::/7, unique local
}

Result<std::vector<boost::asio::ip::tcp::endpoint>> allowed_endpoints(
    std::vector<boost::asio::ip::tcp::endpoint> endpoints, Targets targets) {
  // Here the list goes back unchanged, even when it is empty.
  if (targets == Targets::Any || g_allow_non_public.load()) return endpoints;
  std::vector<boost::asio::ip::tcp::endpoint> out;
  std::string refused;
  for (auto& e : endpoints) {
    if (!is_non_public_address(e.address())) {
      out.push_back(e);
    } else if (refused.empty()) {
      refused = e.address().to_string();
    }
  }
  // An empty input list ends here too, with "no address" in the message.
  if (out.empty())
    return fail("Refusing to connect to " + (refused.empty() ? std::string("no address") : refused) +
                ": not a public address");
  return out;
}

void allow_non_public_targets_for_tests(bool allow) { g_allow_non_public.store(allow); }

}  // namespace avelin::net

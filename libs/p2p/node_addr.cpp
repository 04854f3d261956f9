/*
 * Converts node addresses to and from JSON and host:port text, and orders them. Writing goes
 * through addr_text() and reading through parse_addr() and PeerId::from_hex(); one bad member
 * fails the whole address. As the set is sorted, equal sets of addresses give the same text
 * whatever order they were added in.
 */
#include "p2p/node_addr.hpp"

#include <boost/json.hpp>
#include <charconv>

namespace avelin::p2p {

namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::tcp;

bool AddrLess::operator()(const tcp::endpoint& a, const tcp::endpoint& b) const {
  const auto& x = a.address();
  const auto& y = b.address();
  if (x.is_v4() != y.is_v4()) return x.is_v4();
  if (x != y) return x < y;
  return a.port() < b.port();
}

std::string addr_text(const tcp::endpoint& e) {
  const auto& a = e.address();
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(e.port());
}

Result<tcp::endpoint> parse_addr(std::string_view text) {
  // The last colon splits: "[::1]:5" gives "[::1]" and "5".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("no port in address " + std::string(text));
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  uint16_t p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  // from_chars stops at the first character that is no digit, so "80x" fails on the end check;
  // 65536 does not fit the uint16_t and sets ec.
  if (ec != std::errc() || end != port.data() + port.size() || port.empty())
    return fail("bad port in address " + std::string(text));
  boost::system::error_code aec;
  auto addr = asio::ip::make_address(std::string(host), aec);
  if (aec || addr.is_v6() != bracketed) return fail("bad address " + std::string(text));
  return tcp::endpoint(addr, p);
}

std::string to_json(const NodeAddr& a) {
  // Written by hand so that the members keep this order.
  json::array addrs;
  for (const auto& e : a.direct_addresses) addrs.emplace_back(addr_text(e));
  std::string out = "{\"node_id\":" + json::serialize(json::string(a.id.to_hex()));
  out += ",\"relay_url\":";
  out += a.relay_url ? json::serialize(json::string(*a.relay_url)) : "null";
  out += ",\"direct_addresses\":" + json::serialize(addrs) + "}";
  return out;
}

Result<NodeAddr> node_addr_from_json(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return fail("node address is not JSON: " + ec.message());
  const auto* obj = v.if_object();
  if (!obj) return fail("node address is not a JSON object");
  const auto* id = obj->if_contains("node_id");
  if (!id || !id->is_string()) return fail("node address without node_id");
  NodeAddr out;
  AV_TRY(out.id, PeerId::from_hex(std::string_view(id->get_string())));
  // A null member counts as an absent one, here and for the direct addresses.
  if (const auto* relay = obj->if_contains("relay_url"); relay && !relay->is_null()) {
    if (!relay->is_string()) return fail("relay_url is not a string");
    out.relay_url = std::string(relay->get_string());
  }
  if (const auto* addrs = obj->if_contains("direct_addresses"); addrs && !addrs->is_null()) {
    const auto* arr = addrs->if_array();
    if (!arr) return fail("direct_addresses is not an array");
    // The limit counts entries before the set drops duplicates: 17 copies of one address fail.
    if (arr->size() > kMaxDirectAddrs)
      return fail("more than " + std::to_string(kMaxDirectAddrs) + " direct addresses");
    for (const auto& a : *arr) {
      if (!a.is_string()) return fail("a direct address is not a string");
      AV_TRY(auto e, parse_addr(std::string_view(a.get_string())));
      out.direct_addresses.insert(e);
    }
  }
  return out;
}

}  // namespace avelin::p2p

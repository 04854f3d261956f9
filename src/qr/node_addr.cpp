#include "qr/node_addr.hpp"

#include <boost/json.hpp>

namespace avelin {

std::string node_addr_to_json(const NodeAddr& addr) {
  boost::json::object o;
  o["node_id"] = addr.node_id;
  if (addr.relay_url)
    o["relay_url"] = *addr.relay_url;
  else
    o["relay_url"] = nullptr;
  boost::json::array direct;
  for (const auto& a : addr.direct_addresses) direct.emplace_back(a);
  o["direct_addresses"] = std::move(direct);
  return boost::json::serialize(o);
}

Result<NodeAddr> node_addr_from_json(std::string_view json) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(json, ec);
  if (ec) return fail(ec.message());
  const auto* o = v.if_object();
  if (!o) return fail("node address is not a JSON object");
  NodeAddr out;
  bool id = false, relay = false, direct = false;
  for (const auto& [key, value] : *o) {
    if (key == "node_id") {
      if (id) return fail("duplicate field `node_id`");
      id = true;
      const auto* s = value.if_string();
      if (!s) return fail("`node_id` is not a string");
      out.node_id = std::string(*s);
    } else if (key == "relay_url") {
      if (relay) return fail("duplicate field `relay_url`");
      relay = true;
      if (value.is_null()) continue;
      const auto* s = value.if_string();
      if (!s) return fail("`relay_url` is neither a string nor null");
      out.relay_url = std::string(*s);
    } else if (key == "direct_addresses") {
      if (direct) return fail("duplicate field `direct_addresses`");
      direct = true;
      const auto* a = value.if_array();
      if (!a) return fail("`direct_addresses` is not an array");
      for (const auto& e : *a) {
        const auto* s = e.if_string();
        if (!s) return fail("a direct address is not a string");
        out.direct_addresses.emplace_back(*s);
      }
    }
  }
  if (!id) return fail("missing field `node_id`");
  if (out.node_id.size() != 64 ||
      out.node_id.find_first_not_of("0123456789abcdef") != std::string::npos)
    return fail("`node_id` is not 64 lower-case hexadecimal digits");
  if (!direct) return fail("missing field `direct_addresses`");
  return out;
}

}  // namespace avelin

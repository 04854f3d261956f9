// The peer-to-peer node address of a device that offers its account for transfer, and its
// compact JSON form, carried in backup-transfer QR codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin {

struct NodeAddr {
  std::string node_id;                    // 64 lower-case hexadecimal digits
  std::optional<std::string> relay_url;   // null when the endpoint has none
  std::vector<std::string> direct_addresses;  // "1.2.3.4:5" or "[::1]:5"
  friend bool operator==(const NodeAddr&, const NodeAddr&) = default;
};

// {"node_id":...,"relay_url":...,"direct_addresses":[...]}, without white space.
std::string node_addr_to_json(const NodeAddr& addr);
// Members may come in any order; unknown members are skipped; each member at most once.
Result<NodeAddr> node_addr_from_json(std::string_view json);

}  // namespace avelin

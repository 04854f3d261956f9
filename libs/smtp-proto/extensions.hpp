// The service extensions of an EHLO reply (RFC 5321 section 4.1.1.1).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smtp-proto/reply.hpp"

namespace avelin::smtp_proto {

// What the EHLO reply announced.
struct Extensions {
  std::string server_name;                      // first word of the first line
  std::map<std::string, std::string> keywords;  // upper-case keyword -> its parameters
  std::vector<std::string> auth_mechanisms;     // upper case, as announced
  std::optional<uint64_t> size_limit;           // SIZE n (0: no fixed limit)

  bool has(std::string_view keyword) const;  // case-insensitive
  bool has_auth(std::string_view mechanism) const;
};

// Reads a positive EHLO reply: the server name from the first line, one keyword with its
// parameters from each further line (AUTH also in the older "AUTH=PLAIN LOGIN" form).
Extensions parse_ehlo(const Reply& reply);

}  // namespace avelin::smtp_proto

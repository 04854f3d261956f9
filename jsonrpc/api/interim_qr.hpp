// Interim: the backup QR as the API layer keeps it, until the core's QR parser provides its
// `Qr` type. Only the backup kind is ever stored here.
#pragma once

#include <string>

namespace avelin::api {

struct Qr {
  std::string auth_token;
  std::string node_addr;  // the provider's node address as compact JSON
  bool operator==(const Qr&) const = default;
};

}  // namespace avelin::api

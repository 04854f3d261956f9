// A node address from a peer: reading never crashes, keeps at most the allowed number of
// direct addresses, and what it accepts is written and read back as the same address.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "p2p/node_addr.hpp"

using avelin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto a = avelin::p2p::node_addr_from_json(text);
  if (!a) return 0;
  check(a->direct_addresses.size() <= avelin::p2p::kMaxDirectAddrs);
  auto back = avelin::p2p::node_addr_from_json(avelin::p2p::to_json(*a));
  check(back.has_value());
  check(back->id == a->id && back->relay_url == a->relay_url &&
        back->direct_addresses == a->direct_addresses);
  return 0;
}

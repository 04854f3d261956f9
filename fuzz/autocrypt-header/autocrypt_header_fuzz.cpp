// Autocrypt and Autocrypt-Gossip values come from any sender, and so do attached key
// files: reading must never crash, and an accepted value must survive being written and
// read back with the same key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "e2ee/aheader.hpp"
#include "e2ee/decrypt.hpp"
#include "fuzz_check.hpp"

using avelin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)avelin::dearmor_data(text);
  auto h = avelin::parse_autocrypt_header(text);
  if (!h) {
    check(!h.error().to_string().empty());
    return 0;
  }
  auto again = avelin::parse_autocrypt_header(h->to_string());
  check(again.has_value());
  check(avelin::key_to_bytes(again->public_key) == avelin::key_to_bytes(h->public_key));
  check(again->prefer_encrypt == h->prefer_encrypt);
  return 0;
}

// Stored joiner state: any text through the reader; a value that reads is written and read
// back unchanged.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "securejoin/bobstate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto invite = avelin::qr_invite_from_json(text);
  if (!invite) {
    avelin::fuzz::check(!invite.error().to_string().empty());
    return 0;
  }
  auto again = avelin::qr_invite_from_json(avelin::qr_invite_to_json(*invite));
  avelin::fuzz::check(again && *again == *invite);
  return 0;
}

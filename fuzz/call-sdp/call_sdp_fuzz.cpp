// A call's SDP offer from its caller: reading never crashes, and a line break at its end
// changes nothing.
#include <cstdint>
#include <string>

#include "calls/sdp.hpp"
#include "fuzz_check.hpp"

using avelin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto r = avelin::parse_call_sdp(text);
  if (!r || text.ends_with('\n')) return 0;
  auto again = avelin::parse_call_sdp(text + "\r\n");
  check(again.has_value() && *again == *r);
  return 0;
}

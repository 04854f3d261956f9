// A topic header decodes to 32 bytes or fails; what decodes encodes to the same text in
// lower case.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "peer_channels/topics.hpp"

using avelin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto t = avelin::decode_topic_header(text);
  if (!t) return 0;
  std::string lower = text;
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  check(avelin::encode_topic_header(*t) == lower);
  return 0;
}

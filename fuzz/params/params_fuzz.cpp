// Parameter texts are stored from peers' data and read back at every load: parsing must
// never crash, and whatever map is read must survive being written and read again. Maps
// built with arbitrary values (line feeds included) must survive the trip as well.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "message/param.hpp"

using avelin::fuzz::check;

namespace {

// Writes the map and reads it back; the empty map writes the empty text, which does not
// parse (callers read that as the empty map).
void check_round_trip(const avelin::Params& p) {
  std::string written = p.to_string();
  if (p.empty()) {
    check(written.empty());
    return;
  }
  auto back = avelin::Params::from_str(written);
  check(back.has_value());
  check(*back == p);
  check(back->to_string() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = avelin::Params::from_str(text);
  if (parsed)
    check_round_trip(*parsed);
  else
    check(!parsed.error().to_string().empty());

  // The same bytes as entries separated by NUL: first byte the key, the rest the value.
  avelin::Params built;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\0', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(pos, end - pos);
    if (!entry.empty()) built.set(entry[0], entry.substr(1));
    pos = end + 1;
  }
  check_round_trip(built);
  return 0;
}

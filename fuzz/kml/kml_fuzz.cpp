// Location documents come from any peer. Reading must never crash; every point it accepts
// lies on the globe with a time not after "now"; and what the writer makes of the accepted
// points reads back as the same points.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.hpp"
#include "location/kml.hpp"

using avelin::fuzz::check;

namespace {

constexpr int64_t kNow = 1700000000;

avelin::Result<avelin::Kml> read(const std::string& s) {
  return avelin::parse_kml({reinterpret_cast<const uint8_t*>(s.data()), s.size()}, kNow);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto kml = avelin::parse_kml({data, size}, kNow);
  if (!kml) {
    check(!kml.error().to_string().empty());
    return 0;
  }
  std::string placemarks;
  for (const auto& p : kml->locations) {
    check(avelin::location_is_plausible(p.latitude, p.longitude, p.accuracy));
    check(p.timestamp != 0 && p.timestamp <= kNow && p.latitude != 0 && p.longitude != 0);
    placemarks += avelin::location_kml_placemark(p.timestamp, p.latitude, p.longitude, p.accuracy);
  }
  auto back = read(avelin::location_kml_document("me@example.org", placemarks));
  check(back.has_value());
  check(back->addr == std::optional<std::string>("me@example.org"));
  check(back->locations == kml->locations);

  // Whatever address was read survives being written into the attribute, once it holds
  // only characters XML allows there.
  if (kml->addr) {
    bool allowed = true;
    for (unsigned char c : *kml->addr)
      if (c < 0x20) allowed = false;
    if (allowed) {
      auto again = read(avelin::location_kml_document(*kml->addr, ""));
      check(again.has_value() && again->addr == kml->addr);
    }
  }
  return 0;
}

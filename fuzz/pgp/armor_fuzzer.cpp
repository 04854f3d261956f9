// The armour reader on arbitrary text, then the packet framing of what it decodes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pgp/armor.hpp"
#include "pgp/packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto a = avelin::pgp::dearmor(text, 1 << 20);
  if (a) {
    auto p = avelin::pgp::parse_packets(a->data);
    (void)p;
    // Writing it again must read back the same bytes.
    std::string again = avelin::pgp::armor(avelin::pgp::ArmorKind::Message, a->data);
    auto b = avelin::pgp::dearmor(again);
    if (!b || b->data != a->data || !b->checksum_ok) __builtin_trap();
  }
  return 0;
}

// "status-update.json" comes from any chat member: reading must never crash, and every
// record read must write a text that reads back as the same record.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "webxdc/status_update.hpp"

using avelin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto single = avelin::StatusUpdateItem::deserialize(text);
  if (single) {
    auto again = avelin::StatusUpdateItem::deserialize(single->serialize());
    check(again.has_value());
    check(again->serialize() == single->serialize());
  }
  auto file = avelin::parse_status_updates(text);
  if (!file) return 0;
  for (const auto& item : *file) {
    auto again = avelin::StatusUpdateItem::deserialize(item.serialize());
    check(again.has_value());
    check(again->serialize() == item.serialize());
  }
  return 0;
}

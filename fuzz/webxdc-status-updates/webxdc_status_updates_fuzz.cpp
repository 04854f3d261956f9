// "status-update.json" comes from any chat member: reading must never crash, and every
// record read must write a text that reads back as the same record. A stored text that the
// reader of stored records hands out as stored must read as when built anew.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "webxdc/status_update.hpp"

using avelin::fuzz::check;

namespace {

void check_handed_out_as_built(std::string_view stored) {
  std::string fast;
  if (!avelin::append_stored_open_without_uid(fast, stored)) return;
  auto item = avelin::StatusUpdateItem::deserialize(stored);
  check(item.has_value());
  item->uid.reset();
  std::string anew;
  item->serialize_open(anew);
  check(fast == anew);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_handed_out_as_built(text);
  auto single = avelin::StatusUpdateItem::deserialize(text);
  if (single) {
    auto again = avelin::StatusUpdateItem::deserialize(single->serialize());
    check(again.has_value());
    check(again->serialize() == single->serialize());
    check_handed_out_as_built(single->serialize());
  }
  auto file = avelin::parse_status_updates(text);
  if (!file) return 0;
  for (const auto& item : *file) {
    auto again = avelin::StatusUpdateItem::deserialize(item.serialize());
    check(again.has_value());
    check(again->serialize() == item.serialize());
    check_handed_out_as_built(item.serialize());
  }
  return 0;
}

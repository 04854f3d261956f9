// Sync message bodies claim to come from another device of the user, but the reader runs
// before anything is applied and sees whatever the attachment holds. Reading must never
// crash; every item it understands is written back and read again as the same item, so
// that what one device queues the next one reads unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "sync/sync_items.hpp"

using avelin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto items = avelin::parse_sync_items(text);
  if (!items) {
    check(!items.error().to_string().empty());
    return 0;
  }
  std::vector<std::string> written;
  std::vector<avelin::SyncData> known;
  for (const auto& item : items->items) {
    check(!avelin::received_sync_item_text(item).empty());
    const auto* d = std::get_if<avelin::SyncData>(&item.data);
    if (!d) continue;
    auto json = avelin::sync_item_to_json(avelin::SyncItem{item.timestamp, *d});
    check(json.has_value());
    written.push_back(*json);
    known.push_back(*d);
  }
  auto back = avelin::parse_sync_items(avelin::sync_items_body(written));
  check(back.has_value() && back->items.size() == known.size());
  for (size_t i = 0; i < known.size(); ++i)
    check(back->items[i].data == avelin::SyncDataOrUnknown(known[i]));
  return 0;
}

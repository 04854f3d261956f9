// App archives and their manifests come from any chat member: reading every entry and the
// manifest must never crash, and no entry may unpack beyond the cap.
#include <cstdint>
#include <span>

#include "fuzz_check.hpp"
#include "webxdc/webxdc_archive.hpp"
#include "webxdc/webxdc_manifest.hpp"

using avelin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  // The same bytes as a manifest.
  auto manifest = avelin::parse_webxdc_manifest(bytes);
  if (!manifest) check(!manifest.error().to_string().empty());
  auto archive = avelin::WebxdcArchive::open_bytes(bytes);
  if (!archive) return 0;
  for (const auto& name : archive->names()) {
    auto entry = avelin::read_archive_entry(*archive, name);
    if (entry) check(entry->size() <= avelin::kWebxdcMaxEntrySize);
  }
  (void)avelin::read_webxdc_manifest(*archive);
  return 0;
}

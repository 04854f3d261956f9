/*
 * Classifies arbitrary bytes as a deep link and aborts if a Webxdc result lacks its suffix or an
 * Unsupported one has no error text; the path is resolved whatever the kind, with its result
 * ignored.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "deeplink_kind.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string link(reinterpret_cast<const char*>(data), size);
  auto k = avelin::shell::classify_deep_link(link);
  using K = avelin::shell::DeepLinkKind;
  if (k.kind == K::Webxdc) {
    // Only texts ending in ".xdc" are files.
    if (!link.ends_with(".xdc")) std::abort();
  }
  if (k.kind == K::Unsupported && k.error.empty()) std::abort();
  (void)avelin::shell::resolve_webxdc_path(k.path, std::filesystem::path("/launch"));
  return 0;
}

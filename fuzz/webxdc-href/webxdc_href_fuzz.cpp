// An app's href (from a notification or a link in a chat) on arbitrary text.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "webxdc_window/window_support.hpp"

using avelin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace avelin::shell;
  std::string_view href(reinterpret_cast<const char*>(data), size);
  auto url = webxdc_app_url(href);
  if (!url) return 0;
  check(url->starts_with("webxdc://localhost/"));
  check(same_scheme_host_port(webxdc_index_url(), *url));
  check(same_scheme_host_port(webxdc_index_url(), webxdc_close_target(*url)));
  return 0;
}

#include "util/lenient_base64.hpp"

#include "base/base64.hpp"

namespace avelin::shell {

Result<std::string> decode_lenient_base64(std::string_view text) {
  size_t pads = 0;
  while (pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
  std::string_view core = text.substr(0, text.size() - pads);
  const size_t rest = core.size() % 4;
  if (rest == 1) return fail("Invalid input length");
  // The padding a complete text would have here; more than that is padding out of place.
  const size_t wanted = rest == 0 ? 0 : 4 - rest;
  if (pads > wanted) return fail("Invalid padding");
  std::string full(core);
  full.append(wanted, '=');
  // The strict decoder checks the alphabet and that the bits padding drops are zero.
  auto out = base64::decode(full, base64::Padding::Required);
  if (!out) return fail("Invalid symbol or trailing bits");
  return std::move(*out);
}

}  // namespace avelin::shell

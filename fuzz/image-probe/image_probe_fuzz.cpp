// Image headers and EXIF blocks from peers: probe and read_exif must never crash, and what
// probe accepts must be within the limits it was given.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "fuzz_check.hpp"
#include "image/image.hpp"

namespace img = avelin::image;

using avelin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  // Small enough that mutated dimensions reach the limit often.
  img::Limits limits;
  limits.max_decoded_bytes = uint64_t(16) << 20;

  std::optional<img::Format> hint;
  if (!img::sniff_format(bytes) && !bytes.empty()) {
    // No signature: the first byte picks the hint a file name would give (or none).
    if (bytes[0] % 5 < 4) hint = img::Format(bytes[0] % 5);
    bytes = bytes.subspan(1);
  }

  auto exif = img::read_exif(bytes);

  auto info = img::probe(bytes, hint, limits);
  if (info) {
    check(info->width > 0 && info->height > 0);
    check(info->channels >= 1 && info->frames >= 1);
    check(uint64_t(info->width) * info->height * info->channels <= limits.max_decoded_bytes);
    check(info->exif.has_value() == exif.has_value());
    if (auto f = img::sniff_format(bytes)) check(info->format == *f);
  }
  return 0;
}

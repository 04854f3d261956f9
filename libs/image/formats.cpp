// Format signatures, extensions and content types: what both halves of the library read
// (the module with libvips names formats in its errors).
#include <cstring>
#include <string>

#include "image/image.hpp"

namespace avelin::image {

std::optional<Format> sniff_format(std::span<const uint8_t> d) {
  auto is = [&](size_t off, std::string_view s) {
    // The length check comes first, so memcmp never reads past short or empty input; two bytes
    // simply match no signature.
    return d.size() >= off + s.size() && std::memcmp(d.data() + off, s.data(), s.size()) == 0;
  };
  if (is(0, "\xFF\xD8\xFF")) return Format::Jpeg;
  if (is(0, "\x89PNG\r\n\x1A\n")) return Format::Png;
  if (is(0, "GIF87a") || is(0, "GIF89a")) return Format::Gif;
  // RIFF is a container shared with other kinds such as WAVE, so the first four bytes do not
  // suffice. Bytes 4 to 7 hold a length and are skipped.
  if (is(0, "RIFF") && is(8, "WEBP")) return Format::Webp;
  return std::nullopt;
}

std::optional<Format> format_from_extension(std::string_view ext) {
  std::string e;
  // Lowers ASCII letters only, whatever the locale, so "WebP" matches "webp" and other bytes pass
  // through unchanged.
  for (char c : ext)
    e += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif") return Format::Jpeg;
  if (e == "png" || e == "apng") return Format::Png;
  if (e == "gif") return Format::Gif;
  if (e == "webp") return Format::Webp;
  return std::nullopt;
}

std::string_view extension_of(Format f) {
  switch (f) {
    case Format::Jpeg:
      return "jpg";
    case Format::Png:
      return "png";
    case Format::Gif:
      return "gif";
    case Format::Webp:
      return "webp";
  }
  // Reached only by a value outside the enum.
  return "";
}

std::string_view mime_type_of(Format f) {
  switch (f) {
    case Format::Jpeg:
      return "image/jpeg";
    case Format::Png:
      return "image/png";
    case Format::Gif:
      return "image/gif";
    case Format::Webp:
      return "image/webp";
  }
  return "";
}

}  // namespace avelin::image

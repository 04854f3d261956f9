// Pictures as the framework's RGBA pixels, from and to encoded bytes (gdk-pixbuf's loaders:
// PNG, JPEG, GIF, WebP and whatever else is installed).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "webview/webview.hpp"

namespace avelin::webview {

// The first frame of the picture in `bytes`, its format told by the content, as 8-bit RGBA.
// A picture of more than `max_pixels` fails from its header, without being decoded.
std::expected<Rgba, std::string> decode_rgba(std::string_view bytes, size_t max_pixels = SIZE_MAX);
// A PNG of the pixels: 8-bit RGBA (colour type 6), no interlace. An empty image fails.
std::expected<std::string, std::string> encode_png(const Rgba& image);

}  // namespace avelin::webview

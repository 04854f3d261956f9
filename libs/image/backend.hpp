// The library's libvips half, a module of its own (avelin_image_vips.so) that the first image
// operation loads: libvips and the thirty-odd libraries it brings cost every start of a
// program that links the core some 25 ms of the dynamic loader's time, and most starts
// handle no image. The module defines the images (Image::Impl) and what needs their pixels;
// the rest of the library (formats, EXIF, fitting, recoding) stays in the program.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "image/image.hpp"

namespace avelin::image::backend {

using ImplPtr = std::shared_ptr<const Image::Impl>;

// The operations of image.hpp over the module's images; the format is known already.
struct Table {
  Result<Info> (*probe)(std::span<const uint8_t> data, Format format, const Limits& limits);
  Result<ImplPtr> (*decode)(std::span<const uint8_t> data, Format format, const Limits& limits);
  Result<ImplPtr> (*filled)(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixel);
  uint32_t (*width)(const Image::Impl& img);
  uint32_t (*height)(const Image::Impl& img);
  uint32_t (*channels)(const Image::Impl& img);
  bool (*has_alpha)(const Image::Impl& img);
  Result<std::vector<uint8_t>> (*pixel)(const Image::Impl& img, uint32_t x, uint32_t y);
  // By 90, 180 or 270 degrees.
  Result<ImplPtr> (*rotated)(const Image::Impl& img, int degrees);
  // To another size than the image's.
  Result<ImplPtr> (*resized)(const Image::Impl& img, uint32_t width, uint32_t height, Filter filter);
  // Of an image with alpha.
  Result<ImplPtr> (*with_white_background)(const Image::Impl& img);
  bool (*corner_transparent)(const Image::Impl& img);
  Result<std::vector<uint8_t>> (*encode)(const Image::Impl& img, Format format, int quality);
};

// What the module takes from the program: its log.
struct Host {
  void (*log)(plog::Level level, std::string_view text);
};

}  // namespace avelin::image::backend

// The module's one entry: its table, once libvips is set up; null when it cannot be, with
// the reason in `error` (a static text of the module).
extern "C" const avelin::image::backend::Table* avelin_image_vips_table(const avelin::image::backend::Host* host,
                                                                        const char** error);

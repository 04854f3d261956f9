// Reading, scaling and re-encoding images (JPEG, PNG, GIF, WebP) over libvips.
//
// Everything here is safe to call from several threads at once. Outside data is bounded:
// the dimensions are read from the header and checked before any pixel is decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin::image {

enum class Format { Jpeg, Png, Gif, Webp };

// Error codes (`err.is(ImageError::TooLarge)`).
enum class ImageError {
  UnknownFormat,  // no known signature (and no usable hint)
  BadImage,       // the header cannot be read
  TooLarge,       // the declared dimensions exceed the limits
  Decode,         // the pixels cannot be decoded
  Encode,
  Process,      // a pixel operation failed
  ScaleFailed,  // no encoding fits the byte limit
};

// The format from the first bytes of the data (a dozen suffice), if it is one of ours.
std::optional<Format> sniff_format(std::span<const uint8_t> head);
// The format a file name extension stands for ("jpg", "JPEG", "png", ...), without the dot.
std::optional<Format> format_from_extension(std::string_view extension);
// "jpg", "png", "gif", "webp".
std::string_view extension_of(Format format);
// "image/jpeg", ...
std::string_view mime_type_of(Format format);

struct Limits {
  // Most bytes the decoded first frame may take (width × height × channels × sample size).
  uint64_t max_decoded_bytes = uint64_t(512) << 20;
};

// The EXIF Orientation tag (0x0112) of the primary image, when EXIF has one.
struct ExifOrientation {
  // The value when it is stored as an unsigned integer; none for other types.
  std::optional<uint32_t> value;
};

// What the EXIF block of a JPEG, PNG or WebP container says. A block cut short is read as
// far as it goes.
struct Exif {
  std::optional<ExifOrientation> orientation;
};
// The EXIF block of the data, or none when there is none or it is not a valid TIFF structure.
std::optional<Exif> read_exif(std::span<const uint8_t> data);

// Clockwise rotation in degrees for an orientation value: 3 gives 180, 6 gives 90, 8 gives
// 270; every other value (1 and the mirrorings included) none.
std::optional<int> rotation_for_orientation(uint32_t value);

struct Info {
  Format format;
  uint32_t width = 0;  // of the first frame
  uint32_t height = 0;
  uint32_t channels = 0;
  bool has_alpha = false;
  uint32_t frames = 1;  // more than one: an animation (GIF, WebP)
  std::optional<Exif> exif;

  bool animated() const { return frames > 1; }
};

// The format (from the signature; `hint`, usually from the file name, only when there is
// none) and the header of the image, without decoding its pixels. Refuses unknown formats,
// unreadable headers and dimensions beyond `limits`.
Result<Info> probe(std::span<const uint8_t> data, std::optional<Format> hint = std::nullopt,
                   const Limits& limits = {});

enum class Filter {
  Triangle,  // bilinear: avatars
  Default,   // the library's usual reduction for photos
};

// A decoded image (the first frame), 8 bits per channel, grey or sRGB, with or without
// alpha. Copies share pixels; every operation returns a new image.
class Image {
 public:
  // Decodes the first frame after checking the header against `limits`.
  static Result<Image> decode(std::span<const uint8_t> data,
                              std::optional<Format> hint = std::nullopt, const Limits& limits = {});
  // Uniform colour, for tests and placeholders: 1 to 4 channel values (grey, grey + alpha,
  // RGB, RGBA).
  static Result<Image> filled(uint32_t width, uint32_t height, std::vector<uint8_t> pixel);

  uint32_t width() const;
  uint32_t height() const;
  uint32_t channels() const;
  bool has_alpha() const;
  // The channel values of one pixel.
  Result<std::vector<uint8_t>> pixel(uint32_t x, uint32_t y) const;

  // Rotated clockwise by 0, 90, 180 or 270 degrees.
  Result<Image> rotated(int degrees) const;
  // Scaled to exactly `width` × `height`.
  Result<Image> resized(uint32_t width, uint32_t height, Filter filter) const;
  // Scaled to fit `target` × `target` keeping the aspect ratio: sides round(w × r) and
  // round(h × r), each at least 1 (so a target of 0 gives one pixel), with
  // r = min(target / w, target / h).
  Result<Image> fitted(uint32_t target, Filter filter) const;
  // Every pixel composited over opaque white with integer truncation; the alpha channel,
  // if any, stays and becomes opaque.
  Result<Image> with_white_background() const;
  // Whether any of the four corner pixels is fully transparent.
  bool corner_transparent() const;

  // JPEG (quality 1 to 100; the alpha channel is dropped) or PNG, without metadata.
  Result<std::vector<uint8_t>> encode(Format format, int quality = 75) const;

  struct Impl;

 private:
  explicit Image(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// Sides of `target`-fitting per Image::fitted, for callers that plan ahead.
std::pair<uint32_t, uint32_t> fit_within(uint32_t width, uint32_t height, uint32_t target);

// Re-encoding an image to limits of side and size, for attachments and avatars.
struct RecodeOptions {
  uint32_t max_side = 1280;     // longest side in pixels
  uint64_t max_bytes = 500000;  // of the file
  // Avatars are scaled until they fit (a triangle filter, a white background unless the
  // source is JPEG); other images get one scaling pass, and only when over the byte limit,
  // and a white background when they become JPEG.
  bool avatar = false;
  // A sticker with a fully transparent corner is kept as it is.
  bool sticker = false;
  std::optional<Format> format_hint;
  Limits limits;
  enum class Level { Info, Warning };
  // Receives the progress notes ("Final scaled-down image size: ...").
  std::function<void(Level, const std::string&)> log;
};

struct Recoded {
  enum class Outcome {
    Unchanged,    // keep the file as it is
    StickerKept,  // a sticker with a transparent corner: keep it, still a sticker
    Reencoded,    // use `bytes`
  };
  Outcome outcome = Outcome::Unchanged;
  Format source_format = Format::Jpeg;
  Format format = Format::Jpeg;  // of `bytes`
  std::vector<uint8_t> bytes;
  uint32_t width = 0;  // of `bytes`, or of the (rotated) image when unchanged
  uint32_t height = 0;
  // An EXIF block was read (when recoding fails, `read_exif(data)` tells the same).
  bool exif_read = false;
};

// Rotates by the EXIF orientation, scales when the file is over `max_bytes` (avatars also when
// a side is over `max_side`), and re-encodes when it scaled or the source had EXIF (which
// the new encoding drops). PNG stays PNG unless over the byte limit; everything else
// becomes JPEG. Errors carry the texts "Unknown format", "image decode failure" and
// "Failed to scale image to below <max_bytes>B.".
Result<Recoded> recode(std::span<const uint8_t> data, const RecodeOptions& options);

}  // namespace avelin::image

/*
 * Decodes, transforms and encodes images through a function table in a libvips module, loaded with
 * dlopen on first need and then kept. probe, decode and filled go through module(), which can
 * fail; operations on an existing image use loaded(), because creating the image already loaded
 * the table. recode() builds on these: it settles the format, decodes, rotates by EXIF, chooses
 * size and output format, then encodes. Its steps share `img`, `encoded` and two flags, so their
 * order matters.
 */
#include "image/image.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <source_location>
#include <string>

#include "base/log.hpp"
#include "image/backend.hpp"

namespace avelin::image {

namespace {

// --- the libvips module -------------------------------------------------------------------

void log_for_module(plog::Level level, std::string_view text) {
  static const std::string target = plog::target_of(std::source_location::current());
  plog::write(level, target, text);
}

// The module's table, loaded with the first operation that needs pixels.
Result<const backend::Table*> module() {
  static const backend::Host host{log_for_module};
  static const backend::Table* table = nullptr;
  static std::string failure;
  static std::once_flag once;
  // A failed load is final: later calls skip the lambda and return the stored `failure` text
  // without trying again. Threads that arrive during the load wait for it to finish.
  std::call_once(once, [] {
    // Never unloaded: images made by it may live until the process ends.
    void* handle = dlopen(AVELIN_IMAGE_VIPS_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      failure = std::string("cannot load the image module: ") + (why ? why : AVELIN_IMAGE_VIPS_MODULE);
      return;
    }
    // decltype only reads the declared signature, so nothing here needs the symbol at link time;
    // dlsym finds it at run time.
    auto* entry = reinterpret_cast<decltype(&avelin_image_vips_table)>(dlsym(handle, "avelin_image_vips_table"));
    const char* error = nullptr;
    table = entry ? entry(&host, &error) : nullptr;
    if (!table) failure = entry ? (error ? error : "cannot initialise libvips") : "the image module has no table";
  });
  if (!table) return fail(failure);
  return table;
}

Result<Format> detect(std::span<const uint8_t> data, std::optional<Format> hint) {
  // The signature wins over the hint, so a PNG named .jpg is handled as PNG.
  if (auto f = sniff_format(data)) return *f;
  if (hint) return *hint;
  return fail(ImageError::UnknownFormat, "Unknown format");
}

}  // namespace

// --- header --------------------------------------------------------------------------------

Result<Info> probe(std::span<const uint8_t> data, std::optional<Format> hint,
                   const Limits& limits) {
  AV_TRY(Format format, detect(data, hint));
  AV_TRY(const backend::Table* m, module());
  AV_TRY(Info info, m->probe(data, format, limits));
  info.exif = read_exif(data);
  return info;
}

// --- images --------------------------------------------------------------------------------

Result<Image> Image::decode(std::span<const uint8_t> data, std::optional<Format> hint,
                            const Limits& limits) {
  AV_TRY(Format format, detect(data, hint));
  AV_TRY(const backend::Table* m, module());
  AV_TRY(auto impl, m->decode(data, format, limits));
  return Image(std::move(impl));
}

Result<Image> Image::filled(uint32_t width, uint32_t height, std::vector<uint8_t> pixel) {
  AV_TRY(const backend::Table* m, module());
  // Sides from 1 to 1,048,576 pass (the shift binds tighter than the comparison), with 1 to 4
  // channel values.
  if (pixel.empty() || pixel.size() > 4 || width == 0 || height == 0 || width > 1u << 20 ||
      height > 1u << 20)
    return fail(ImageError::Process, "bad size or channel count for a filled image");
  AV_TRY(auto impl, m->filled(width, height, pixel));
  return Image(std::move(impl));
}

// An image exists only once the module is loaded, so its table is there for every image.
namespace {
// Dereferences the Result unchecked, which is valid only when an Image exists. The reference is to
// the module's table, not into the temporary Result.
const backend::Table& loaded() { return **module(); }
}  // namespace

uint32_t Image::width() const {
  return loaded().width(*impl_);
}
uint32_t Image::height() const {
  return loaded().height(*impl_);
}
uint32_t Image::channels() const {
  return loaded().channels(*impl_);
}
bool Image::has_alpha() const {
  return loaded().has_alpha(*impl_);
}

Result<std::vector<uint8_t>> Image::pixel(uint32_t x, uint32_t y) const {
  if (x >= width() || y >= height()) return fail(ImageError::Process, "pixel outside the image");
  return loaded().pixel(*impl_, x, y);
}

Result<Image> Image::rotated(int degrees) const {
  if (degrees == 0) return *this;
  if (degrees != 90 && degrees != 180 && degrees != 270)
    return fail(ImageError::Process, fmt::format("cannot rotate by {} degrees", degrees));
  AV_TRY(auto impl, loaded().rotated(*impl_, degrees));
  return Image(std::move(impl));
}

std::pair<uint32_t, uint32_t> fit_within(uint32_t w, uint32_t h, uint32_t target) {
  if (w == 0 || h == 0) return {w, h};
  // The smaller ratio makes both sides fit: 3000 × 2000 into 1280 gives min(0.4267, 0.64), so 1280
  // × 853. A target above the longest side gives a ratio over 1 and enlarges.
  double r = std::min(double(target) / w, double(target) / h);
  auto side = [&](uint32_t s) { return uint32_t(std::max(1.0, std::round(double(s) * r))); };
  return {side(w), side(h)};
}

Result<Image> Image::resized(uint32_t w, uint32_t h, Filter filter) const {
  if (w == 0 || h == 0) return fail(ImageError::Process, "cannot scale an image to no pixels");
  if (w == width() && h == height()) return *this;
  AV_TRY(auto impl, loaded().resized(*impl_, w, h, filter));
  return Image(std::move(impl));
}

Result<Image> Image::fitted(uint32_t target, Filter filter) const {
  auto [w, h] = fit_within(width(), height(), target);
  return resized(w, h, filter);
}

Result<Image> Image::with_white_background() const {
  if (!has_alpha()) return *this;
  AV_TRY(auto impl, loaded().with_white_background(*impl_));
  return Image(std::move(impl));
}

bool Image::corner_transparent() const {
  if (!has_alpha()) return false;
  return loaded().corner_transparent(*impl_);
}

Result<std::vector<uint8_t>> Image::encode(Format format, int quality) const {
  return loaded().encode(*impl_, format, quality);
}

// --- recoding ------------------------------------------------------------------------------

namespace {

struct Recoder {
  const RecodeOptions& o;

  void log(RecodeOptions::Level level, const std::string& text) const {
    if (o.log) o.log(level, text);
  }

  // Encodes into `buf` and tells whether it is over the byte limit.
  Result<bool> exceeds(const Image& img, Format format, std::vector<uint8_t>& buf) const {
    AV_TRY(buf, img.encode(format, 75));
    // Exactly `max_bytes` still passes. `buf` keeps the encoding either way, so the caller can use
    // the last attempt without encoding again.
    if (buf.size() > o.max_bytes) {
      log(RecodeOptions::Level::Info,
          fmt::format("Image size {}B ({}x{}px) exceeds {}B, need to scale down.", buf.size(),
                      img.width(), img.height(), o.max_bytes));
      return true;
    }
    return false;
  }
};

}  // namespace

Result<Recoded> recode(std::span<const uint8_t> data, const RecodeOptions& o) {
  using Level = RecodeOptions::Level;
  Recoder r{o};
  Recoded out;
  std::optional<Exif> exif = read_exif(data);
  out.exif_read = exif.has_value();
  AV_TRY(Format source, detect(data, o.format_hint));
  out.source_format = source;

  AV_TRY_CTX(Image img, Image::decode(data, source, o.limits), "image decode failure");

  int rotation = 0;
  if (exif && exif->orientation) {
    const auto& v = exif->orientation->value;
    // A value such as 1 or 9, or a tag of a non-integer type (no value), leaves the rotation at 0
    // and logs a warning.
    if (auto deg = v ? rotation_for_orientation(*v) : std::nullopt) {
      rotation = *deg;
    } else {
      r.log(Level::Warning, fmt::format("Exif orientation value ignored: {}.",
                                        v ? fmt::format("Some({})", *v) : "None"));
    }
  }

  // Tested before the rotation and the byte limit, so a kept sticker reports its unrotated size
  // and is never re-encoded.
  if (o.sticker && img.corner_transparent()) {
    out.outcome = Recoded::Outcome::StickerKept;
    out.width = img.width();
    out.height = img.height();
    return out;
  }

  AV_TRY(img, img.rotated(rotation));
  const uint32_t w = img.width(), h = img.height();
  uint32_t target = o.max_side;
  const bool exceeds_size = w > target || h > target;
  const bool exceeds_bytes = data.size() > o.max_bytes;
  // GIF and WebP become JPEG if they are encoded at all; an unchanged image reports its source
  // format instead.
  const Format format = source == Format::Png && !exceeds_bytes ? Format::Png : Format::Jpeg;
  // Avatars always get a white background (unless JPEG, which has no alpha). Other images get
  // one when they become JPEG: JPEG keeps no alpha, and transparent pixels would otherwise
  // show whatever colour they store, often black.
  bool white_pending = o.avatar ? source != Format::Jpeg : format == Format::Jpeg;
  auto apply_white = [&]() -> Result<void> {
    if (white_pending) {
      AV_TRY(img, img.with_white_background());
      white_pending = false;
    }
    return ok();
  };

  std::vector<uint8_t> encoded;
  bool have_encoding = false;
  bool scale = exceeds_bytes;
  if (!scale && o.avatar) {
    if (exceeds_size) {
      scale = true;
    } else if (exif) {
      // Dropping EXIF forces a new encoding, which may exceed the limit though the source did not.
      // It is measured here and kept for the end if it fits.
      AV_CHECK(apply_white());
      AV_TRY(scale, r.exceeds(img, format, encoded));
      have_encoding = true;
    }
  }

  out.width = w;
  out.height = h;
  if (scale) {
    if (!exceeds_size) {
      target = std::max(w, h);
      // At this size a JPEG source or the trial encoding was already over the limit, so the first
      // try shrinks: 900 gives 600. Other sources are first tried at full size.
      if (source == Format::Jpeg || have_encoding) target = target * 2 / 3;
    }
    AV_CHECK(apply_white());
    for (;;) {
      // Each pass scales from the full-size `img`, not from the previous result, so scaling losses
      // do not add up.
      Image scaled = img;
      if (o.avatar) {
        if (!(w == target && h == target)) {
          AV_TRY(scaled, img.fitted(target, Filter::Triangle));
        }
      } else {
        AV_TRY(scaled, img.fitted(target, Filter::Default));
      }
      AV_TRY(bool too_big, r.exceeds(scaled, format, encoded));
      have_encoding = true;
      out.width = scaled.width();
      out.height = scaled.height();
      // Only avatars repeat. From a side of 128 the tries are 128, 85, 56, 37, 24 and 16; if 16 is
      // still too big, it is below 20 and the loop fails. Other images keep their single result
      // even when it is over the limit.
      if (too_big && o.avatar) {
        if (target < 20)
          return fail(ImageError::ScaleFailed,
                      fmt::format("Failed to scale image to below {}B.", o.max_bytes));
        target = target * 2 / 3;
        continue;
      }
      r.log(Level::Info,
            fmt::format("Final scaled-down image size: {}B ({}px).", encoded.size(), target));
      break;
    }
  }

  // EXIF alone is enough to re-encode, since a new encoding is what drops it and makes the
  // rotation part of the pixels.
  if (scale || exif) {
    if (!have_encoding) {
      AV_CHECK(apply_white());
      AV_TRY(encoded, img.encode(format, 75));
    }
    out.outcome = Recoded::Outcome::Reencoded;
    out.format = format;
    out.bytes = std::move(encoded);
    return out;
  }
  out.outcome = Recoded::Outcome::Unchanged;
  out.format = source;
  return out;
}

}  // namespace avelin::image

// The module of backend.hpp: images and their pixels through libvips.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vips/vips8>

#include "image/backend.hpp"

namespace avelin::image {

using vips::VError;
using vips::VImage;

// The pixels behind one Image. Each operation here that builds an Impl ends in copy_memory, so img
// is whole in memory with one byte per sample, and later reads need no loader.
// with_white_background relies on the one-byte samples when it steps through raw memory.
struct Image::Impl {
  VImage img;
};

namespace {

using backend::ImplPtr;

// Set by the exported entry point before libvips starts; while it is null, log drops its text.
const backend::Host* g_host = nullptr;

void log(plog::Level level, const std::string& text) {
  if (g_host && g_host->log) g_host->log(level, text);
}

// --- library set-up ---------------------------------------------------------------------

void route_vips_log(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  log(plog::Level::Debug, fmt::format("vips: {}", message ? message : ""));
}

// Once, by the program's loader; an error text of libvips when it fails.
std::string set_up_vips() {
  // VIPS_INIT returns non-zero on failure and leaves the reason in a global buffer, which is
  // copied out before it is cleared. An empty string is the sign of success here, so an empty
  // reason has to be replaced by a fixed text.
  if (VIPS_INIT("avelin")) {
    std::string error = vips_error_buffer();
    vips_error_clear();
    return error.empty() ? "cannot initialise libvips" : error;
  }
  // Every image is used once: caching operations would only hold memory.
  vips_cache_set_max(0);
  vips_cache_set_max_mem(0);
  // Only the loaders chosen below ever run, but keep the risky ones out in any case.
  vips_block_untrusted_set(TRUE);
  // These three levels are routed, and all of them come out as Debug; errors and criticals keep
  // GLib's default handling.
  g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                    route_vips_log, nullptr);
  return {};
}

// libvips ends its messages with a line break and may stack several. The tail is trimmed before
// the inner breaks are replaced, so "a\nb\n" becomes "a b" without a space at the end.
std::string vips_text(const VError& e) {
  std::string s = e.what();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
    s.pop_back();
  // Several lines of one failure read better on one.
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s.empty() ? "unknown libvips error" : s;
}

std::unexpected<Error> vips_fail(ImageError code, std::string text, const VError& e) {
  return std::unexpected(Error::coded(code, vips_text(e)).context(std::move(text)));
}

ImplPtr image_of(VImage img) { return std::make_shared<Image::Impl>(Image::Impl{std::move(img)}); }

// The input for a loader. Decoded images get a private copy, so that they never point into
// the caller's buffer; a header read, over before the call returns, can use it in place.
struct Blob {
  // With copy false the blob has no free function and does not own the bytes, so the span must
  // outlive every image loaded from it.
  explicit Blob(std::span<const uint8_t> d, bool copy = true)
      : blob(copy ? vips_blob_copy(d.data(), d.size())
                  : vips_blob_new(nullptr, d.data(), d.size())) {}
  // Drops one reference, not necessarily the last: libvips holds its own while an image still
  // needs the bytes. Copying is deleted because two Blobs would give back the same reference
  // twice.
  ~Blob() { vips_area_unref(VIPS_AREA(blob)); }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
  VipsBlob* blob;
};

// Header only: the loaders decode pixels on first access.
VImage load_header(Format format, const Blob& blob) {
  // Built anew for each call, since libvips deletes the option object it is given. Sequential
  // access allows one pass from top to bottom, which is what copy_memory in decode makes. With
  // fail_on set, a file cut short is an error and not a partly filled picture.
  auto opts = [] {
    return VImage::option()
        ->set("access", VIPS_ACCESS_SEQUENTIAL)
        ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
  };
  switch (format) {
    case Format::Jpeg:
      return VImage::jpegload_buffer(blob.blob, opts());
    case Format::Png:
      return VImage::pngload_buffer(blob.blob, opts());
    case Format::Gif:
      return VImage::gifload_buffer(blob.blob, opts());
    case Format::Webp:
      return VImage::webpload_buffer(blob.blob, opts());
  }
  // Both callers catch VError around this call, so a value outside the four cases ends as
  // BadImage.
  throw VError("unknown format");
}

Result<void> check_limits(const VImage& img, const Limits& limits) {
  uint64_t w = uint64_t(img.width()), h = uint64_t(img.height());
  if (w == 0 || h == 0) return fail(ImageError::BadImage, "image has no pixels");
  uint64_t sample = vips_format_sizeof(img.format());
  uint64_t per_pixel = uint64_t(img.bands()) * sample;
  // w and h are below 2^31, so only the last product can overflow.
  uint64_t row = w * per_pixel;
  // Dividing the limit avoids the product h * row, which could overflow. With 1000 pixels across,
  // three one-byte bands and a limit of 3000000, row is 3000 and the quotient 1000: a height of
  // 1000 passes, 1001 is refused.
  if (row != 0 && h > limits.max_decoded_bytes / row)
    return fail(ImageError::TooLarge, fmt::format("image of {}x{} pixels is too large to decode "
                                                  "(limit {} bytes)",
                                                  w, h, limits.max_decoded_bytes));
  return ok();
}

uint32_t frames_of(const VImage& img) {
  // The type is asked first because get_int throws when the field is missing. An image without it
  // counts as one frame, and so does a stored count below 1.
  if (img.get_typeof("n-pages") == G_TYPE_INT) return uint32_t(std::max(1, img.get_int("n-pages")));
  return 1;
}

// 8 bits per channel, grey or sRGB, alpha kept.
VImage normalise(VImage img) {
  VipsInterpretation interp = img.interpretation();
  bool grey = interp == VIPS_INTERPRETATION_B_W || interp == VIPS_INTERPRETATION_GREY16;
  VipsInterpretation want = grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  // Must come before the cast: the colour conversion scales 16-bit samples down to 8 bits, while a
  // cast clips, which would turn a 16-bit value of 1000 into 255.
  if (interp != want) img = img.colourspace(want);
  if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
  return img;
}

// Takes over the caller's reference: the bytes are copied out and the blob is released, so it must
// not be used afterwards.
std::vector<uint8_t> take_blob(VipsBlob* blob) {
  size_t len = 0;
  auto* p = static_cast<const uint8_t*>(vips_blob_get(blob, &len));
  std::vector<uint8_t> out(p, p + len);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// --- the operations -------------------------------------------------------------------------

Result<Info> probe(std::span<const uint8_t> data, Format format, const Limits& limits) {
  Info info;
  info.format = format;
  try {
    // The bytes are read in place. img is declared after blob and is therefore destroyed first,
    // while the blob still exists.
    Blob blob(data, false);
    VImage img = load_header(format, blob);
    AV_CHECK(check_limits(img, limits));
    info.width = uint32_t(img.width());
    info.height = uint32_t(img.height());
    // Counted as the file stores them, before normalise: a CMYK JPEG shows four channels here,
    // although decode turns it into sRGB.
    info.channels = uint32_t(img.bands());
    info.has_alpha = img.has_alpha();
    info.frames = frames_of(img);
  } catch (const VError& e) {
    return vips_fail(ImageError::BadImage,
                     fmt::format("cannot read the {} header", extension_of(format)), e);
  }
  return info;
}

Result<ImplPtr> decode(std::span<const uint8_t> data, Format format, const Limits& limits) {
  // Declared outside the try block so that the size limit can be checked between the two steps,
  // when the header is known but no pixel memory has been filled.
  VImage header;
  try {
    Blob blob(data);
    header = load_header(format, blob);
  } catch (const VError& e) {
    return vips_fail(ImageError::BadImage,
                     fmt::format("cannot read the {} header", extension_of(format)), e);
  }
  AV_CHECK(check_limits(header, limits));
  try {
    // The pixels are decoded inside copy_memory, so damaged or truncated image data is reported
    // from here as Decode, while an unreadable header has already returned BadImage.
    return image_of(normalise(header).copy_memory());
  } catch (const VError& e) {
    return vips_fail(ImageError::Decode,
                     fmt::format("cannot decode the {} image", extension_of(format)), e);
  }
}

Result<ImplPtr> filled(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixel) {
  try {
    // One value per channel, and their number sets the band count: {200, 255} gives grey with
    // alpha, {200, 0, 0} gives three-channel sRGB. The interpretation is written explicitly below,
    // as it does not follow from the values.
    std::vector<double> values(pixel.begin(), pixel.end());
    VImage img = VImage::black(int(width), int(height)).new_from_image(values);
    img = img.cast(VIPS_FORMAT_UCHAR)
              .copy(VImage::option()->set("interpretation", pixel.size() <= 2
                                                                ? VIPS_INTERPRETATION_B_W
                                                                : VIPS_INTERPRETATION_sRGB))
              .copy_memory();
    return image_of(img);
  } catch (const VError& e) {
    return vips_fail(ImageError::Process, "cannot make an image", e);
  }
}

uint32_t width(const Image::Impl& i) { return uint32_t(i.img.width()); }
uint32_t height(const Image::Impl& i) { return uint32_t(i.img.height()); }
uint32_t channels(const Image::Impl& i) { return uint32_t(i.img.bands()); }
bool has_alpha(const Image::Impl& i) { return i.img.has_alpha(); }

Result<std::vector<uint8_t>> pixel(const Image::Impl& i, uint32_t x, uint32_t y) {
  try {
    // One double per band; the clamp keeps the narrowing to a byte within range.
    std::vector<double> p = i.img.getpoint(int(x), int(y));
    std::vector<uint8_t> out;
    for (double v : p)
      out.push_back(uint8_t(std::clamp(v, 0.0, 255.0)));
    return out;
  } catch (const VError& e) {
    return vips_fail(ImageError::Process, "cannot read a pixel", e);
  }
}

Result<ImplPtr> rotated(const Image::Impl& i, int degrees) {
  // Any value other than 90 or 180 is turned by 270, so callers must pass one of the three angles.
  // The turn is clockwise.
  VipsAngle angle = degrees == 90 ? VIPS_ANGLE_D90 : degrees == 180 ? VIPS_ANGLE_D180 : VIPS_ANGLE_D270;
  try {
    return image_of(i.img.rot(angle).copy_memory());
  } catch (const VError& e) {
    return vips_fail(ImageError::Process, "cannot rotate the image", e);
  }
}

Result<ImplPtr> resized(const Image::Impl& i, uint32_t w, uint32_t h, Filter filter) {
  try {
    VImage img = i.img;
    bool alpha = img.has_alpha();
    // Colours of transparent pixels must not bleed into their neighbours.
    if (alpha) img = img.premultiply();
    // The two sides get separate factors, so the aspect ratio is the caller's business. Shrinking
    // 200x100 to 50x50 uses 0.25 across and 0.5 down.
    img = img.resize(double(w) / i.img.width(),
                     VImage::option()
                         ->set("vscale", double(h) / i.img.height())
                         ->set("kernel", filter == Filter::Triangle ? VIPS_KERNEL_LINEAR
                                                                    : VIPS_KERNEL_LANCZOS3));
    if (alpha) img = img.unpremultiply();
    // Premultiplied pixels are floating point. Going back to bytes before unpremultiply would
    // round away the colour of nearly transparent pixels.
    img = img.cast(VIPS_FORMAT_UCHAR);
    // The scale factors can round a side one pixel off.
    if (uint32_t(img.width()) > w || uint32_t(img.height()) > h)
      img = img.crop(0, 0, std::min(img.width(), int(w)), std::min(img.height(), int(h)));
    // A missing row or column repeats the edge pixels, so the result has exactly the size asked
    // for.
    if (uint32_t(img.width()) < w || uint32_t(img.height()) < h)
      img = img.embed(0, 0, int(w), int(h), VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return image_of(img.copy_memory());
  } catch (const VError& e) {
    return vips_fail(ImageError::Process, "cannot scale the image", e);
  }
}

Result<ImplPtr> with_white_background(const Image::Impl& i) {
  try {
    const VImage& src = i.img;
    size_t size = 0;
    // A packed copy of the pixels, so the source image stays unchanged. The buffer belongs to this
    // function until new_from_memory_steal hands it to the new image.
    auto* px = static_cast<uint8_t*>(src.write_to_memory(&size));
    const size_t bands = size_t(src.bands());
    // The last band is read as alpha, so the image must have one. Each other band is blended with
    // white by integer arithmetic: a value of 100 at alpha 128 gives (12800 + 32385) / 255 = 177,
    // and alpha 0 gives 255. The alpha band stays, filled with 255.
    for (size_t k = 0; k + bands <= size; k += bands) {
      uint32_t a = px[k + bands - 1];
      if (a == 255) continue;
      for (size_t b = 0; b + 1 < bands; ++b)
        px[k + b] = uint8_t((px[k + b] * a + 255 * (255 - a)) / 255);
      px[k + bands - 1] = 255;
    }
    // Raw memory carries no colour space, so the source's interpretation is put back.
    VImage img = VImage::new_from_memory_steal(px, size, src.width(), src.height(), src.bands(),
                                               VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", src.interpretation()));
    return image_of(img.copy_memory());
  } catch (const VError& e) {
    return vips_fail(ImageError::Process, "cannot add a white background", e);
  }
}

bool corner_transparent(const Image::Impl& i) {
  const int x1 = i.img.width() - 1, y1 = i.img.height() - 1;
  try {
    // Uses the last band as alpha. One fully transparent corner is enough; a failed read is logged
    // and counts as not transparent.
    for (auto [x, y] : {std::pair{0, 0}, {x1, 0}, {0, y1}, {x1, y1}}) {
      if (i.img.getpoint(x, y).back() == 0) return true;
    }
  } catch (const VError& e) {
    log(plog::Level::Warn, fmt::format("cannot read corner pixels: {}", vips_text(e)));
  }
  return false;
}

Result<std::vector<uint8_t>> encode(const Image::Impl& i, Format format, int quality) {
  try {
    VImage img = i.img;
    switch (format) {
      case Format::Jpeg: {
        if (quality < 1 || quality > 100)
          return fail(ImageError::Encode, fmt::format("bad JPEG quality {}", quality));
        // Alpha is dropped here, not blended, so the colours stored under transparent pixels would
        // show. Call with_white_background first when that matters.
        if (img.has_alpha()) img = img.extract_band(0, VImage::option()->set("n", img.bands() - 1));
        return take_blob(
            img.jpegsave_buffer(VImage::option()->set("Q", quality)->set("strip", true)));
      }
      case Format::Png:
        return take_blob(img.pngsave_buffer(VImage::option()->set("strip", true)));
      case Format::Gif:
      case Format::Webp:
        break;
    }
    return fail(ImageError::Encode,
                fmt::format("cannot encode images as {}", extension_of(format)));
  } catch (const VError& e) {
    return vips_fail(ImageError::Encode,
                     fmt::format("cannot encode the image as {}", extension_of(format)), e);
  }
}

// Filled by position, so the order must follow the fields of backend::Table.
constexpr backend::Table kTable{probe,    decode, filled,  width,   height,  channels,
                                has_alpha, pixel, rotated, resized, with_white_background,
                                corner_transparent, encode};

}  // namespace
}  // namespace avelin::image

extern "C" __attribute__((visibility("default"))) const avelin::image::backend::Table* avelin_image_vips_table(
    const avelin::image::backend::Host* host, const char** error) {
  // Initialised by the first call alone: later calls get the same outcome, and their host is
  // ignored. Being static also keeps the text behind *error valid after the return. The host is
  // stored before set-up so that messages from libvips can already be logged.
  static std::string failure = [host] {
    avelin::image::g_host = host;
    return avelin::image::set_up_vips();
  }();
  if (!failure.empty()) {
    *error = failure.c_str();
    return nullptr;
  }
  return &avelin::image::kTable;
}

#include "image/image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vips/vips8>

#include "base/log.hpp"
#include "base/text.hpp"

namespace avelin::image {

using vips::VError;
using vips::VImage;

struct Image::Impl {
  VImage img;
};

namespace {

// --- library set-up ---------------------------------------------------------------------

void route_vips_log(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  plog::debug(fmt::format("vips: {}", message ? message : ""));
}

Result<void> ensure_vips() {
  static std::once_flag once;
  static std::string init_error;
  std::call_once(once, [] {
    if (VIPS_INIT("avelin")) {
      init_error = vips_error_buffer();
      vips_error_clear();
      if (init_error.empty()) init_error = "cannot initialise libvips";
      return;
    }
    // Every image is used once: caching operations would only hold memory.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    // Only the loaders chosen below ever run, but keep the risky ones out in any case.
    vips_block_untrusted_set(TRUE);
    g_log_set_handler("VIPS",
                      GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                      route_vips_log, nullptr);
  });
  if (!init_error.empty()) return fail(init_error);
  return ok();
}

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

// The input for a loader. Decoded images get a private copy, so that they never point into
// the caller's buffer; a header read, over before the call returns, can use it in place.
struct Blob {
  explicit Blob(std::span<const uint8_t> d, bool copy = true)
      : blob(copy ? vips_blob_copy(d.data(), d.size())
                  : vips_blob_new(nullptr, d.data(), d.size())) {}
  ~Blob() { vips_area_unref(VIPS_AREA(blob)); }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
  VipsBlob* blob;
};

// Header only: the loaders decode pixels on first access.
VImage load_header(Format format, const Blob& blob) {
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
  throw VError("unknown format");
}

Result<Format> detect(std::span<const uint8_t> data, std::optional<Format> hint) {
  if (auto f = sniff_format(data)) return *f;
  if (hint) return *hint;
  return fail(ImageError::UnknownFormat, "Unknown format");
}

Result<void> check_limits(const VImage& img, const Limits& limits) {
  uint64_t w = uint64_t(img.width()), h = uint64_t(img.height());
  if (w == 0 || h == 0) return fail(ImageError::BadImage, "image has no pixels");
  uint64_t sample = vips_format_sizeof(img.format());
  uint64_t per_pixel = uint64_t(img.bands()) * sample;
  // w and h are below 2^31, so only the last product can overflow.
  uint64_t row = w * per_pixel;
  if (row != 0 && h > limits.max_decoded_bytes / row)
    return fail(ImageError::TooLarge, fmt::format("image of {}x{} pixels is too large to decode "
                                                  "(limit {} bytes)",
                                                  w, h, limits.max_decoded_bytes));
  return ok();
}

uint32_t frames_of(const VImage& img) {
  if (img.get_typeof("n-pages") == G_TYPE_INT) return uint32_t(std::max(1, img.get_int("n-pages")));
  return 1;
}

// 8 bits per channel, grey or sRGB, alpha kept.
VImage normalise(VImage img) {
  VipsInterpretation interp = img.interpretation();
  bool grey = interp == VIPS_INTERPRETATION_B_W || interp == VIPS_INTERPRETATION_GREY16;
  VipsInterpretation want = grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  if (interp != want) img = img.colourspace(want);
  if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
  return img;
}

std::vector<uint8_t> take_blob(VipsBlob* blob) {
  size_t len = 0;
  auto* p = static_cast<const uint8_t*>(vips_blob_get(blob, &len));
  std::vector<uint8_t> out(p, p + len);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

}  // namespace

// --- formats ------------------------------------------------------------------------------

std::optional<Format> sniff_format(std::span<const uint8_t> d) {
  auto is = [&](size_t off, std::string_view s) {
    return d.size() >= off + s.size() && std::memcmp(d.data() + off, s.data(), s.size()) == 0;
  };
  if (is(0, "\xFF\xD8\xFF")) return Format::Jpeg;
  if (is(0, "\x89PNG\r\n\x1A\n")) return Format::Png;
  if (is(0, "GIF87a") || is(0, "GIF89a")) return Format::Gif;
  if (is(0, "RIFF") && is(8, "WEBP")) return Format::Webp;
  return std::nullopt;
}

std::optional<Format> format_from_extension(std::string_view ext) {
  std::string e;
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

// --- header --------------------------------------------------------------------------------

Result<Info> probe(std::span<const uint8_t> data, std::optional<Format> hint,
                   const Limits& limits) {
  AV_TRY(Format format, detect(data, hint));
  AV_CHECK(ensure_vips());
  Info info;
  info.format = format;
  try {
    Blob blob(data, false);
    VImage img = load_header(format, blob);
    AV_CHECK(check_limits(img, limits));
    info.width = uint32_t(img.width());
    info.height = uint32_t(img.height());
    info.channels = uint32_t(img.bands());
    info.has_alpha = img.has_alpha();
    info.frames = frames_of(img);
  } catch (const VError& e) {
    return vips_fail(ImageError::BadImage,
                     fmt::format("cannot read the {} header", extension_of(format)), e);
  }
  info.exif = read_exif(data);
  return info;
}

// --- images --------------------------------------------------------------------------------

Result<Image> Image::decode(std::span<const uint8_t> data, std::optional<Format> hint,
                            const Limits& limits) {
  AV_TRY(Format format, detect(data, hint));
  AV_CHECK(ensure_vips());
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
    VImage img = normalise(header).copy_memory();
    return Image(std::make_shared<Impl>(Impl{img}));
  } catch (const VError& e) {
    return vips_fail(ImageError::Decode,
                     fmt::format("cannot decode the {} image", extension_of(format)), e);
  }
}

Result<Image> Image::filled(uint32_t width, uint32_t height, std::vector<uint8_t> pixel) {
  AV_CHECK(ensure_vips());
  if (pixel.empty() || pixel.size() > 4 || width == 0 || height == 0 || width > 1u << 20 ||
      height > 1u << 20)
    return fail(ImageError::Process, "bad size or channel count for a filled image");
  try {
    std::vector<double> values(pixel.begin(), pixel.end());
    VImage img = VImage::black(int(width), int(height)).new_from_image(values);
    img = img.cast(VIPS_FORMAT_UCHAR)
              .copy(VImage::option()->set("interpretation", pixel.size() <= 2
                                                                ? VIPS_INTERPRETATION_B_W
                                                                : VIPS_INTERPRETATION_sRGB))
              .copy_memory();
    return Image(std::make_shared<Impl>(Impl{img}));
  } catch (const VError& e) {
    return vips_fail(ImageError::Process, "cannot make an image", e);
  }
}

uint32_t Image::width() const {
  return uint32_t(impl_->img.width());
}
uint32_t Image::height() const {
  return uint32_t(impl_->img.height());
}
uint32_t Image::channels() const {
  return uint32_t(impl_->img.bands());
}
bool Image::has_alpha() const {
  return impl_->img.has_alpha();
}

Result<std::vector<uint8_t>> Image::pixel(uint32_t x, uint32_t y) const {
  if (x >= width() || y >= height()) return fail(ImageError::Process, "pixel outside the image");
  try {
    std::vector<double> p = impl_->img.getpoint(int(x), int(y));
    std::vector<uint8_t> out;
    for (double v : p)
      out.push_back(uint8_t(std::clamp(v, 0.0, 255.0)));
    return out;
  } catch (const VError& e) {
    return vips_fail(ImageError::Process, "cannot read a pixel", e);
  }
}

Result<Image> Image::rotated(int degrees) const {
  VipsAngle angle;
  switch (degrees) {
    case 0:
      return *this;
    case 90:
      angle = VIPS_ANGLE_D90;
      break;
    case 180:
      angle = VIPS_ANGLE_D180;
      break;
    case 270:
      angle = VIPS_ANGLE_D270;
      break;
    default:
      return fail(ImageError::Process, fmt::format("cannot rotate by {} degrees", degrees));
  }
  try {
    VImage img = impl_->img.rot(angle).copy_memory();
    return Image(std::make_shared<Impl>(Impl{img}));
  } catch (const VError& e) {
    return vips_fail(ImageError::Process, "cannot rotate the image", e);
  }
}

std::pair<uint32_t, uint32_t> fit_within(uint32_t w, uint32_t h, uint32_t target) {
  if (w == 0 || h == 0) return {w, h};
  double r = std::min(double(target) / w, double(target) / h);
  auto side = [&](uint32_t s) { return uint32_t(std::max(1.0, std::round(double(s) * r))); };
  return {side(w), side(h)};
}

Result<Image> Image::resized(uint32_t w, uint32_t h, Filter filter) const {
  if (w == 0 || h == 0) return fail(ImageError::Process, "cannot scale an image to no pixels");
  if (w == width() && h == height()) return *this;
  try {
    VImage img = impl_->img;
    bool alpha = img.has_alpha();
    // Colours of transparent pixels must not bleed into their neighbours.
    if (alpha) img = img.premultiply();
    img = img.resize(double(w) / width(),
                     VImage::option()
                         ->set("vscale", double(h) / height())
                         ->set("kernel", filter == Filter::Triangle ? VIPS_KERNEL_LINEAR
                                                                    : VIPS_KERNEL_LANCZOS3));
    if (alpha) img = img.unpremultiply();
    img = img.cast(VIPS_FORMAT_UCHAR);
    // The scale factors can round a side one pixel off.
    if (uint32_t(img.width()) > w || uint32_t(img.height()) > h)
      img = img.crop(0, 0, std::min(img.width(), int(w)), std::min(img.height(), int(h)));
    if (uint32_t(img.width()) < w || uint32_t(img.height()) < h)
      img = img.embed(0, 0, int(w), int(h), VImage::option()->set("extend", VIPS_EXTEND_COPY));
    img = img.copy_memory();
    return Image(std::make_shared<Impl>(Impl{img}));
  } catch (const VError& e) {
    return vips_fail(ImageError::Process, "cannot scale the image", e);
  }
}

Result<Image> Image::fitted(uint32_t target, Filter filter) const {
  auto [w, h] = fit_within(width(), height(), target);
  return resized(w, h, filter);
}

Result<Image> Image::with_white_background() const {
  if (!has_alpha()) return *this;
  try {
    const VImage& src = impl_->img;
    size_t size = 0;
    auto* px = static_cast<uint8_t*>(src.write_to_memory(&size));
    const size_t bands = size_t(src.bands());
    for (size_t i = 0; i + bands <= size; i += bands) {
      uint32_t a = px[i + bands - 1];
      if (a == 255) continue;
      for (size_t b = 0; b + 1 < bands; ++b)
        px[i + b] = uint8_t((px[i + b] * a + 255 * (255 - a)) / 255);
      px[i + bands - 1] = 255;
    }
    VImage img = VImage::new_from_memory_steal(px, size, src.width(), src.height(), src.bands(),
                                               VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", src.interpretation()));
    return Image(std::make_shared<Impl>(Impl{img.copy_memory()}));
  } catch (const VError& e) {
    return vips_fail(ImageError::Process, "cannot add a white background", e);
  }
}

bool Image::corner_transparent() const {
  if (!has_alpha()) return false;
  const int x1 = impl_->img.width() - 1, y1 = impl_->img.height() - 1;
  try {
    for (auto [x, y] : {std::pair{0, 0}, {x1, 0}, {0, y1}, {x1, y1}}) {
      if (impl_->img.getpoint(x, y).back() == 0) return true;
    }
  } catch (const VError& e) {
    plog::warn(fmt::format("cannot read corner pixels: {}", vips_text(e)));
  }
  return false;
}

Result<std::vector<uint8_t>> Image::encode(Format format, int quality) const {
  try {
    VImage img = impl_->img;
    switch (format) {
      case Format::Jpeg: {
        if (quality < 1 || quality > 100)
          return fail(ImageError::Encode, fmt::format("bad JPEG quality {}", quality));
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
    if (auto deg = v ? rotation_for_orientation(*v) : std::nullopt) {
      rotation = *deg;
    } else {
      r.log(Level::Warning, fmt::format("Exif orientation value ignored: {}.",
                                        v ? fmt::format("Some({})", *v) : "None"));
    }
  }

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
      if (source == Format::Jpeg || have_encoding) target = target * 2 / 3;
    }
    AV_CHECK(apply_white());
    for (;;) {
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

/*
 * Checks the image library on files built in memory, so no test needs a fixture on disk. libvips
 * draws and saves the pictures, while EXIF blocks, PNG chunks and false dimensions are written
 * byte by byte. Noise pictures give large files that cross byte limits, and red and blue halves
 * give small ones that show where a rotation went. Each test runs on a fixture that starts libvips
 * first. Results of recode are mostly judged by probing or decoding the returned bytes again, with
 * a log collector for the messages.
 */
#include "image/image.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <thread>
#include <vips/vips8>

namespace img = avelin::image;
using img::Format;
using img::ImageError;
using vips::VImage;
using Bytes = std::vector<uint8_t>;

namespace {

// --- fixtures made with libvips ---------------------------------------------------------

void init_vips() {
  // The static runs VIPS_INIT once per process, on the first test, and later tests reuse the
  // result. A fatal failure here is raised within SetUp, so the test body does not run.
  static bool ok = VIPS_INIT("avelin-image-tests") == 0;
  ASSERT_TRUE(ok);
}

// Takes over the caller's reference to the blob: the bytes are copied out first, because the unref
// may free the memory that `p` points to.
Bytes blob_bytes(VipsBlob* blob) {
  size_t n = 0;
  auto* p = static_cast<const uint8_t*>(vips_blob_get(blob, &n));
  Bytes out(p, p + n);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

// Noise does not compress: a given size in pixels gives a large file.
VImage noise(int w, int h, int bands) {
  // The noise is made in floating point; the cast to 8 bits clips values outside 0 to 255.
  VImage n = VImage::gaussnoise(w, h, VImage::option()->set("sigma", 80.0)).cast(VIPS_FORMAT_UCHAR);
  VImage out = n;
  // Adds one more noise band per turn. With 4 bands the last acts as alpha, so such an image is
  // transparent to a varying degree.
  for (int b = 1; b < bands; ++b)
    out = out.bandjoin(
        VImage::gaussnoise(w, h, VImage::option()->set("sigma", 80.0)).cast(VIPS_FORMAT_UCHAR));
  // The interpretation is set by hand, as joined bands carry no promise of being colour: 3 or 4
  // bands count as sRGB, 1 or 2 as grey.
  return out.copy(VImage::option()->set(
      "interpretation", bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
}

// An opaque RGBA noise image with a fully transparent (and black) rectangle.
VImage with_hole(int w, int h, int x, int y, int hw, int hh) {
  // All four bands are zero, alpha included, which is what makes the rectangle transparent once
  // insert() replaces the pixels beneath it.
  VImage hole = VImage::black(hw, hh, VImage::option()->set("bands", 4)).cast(VIPS_FORMAT_UCHAR);
  return noise(w, h, 3)
      .bandjoin_const({255})
      .insert(hole, x, y)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Left half red, right half blue: shows where a rotation put things.
VImage halves(int w, int h) {
  // Blue takes w - w / 2 columns, so an odd width still adds up. The width must be at least 2, or
  // the red half would have no columns.
  VImage red = VImage::black(w / 2, h).new_from_image({255, 0, 0});
  VImage blue = VImage::black(w - w / 2, h).new_from_image({0, 0, 255});
  return red.join(blue, VIPS_DIRECTION_HORIZONTAL)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

Bytes jpeg(const VImage& i) {
  // Stripping metadata means that EXIF in a test file comes only from with_exif or png_with_exif.
  return blob_bytes(i.jpegsave_buffer(VImage::option()->set("strip", true)->set("Q", 75)));
}
Bytes png(const VImage& i) {
  return blob_bytes(i.pngsave_buffer(VImage::option()->set("strip", true)));
}

// A TIFF structure with one orientation entry of the given type and value.
Bytes tiff_orientation(uint16_t type, uint32_t value, bool big_endian = false) {
  Bytes t;
  auto u16 = [&](uint32_t v) {
    if (big_endian)
      t.insert(t.end(), {uint8_t(v >> 8), uint8_t(v)});
    else
      t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8)});
  };
  // A 32-bit number is two 16-bit ones: high half first for big endian, low half first otherwise.
  // u16 then orders the bytes within each half.
  auto u32 = [&](uint32_t v) {
    if (big_endian) {
      u16(v >> 16);
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
      u16(v >> 16);
    }
  };
  t.push_back(big_endian ? 'M' : 'I');
  t.push_back(big_endian ? 'M' : 'I');
  // 42 is the fixed TIFF number after the byte order mark, and 8 is the offset of the first
  // directory, directly after this 8-byte header. The whole block is 8 + 2 + 12 + 4 = 26 bytes.
  u16(42);
  u32(8);
  u16(1);  // one entry
  u16(0x0112);
  u16(type);
  u32(1);
  // Type 3 is a 16-bit SHORT. It fills the first two bytes of the 4-byte value field in either
  // byte order, then padding: a big-endian 6 is 00 06 00 00. Other types are written as one 32-bit
  // number.
  if (type == 3) {
    u16(value);
    u16(0);
  } else {
    u32(value);
  }
  u32(0);  // no next IFD
  return t;
}

// The JPEG with an APP1 EXIF segment holding `tiff` right after the start marker.
Bytes with_exif(const Bytes& jpg, const Bytes& tiff) {
  Bytes seg = {0xFF, 0xE1};
  // The length counts its own two bytes, the six of the Exif prefix and the TIFF data, but not the
  // FF E1 marker: 26 bytes of TIFF give 34.
  size_t len = 2 + 6 + tiff.size();
  seg.push_back(uint8_t(len >> 8));
  seg.push_back(uint8_t(len));
  // The explicit 6 keeps the two zero bytes; without it the string_view would end at the first
  // one.
  for (char c : std::string_view("Exif\0\0", 6))
    seg.push_back(uint8_t(c));
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  Bytes out(jpg.begin(), jpg.begin() + 2);
  out.insert(out.end(), seg.begin(), seg.end());
  out.insert(out.end(), jpg.begin() + 2, jpg.end());
  return out;
}

Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes c;
  auto u32 = [&](uint32_t v) {
    c.insert(c.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  };
  u32(uint32_t(data.size()));
  c.insert(c.end(), type.begin(), type.end());
  c.insert(c.end(), data.begin(), data.end());
  // The checksum covers the type and the data but not the length, hence the skip of 4 bytes. For a
  // 13-byte IHDR that is 17 bytes, in a chunk of 4 + 4 + 13 + 4 = 25.
  uLong crc = crc32(0, c.data() + 4, uInt(4 + data.size()));
  u32(uint32_t(crc));
  return c;
}

// A PNG with an eXIf chunk after IHDR.
Bytes png_with_exif(const Bytes& p, const Bytes& tiff) {
  // IHDR has to be the first chunk, so the new one goes in at byte 33, before the image data.
  Bytes out(p.begin(), p.begin() + 8 + 25);  // signature and IHDR
  Bytes chunk = png_chunk("eXIf", tiff);
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), p.begin() + 8 + 25, p.end());
  return out;
}

// A valid PNG declaring huge dimensions, with a few bytes of image data.
Bytes png_bomb(uint32_t w, uint32_t h) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Big-endian width and height, then 8 bits per sample, colour type 6 (RGBA), and zeros for
  // compression, filter and interlace.
  Bytes ihdr = {uint8_t(w >> 24),
                uint8_t(w >> 16),
                uint8_t(w >> 8),
                uint8_t(w),
                uint8_t(h >> 24),
                uint8_t(h >> 16),
                uint8_t(h >> 8),
                uint8_t(h),
                8,
                6,
                0,
                0,
                0};
  Bytes raw(64, 0);
  Bytes z(128);
  // compress() reads `zlen` as the room in `z` and writes back the size used, so the buffer is cut
  // to that afterwards.
  uLongf zlen = z.size();
  compress(z.data(), &zlen, raw.data(), raw.size());
  z.resize(zlen);
  for (const auto& c : {png_chunk("IHDR", ihdr), png_chunk("IDAT", z), png_chunk("IEND", {})})
    out.insert(out.end(), c.begin(), c.end());
  return out;
}

// The JPEG with the dimensions of its frame header changed.
Bytes jpeg_with_dimensions(Bytes j, uint16_t w, uint16_t h) {
  for (size_t i = 2; i + 9 < j.size(); ++i) {
    // C0 and C2 mark a baseline and a progressive frame header. After the marker come two length
    // bytes and one of precision, so the height is at +5 and the width, second, at +7. The loop
    // bound keeps +8 inside the data.
    if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2)) {
      j[i + 5] = uint8_t(h >> 8);
      j[i + 6] = uint8_t(h);
      j[i + 7] = uint8_t(w >> 8);
      j[i + 8] = uint8_t(w);
      return j;
    }
  }
  ADD_FAILURE() << "no frame header";
  return j;
}

// Three different frames stacked, saved as an animation.
Bytes animation(Format f) {
  VImage frames = noise(32, 96, 3).copy_memory();
  // The page height tells the savers to cut the 96 rows into 96 / 32 = 3 frames of 32 × 32.
  frames.set("page-height", 32);
  return f == Format::Gif ? blob_bytes(frames.gifsave_buffer())
                          : blob_bytes(frames.webpsave_buffer());
}

// Collects log lines with a prefix for the level, "I " or "W ", so a test can check both at once.
// The sink captures `this`, so the object must stay in place for as long as the options are used.
struct Logged {
  std::vector<std::string> lines;
  std::function<void(img::RecodeOptions::Level, const std::string&)> sink() {
    return [this](img::RecodeOptions::Level l, const std::string& t) {
      lines.push_back((l == img::RecodeOptions::Level::Info ? "I " : "W ") + t);
    };
  }
  bool has(std::string_view s) const {
    for (const auto& l : lines)
      if (l.find(s) != std::string::npos) return true;
    return false;
  }
};

img::RecodeOptions options(uint32_t side, uint64_t bytes, bool avatar = false, bool sticker = false,
                           Logged* log = nullptr) {
  img::RecodeOptions o;
  o.max_side = side;
  o.max_bytes = bytes;
  o.avatar = avatar;
  o.sticker = sticker;
  // With no collector `o.log` stays empty, so those tests also cover recode without a log
  // function.
  if (log) o.log = log->sink();
  return o;
}

img::Info info_of(const Bytes& b) {
  auto i = img::probe(b);
  EXPECT_TRUE(i) << i.error().to_string();
  // After a failed probe the test goes on with an empty Info, and so reports wrong sizes instead
  // of dereferencing an error.
  return i.value_or(img::Info{});
}

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override { init_vips(); }
};

}  // namespace

TEST_F(ImageTest, FormatsFromSignaturesAndExtensions) {
  EXPECT_EQ(img::sniff_format(jpeg(halves(8, 8))), Format::Jpeg);
  EXPECT_EQ(img::sniff_format(png(halves(8, 8))), Format::Png);
  EXPECT_EQ(img::sniff_format(animation(Format::Gif)), Format::Gif);
  EXPECT_EQ(img::sniff_format(animation(Format::Webp)), Format::Webp);
  // The RIFF signature alone is not enough: "WAVE" stands where "WEBP" would have to be.
  const Bytes riff_wave = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  EXPECT_EQ(img::sniff_format(riff_wave), std::nullopt);
  EXPECT_EQ(img::sniff_format(Bytes{0xFF, 0xD8}), std::nullopt);
  EXPECT_EQ(img::format_from_extension("JPG"), Format::Jpeg);
  EXPECT_EQ(img::format_from_extension("jpeg"), Format::Jpeg);
  EXPECT_EQ(img::format_from_extension("WebP"), Format::Webp);
  EXPECT_EQ(img::format_from_extension("svg"), std::nullopt);

  // The hint serves only data without a signature.
  auto p = png(halves(8, 8));
  // The data is PNG and the hint says JPEG; the signature decides.
  EXPECT_EQ(img::probe(p, Format::Jpeg)->format, Format::Png);
  EXPECT_TRUE(img::probe(Bytes{1, 2, 3}).error().is(ImageError::UnknownFormat));
  EXPECT_EQ(img::probe(Bytes{}).error().to_string(), "Unknown format");
  // With a hint the three bytes get past format detection, so the failure moves on to the header
  // and changes from UnknownFormat to BadImage.
  EXPECT_TRUE(img::probe(Bytes{1, 2, 3}, Format::Png).error().is(ImageError::BadImage));
}

TEST_F(ImageTest, ProbeReadsHeaderAndAnimation) {
  auto i = info_of(png(noise(40, 30, 4)));
  EXPECT_EQ(i.format, Format::Png);
  EXPECT_EQ(i.width, 40u);
  EXPECT_EQ(i.height, 30u);
  EXPECT_TRUE(i.has_alpha);
  EXPECT_FALSE(i.animated());
  EXPECT_FALSE(i.exif);

  auto j = info_of(jpeg(halves(400, 300)));
  EXPECT_EQ(j.format, Format::Jpeg);
  EXPECT_EQ(j.width, 400u);
  EXPECT_FALSE(j.has_alpha);

  for (Format f : {Format::Gif, Format::Webp}) {
    SCOPED_TRACE(img::extension_of(f));
    auto a = info_of(animation(f));
    EXPECT_EQ(a.frames, 3u);
    EXPECT_TRUE(a.animated());
    EXPECT_EQ(a.width, 32u);
    // One frame's height, not the 96 rows of the stacked strip.
    EXPECT_EQ(a.height, 32u);
  }
}

TEST_F(ImageTest, RefusesBadAndHugeImagesBeforeDecoding) {
  // Declared dimensions far beyond the limit in files of a few dozen bytes.
  const Bytes bomb = png_bomb(60000, 60000);
  // Keeps the test honest: the file is tiny, so a refusal can only come from the dimensions it
  // declares. 60000 × 60000 × 4 is 14.4 billion bytes, against a default limit of 536,870,912.
  ASSERT_LT(bomb.size(), 200u);
  for (const Bytes& b : {bomb, jpeg_with_dimensions(jpeg(halves(16, 16)), 65000, 65000)}) {
    auto p = img::probe(b);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().is(ImageError::TooLarge)) << p.error().to_string();
    auto d = img::Image::decode(b);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().is(ImageError::TooLarge)) << d.error().to_string();
    auto r = img::recode(b, {});
    ASSERT_FALSE(r);
    // recode puts its own text around the decoder's error, so the outermost message is the context
    // and not the size complaint.
    EXPECT_EQ(r.error().outermost(), "image decode failure");
  }

  // The limit is the caller's: 100 × 100 RGB is 30,000 bytes.
  auto small = png(halves(100, 100));
  // The limit is inclusive: exactly 30,000 passes and 29,999, one byte less, is refused.
  EXPECT_TRUE(img::probe(small, std::nullopt, {.max_decoded_bytes = 30000}));
  EXPECT_TRUE(img::probe(small, std::nullopt, {.max_decoded_bytes = 29999})
                  .error()
                  .is(ImageError::TooLarge));

  // A signature followed by garbage, and a truncated JPEG.
  Bytes garbage = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  EXPECT_TRUE(img::probe(garbage).error().is(ImageError::BadImage));
  Bytes cut = jpeg(noise(200, 200, 3));
  // Half the file still holds the whole header, so the size check passes and the error is Decode,
  // not BadImage.
  cut.resize(cut.size() / 2);
  auto d = img::Image::decode(cut);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().is(ImageError::Decode)) << d.error().to_string();
}

TEST_F(ImageTest, ReadsExifOrientationFromContainers) {
  const Bytes j = jpeg(halves(8, 8));
  const Bytes p = png(halves(8, 8));
  struct Case {
    const char* name;
    Bytes data;
    bool exif;
    // Two levels of optional: an empty outer one means no orientation tag, while an empty inner
    // one means the tag is there but its type gives no unsigned value. The "ascii" case below is
    // the second kind.
    std::optional<std::optional<uint32_t>> orientation;  // tag present, value if unsigned
  };
  Bytes cut = with_exif(j, tiff_orientation(3, 6));
  // Cut inside the entry: the block is there but the entry is not complete.
  Bytes tiff_cut = tiff_orientation(3, 6);
  // 14 bytes are the 8-byte header, the 2-byte entry count and 4 of the entry's 12 bytes, so the
  // tag and type are there but the value is not.
  tiff_cut.resize(14);
  const std::vector<Case> cases = {
      {"no exif", j, false, std::nullopt},
      {"short LE", with_exif(j, tiff_orientation(3, 6)), true, std::optional<uint32_t>(6)},
      {"short BE", with_exif(j, tiff_orientation(3, 8, true)), true, std::optional<uint32_t>(8)},
      {"long", with_exif(j, tiff_orientation(4, 3)), true, std::optional<uint32_t>(3)},
      {"ascii", with_exif(j, tiff_orientation(2, 6)), true, std::optional<uint32_t>()},
      {"cut short", with_exif(j, tiff_cut), true, std::nullopt},
      {"not tiff", with_exif(j, Bytes{'X', 'X', 0, 0, 0, 0, 0, 0}), false, std::nullopt},
      {"png", png_with_exif(p, tiff_orientation(3, 6)), true, std::optional<uint32_t>(6)},
      {"png without", p, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = img::read_exif(c.data);
    ASSERT_EQ(e.has_value(), c.exif);
    // Without EXIF there is no orientation to compare, and dereferencing `e` would be invalid.
    if (!e) continue;
    ASSERT_EQ(e->orientation.has_value(), c.orientation.has_value());
    if (c.orientation) {
      EXPECT_EQ(e->orientation->value, *c.orientation);
    }
  }
  // The images with EXIF still decode.
  EXPECT_TRUE(img::Image::decode(png_with_exif(p, tiff_orientation(3, 6))));
  EXPECT_TRUE(img::Image::decode(with_exif(j, tiff_orientation(3, 6))));
}

TEST_F(ImageTest, WhiteBackgroundIsExactAndKeepsChannels) {
  // (colour, alpha) -> composited colour: (c·a + 255·(255 − a)) / 255, truncated.
  struct Case {
    uint8_t c, a, want;
  };
  // The pairs (1, 128) and (2, 128) show the truncation: 32513 / 255 is 127.5 and gives 127, where
  // rounding would give 128; 32641 / 255 is just over 128 and gives 128.
  const std::vector<Case> cases = {{0, 0, 255},   {200, 0, 255},  {10, 255, 10},
                                   {1, 128, 127}, {2, 128, 128},  {100, 128, 177},
                                   {0, 1, 254},   {255, 77, 255}, {0, 254, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.c) << "/" << int(c.a));
    auto rgba = img::Image::filled(3, 2, {c.c, c.c, c.c, c.a})->with_white_background();
    ASSERT_TRUE(rgba);
    EXPECT_EQ(*rgba->pixel(2, 1), (Bytes{c.want, c.want, c.want, 255}));
    // Grey with alpha takes the same sums and must come back with two channels, not widened to
    // RGBA.
    auto ga = img::Image::filled(3, 2, {c.c, c.a})->with_white_background();
    EXPECT_EQ(*ga->pixel(0, 0), (Bytes{c.want, 255}));
  }
  auto rgb = img::Image::filled(2, 2, {1, 2, 3})->with_white_background();
  EXPECT_EQ(*rgb->pixel(1, 1), (Bytes{1, 2, 3}));

  // JPEG keeps no alpha: the colours are encoded as they are, not flattened.
  auto enc = img::Image::filled(16, 16, {200, 0, 0, 0})->encode(Format::Jpeg);
  ASSERT_TRUE(enc);
  auto back = img::Image::decode(*enc);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channels(), 3u);
  // Above 180 rather than equal to 200, since JPEG is lossy. Compositing over black would have
  // left about 0.
  EXPECT_GT((*back->pixel(8, 8))[0], 180);
}

// Quality 75 means the example tables of the JPEG standard, each entry scaled to
// (entry × 50 + 50) / 100.
TEST_F(ImageTest, JpegUsesStandardTablesAtQuality75) {
  const int luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  int chroma[64];
  // The chroma table is 99 everywhere except its top left 4 × 4 corner, which is filled in below.
  std::fill(std::begin(chroma), std::end(chroma), 99);
  const int chroma_top[4][4] = {
      {17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      chroma[r * 8 + c] = chroma_top[r][c];
  // Entry k of a stored table belongs at row-by-row index zigzag[k]: the third one stored, k = 2,
  // is index 8, the start of the second row.
  const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                          12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                          35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                          58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  auto enc = img::Image::decode(jpeg(halves(64, 64)))->encode(Format::Jpeg, 75);
  ASSERT_TRUE(enc);
  std::map<int, std::vector<int>> tables;  // id -> entries in zigzag order
  const Bytes& j = *enc;
  // Walks the segments after the 2-byte start marker. It stops at DA, the start of scan, because
  // compressed data without segment lengths follows it.
  for (size_t i = 2; i + 4 <= j.size() && j[i] == 0xFF && j[i + 1] != 0xDA;) {
    size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
    if (j[i + 1] == 0xDB) {
      // One segment may hold several tables, each an id byte and 64 entries. A segment with a
      // single table has length 2 + 65 = 67.
      for (size_t q = i + 4; q + 65 <= i + 2 + len; q += 65) {
        // The high four bits give the entry size. Anything but 0 would mean 16-bit entries, and
        // the step of 65 would no longer fit.
        ASSERT_EQ(j[q] >> 4, 0) << "8-bit tables";
        tables[j[q] & 15].assign(j.begin() + long(q) + 1, j.begin() + long(q) + 65);
      }
    }
    i += 2 + len;
  }
  ASSERT_EQ(tables.size(), 2u);
  for (int k = 0; k < 64; ++k) {
    // Table 0 is luma and table 1 chroma. The first luma entry is (16 × 50 + 50) / 100 = 8, and a
    // chroma 99 becomes 50.
    EXPECT_EQ(tables[0][k], std::max(1, (luma[zigzag[k]] * 50 + 50) / 100)) << k;
    EXPECT_EQ(tables[1][k], std::max(1, (chroma[zigzag[k]] * 50 + 50) / 100)) << k;
  }
}

TEST_F(ImageTest, FitsWithinTargetKeepingAspect) {
  struct Case {
    uint32_t w, h, target, want_w, want_h;
  };
  for (const auto& c : std::vector<Case>{{3000, 2000, 1280, 1280, 853},
                                         {2000, 3000, 1280, 853, 1280},
                                         {1000, 1, 100, 100, 1},
                                         {1, 5000, 512, 1, 512},
                                         {512, 512, 341, 341, 341},
                                         {1, 1, 0, 1, 1}}) {
    // In the 1000 × 1 case the short side would be 0.1 and round to 0, so it is raised to 1. With
    // target 0 the ratio itself is 0, and both sides come from that minimum.
    EXPECT_EQ(img::fit_within(c.w, c.h, c.target), std::pair(c.want_w, c.want_h));
  }
  auto im = img::Image::decode(png(noise(999, 333, 4)));
  ASSERT_TRUE(im);
  for (auto f : {img::Filter::Triangle, img::Filter::Default}) {
    auto s = im->fitted(100, f);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width(), 100u);
    // 333 × 100 / 999 is 33.3, rounded to 33.
    EXPECT_EQ(s->height(), 33u);
    EXPECT_TRUE(s->has_alpha());
  }
}

TEST_F(ImageTest, RecodeAppliesOrientation) {
  const Bytes base = jpeg(halves(400, 300));
  struct Case {
    uint16_t type;
    uint32_t value;
    uint32_t w, h;
    const char* warning;
  };
  for (const auto& c :
       std::vector<Case>{{3, 6, 300, 400, nullptr},
                         {3, 8, 300, 400, nullptr},
                         {3, 3, 400, 300, nullptr},
                         {3, 1, 400, 300, "Exif orientation value ignored: Some(1)."},
                         {4, 9, 400, 300, "Exif orientation value ignored: Some(9)."},
                         {2, 6, 400, 300, "Exif orientation value ignored: None."}}) {
    SCOPED_TRACE(c.value);
    Logged log;
    auto r = img::recode(with_exif(base, tiff_orientation(c.type, c.value)),
                         options(1280, 500000, false, false, &log));
    ASSERT_TRUE(r) << r.error().to_string();
    // EXIF was read: re-encoded at full size, without EXIF.
    ASSERT_EQ(r->outcome, img::Recoded::Outcome::Reencoded);
    EXPECT_EQ(r->format, Format::Jpeg);
    auto i = info_of(r->bytes);
    EXPECT_EQ(i.width, c.w);
    EXPECT_EQ(i.height, c.h);
    EXPECT_FALSE(i.exif);
    if (c.warning) {
      EXPECT_TRUE(log.has(std::string("W ") + c.warning));
    } else {
      // The file is under the byte limit and not an avatar, so nothing is scaled and no progress
      // note is expected either.
      EXPECT_TRUE(log.lines.empty());
    }
    // Where the red half went: 6 turns it to the top, 8 to the bottom, 3 to the right.
    auto out = img::Image::decode(r->bytes);
    // The halves are pure red and pure blue, so a red channel above 200 tells them apart despite
    // JPEG loss.
    auto red_at = [&](uint32_t x, uint32_t y) { return (*out->pixel(x, y))[0] > 200; };
    const std::map<uint32_t, std::pair<uint32_t, uint32_t>> red = {
        {6, {150, 10}}, {8, {150, 390}}, {3, {390, 150}}, {1, {10, 150}}};
    // Value 9 has no entry and is skipped. The ASCII case carries a 6 but is not rotated; (150,
    // 10) still lies in its red left half, x below 200.
    if (auto it = red.find(c.value); it != red.end()) {
      EXPECT_TRUE(red_at(it->second.first, it->second.second));
    }
  }
}

TEST_F(ImageTest, RecodeMessageImages) {
  using O = img::Recoded::Outcome;
  // Large in pixels, small in bytes, no EXIF: kept.
  const Bytes photo = jpeg(halves(3000, 2000));
  auto kept = img::recode(photo, options(1280, 500000));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->outcome, O::Unchanged);
  EXPECT_FALSE(kept->exif_read);

  // A PNG over the byte limit becomes a JPEG at its own size (one pass).
  const Bytes big_png = png(noise(600, 400, 3));
  // Guards the premise: if the noise came out smaller, the image would be kept and the conversion
  // never tested.
  ASSERT_GT(big_png.size(), 500000u);
  Logged log;
  auto j = img::recode(big_png, options(1280, 500000, false, false, &log));
  ASSERT_TRUE(j);
  EXPECT_EQ(j->outcome, O::Reencoded);
  EXPECT_EQ(j->source_format, Format::Png);
  EXPECT_EQ(j->format, Format::Jpeg);
  EXPECT_EQ(img::sniff_format(j->bytes), Format::Jpeg);
  // A PNG source is first tried as JPEG at its full side, so the two-thirds cut does not apply and
  // 600 stays.
  EXPECT_EQ(j->width, 600u);
  EXPECT_TRUE(log.has("I Final scaled-down image size: "));

  // Transparent pixels of an image that becomes JPEG turn white, not their stored black.
  const Bytes holed = png(with_hole(600, 400, 0, 0, 100, 100));
  ASSERT_GT(holed.size(), 500000u);
  auto w = img::recode(holed, options(1280, 500000));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->format, Format::Jpeg);
  // (20, 20) is well inside the 100 × 100 hole, away from the edge where JPEG blurs into the
  // noise.
  auto wp = img::Image::decode(w->bytes)->pixel(20, 20);
  EXPECT_GT((*wp)[0], 240);

  // Over the byte limit and the side: scaled once to the side, even if still too large.
  const Bytes big_jpeg = jpeg(noise(2000, 1500, 3));
  ASSERT_GT(big_jpeg.size(), 300000u);
  auto s = img::recode(big_jpeg, options(1280, 300000));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->format, Format::Jpeg);
  auto si = info_of(s->bytes);
  EXPECT_EQ(si.width, 1280u);
  // The ratio is min(1280 / 2000, 1280 / 1500) = 0.64, so 1500 becomes 960.
  EXPECT_EQ(si.height, 960u);

  // A JPEG over the byte limit within the side: two thirds of its longest side.
  const Bytes mid_jpeg = jpeg(noise(900, 600, 3));
  auto m = img::recode(mid_jpeg, options(1280, 100000));
  ASSERT_TRUE(m);
  EXPECT_EQ(info_of(m->bytes).width, 600u);

  // A PNG within the limits but with EXIF stays a PNG, re-encoded without it.
  const Bytes small_png = png_with_exif(png(noise(50, 40, 4)), tiff_orientation(3, 6));
  auto p = img::recode(small_png, options(1280, 500000));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->outcome, O::Reencoded);
  EXPECT_EQ(p->format, Format::Png);
  auto pi = info_of(p->bytes);
  // Orientation 6 turns 50 × 40 into 40 × 50. Alpha survives because a message image gets a white
  // background only when it becomes JPEG.
  EXPECT_EQ(pi.width, 40u);
  EXPECT_TRUE(pi.has_alpha);
  EXPECT_FALSE(pi.exif);

  // A 1 × 1 image over the byte limit (its side shrinks to 0 by two thirds): one pixel.
  auto tiny = img::recode(jpeg(halves(2, 1).crop(0, 0, 1, 1)), options(1280, 10));
  // The target is 1 × 2 / 3 = 0 in integers, fit_within raises both sides to 1, and the single
  // pass of a message image accepts the result although it is over 10 bytes.
  ASSERT_TRUE(tiny) << tiny.error().to_string();
  EXPECT_EQ(info_of(tiny->bytes).width, 1u);

  // Not an image at all.
  auto bad = img::recode(Bytes{'h', 'i'}, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Unknown format");
}

TEST_F(ImageTest, RecodeStickers) {
  using O = img::Recoded::Outcome;
  // Transparent in one corner only.
  VImage rgba = with_hole(64, 64, 63, 63, 1, 1);
  // The 10-byte limit would force a re-encoding, so being kept shows that the sticker test comes
  // first. Only the bottom right corner is transparent here.
  auto kept = img::recode(png(rgba), options(1280, 10, false, true));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->outcome, O::StickerKept);

  // Transparent inside but opaque corners: treated as an image (here over the byte limit,
  // so recoded).
  VImage opaque = with_hole(64, 64, 1, 1, 62, 62);
  // The hole leaves an opaque border one pixel wide, so the four corners fail the sticker test and
  // the byte limit applies.
  auto recoded = img::recode(png(opaque), options(1280, 10, false, true));
  ASSERT_TRUE(recoded);
  EXPECT_EQ(recoded->outcome, O::Reencoded);
}

TEST_F(ImageTest, RecodeAvatars) {
  // Transparent corners over white; scaled down to the side, then until the bytes fit.
  VImage rgba = with_hole(1000, 800, 0, 0, 200, 200);
  Logged log;
  auto a = img::recode(png(rgba), options(512, 60000, true, false, &log));
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->format, Format::Jpeg);
  EXPECT_LE(a->bytes.size(), 60000u);
  auto ai = info_of(a->bytes);
  EXPECT_LE(std::max(ai.width, ai.height), 512u);
  // Strictly below 512: the first try at the full side must have been too large and at least one
  // cut by a third must have followed.
  EXPECT_LT(std::max(ai.width, ai.height), 512u) << "noise at 512px does not fit 60 kB";
  EXPECT_TRUE(log.has("need to scale down."));
  // The hole covers a fifth of the width and a quarter of the height, so (4, 4) stays inside it
  // even after strong scaling.
  auto corner = img::Image::decode(a->bytes)->pixel(4, 4);
  EXPECT_GT((*corner)[0], 240);
  EXPECT_GT((*corner)[1], 240);

  // Within the side and with EXIF: encoded whole once; over the limit, scaled by thirds.
  const Bytes exif_jpeg = with_exif(jpeg(noise(300, 300, 3)), tiff_orientation(3, 1));
  auto e = img::recode(exif_jpeg, options(512, 1000000, true));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->outcome, img::Recoded::Outcome::Reencoded);
  // Orientation 1 turns nothing and the trial encoding fits, so the full-size result is used and
  // the side stays 300.
  EXPECT_EQ(info_of(e->bytes).width, 300u);

  // No encoding can fit: fails once the side would drop below 20 pixels.
  Logged fail_log;
  // The sides tried are 128, 85, 56, 37, 24 and 16, each two thirds of the last, rounded down. The
  // check for less than 20 comes after an attempt, so 16 is still encoded and logged before the
  // failure.
  auto f = img::recode(jpeg(noise(300, 300, 3)), options(128, 100, true, false, &fail_log));
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().is(ImageError::ScaleFailed));
  EXPECT_EQ(f.error().to_string(), "Failed to scale image to below 100B.");
  EXPECT_TRUE(fail_log.has("px) exceeds 100B, need to scale down."));
  EXPECT_TRUE(fail_log.has("(16x16px)")) << "the last attempt is below 20 pixels";
}

TEST_F(ImageTest, WorksFromSeveralThreads) {
  const Bytes src = with_exif(jpeg(noise(500, 400, 3)), tiff_orientation(3, 6));
  // One run on this thread gives the reference. It covers decoding, rotation, scaling to 256 and
  // encoding, and the noise is made only once, so the runs below get identical input.
  auto first = img::recode(src, options(256, 20000, true));
  ASSERT_TRUE(first);
  std::vector<std::thread> threads;
  std::atomic<int> same{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto r = img::recode(src, options(256, 20000, true));
        // Compares whole encodings byte for byte. A failed run simply does not count, so it shows
        // up as a total below 20.
        if (r && r->bytes == first->bytes) ++same;
      }
    });
  }
  // The threads hold references to locals of this test, so they are joined before the count is
  // read and before those locals go away.
  for (auto& t : threads)
    t.join();
  // Four threads of five runs each.
  EXPECT_EQ(same.load(), 20);
}

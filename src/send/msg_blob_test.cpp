#include "send/msg_blob.hpp"

#include <gtest/gtest.h>

#include <random>

#include "config/config.hpp"
#include "context/context.hpp"
#include "image/image.hpp"
#include "send/test_support/send_fixture.hpp"

namespace avelin {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::SendFixture;

uint32_t crc32(const uint8_t* p, size_t n, uint32_t c = 0) {
  c = ~c;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
  put32(png, uint32_t(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32(png, crc32(body.data(), body.size()));
}

// A PNG of random RGB pixels in stored (uncompressed) deflate blocks: noise does not
// compress, so its JPEG stays large.
Bytes noise_png(uint32_t w, uint32_t h) {
  std::mt19937 rng(7);
  Bytes raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < w * 3; ++x) raw.push_back(uint8_t(rng()));
  }
  Bytes z = {0x78, 0x01};
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t off = 0; off < raw.size(); off += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - off);
    z.push_back(off + n == raw.size() ? 1 : 0);
    z.push_back(uint8_t(n));
    z.push_back(uint8_t(n >> 8));
    z.push_back(uint8_t(~n));
    z.push_back(uint8_t(~n >> 8));
    z.insert(z.end(), raw.begin() + off, raw.begin() + off + n);
  }
  put32(z, (b << 16) | a);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}

Bytes noise_jpeg(uint32_t w, uint32_t h) {
  auto img = image::Image::decode(noise_png(w, h));
  EXPECT_TRUE(img) << img.error().to_string();
  auto jpg = img->encode(image::Format::Jpeg, 90);
  EXPECT_TRUE(jpg);
  return jpg.value_or(Bytes{});
}

// The JPEG with an EXIF block whose only entry is the orientation.
Bytes with_orientation(const Bytes& jpg, uint16_t value) {
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                uint8_t(value), 0, 0, 0, 0, 0, 0, 0};
  size_t len = 2 + 6 + tiff.size();
  Bytes seg = {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len), 'E', 'x', 'i', 'f', 0, 0};
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  Bytes out = jpg;
  out.insert(out.begin() + 2, seg.begin(), seg.end());
  return out;
}

struct BlobTest : SendFixture {
  Message with_file(Viewtype vt, const Bytes& bytes, std::string_view name) {
    Message m = Message::create(vt);
    m.param.set(Param::File, blob(bytes, name));
    m.param.set(Param::Filename, name);
    m.timestamp_sort = 0;
    return m;
  }
};

TEST_F(BlobTest, FileTypesAndNames) {
  Bytes random(4000);
  std::mt19937 rng(1);
  for (auto& b : random) b = uint8_t(rng());
  const Bytes small_jpeg = noise_jpeg(40, 30);
  struct Case {
    const char* what;
    Viewtype in;
    Bytes bytes;
    const char* name;
    Viewtype out;
    std::optional<std::string> mime;
    std::string sent_name;
  };
  const Case cases[] = {
      {"mp3 file", Viewtype::File, random, "song.mp3", Viewtype::Audio, "audio/mpeg", "song.mp3"},
      {"heic stays a file", Viewtype::File, random, "photo.heic", Viewtype::File, "image/heic",
       "photo.heic"},
      {"random bytes named jpg", Viewtype::File, random, "photo.jpg", Viewtype::File,
       "application/octet-stream", "photo.jpg"},
      {"random image named jpg", Viewtype::Image, random, "photo.jpg", Viewtype::File,
       "application/octet-stream", "image_1970-01-01_00-00-00.jpg"},
      {"jpeg file", Viewtype::File, small_jpeg, "photo.jpg", Viewtype::Image, "image/jpeg",
       "photo.jpg"},
      {"pdf as image", Viewtype::Image, random, "report.pdf", Viewtype::File, "application/pdf",
       "image_1970-01-01_00-00-00.pdf"},
      {"voice", Viewtype::Voice, random, "rec.m4a", Viewtype::Voice, "audio/m4a",
       "voice-messsage_1970-01-01_00-00-00.m4a"},
      {"video without suffix", Viewtype::Video, random, "clip", Viewtype::Video, std::nullopt,
       "video_1970-01-01_00-00-00.dat"},
      {"xdc that is no zip", Viewtype::File, random, "app.xdc", Viewtype::File,
       "application/webxdc+zip", "app.xdc"},
  };
  for (const auto& c : cases) {
    Message m = with_file(c.in, c.bytes, c.name);
    auto r = prepare_msg_blob(ctx(), m);
    ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
    EXPECT_EQ(m.viewtype, c.out) << c.what;
    EXPECT_EQ(m.param.get(Param::MimeType), c.mime) << c.what;
    EXPECT_EQ(m.param.get(Param::Filename), c.sent_name) << c.what;
  }
}

TEST_F(BlobTest, RefusesMessagesWithoutUsableFile) {
  Message unknown = Message::create(Viewtype::Unknown);
  auto r = prepare_msg_blob(ctx(), unknown);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Cannot send messages of type #Unknown.");
  Message image = Message::create(Viewtype::Image);
  r = prepare_msg_blob(ctx(), image);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "attachment missing for message of type #Image");
  Message outside = Message::create(Viewtype::File);
  outside.param.set(Param::File, "/etc/passwd");
  EXPECT_FALSE(prepare_msg_blob(ctx(), outside));
  Message text = Message::new_text("hi");
  EXPECT_TRUE(prepare_msg_blob(ctx(), text));
}

TEST_F(BlobTest, PhotoIsTurnedUprightAndScaledToTheMediaQuality) {
  const Bytes photo = with_orientation(noise_jpeg(1600, 800), 6);
  ASSERT_GT(photo.size(), 130'000u);
  ASSERT_TRUE(ctx().set_config(Config::MediaQuality, "1"));
  Message m = with_file(Viewtype::Image, photo, "IMG_1.JPG");
  ASSERT_TRUE(prepare_msg_blob(ctx(), m));
  EXPECT_EQ(m.viewtype, Viewtype::Image);
  auto path = m.get_file(ctx());
  ASSERT_TRUE(path);
  auto bytes = read_file(ctx(), *path);
  ASSERT_TRUE(bytes);
  auto info = image::probe(*bytes);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->exif);
  EXPECT_EQ(info->height, 640u);  // portrait after the turn
  EXPECT_EQ(info->width, 320u);
  EXPECT_EQ(m.param.get_int(Param::Width), 320);
  EXPECT_EQ(m.param.get_int(Param::Height), 640);
  EXPECT_EQ(m.param.get(Param::MimeType), "image/jpeg");
}

TEST_F(BlobTest, ImageWithinTheByteLimitIsSentUntouched) {
  const Bytes photo = noise_jpeg(700, 300);
  ASSERT_LT(photo.size(), 500'000u);
  Message m = with_file(Viewtype::Image, photo, "wide.jpg");
  const std::string before = *m.param.get(Param::File);
  ASSERT_TRUE(prepare_msg_blob(ctx(), m));
  EXPECT_EQ(m.param.get(Param::File), before);
  EXPECT_EQ(m.param.get_int(Param::Width), 700);
}

}  // namespace
}  // namespace avelin

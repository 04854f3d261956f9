/*
 * Sets up the account and runtime for the sending tests and builds their image files by hand.
 * Random pixels become a PNG, which is decoded and encoded again as JPEG; an EXIF segment can then
 * be added. Loading a message or storing a blob records a test failure when it goes wrong and
 * hands back an empty value, so the test goes on.
 */
#include "send/test_support/send_fixture.hpp"

#include <gtest/gtest.h>

#include <random>

#include "blob/blob.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "image/image.hpp"

namespace avelin::testing {

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t crc32(const uint8_t* p, size_t n, uint32_t c = 0) {
  c = ~c;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // `0u - (c & 1)` is all ones when the low bit is set, so the polynomial is applied just then.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
  // The length counts the data alone, while the checksum covers type and data.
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
    // Each row starts with its filter byte; 0 means unfiltered.
    raw.push_back(0);
    for (uint32_t x = 0; x < w * 3; ++x) raw.push_back(uint8_t(rng()));
  }
  Bytes z = {0x78, 0x01};
  // Adler-32 of the unpacked bytes, which closes the zlib stream.
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465; only the
  // last has the final bit set.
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

}  // namespace

std::vector<uint8_t> noise_jpeg(uint32_t w, uint32_t h) {
  auto img = image::Image::decode(noise_png(w, h));
  EXPECT_TRUE(img) << img.error().to_string();
  auto jpg = img->encode(image::Format::Jpeg, 90);
  EXPECT_TRUE(jpg);
  return jpg.value_or(Bytes{});
}

// The JPEG with an EXIF block whose only entry is the orientation.
std::vector<uint8_t> with_orientation(const Bytes& jpg, uint16_t value) {
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                uint8_t(value), 0, 0, 0, 0, 0, 0, 0};
  // Counts its own two bytes, the six of the Exif header and the 26 of `tiff`, but not the marker:
  // 34.
  size_t len = 2 + 6 + tiff.size();
  Bytes seg = {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len), 'E', 'x', 'i', 'f', 0, 0};
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  Bytes out = jpg;
  // Goes right behind the two-byte start marker, so `jpg` must have at least those.
  out.insert(out.begin() + 2, seg.begin(), seg.end());
  return out;
}


SendFixture::SendFixture() {
  rt.start();
  EXPECT_TRUE(ctx().set_config(Config::ConfiguredAddr, "me@example.org"));
  send_events();
}

// Stops the workers while the account of the base class still exists.
SendFixture::~SendFixture() { rt.stop(); }

std::vector<std::string> SendFixture::send_events() { return t.take_change_events(); }

Message SendFixture::load(MsgId id) {
  auto m = Message::load_from_db(ctx(), id);
  if (!m) {
    ADD_FAILURE() << m.error().to_string();
    return Message{};
  }
  return std::move(*m);
}

std::string SendFixture::blob(const std::vector<uint8_t>& bytes, std::string_view name) {
  auto b = BlobObject::create_and_deduplicate_from_bytes(ctx(), bytes, name);
  if (!b) {
    ADD_FAILURE() << b.error().to_string();
    return "";
  }
  return b->as_name();
}

}  // namespace avelin::testing

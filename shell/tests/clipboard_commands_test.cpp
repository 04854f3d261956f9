// The clipboard commands over a clipboard that answers at once: pictures of several formats in,
// a PNG data URL out, and the failure texts of each kind.
#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>

#include "base/base64.hpp"
#include "support/commands_fixture.hpp"
#include "support/temp_dir.hpp"
#include "webview/plugins/clipboard.hpp"

namespace avelin::shell {
namespace {
namespace json = boost::json;
namespace fs = std::filesystem;

struct InstantClipboard : webview::Clipboard {
  std::optional<webview::Rgba> image;
  std::optional<std::string> text;
  void write_text(std::string t) override { text = std::move(t), image.reset(); }
  void write_image(webview::Rgba i) override { image = std::move(i), text.reset(); }
  void clear() override { text.reset(), image.reset(); }
  void read_text(std::function<void(std::optional<std::string>)> done) override { done(text); }
  void read_image(std::function<void(std::optional<webview::Rgba>)> done) override { done(image); }
};

// A 2 × 1 picture: red, then half-transparent blue, saved by gdk-pixbuf as `type`.
fs::path picture(const fs::path& dir, const char* type, const char* name) {
  const guchar px[] = {255, 0, 0, 255, 0, 0, 255, 128};
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(px, GDK_COLORSPACE_RGB, TRUE, 8, 2, 1, 8, nullptr, nullptr);
  fs::path path = dir / name;
  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(pb, path.c_str(), type, &error, nullptr)) << (error ? error->message : "");
  g_object_unref(pb);
  return path;
}

// A black PNG of width × height pixels, one bit each: its rows of zeros compress to a file of
// about 1/1000 of their size, which decodes to 4 bytes a pixel.
fs::path huge_png(const fs::path& dir, uint32_t width, uint32_t height) {
  auto chunk = [](std::string type, std::string data) {
    std::string body = type + data;
    uint32_t len = htonl(uint32_t(data.size()));
    uint32_t crc = htonl(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return std::string(reinterpret_cast<char*>(&len), 4) + body + std::string(reinterpret_cast<char*>(&crc), 4);
  };
  std::string ihdr(13, '\0');
  uint32_t w = htonl(width), h = htonl(height);
  std::memcpy(ihdr.data(), &w, 4);
  std::memcpy(ihdr.data() + 4, &h, 4);
  ihdr[8] = 1;  // depth 1, grey
  // every row: filter byte 0, then (width + 7) / 8 bytes of zeros
  const std::string raw(size_t(height) * (1 + (width + 7) / 8), '\0');
  std::string packed(compressBound(uLong(raw.size())), '\0');
  uLongf size = uLongf(packed.size());
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                      uLong(raw.size()), 9),
            Z_OK);
  packed.resize(size);
  fs::path path = dir / "huge.png";
  std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", ihdr)
                                        << chunk("IDAT", packed) << chunk("IEND", "");
  return path;
}

struct ClipboardCommands : testing::CommandsTest {
  void SetUp() override {
    CommandsTest::SetUp();
    state.clipboard = board;
  }
  // The command's failure text, or "" when it succeeded.
  std::string failure(std::string name, json::value args) {
    auto r = call(std::move(name), std::move(args));
    return r ? std::string() : r.error();
  }
  std::shared_ptr<InstantClipboard> board = std::make_shared<InstantClipboard>();
  testing::TempDir dir;
};

TEST_F(ClipboardCommands, APictureFileIsCopiedAsItsRgbaPixels) {
  for (auto [type, name] : {std::pair{"png", "a.png"}, {"jpeg", "a.jpg"}}) {
    board->clear();
    auto path = picture(dir.path, type, name);
    EXPECT_EQ(failure("copy_image_to_clipboard", {{"path", path.native()}}), "") << name;
    ASSERT_TRUE(board->image) << name;
    EXPECT_EQ(board->image->width, 2);
    EXPECT_EQ(board->image->height, 1);
    ASSERT_EQ(board->image->pixels.size(), 8u);
    // JPEG drops the alpha channel and shifts colours a little; PNG keeps both exactly
    if (std::string(type) == "png")
      EXPECT_EQ(board->image->pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));
    else
      EXPECT_EQ(board->image->pixels[3], 255);
  }
}

TEST_F(ClipboardCommands, AFileThatIsNoPictureOrMissingFailsAsTheFramework) {
  std::ofstream(dir.path / "notes.txt") << "just text";
  for (const fs::path& path : {dir.path / "notes.txt", dir.path / "missing.png"}) {
    auto text = failure("copy_image_to_clipboard", {{"path", path.native()}});
    EXPECT_TRUE(text.starts_with("Korvel(") && text.ends_with(")")) << text;
  }
  EXPECT_FALSE(board->image);
}

// 120 megapixels in 15 KB: refused from the header with its size, before 480 MB are decoded.
TEST_F(ClipboardCommands, APictureOfTooManyPixelsIsRefusedUndecoded) {
  auto path = huge_png(dir.path, 12000, 10000);
  ASSERT_LT(fs::file_size(path), 100'000u);
  EXPECT_EQ(failure("copy_image_to_clipboard", {{"path", path.native()}}),
            "Korvel(the picture is 12000 x 10000 pixels, more than the 100000000 pixels allowed)");
  EXPECT_FALSE(board->image);
}

TEST_F(ClipboardCommands, TheClipboardPictureComesBackAsAPngDataUrl) {
  board->image = webview::Rgba{1, 1, {10, 20, 30, 40}};
  auto r = call("get_clipboard_image_as_data_uri", json::object{});
  ASSERT_TRUE(r) << r.error();
  std::string url(r->as_string());
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  auto png = base64::decode(url.substr(prefix.size()));
  ASSERT_TRUE(png);
  // signature, then IHDR: width 1, height 1, depth 8, colour type 6, no interlace
  ASSERT_GE(png->size(), 29u);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ(png->substr(16, 8), std::string("\0\0\0\1\0\0\0\1", 8));
  EXPECT_EQ(png->substr(24, 5), std::string("\x08\x06\0\0\0", 5));
}

TEST_F(ClipboardCommands, NoPictureInTheClipboardOrAnEmptyOneFailsWithItsKind) {
  board->text = "only text";
  EXPECT_TRUE(failure("get_clipboard_image_as_data_uri", json::object{}).starts_with("Clipboard("));
  board->image = webview::Rgba{0, 0, {}};
  EXPECT_TRUE(failure("get_clipboard_image_as_data_uri", json::object{}).starts_with("Encoding("));
}

}  // namespace
}  // namespace avelin::shell

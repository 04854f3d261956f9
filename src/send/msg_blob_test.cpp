/*
 * Runs prepare_msg_blob on small messages and checks the view type, MIME type, name and pixel size
 * it leaves in them. A table sets names against contents, and separate tests cover refused
 * messages, the recoding of a photo above the limits and an image that is left as it is.
 */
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
using testing::noise_jpeg;
using testing::SendFixture;
using testing::with_orientation;

struct BlobTest : SendFixture {
  Message with_file(Viewtype vt, const Bytes& bytes, std::string_view name) {
    Message m = Message::create(vt);
    m.param.set(Param::File, blob(bytes, name));
    m.param.set(Param::Filename, name);
    // Time 0 fixes the date in generated names to 1970-01-01_00-00-00.
    m.timestamp_sort = 0;
    return m;
  }
};

TEST_F(BlobTest, FileTypesAndNames) {
  Bytes random(4000);
  // The fixed seed gives the same bytes on each run. They are neither an image nor an archive, so
  // the cases show where content overrules the name.
  std::mt19937 rng(1);
  for (auto& b : random) b = uint8_t(rng());
  const Bytes small_jpeg = noise_jpeg(40, 30);
  struct Case {
    const char* what;
    Viewtype in;
    Bytes bytes;
    const char* name;
    Viewtype out;
    // Empty when no MIME type is to be set, as for a name without a suffix.
    std::optional<std::string> mime;
    std::string sent_name;
  };
  // The two rows with random bytes in photo.jpg differ only in the type they enter with: both end
  // as File with application/octet-stream, but just the one entering as Image gets a dated name.
  // The app.xdc row fails the archive check and stays a File, yet takes the MIME type of its name,
  // since only image guesses are replaced.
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
  // A text needs no file and returns before the File check.
  Message text = Message::new_text("hi");
  EXPECT_TRUE(prepare_msg_blob(ctx(), text));
}

TEST_F(BlobTest, PhotoIsTurnedUprightAndScaledToTheMediaQuality) {
  // EXIF orientation 6 means a quarter turn, so the stored 1600x800 shows as 800x1600. The longer
  // side then shrinks to 640, a factor of 0.4, which gives 320x640.
  const Bytes photo = with_orientation(noise_jpeg(1600, 800), 6);
  // Above 130,000 bytes, the limit for quality 1, the photo cannot pass as it is.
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
  // A kept orientation tag would make viewers turn the upright pixels a second time.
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
  // The same File value shows that no recoded blob took its place.
  EXPECT_EQ(m.param.get(Param::File), before);
  EXPECT_EQ(m.param.get_int(Param::Width), 700);
}

}  // namespace
}  // namespace avelin

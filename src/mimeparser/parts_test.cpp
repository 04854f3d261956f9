// Leaf helpers and part classification.
#include "mimeparser/parts.hpp"

#include <gtest/gtest.h>

#include "mimeparser/test_support/mail_fixtures.hpp"

namespace avelin {
namespace {

TEST(Parts, FormatFlowed) {
  // In the quoted case the first ">" stays because no output precedes it, while the second is
  // dropped as a continuation. The stuffed case shows that a trailing newline survives, and the
  // two "Hello" cases differ only in whether the marker space is kept.
  struct Case {
    std::string_view in;
    bool delsp;
    std::string_view out;
  } cases[] = {
      {"Hello \nworld", false, "Hello world"},
      {"Hello \nworld", true, "Helloworld"},
      {"> quoted \n> more", false, "> quoted more"},
      {"line one\nline two", false, "line one\nline two"},
      {" stuffed\n", false, "stuffed\n"},
      {"-- \nsig", false, "-- sig"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unformat_flowed(c.in, c.delsp), c.out) << c.in;
}

TEST(Parts, LegacyDisplayBlock) {
  // Only the first empty line ends the block; the later one belongs to the body and must remain.
  EXPECT_EQ(remove_legacy_display_block("Subject: x\r\n\r\nHello\r\n\r\nWorld"),
            "Hello\r\n\r\nWorld");
  EXPECT_EQ(remove_legacy_display_block("no empty line"), "");
}

// Runs headers through the same two steps as add_leaf_part, name first and then type, because the
// name can influence the view type.
struct Classify : ::testing::Test {
  testing::TestContext t;
  struct Got {
    std::optional<std::string> name;
    Viewtype viewtype;
  };
  Got classify(std::string_view headers, bool chat = false) {
    // Each header string ends in a newline, so the one added here forms the empty line that
    // separates headers from body.
    auto part = mime::parse(testing::crlf(std::string(headers) + "\nbody"));
    EXPECT_TRUE(part);
    auto name = decode_part_filename(*t, *part);
    EXPECT_TRUE(name) << headers;
    auto typed = part_mime_and_viewtype(*part, *name, chat);
    EXPECT_TRUE(typed) << headers;
    return {*name, typed ? typed->second : Viewtype::Unknown};
  }
};

TEST_F(Classify, NamesAndViewtypes) {
  // The rows cover the priority of name sources, the made-up names and the type mapping. An
  // unnamed text/plain attachment is called "file.plain" yet stays Text, because only a file name
  // parameter makes text a file. In the last row the three escaped bytes are a direction override
  // that must vanish from the name; the escape ends before "g", which is no hex digit.
  struct Case {
    std::string_view headers;
    std::optional<std::string> name;
    Viewtype viewtype;
  } cases[] = {
      {"Content-Type: application/pdf\nContent-Disposition: attachment\n", "file.pdf",
       Viewtype::File},
      {"Content-Type: application/pdf\nContent-Disposition: inline\n", std::nullopt,
       Viewtype::File},
      {"Content-Type: image/png; name=ct.png\nContent-Disposition: inline; name=disp.png\n",
       "disp.png", Viewtype::Image},
      {"Content-Type: image/png; name=ct.png\n", "ct.png", Viewtype::Image},
      {"Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n", "a.txt",
       Viewtype::File},
      {"Content-Type: text/plain\nContent-Disposition: inline; filename=a.txt\n", "a.txt",
       Viewtype::Text},
      {"Content-Type: text/plain\nContent-Disposition: attachment\n", "file.plain",
       Viewtype::Text},
      {"Content-Type: image/svg+xml\n", std::nullopt, Viewtype::File},
      {"Content-Type: image/gif\n", std::nullopt, Viewtype::Gif},
      {"Content-Type: image/webp\n", std::nullopt, Viewtype::Image},
      {"Content-Type: font/woff\n", std::nullopt, Viewtype::Unknown},
      {"Content-Type: message/rfc822\n", std::nullopt, Viewtype::Unknown},
      {"Content-Type: message/rfc822\nContent-Disposition: attachment; filename=m.eml\n",
       "m.eml", Viewtype::File},
      {"Content-Type: application/octet-stream\nContent-Disposition: attachment; "
       "filename=song.mp3\n",
       "song.mp3", Viewtype::Audio},
      {"Content-Type: text/plain\nContent-Disposition: attachment; "
       "filename=\"x\xe2\x80\xaegpj.exe\"\n",
       "xgpj.exe", Viewtype::File},
  };
  for (const auto& c : cases) {
    auto got = classify(c.headers);
    EXPECT_EQ(got.name, c.name) << c.headers;
    EXPECT_EQ(got.viewtype, c.viewtype) << c.headers;
  }
  // The same headers gave Audio above; for a chat message the suffix is not consulted and File
  // remains.
  EXPECT_EQ(classify("Content-Type: application/octet-stream\nContent-Disposition: attachment; "
                     "filename=song.mp3\n",
                     true)
                .viewtype,
            Viewtype::File);
}

TEST_F(Classify, AttachmentWithoutSubtypeFails) {
  // Without a slash there is no subtype to build "file.<subtype>" from. The classify helper is not
  // used, as it expects a name to be decoded without error.
  auto part = mime::parse(testing::crlf("Content-Type: nonsense\nContent-Disposition: attachment\n\nx"));
  ASSERT_TRUE(part);
  auto name = decode_part_filename(*t, *part);
  ASSERT_FALSE(name);
  EXPECT_TRUE(name.error().to_string().starts_with("could not determine attachment filename: "));
}

TEST(Parts, GroupIds) {
  // The accepted lengths run from 11 to 32, tested on both sides of each bound. The last two ids
  // are 11 long, so it is the "+" or "/" that gets them refused, not their length.
  EXPECT_FALSE(is_valid_group_id("abcdefghij"));
  EXPECT_TRUE(is_valid_group_id("abcdefghijk"));
  EXPECT_TRUE(is_valid_group_id(std::string(32, 'a')));
  EXPECT_FALSE(is_valid_group_id(std::string(33, 'a')));
  EXPECT_FALSE(is_valid_group_id("abcdefghij+"));
  EXPECT_FALSE(is_valid_group_id("abcdefghij/"));
}

}  // namespace
}  // namespace avelin

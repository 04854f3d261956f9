/*
 * Checks the strict parse_mime_type() from both sides. Accepted strings are compared by their
 * lower-cased type, subtype, suffix and parameters, while refused ones must report
 * MimeTypeError::Invalid.
 */
#include "mime/mime_type.hpp"

#include <gtest/gtest.h>

namespace avelin::mime {
namespace {

TEST(MimeType, Accepts) {
  auto svg = parse_mime_type("Image/SVG+xml");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->type, "image");
  // The suffix is split off at the plus sign and essence() puts it back. Dots do not split, as the
  // next subtype shows.
  EXPECT_EQ(svg->subtype, "svg");
  EXPECT_EQ(svg->suffix, "xml");
  EXPECT_EQ(svg->essence(), "image/svg+xml");
  auto vnd = parse_mime_type("application/vnd.google-earth.kml+xml");
  EXPECT_EQ(vnd->subtype, "vnd.google-earth.kml");
  auto font = parse_mime_type(" font/woff ");
  EXPECT_EQ(font->essence(), "font/woff");
  auto withp = parse_mime_type("text/plain; charset=\"utf-8\"; Format=flowed");
  ASSERT_TRUE(withp);
  EXPECT_EQ(*withp->param("charset"), "utf-8");
  EXPECT_EQ(*withp->param("format"), "flowed");
  EXPECT_EQ(parse_mime_type("x-foo/x.b_c^d$e!f#g&h")->type, "x-foo");
}

TEST(MimeType, Refuses) {
  for (const char* bad :
       {"", "text", "text/", "/plain", "text/plain/x", "text /plain", "text/ plain", "te xt/plain",
        "*/*", "text/*", "text/pl@in", "-text/plain", "text/(c)", "text/plain; charset",
        "text/plain; =x", "text/plain; a=\"open", "text/plain; a=b c", "t\xc3\xa9xt/plain",
        "text/plain junk"}) {
    auto r = parse_mime_type(bad);
    EXPECT_FALSE(r) << bad;
    if (!r) {
      EXPECT_TRUE(r.error().is(MimeTypeError::Invalid));
    }
  }
  // Only plain letters, so length alone is the reason to refuse this one.
  EXPECT_FALSE(parse_mime_type("a/" + std::string(128, 'b')));
}

}  // namespace
}  // namespace avelin::mime

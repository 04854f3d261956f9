/*
 * Checks the KML reader and writer against each other and against fixed text. The small builders
 * wrap one placemark in a whole document, so a table row varies only the time, the coordinates or
 * the accuracy. Parsing goes through one helper with a fixed current time, which makes the capping
 * of future time stamps predictable. The writer's output is compared byte for byte, then given to
 * xmllint and finally read back into the points it came from.
 */
#include "location/kml.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "test_support/test_context.hpp"

namespace avelin {
namespace {

// 2023-11-14T22:13:20Z. The 2020 times in these tests lie before it and are kept, while the 2099
// one lies after it and is cut to this value.
constexpr int64_t kNow = 1700000000;

// Takes latitude first, whereas KML text puts longitude first: the text "13.4,52.5" corresponds to
// pt(52.5, 13.4, ...). The other fields keep their defaults, so comparing whole structs also shows
// that the reader leaves them alone.
Location pt(double lat, double lon, double accuracy, int64_t ts) {
  Location l;
  l.latitude = lat;
  l.longitude = lon;
  l.accuracy = accuracy;
  l.timestamp = ts;
  return l;
}

// The span only borrows the text. A temporary passed as `doc` lives until the end of the calling
// expression, and the Kml returned owns its strings.
Result<Kml> read(std::string_view doc) {
  return parse_kml({reinterpret_cast<const uint8_t*>(doc.data()), doc.size()}, kNow);
}

// An empty `accuracy` leaves the attribute out altogether instead of writing an empty one. Nothing
// is escaped here, so the arguments must be free of markup.
std::string placemark(std::string_view when, std::string_view coords,
                      std::string_view accuracy = "") {
  return "<Placemark><Timestamp><when>" + std::string(when) +
         "</when></Timestamp><Point><coordinates" +
         (accuracy.empty() ? "" : " accuracy=\"" + std::string(accuracy) + "\"") + ">" +
         std::string(coords) + "</coordinates></Point></Placemark>";
}

// The closing tag is fixed, so a custom `document` has to open an element named Document.
std::string doc(std::string_view body, std::string_view document = "<Document addr=\"a@x\">") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">"
         "\n" +
         std::string(document) + "\n" + std::string(body) + "</Document>\n</kml>";
}

// The time cases differ in how they fail: a full time without the final Z falls back to now, but a
// bare date drops the placemark. A longitude of 0 drops it too, even beside a valid latitude. An
// accuracy that can't be read, such as "wide" or 1e999, counts as 0 and the point stays.
TEST(Kml, Placemarks) {
  struct Case {
    std::string_view when, coords, accuracy;
    // None means that the document still parses and only the placemark is left out.
    std::optional<Location> got;
  } cases[] = {
      {"2020-01-02T03:04:05Z", "13.4,52.5", "12.5", pt(52.5, 13.4, 12.5, 1577934245)},
      {"2020-01-02T03:04:05Z", "13.4, 52.5", "", pt(52.5, 13.4, 0, 1577934245)},
      {"2020-01-02T03:04:05Z", "13.4,52.5,30", "", std::nullopt},  // latitude reads as 0
      {"2099-01-02T03:04:05Z", "13.4,52.5", "", pt(52.5, 13.4, 0, kNow)},
      {"2020-01-02T03:04:05", "13.4,52.5", "", pt(52.5, 13.4, 0, kNow)},
      {"2020-01-02", "13.4,52.5", "", std::nullopt},
      {"2020-01-02T03:04:05Z", "0,52.5", "", std::nullopt},
      {"2020-01-02T03:04:05Z", "13.4,52.5", "wide", pt(52.5, 13.4, 0, 1577934245)},
      // Not a place on earth, or not a number a writer produces.
      {"2020-01-02T03:04:05Z", "13.4,95", "", std::nullopt},
      {"2020-01-02T03:04:05Z", "181,52.5", "", std::nullopt},
      {"2020-01-02T03:04:05Z", "nan,52.5", "", std::nullopt},
      {"2020-01-02T03:04:05Z", "13.4,inf", "", std::nullopt},
      {"2020-01-02T03:04:05Z", "13.4,52.5", "-1", std::nullopt},
      {"2020-01-02T03:04:05Z", "13.4,52.5", "1e999", pt(52.5, 13.4, 0, 1577934245)},
  };
  for (const auto& c : cases) {
    auto k = read(doc(placemark(c.when, c.coords, c.accuracy)));
    ASSERT_TRUE(k) << k.error().to_string();
    EXPECT_EQ(k->addr, "a@x");
    if (c.got) {
      // Must stop the test on a mismatch, since the next line indexes the first element.
      ASSERT_EQ(k->locations.size(), 1u) << c.when << " " << c.coords;
      EXPECT_EQ(k->locations[0], *c.got) << c.when << " " << c.coords;
    } else {
      EXPECT_TRUE(k->locations.empty()) << c.when << " " << c.coords << " " << c.accuracy;
    }
  }
}

TEST(Kml, DocumentAddress) {
  // Tag and attribute names match in any case, the first of the two addresses wins, and the entity
  // is decoded. The spellings ADDR and addr are different names to XML, so the document is still
  // well-formed.
  auto caps = read("<kml><DOCUMENT ADDR=\"a&amp;b@x\" addr=\"second\"></DOCUMENT></kml>");
  ASSERT_TRUE(caps) << caps.error().to_string();
  EXPECT_EQ(caps->addr, "a&b@x");
  // A self-closing Document parses without error but yields no address, although the attribute is
  // there.
  auto empty = read("<kml><Document addr=\"a@x\"/></kml>");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->addr);
}

TEST(Kml, IncompletePlacemarkLendsNothing) {
  // The first placemark has a time but no point, the second a point but no time. If the time were
  // carried over, the second would wrongly come out as a complete location.
  auto k = read(doc("<Placemark><Timestamp><when>2020-01-02T03:04:05Z</when></Timestamp>"
                    "</Placemark><Placemark><Point><coordinates>1,2</coordinates></Point>"
                    "</Placemark>"));
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->locations.empty());
}

TEST(Kml, Errors) {
  // Only the start of the message is compared, so the test doesn't depend on where exactly the
  // parser stops.
  auto mismatched = read("<kml><Document><Placemark></Point></Document></kml>");
  ASSERT_FALSE(mismatched);
  EXPECT_TRUE(mismatched.error().to_string().starts_with("location parsing error at position "));

  std::string big = doc("");
  // The empty document's length is the fixed overhead, so filling the rest with spaces makes
  // `exact` 1048576 bytes long. That size is still accepted; one byte more is not.
  std::string pad(kMaxKmlBytes - big.size(), ' ');
  std::string exact = doc(pad);
  ASSERT_EQ(exact.size(), kMaxKmlBytes);
  EXPECT_TRUE(read(exact));
  auto over = read(exact + " ");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "kml-file is too large");
}

TEST(KmlWriter, ExactDocuments) {
  EXPECT_EQ(get_message_kml(0, 52.5, 13.4),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n"
            "<Placemark><Timestamp><when>1970-01-01T00:00:00Z</when></Timestamp><Point>"
            "<coordinates>13.4,52.5</coordinates></Point></Placemark>\n</Document>\n</kml>");
  // The accuracy of 0.5 is written as an attribute, while the message document above has none. The
  // address contains the characters that would otherwise end the attribute or open a tag.
  EXPECT_EQ(location_kml_document("a\"b&<c>@x", location_kml_placemark(1577934245, -33.25, 13, 0.5)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
            "<Document addr=\"a&quot;b&amp;&lt;c&gt;@x\">\n"
            "<Placemark><Timestamp><when>2020-01-02T03:04:05Z</when></Timestamp><Point>"
            "<coordinates accuracy=\"0.5\">13,-33.25</coordinates></Point></Placemark>\n"
            "</Document>\n</kml>");
}

TEST(KmlWriter, Numbers) {
  // The sum 0.1 + 0.2 needs all 17 digits to read back as the same double. The values 1e-7 and
  // 1e21 are ones that common formatting would print with an exponent.
  struct Case {
    double v;
    const char* text;
  } cases[] = {{13.0, "13"}, {-0.1, "-0.1"}, {1e-7, "0.0000001"}, {0.1 + 0.2, "0.30000000000000004"},
               {1e21, "1000000000000000000000"}, {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(kml_number(c.v), c.text) << c.v;
}

TEST(KmlWriter, Timestamps) {
  EXPECT_EQ(format_location_timestamp(0), "1970-01-01T00:00:00Z");
  // One second before the epoch must borrow from the day, month and year instead of giving a
  // negative second.
  EXPECT_EQ(format_location_timestamp(-1), "1969-12-31T23:59:59Z");
  // 2000 is divisible by 400, so it has a 29 February despite being a century year.
  EXPECT_EQ(format_location_timestamp(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(format_location_timestamp(253402300799), "9999-12-31T23:59:59Z");
  // Far outside the calendar: some text, no crash.
  EXPECT_FALSE(format_location_timestamp(INT64_MAX).empty());
  EXPECT_FALSE(format_location_timestamp(INT64_MIN).empty());
}

// What the writer makes is well-formed for a real XML checker and reads back the same.
TEST(KmlWriter, XmllintAcceptsAndReadsBack) {
  testing::TempDir dir;
  // To come back equal, the points need times before kNow and coordinates other than 0, because
  // the reader would cap or drop them otherwise.
  std::vector<Location> points = {pt(52.5, 13.4, 12.5, 1577934245), pt(-33.25, -70.125, 0, 1577934300)};
  std::string placemarks;
  for (const auto& p : points)
    placemarks += location_kml_placemark(p.timestamp, p.latitude, p.longitude, p.accuracy);
  const std::string addr = "o'neil&\"co\"<x>@example.org";
  const std::string docs[] = {location_kml_document(addr, placemarks), get_message_kml(5, 1.5, 2.5)};
  for (const auto& d : docs) {
    auto file = dir.path() / "doc.kml";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // xmllint opens the file. The second document overwrites the first.
    std::ofstream(file, std::ios::binary) << d;
    const std::string cmd = "xmllint --noout '" + file.string() + "' 2>&1";
    // Needs xmllint on the path: a shell that can't find it also returns a nonzero status.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << d;
  }
  auto back = read(docs[0]);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->addr, addr);
  EXPECT_EQ(back->locations, points);
}

}  // namespace
}  // namespace avelin

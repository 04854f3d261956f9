#include "location/kml.hpp"

#include <gtest/gtest.h>

namespace avelin {
namespace {

constexpr int64_t kNow = 1700000000;

Result<Kml> read(std::string_view doc) {
  return parse_kml({reinterpret_cast<const uint8_t*>(doc.data()), doc.size()}, kNow);
}

std::string placemark(std::string_view when, std::string_view coords,
                      std::string_view accuracy = "") {
  return "<Placemark><Timestamp><when>" + std::string(when) +
         "</when></Timestamp><Point><coordinates" +
         (accuracy.empty() ? "" : " accuracy=\"" + std::string(accuracy) + "\"") + ">" +
         std::string(coords) + "</coordinates></Point></Placemark>";
}

std::string doc(std::string_view body, std::string_view document = "<Document addr=\"a@x\">") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">"
         "\n" +
         std::string(document) + "\n" + std::string(body) + "</Document>\n</kml>";
}

TEST(Kml, Placemarks) {
  struct Case {
    std::string_view when, coords, accuracy;
    std::optional<Location> got;
  } cases[] = {
      {"2020-01-02T03:04:05Z", "13.4,52.5", "12.5", Location{52.5, 13.4, 12.5, 1577934245}},
      {"2020-01-02T03:04:05Z", "13.4, 52.5", "", Location{52.5, 13.4, 0, 1577934245}},
      {"2020-01-02T03:04:05Z", "13.4,52.5,30", "", std::nullopt},  // latitude reads as 0
      {"2099-01-02T03:04:05Z", "13.4,52.5", "", Location{52.5, 13.4, 0, kNow}},
      {"2020-01-02T03:04:05", "13.4,52.5", "", Location{52.5, 13.4, 0, kNow}},
      {"2020-01-02", "13.4,52.5", "", std::nullopt},
      {"2020-01-02T03:04:05Z", "0,52.5", "", std::nullopt},
      {"2020-01-02T03:04:05Z", "13.4,52.5", "wide", Location{52.5, 13.4, 0, 1577934245}},
      // Not a place on earth, or not a number a writer produces.
      {"2020-01-02T03:04:05Z", "13.4,95", "", std::nullopt},
      {"2020-01-02T03:04:05Z", "181,52.5", "", std::nullopt},
      {"2020-01-02T03:04:05Z", "nan,52.5", "", std::nullopt},
      {"2020-01-02T03:04:05Z", "13.4,inf", "", std::nullopt},
      {"2020-01-02T03:04:05Z", "13.4,52.5", "-1", std::nullopt},
      {"2020-01-02T03:04:05Z", "13.4,52.5", "1e999", Location{52.5, 13.4, 0, 1577934245}},
  };
  for (const auto& c : cases) {
    auto k = read(doc(placemark(c.when, c.coords, c.accuracy)));
    ASSERT_TRUE(k) << k.error().to_string();
    EXPECT_EQ(k->addr, "a@x");
    if (c.got) {
      ASSERT_EQ(k->locations.size(), 1u) << c.when << " " << c.coords;
      EXPECT_EQ(k->locations[0], *c.got) << c.when << " " << c.coords;
    } else {
      EXPECT_TRUE(k->locations.empty()) << c.when << " " << c.coords << " " << c.accuracy;
    }
  }
}

TEST(Kml, DocumentAddress) {
  auto caps = read("<kml><DOCUMENT ADDR=\"a&amp;b@x\" addr=\"second\"></DOCUMENT></kml>");
  ASSERT_TRUE(caps) << caps.error().to_string();
  EXPECT_EQ(caps->addr, "a&b@x");
  auto empty = read("<kml><Document addr=\"a@x\"/></kml>");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->addr);
}

TEST(Kml, IncompletePlacemarkLendsNothing) {
  auto k = read(doc("<Placemark><Timestamp><when>2020-01-02T03:04:05Z</when></Timestamp>"
                    "</Placemark><Placemark><Point><coordinates>1,2</coordinates></Point>"
                    "</Placemark>"));
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->locations.empty());
}

TEST(Kml, Errors) {
  auto mismatched = read("<kml><Document><Placemark></Point></Document></kml>");
  ASSERT_FALSE(mismatched);
  EXPECT_TRUE(mismatched.error().to_string().starts_with("location parsing error at position "));

  std::string big = doc("");
  std::string pad(kMaxKmlBytes - big.size(), ' ');
  std::string exact = doc(pad);
  ASSERT_EQ(exact.size(), kMaxKmlBytes);
  EXPECT_TRUE(read(exact));
  auto over = read(exact + " ");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "kml-file is too large");
}

}  // namespace
}  // namespace avelin

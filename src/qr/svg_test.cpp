// The QR cards: the writer's exact form, the symbol's settings and the layout numbers.
#include "qr/svg.hpp"

#include <gtest/gtest.h>
#include <qrencode.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "async/task.hpp"
#include "context/context.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"
#include "test_support/test_net.hpp"

namespace avelin {
namespace {

size_t count(const std::string& s, std::string_view needle) {
  size_t n = 0;
  for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

TEST(SvgWriter, PunctuationEscapesAndNumbers) {
  SvgWriter w;
  w.open("g").attr("a", "x&\"'<>y").attr_number("n", 515.0f).children().text("A & B <c>").close("g");
  w.open("e").end_empty();
  // The double spaces belong to the exact form: open leaves a space behind the name, and attr and
  // end_empty begin with one of their own.
  EXPECT_EQ(w.str(), "<g  a=\"x&amp;&quot;&apos;&lt;&gt;y\" n=\"515\" > A &amp; B &lt;c&gt;</g><e  />");
  EXPECT_EQ(svg_number(57.5f), "57.5");
  EXPECT_EQ(svg_number(400.0f / 33.0f), "12.121212");
  // This is 57.5 + 152.8, the left edge of the avatar: the margin beside the 400 wide code, then
  // half the code less half the picture. The float sum must print without rounding noise.
  EXPECT_EQ(svg_number((515.0f - 400.0f) * 0.5f + (400.0f * 0.5f - 47.2f)), "210.3");
  EXPECT_EQ(svg_number(40.0), "40");
}

TEST(QrSymbol, ModeVersionAndErrorCorrection) {
  auto empty = encode_qr("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size, 21);
  // Version 1 holds 7/11/14 bytes at H/Q/M: the level is raised while the version stays.
  EXPECT_EQ(encode_qr("abcde")->ecc, 'H');
  // 8 bytes are one more than H holds, and the 12 bytes below one more than Q holds, so the level
  // steps down to Q and then M while the version stays 1.
  EXPECT_EQ(encode_qr("abcdefgh")->ecc, 'Q');
  auto m = encode_qr("abcdefghijkl");
  EXPECT_EQ(m->ecc, 'M');
  EXPECT_EQ(m->version, 1);
  // Upper-case letters and digits take the denser alphanumeric mode; one lower-case letter
  // makes it bytes.
  std::string alnum = "HTTPS://EXAMPLE.ORG/ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  // Both texts have 50 characters. At M, version 3 holds 61 alphanumeric characters but 42 bytes,
  // so the first fits version 3 and the second needs version 4.
  std::string bytes = "HTTPS://EXAMPLE.ORG/ABCDEFGHIJKLMNOPQRSTUVWXYZ012a";
  EXPECT_LT(encode_qr(alnum)->version, encode_qr(bytes)->version);
  EXPECT_FALSE(encode_qr(std::string(3000, 'x')));
}

// The version and level taken from the capacities are those libqrencode reaches by trial:
// the smallest version at M, then the level raised while that version still holds the text.
TEST(QrSymbol, CapacitiesAgreeWithTrialEncoding) {
  // Version 0 lets libqrencode pick the smallest version that fits. A given version is a lower
  // bound that the library raises when the text is too long, so getting the same number back
  // proves that the text fits there at that level.
  auto version_of = [](const std::string& text, int version, QRecLevel level) {
    QRinput* in = QRinput_new2(version, level);
    // The densest mode whose alphabet covers the whole text; another mode would take a different
    // number of bits and shift the versions compared.
    QRencodeMode mode = text.find_first_not_of("0123456789") == std::string::npos ? QR_MODE_NUM
                        : text.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:") ==
                                std::string::npos
                            ? QR_MODE_AN
                            : QR_MODE_8;
    EXPECT_EQ(QRinput_append(in, mode, int(text.size()), reinterpret_cast<const unsigned char*>(text.data())), 0);
    QRcode* code = QRcode_encodeInput(in);
    // A text too long for version 40 yields no code. 0 is no real version, so the comparisons with
    // v below then fail and the level stays where it was.
    int v = code ? code->version : 0;
    QRcode_free(code);
    QRinput_free(in);
    return v;
  };
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 320; ++n) lengths.push_back(n);
  for (size_t n : {1000, 1663, 1664, 2331}) lengths.push_back(n);
  for (char fill : {'7', 'K', 'k'}) {
    for (size_t n : lengths) {
      std::string text(n, fill);
      int v = version_of(text, 0, QR_ECLEVEL_M);
      char ecc = 'M';
      if (version_of(text, v, QR_ECLEVEL_Q) == v) {
        ecc = 'Q';
        if (version_of(text, v, QR_ECLEVEL_H) == v) ecc = 'H';
      }
      auto s = encode_qr(text);
      ASSERT_TRUE(s) << fill << n;
      EXPECT_EQ(s->version, v) << fill << n;
      EXPECT_EQ(s->ecc, ecc) << fill << n;
    }
  }
  // The limits of version 40 at M: 5596 digits, 3391 alphanumeric characters, 2331 bytes. One
  // character more has to fail, as the level is not lowered to L to make room.
  EXPECT_TRUE(encode_qr(std::string(5596, '7')));
  EXPECT_FALSE(encode_qr(std::string(5597, '7')));
  EXPECT_TRUE(encode_qr(std::string(3391, 'K')));
  EXPECT_FALSE(encode_qr(std::string(3392, 'K')));
  EXPECT_FALSE(encode_qr(std::string(2332, 'k')));
}

TEST(QrCard, RootLayoutAndCaptionLines) {
  auto one = generate_qr_svg("Scan to chat with Ann", "https://i.example/#x", "#ff0000", std::nullopt, "a");
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->starts_with("<svg  xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 515 630\" "
                               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" >"));
  EXPECT_TRUE(one->ends_with("</svg>"));
  EXPECT_EQ(one->find('\n'), std::string::npos);
  EXPECT_NE(one->find("<rect  x=\"2\" y=\"2\" rx=\"40\" stroke=\"#c6c6c6\" stroke-width=\"2\" width=\"511\" "
                      "height=\"626\" style=\"fill:#f2f2f2\" />"),
            std::string::npos);
  EXPECT_NE(one->find("<g  transform=\"translate(57.5,75)\" >"), std::string::npos);
  EXPECT_EQ(count(*one, "<text  y="), 2u);  // the caption and the letter
  EXPECT_NE(one->find("<text  y=\"515\" x=\"257.5\" text-anchor=\"middle\" "
                      "style=\"font-family:sans-serif;font-weight:bold;font-size:27px;"),
            std::string::npos);
  EXPECT_NE(one->find("r=\"56.2\""), std::string::npos);
  EXPECT_NE(one->find("y=\"281.136\" x=\"257.5\""), std::string::npos);
  EXPECT_NE(one->find("fill:#ffffff;\" > A</text>"), std::string::npos);
  EXPECT_NE(one->find("translate(158.5,567)"), std::string::npos);
  EXPECT_EQ(one->find("<defs"), std::string::npos);

  std::string long_caption = "Scan to join group The extraordinarily long name of our neighbourhood garden club";
  auto three = generate_qr_svg(long_caption, "x", "#000000", std::nullopt, "ß");
  ASSERT_TRUE(three);
  // The caption has 81 bytes, so a line may have 38 columns. Two lines and the space dropped
  // between them cover 77, hence at least three lines.
  EXPECT_GE(fill_caption(long_caption).size(), 3u);
  // The lines are 19 * 1.2 = 22.8 apart. Compared with the short caption, the text starts 10
  // higher and the element below it moves 10 down, from 567 to 577.
  EXPECT_NE(three->find("<text  y=\"505\""), std::string::npos);
  EXPECT_NE(three->find("<text  y=\"527.8\""), std::string::npos);
  EXPECT_NE(three->find("<text  y=\"550.6\""), std::string::npos);
  EXPECT_NE(three->find("font-size:19px"), std::string::npos);
  EXPECT_NE(three->find("translate(158.5,577)"), std::string::npos);
  EXPECT_NE(three->find(" > SS</text>"), std::string::npos);

  auto escaped = generate_qr_svg("a & b <c>", "x", "#000000", std::nullopt, "#");
  EXPECT_NE(escaped->find(" > a &amp; b &lt;c&gt;</text>"), std::string::npos);
}

TEST(QrCard, CaptionWidthFollowsTheLength) {
  auto widest = [](const std::vector<std::string>& lines) {
    size_t w = 0;
    for (const auto& l : lines) w = std::max(w, l.size());
    return w;
  };
  // The words are sized so that the two limits give different results: at 32 no two of the long
  // words share a line, while at 38 the 77 bytes fill exactly two lines of 18 + 1 + 19.
  std::string c76 = "Scan to join group " + std::string(19, 'a') + " " + std::string(18, 'b') + " " +
                    std::string(18, 'c');
  ASSERT_EQ(c76.size(), 76u);
  std::string c77 = c76 + "d";
  auto l76 = fill_caption(c76), l77 = fill_caption(c77);
  EXPECT_LE(widest(l76), 32u);
  EXPECT_GT(widest(l77), 32u);
  EXPECT_LE(widest(l77), 38u);
  EXPECT_EQ(fill_caption("short one   "), std::vector<std::string>{"short one"});
  // A word longer than a line is broken, nothing is lost.
  auto broken = fill_caption(std::string(80, 'w'));
  std::string joined;
  for (const auto& l : broken) joined += l;
  EXPECT_EQ(joined, std::string(80, 'w'));
  EXPECT_LE(widest(broken), 38u);
}

TEST(QrCard, AvatarCarriesItsOwnMediaType) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  auto svg = generate_qr_svg("c", "x", "#000000", png, "a");
  ASSERT_TRUE(svg);
  EXPECT_EQ(count(*svg, "id=\"avatar-cut\""), 1u);
  EXPECT_NE(svg->find("xlink:href=\"data:image/png;base64,iVBORw0KGgoAAAAN\""), std::string::npos);
  // The picture shares its centre with the code: 210.3 + 47.2 = 257.5, half the card's width, and
  // 227.8 + 47.2 = 275 = 75 + 200.
  EXPECT_NE(svg->find("<image  x=\"210.3\" y=\"227.8\" width=\"94.4\" height=\"94.4\""), std::string::npos);
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  EXPECT_NE(generate_qr_svg("c", "x", "#000000", jpeg, "a")->find("data:image/jpeg;base64,"), std::string::npos);
  // Bytes that are no known image are not embedded: the letter stands in.
  std::vector<uint8_t> junk = {'<', 's', 'v', 'g'};
  auto letter = generate_qr_svg("c", "x", "#000000", junk, "a");
  EXPECT_EQ(letter->find("<image"), std::string::npos);
  EXPECT_NE(letter->find(" > A</text>"), std::string::npos);
}

// What a program prints on its standard output.
std::string output_of(const std::string& command) {
  // A command that cannot be started gives an empty text, and the exit status is dropped, so a
  // failed decoder shows as output that differs from the link.
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Cards drawn at their own size of 515 pixels are read by two independent decoders: zbar,
// which samples the code cell by cell between its alignment patterns, and OpenCV's. The
// letter over the middle of a version 7 to 13 code stood where the central alignment
// pattern belongs, and zbar took the glyph for it.
TEST(QrCard, DecodersReadTheCardAtItsOwnSize) {
  // mkdtemp writes the final name into this array, so it must be writable, and the path is built
  // after the call.
  char tmpl[] = "/tmp/avelin-qr-card-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir(tmpl);
  const std::string fpr = "5C2B9A0E7F41D8836A1B4C5D6E7F8091A2B3C4D5";
  // The links have 147 and 198 bytes, and lower-case letters force byte mode. At M they need at
  // least version 8 (152 bytes) and version 10 (213 bytes), which both have an alignment pattern
  // in the middle.
  const std::string contact = "https://i.avelin.chat/#" + fpr +
                              "&i=Kq3vR8sT1uW5xY7zA9bC2dE4&s=Lm6nO8pQ0rS2tU4vW6xY8zA0"
                              "&a=alice%40example.org&n=Alice";
  const std::string group = "https://i.avelin.chat/#" + fpr +
                            "&x=Hj4kL6mN8pQ0rS2t&i=Kq3vR8sT1uW5xY7zA9bC2dE4"
                            "&s=Lm6nO8pQ0rS2tU4vW6xY8zA0&a=alice%40example.org&n=Alice"
                            "&g=Neighbourhood%20garden%20club";
  struct Case {
    std::string link, letter;
  } cases[] = {{contact, "a"}, {contact, "o"}, {group, "w"}, {group, "#"}};
  int i = 0;
  for (const auto& c : cases) {
    auto svg = generate_qr_svg("Scan to chat with Alice", c.link, "#2a7bd6", std::nullopt, c.letter);
    ASSERT_TRUE(svg);
    const auto svg_path = dir / ("card" + std::to_string(i) + ".svg");
    // i moves on here, after the SVG path has used it, so both files of a case share a number.
    const auto png = dir / ("card" + std::to_string(i++) + ".png");
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // rsvg-convert reads it.
    std::ofstream(svg_path) << *svg;
    // One pixel per unit, on white, because the area outside the rounded frame would otherwise be
    // transparent.
    ASSERT_EQ(std::system(("rsvg-convert -w 515 -b white -o '" + png.string() + "' '" + svg_path.string() + "'").c_str()), 0);
    EXPECT_EQ(output_of("zbarimg --raw -q '" + png.string() + "' 2>/dev/null"), c.link) << c.letter;
    // Debian's OpenCV decodes with its WeChat module (its plain detector is built without a decoder).
    EXPECT_EQ(output_of("/usr/bin/python3 -c 'import cv2,sys; r,_=cv2.wechat_qrcode_WeChatQRCode()"
                        ".detectAndDecode(cv2.imread(sys.argv[1])); print(r[0] if r else \"\")' '" +
                        png.string() + "' 2>&1"),
              c.link)
        << c.letter;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace avelin

// The builder's writing rules, byte for byte where the rules fix the bytes.
#include "mime/builder.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "base/base64.hpp"
#include "mime/parser.hpp"

namespace avelin::mime {
namespace {

std::string header_of(std::string_view name, const HeaderValue& v) {
  std::string out;
  write_header(out, name, v);
  return out;
}

std::string cte_of(const OutPart& p) {
  std::string w = p.write();
  size_t at = w.find("Content-Transfer-Encoding: ");
  if (at == std::string::npos) return "none";
  at += 27;
  return w.substr(at, w.find("\r\n", at) - at);
}

std::vector<uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Builder, TextAndBytePartsExactly) {
  EXPECT_EQ(OutPart::text("text/plain", "Hello").write(),
            "Content-Type: text/plain; charset=\"utf-8\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n\r\nHello");
  EXPECT_EQ(OutPart::bytes("image/png", {1, 2, 3}).attachment("a.png").write(),
            "Content-Type: image/png\r\n"
            "Content-Disposition: attachment; filename=\"a.png\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nAQID");
  // Extra headers follow the part's own fields, parameters are appended to the type.
  OutPart p = OutPart::text("application/json", "{}");
  p.attachment("multi-device-sync.json").raw_header("Content-Description", "sync").param("x", "1");
  EXPECT_EQ(p.write(),
            "Content-Type: application/json; charset=\"utf-8\"; x=\"1\"\r\n"
            "Content-Disposition: attachment; filename=\"multi-device-sync.json\"\r\n"
            "Content-Description: sync\r\n"
            "Content-Transfer-Encoding: 7bit\r\n\r\n{}");
  // A text body's bare line feeds travel as CR LF.
  EXPECT_TRUE(OutPart::text("text/plain", "a\nb\r\nc").write().ends_with("\r\n\r\na\r\nb\r\nc"));
}

TEST(Builder, TransferEncodingChoice) {
  struct Case {
    const char* what;
    OutPart part;
    const char* cte;
  } cases[] = {
      {"plain ascii", OutPart::text("text/plain", "abc\r\ndef"), "7bit"},
      {"77-char line", OutPart::text("text/plain", std::string(77, 'a')), "7bit"},
      {"78-char line", OutPart::text("text/plain", std::string(78, 'a')), "quoted-printable"},
      {"DEL byte", OutPart::text("text/plain", "a\x7f"), "quoted-printable"},
      {"some umlauts",
       OutPart::text("text/plain", "Viele Grüße aus Köln, bis bald und schönen Abend"),
       "quoted-printable"},
      {"short with umlauts", OutPart::text("text/plain", "Grüße"), "base64"},
      {"all cyrillic", OutPart::text("text/plain", "Привет, как дела?"), "base64"},
      {"byte body of a text type", OutPart::bytes("text/vcard", bytes_of("BEGIN:VCARD")), "7bit"},
      {"text file with CR LF", OutPart::bytes("text/plain", bytes_of("a\r\nb\r\n")), "7bit"},
      // Bare line breaks would become CR LF in 7bit: a file keeps its bytes only in base64.
      {"text file with LF", OutPart::bytes("text/plain", bytes_of("fifteen bytes.\n")), "base64"},
      {"text file with a lone CR", OutPart::bytes("text/plain", bytes_of("a\rb")), "base64"},
      {"ascii byte body", OutPart::bytes("application/json", bytes_of("{}")), "base64"},
      {"text body of another type", OutPart::text("application/json", "{}"), "7bit"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cte_of(c.part), c.cte) << c.what;
}

// Base64 bodies break into full lines of 76 characters, however the length falls against
// the 57 bytes of one line.
TEST(Builder, Base64BodyLines) {
  for (size_t n : {0, 1, 56, 57, 58, 114, 115, 1000}) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(i * 7 + 3);
    std::string w = OutPart::bytes("image/png", bytes_of(bytes)).write();
    std::string body = w.substr(w.find("\r\n\r\n") + 4);
    std::string flat = base64::encode(bytes), joined;
    for (size_t i = 0; i < flat.size(); i += 76) joined += (i ? "\r\n" : "") + flat.substr(i, 76);
    EXPECT_EQ(body, joined) << n;
  }
}

TEST(Builder, QuotedPrintableBody) {
  std::string w = OutPart::text("text/plain", "a=b\tc \nü" + std::string(100, 'x')).write();
  std::string body = w.substr(w.find("\r\n\r\n") + 4);
  EXPECT_TRUE(body.starts_with("a=3Db\tc=20\r\n=C3=BC")) << body;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string::npos) eol = body.size();
    EXPECT_LE(eol - pos, 76u);
    pos = eol + 2;
  }
  auto parsed = parse(
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
      body);
  EXPECT_EQ(parsed->text().value(), "a=b\tc \r\nü" + std::string(100, 'x'));
}

// Plain characters are checked several at a time: a character that needs an escape, put at
// every place of such a group and at the end of a line, is still escaped, and the body
// reads back the same.
TEST(Builder, QuotedPrintableEscapesAtEveryPlace) {
  const std::string specials[] = {"=", " ", "\t", "\x7f", "\x80", "\xff", std::string(1, '\0'),
                                  "\x1f", "!", "~"};
  for (const auto& sp : specials) {
    for (size_t at = 0; at < 90; ++at) {
      std::string text(90, 'x');
      text.replace(at, 1, sp);
      text += "\n" + std::string(200, 'y') + sp;
      std::string w = OutPart::text("application/json", text).write();
      ASSERT_NE(w.find("quoted-printable"), std::string::npos) << at;
      std::string body = w.substr(w.find("\r\n\r\n") + 4);
      size_t line_start = 0;
      for (size_t i = 0; i < body.size(); ++i) {
        auto c = static_cast<unsigned char>(body[i]);
        if (body.compare(i, 2, "\r\n") == 0) {
          EXPECT_LE(i - line_start, 76u) << at;
          EXPECT_TRUE(i == 0 || (body[i - 1] != ' ' && body[i - 1] != '\t')) << at;
          line_start = i + 2;
          ++i;
          continue;
        }
        ASSERT_TRUE(c == '\t' || (c >= 32 && c <= 126)) << int(c) << " at " << at;
        if (c == '=' && body.compare(i + 1, 2, "\r\n") != 0) {
          ASSERT_TRUE(i + 2 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1])) &&
                      std::isxdigit(static_cast<unsigned char>(body[i + 2])))
              << at;
        }
      }
      auto parsed = parse(
          "Content-Type: application/octet-stream\r\n"
          "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
          body);
      ASSERT_TRUE(parsed);
      auto bytes = parsed->bytes();
      ASSERT_TRUE(bytes);
      std::string want = text;
      want.replace(want.find('\n'), 1, "\r\n");
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), want) << at;
    }
  }
}

TEST(Builder, ParameterValues) {
  struct Case {
    std::string name;
    std::string written;
  } cases[] = {
      {"a.txt", "filename=\"a.txt\""},
      {"q\"b\\c", "filename=\"q\\\"b\\\\c\""},
      {"line\r\nbreak", "filename=\"linebreak\""},
      // B is shorter than Q here (the dot and the umlauts need escapes in Q).
      {"Grüße.txt", "filename=\"=?utf-8?B?R3LDvMOfZS50eHQ=?=\""},
      {"Bericht über das Jahr 2023 final.pdf",
       "filename=\"=?utf-8?Q?Bericht_=C3=BCber_das_Jahr_2023_final=2Epdf?=\""},
      {std::string(78, 'n'), "filename=\"=?us-ascii?Q?" + std::string(78, 'n') + "?=\""},
  };
  for (const auto& c : cases) {
    std::string w = OutPart::bytes("application/octet-stream", {}).attachment(c.name).write();
    EXPECT_NE(w.find(c.written), std::string::npos) << c.name << "\n" << w;
    auto back = parse(w);
    ASSERT_TRUE(back);
    std::string want = c.name;
    std::erase(want, '\r');
    std::erase(want, '\n');
    EXPECT_EQ(*back->disposition->param("filename"), want);
  }
  // A parameter that would pass the line starts a continuation line.
  OutPart p = OutPart::text("text/plain", "");
  p.param("protected-headers", "v1").param("a-rather-long-parameter-name", "with a long value");
  std::string w = p.write();
  EXPECT_TRUE(
      w.starts_with("Content-Type: text/plain; charset=\"utf-8\"; protected-headers=\"v1\";\r\n"
                    "\ta-rather-long-parameter-name=\"with a long value\"\r\n"))
      << w;
}

TEST(Builder, HeaderKinds) {
  EXPECT_EQ(header_of("Chat-Version", HeaderValue::raw("1.0")), "Chat-Version: 1.0\r\n");
  EXPECT_EQ(header_of("Subject", HeaderValue::text("Hello")), "Subject: Hello\r\n");
  EXPECT_EQ(header_of("Subject", HeaderValue::text("Grüße")),
            "Subject: =?utf-8?B?R3LDvMOfZQ==?=\r\n");
  // Text that would inject a field or look like an encoded word is encoded too.
  EXPECT_EQ(header_of("Subject", HeaderValue::text("a\r\nBcc: x")),
            "Subject: =?us-ascii?Q?a=0D=0ABcc=3A_x?=\r\n");
  EXPECT_EQ(header_of("To", HeaderValue::group("hidden-recipients")),
            "To: hidden-recipients:;\r\n");
  EXPECT_EQ(header_of("To", HeaderValue::group("team", {{"", "a@x"}, {"B", "b@x"}})),
            "To: team: <a@x>, B <b@x>;\r\n");
  EXPECT_EQ(header_of("From", HeaderValue::address({"Doe, John", "j@x"})),
            "From: \"Doe, John\" <j@x>\r\n");
  EXPECT_EQ(header_of("From", HeaderValue::address({"Jörg", "j@x"})),
            "From: =?utf-8?B?SsO2cmc=?= <j@x>\r\n");
  EXPECT_EQ(header_of("From", HeaderValue::address({"", "j@x"})), "From: <j@x>\r\n");
  EXPECT_EQ(header_of("References", HeaderValue::message_ids({"a@x", "<b@x>"})),
            "References: <a@x> <b@x>\r\n");
  // Names are written as given, also with ": " inside.
  EXPECT_EQ(header_of("HP-Outer: Subject", HeaderValue::raw("x")), "HP-Outer: Subject: x\r\n");
  // Raw values: once past 75 characters, CR LF and a tab go before the next blank;
  // line breaks inside the value cannot end the field.
  std::string avatar = "base64:" + std::string(77, 'A') + " " + std::string(78, 'B') + " CC";
  EXPECT_EQ(header_of("Chat-User-Avatar", HeaderValue::raw(avatar)),
            "Chat-User-Avatar: base64:" + std::string(77, 'A') + "\r\n\t " + std::string(78, 'B') +
                "\r\n\t CC\r\n");
  EXPECT_EQ(header_of("X", HeaderValue::raw("a\r\nBcc: evil")), "X: a Bcc: evil\r\n");
  struct Case {
    std::string value, written;
  } cases[] = {
      // A tab folds as a blank does; a blank that ends the value never folds.
      {std::string(80, 'A') + "\tB", std::string(80, 'A') + "\r\n\t\tB"},
      {std::string(80, 'A') + " ", std::string(80, 'A') + " "},
      // A break before a blank leaves the blank alone; breaks at the end are dropped.
      {"a\r\n b\n\nc\r\n", "a b c"},
      {std::string(72, 'A') + "\r\n" + std::string(5, 'B') + " C",
       std::string(72, 'A') + " " + std::string(5, 'B') + "\r\n\t C"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(header_of("X", HeaderValue::raw(c.value)), "X: " + c.written + "\r\n") << c.value;
}

TEST(Builder, LongHeadersFoldWithinTheLine) {
  std::vector<Mailbox> many;
  for (int i = 0; i < 12; ++i)
    many.push_back({"Person " + std::to_string(i), "p" + std::to_string(i) + "@example.org"});
  std::string subject;
  for (int i = 0; i < 20; ++i)
    subject += "Grüße ";
  for (const auto& h : {header_of("To", HeaderValue::address_list(many)),
                        header_of("Subject", HeaderValue::text(subject)),
                        header_of("X-Long", HeaderValue::text(std::string(200, 'q')))}) {
    size_t pos = 0;
    while (pos < h.size()) {
      size_t eol = h.find("\r\n", pos);
      EXPECT_LE(eol - pos, 76u) << h;
      pos = eol + 2;
    }
  }
  auto m = parse(header_of("To", HeaderValue::address_list(many)) +
                 header_of("Subject", HeaderValue::text(subject)) + "\r\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->addresses("to"), many);
  EXPECT_EQ(m->header("subject")->value(), std::string(subject.begin(), subject.end() - 1));
}

TEST(Builder, MultipartsAndStableBytes) {
  OutPart a = OutPart::multipart("multipart/report; report-type=multi-device-sync");
  a.add_child(OutPart::text("text/plain", "main"));
  a.add_child(OutPart::text("application/json", "{}").attachment("multi-device-sync.json"));
  OutPart b = OutPart::multipart("multipart/mixed");
  EXPECT_NE(a.boundary(), b.boundary());
  EXPECT_GE(a.boundary().size(), 24u);
  std::string w = a.write();
  EXPECT_EQ(w, a.write());
  const std::string& bd = a.boundary();
  EXPECT_TRUE(w.starts_with("Content-Type: multipart/report; report-type=multi-device-sync;"));
  EXPECT_NE(w.find("boundary=\"" + bd + "\""), std::string::npos);
  EXPECT_NE(w.find("\r\n\r\n--" + bd + "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"),
            std::string::npos);
  EXPECT_TRUE(w.ends_with("{}\r\n--" + bd + "--\r\n"));
  // A written part is exactly what stands as a child in its parent, which is what a
  // detached signature covers.
  OutPart inner = OutPart::multipart("multipart/mixed", {OutPart::text("text/plain", "x")});
  std::string signed_bytes = inner.write();
  // The valueless "protected" stops GMime's parameter reading before the boundary; the
  // parser still splits the parts.
  OutPart outer =
      OutPart::multipart("multipart/signed; protocol=\"application/pgp-signature\"; protected",
                         {inner, OutPart::text("application/pgp-signature", "sig")});
  auto m = parse(outer.write());
  ASSERT_TRUE(m);
  ASSERT_EQ(m->children.size(), 2u);
  EXPECT_EQ(m->children[0].raw().value(), signed_bytes);
  EXPECT_EQ(m->children[0].children.at(0).text().value(), "x");
  EXPECT_EQ(m->children[1].content_type.mime, "application/pgp-signature");
}

TEST(Builder, Dates) {
  EXPECT_EQ(format_date(0).value(), "Thu, 01 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(format_date(1057049557).value(), "Tue, 01 Jul 2003 08:52:37 +0000");
  EXPECT_EQ(parse_date(format_date(1700000000).value()), 1700000000);
  EXPECT_FALSE(format_date(253402300800LL));
}

}  // namespace
}  // namespace avelin::mime

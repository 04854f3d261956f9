/*
 * Checks the HTML views made from mail text on three levels: one text part through `to_html`,
 * whole mails through `HtmlViewParser::parse`, and stored messages through `get_html`. Most checks
 * compare the entire output string, so a changed break, escape or order shows up as a failure. The
 * mail builders are shared: `mail_alternative` serves both the parser test and the database test.
 * That last test also tells apart a view, no view with a warning, and an error.
 */
#include "message/html_view.hpp"

#include <gtest/gtest.h>

#include "message/message_test_util.hpp"
#include "message/mimeheaders.hpp"

namespace avelin {
namespace {

using testing::MsgFixture;

// A second copy of the renderer's constant, which lies in an anonymous namespace and cannot be
// reached from here. A change of the page head has to be made in both places, and in the length
// check below.
const std::string kHead =
    "<!DOCTYPE html>\n<html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
    "charset=utf-8\" />\n<meta name=\"color-scheme\" content=\"light dark\" />\n</head><body>\n";
const std::string kEnd = "</body></html>\n";

// The braces fill `PlainTextPart` by position: two bools swapped here or in the struct would still
// compile and exchange the meaning of the flags.
std::string plain(std::string text, bool flowed = false, bool delsp = false) {
  return PlainTextPart{std::move(text), flowed, delsp}.to_html();
}

TEST(PlainTextToHtml, Lines) {
  EXPECT_EQ(kHead.size(), 163u);
  struct Case {
    const char* name;
    std::string text;
    bool flowed, delsp;
    std::string body;
  };
  const Case cases[] = {
      {.name = "quote and signature",
       .text = "Hello\r\n> quoted <b>\r\n-- \r\nMy signature\r\n",
       .flowed = false,
       .delsp = false,
       .body = "Hello<br/>\n<em>&gt; quoted &lt;b&gt;</em><br/>\n"},
      {.name = "flowed soft break",
       .text = "first \nsecond\n",
       .flowed = true,
       .delsp = false,
       .body = "first second<br/>\n"},
      {.name = "flowed delsp",
       .text = "first \nsecond\n",
       .flowed = true,
       .delsp = true,
       .body = "firstsecond<br/>\n"},
      {.name = "leading blanks",
       .text = "  two",
       .flowed = false,
       .delsp = false,
       .body = "&nbsp;&nbsp;two<br/>\n"},
      {.name = "leading blanks flowed",
       .text = "  two",
       .flowed = true,
       .delsp = false,
       .body = "&nbsp;two<br/>\n"},
      {.name = "flowed quote keeps its break",
       .text = "> a \nb",
       .flowed = true,
       .delsp = false,
       .body = "<em>&gt; a </em><br/>\nb<br/>\n"},
      {.name = "escapes",
       .text = "a&b \"c\" 'd'",
       .flowed = false,
       .delsp = false,
       .body = "a&amp;b &quot;c&quot; &#x27;d&#x27;<br/>\n"},
      {.name = "address",
       .text = "mail bob@example.org now",
       .flowed = false,
       .delsp = false,
       .body = "mail <a href=\"mailto:bob@example.org\">bob@example.org</a> now<br/>\n"},
      {.name = "url with ampersand",
       .text = "see https://x.org/a?b=1&c=2",
       .flowed = false,
       .delsp = false,
       .body =
           "see <a href=\"https://x.org/a?b=1&amp;c=2\">https://x.org/a?b=1&amp;c=2</a><br/>\n"},
      // An "@" inside a URL stays part of the URL.
      {.name = "url with at sign",
       .text = "https://host.org/@user/status and me@host.org",
       .flowed = false,
       .delsp = false,
       .body = "<a href=\"https://host.org/@user/status\">https://host.org/@user/status</a> and "
               "<a href=\"mailto:me@host.org\">me@host.org</a><br/>\n"},
      {.name = "url with credentials",
       .text = "ftp://anna@files.example.com/pub",
       .flowed = false,
       .delsp = false,
       .body =
           "<a "
           "href=\"ftp://anna@files.example.com/pub\">ftp://anna@files.example.com/pub</a><br/>\n"},
      // Word characters and boundaries are Unicode ones.
      {.name = "unicode address",
       .text = "an jürgen@münchen.de.",
       .flowed = false,
       .delsp = false,
       .body = "an <a href=\"mailto:jürgen@münchen.de\">jürgen@münchen.de</a>.<br/>\n"},
      {.name = "no boundary inside a word",
       .text = "éhttp://x.org",
       .flowed = false,
       .delsp = false,
       .body = "éhttp://x.org<br/>\n"},
      {.name = "address trims dots",
       .text = "(.a.b@c.d.)",
       .flowed = false,
       .delsp = false,
       .body = "(.<a href=\"mailto:a.b@c.d\">a.b@c.d</a>.)<br/>\n"},
      {.name = "bare dashes before text",
       .text = "a\n\n--\nsig",
       .flowed = false,
       .delsp = false,
       .body = "a<br/>\n<br/>\n"},
      {.name = "dashes in the middle",
       .text = "a\n--\nb",
       .flowed = false,
       .delsp = false,
       .body = "a<br/>\n--<br/>\nb<br/>\n"},
  };
  // The cases share one assertion, so the name is streamed to tell which of them failed.
  for (const auto& c : cases)
    EXPECT_EQ(plain(c.text, c.flowed, c.delsp), kHead + c.body + kEnd) << c.name;
}

// A small PNG-ish payload and its base64.
constexpr std::string_view kImageB64 = "iVBORw0KGgo=";

// The plain part comes first, yet the HTML part must win: text is used only when no HTML part has
// content. The escapes =C3=BC and =C3=9F decode to ü and ß, and the line break before a boundary
// belongs to the boundary, not to the body.
std::string mail_alternative() {
  return "From: Alice <alice@example.org>\r\n"
         "To: bob@example.net\r\n"
         "Subject: Hi\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
         "\r\n"
         "--alt\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n"
         "plain version\r\n"
         "--alt\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "\r\n"
         "<html><body><p>Gr=C3=BC=C3=9Fe</p></body></html>\r\n"
         "--alt--\r\n";
}

// The id stands once in an `img` tag and once in running text, and only the first may be replaced.
// Its "$" and "." test the escaping for the pattern: a bare "$" would mean the end of the text and
// the image would never match.
std::string mail_related(bool with_cid) {
  return std::string(
             "From: a@example.org\r\n"
             "Subject: pic\r\n"
             "MIME-Version: 1.0\r\n"
             "Content-Type: multipart/related; boundary=\"rel\"\r\n"
             "\r\n"
             "--rel\r\n"
             "Content-Type: text/html; charset=utf-8\r\n"
             "\r\n"
             "<p><img alt=\"x\" src=\"cid:part1.AB$C@example.org\" width=\"10\"></p>"
             "<p>cid:part1.AB$C@example.org</p>\r\n"
             "--rel\r\n"
             "Content-Type: image/png\r\n"
             "Content-Transfer-Encoding: base64\r\n") +
         (with_cid ? "Content-ID: <part1.AB$C@example.org>\r\n" : "") +
         "\r\n"
         "iVBORw0KGgo=\r\n"
         "--rel--\r\n";
}

TEST(HtmlView, RealShapedMails) {
  MsgFixture f;
  auto view = [&](const std::string& mail) {
    auto p = HtmlViewParser::parse(
        *f.t, std::span(reinterpret_cast<const uint8_t*>(mail.data()), mail.size()));
    // The message is streamed only when the check fails, so `error()` is not called on a good
    // result. Without this check a failed parse would pass for an empty view.
    EXPECT_TRUE(p) << p.error().to_string();
    return p ? p->html : std::string();
  };

  EXPECT_EQ(view(mail_alternative()), "<html><body><p>Grüße</p></body></html>");

  EXPECT_EQ(view(mail_related(true)), "<p><img alt=\"x\" src=\"data:image/png;base64," +
                                          std::string(kImageB64) +
                                          "\" width=\"10\"></p><p>cid:part1.AB$C@example.org</p>");
  // Without a Content-ID the image cannot be tied to the reference, so the HTML stays as it was.
  EXPECT_EQ(view(mail_related(false)),
            "<p><img alt=\"x\" src=\"cid:part1.AB$C@example.org\" width=\"10\"></p>"
            "<p>cid:part1.AB$C@example.org</p>");

  std::string flowed =
      "From: a@example.org\r\n"
      "Content-Type: text/plain; charset=utf-8; format=Flowed; DelSp=Yes\r\n"
      "\r\n"
      "This is a long \r\n"
      "line.\r\n"
      "> cited\r\n"
      "-- \r\n"
      "Alice, https://alice.example\r\n";
  // "Flowed" and "Yes" are matched without regard to case. "long " loses its blank and joins
  // "line."; the link in the signature is dropped along with it.
  EXPECT_EQ(view(flowed), kHead + "This is a longline.<br/>\n<em>&gt; cited</em><br/>\n" + kEnd);

  std::string forwarded =
      "From: Bob <bob@example.net>\r\n"
      "Subject: Fwd: pic\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"mix\"\r\n"
      "\r\n"
      "--mix\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "see below\r\n"
      "--mix\r\n"
      "Content-Type: message/rfc822\r\n"
      "\r\n"
      "Date: Tue, 1 Jul 2025 10:00:00 +0000\r\n"
      "X-Mailer: ignored\r\n"
      "From: =?utf-8?q?J=C3=BCrgen?= <j@example.de>\r\n"
      "Message-ID: <inner@example.de>\r\n"
      "Subject: inner\r\n"
      "Content-Type: text/html\r\n"
      "\r\n"
      "<b>inner html</b>\r\n"
      "--mix--\r\n";
  // The outer text and the header block are each rendered as a complete document, hence two heads,
  // with the inner HTML after the second end. Headers keep the mail's order, and X-Mailer and
  // Message-ID are left out. The two breaks before Date and the one after Subject come from the
  // empty lines around the block.
  EXPECT_EQ(view(forwarded),
            kHead + "see below<br/>\n" + kEnd + kHead +
                "<br/>\n<br/>\nDate: Tue, 1 Jul 2025 10:00:00 +0000<br/>\n"
                "From: Jürgen &lt;<a href=\"mailto:j@example.de\">j@example.de</a>&gt;<br/>\n"
                "Subject: inner<br/>\n<br/>\n" +
                kEnd + "<b>inner html</b>");

  // An attached mail without any HTML or text adds nothing; so does one without text parts.
  std::string empty_inner =
      "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
      "--m\r\nContent-Type: text/html\r\n\r\n<i>outer</i>\r\n"
      "--m\r\nContent-Type: message/rfc822\r\n\r\n"
      "Subject: x\r\nContent-Type: application/pdf\r\n\r\n%PDF\r\n"
      "--m--\r\n";
  // The header block is written before the inner view is known to be empty, then cut off again;
  // otherwise "Subject: x" would show here.
  EXPECT_EQ(view(empty_inner), "<i>outer</i>");
  // No text at all is still a success, with empty HTML.
  EXPECT_EQ(view("Content-Type: application/pdf\r\n\r\n%PDF\r\n"), "");
}

TEST(HtmlView, GetHtmlFromStoredMime) {
  MsgFixture f;
  auto store = [&](const std::string& mail) {
    MsgId id = f.add_msg("m@x");
    // The span bound below points into `c`, which therefore has to outlive the `exec` call.
    auto c = *buf_compress(std::span(reinterpret_cast<const uint8_t*>(mail.data()), mail.size()));
    f.exec("UPDATE msgs SET mime_headers=?, mime_compressed=1, mime_modified=1 WHERE id=?",
           {std::span<const uint8_t>(c), id});
    return id;
  };
  MsgId good = store(mail_alternative());
  // The first star unwraps the result, the second the optional.
  EXPECT_EQ(**get_html(*f.t, good), "<html><body><p>Grüße</p></body></html>");

  MsgId none = f.add_msg("n@x");
  f.events();
  EXPECT_FALSE(*get_html(*f.t, none));
  // Only the ending is compared, because a warning starts with its source location, which shifts
  // with edits to the code.
  EXPECT_TRUE(testing::has_event_ending(f.events(), "get_html: no mime for " + msg_id_str(none)));

  // A type without a subtype makes the parse fail; `get_html` turns that into a warning and no
  // view.
  MsgId bad_type = store("Content-Type: text/\r\n\r\nbody\r\n");
  EXPECT_FALSE(*get_html(*f.t, bad_type));
  auto ev = f.events();
  // Has to stop the test, since `back()` on an empty list is undefined.
  ASSERT_FALSE(ev.empty());
  EXPECT_NE(ev.back().find("get_html: parser error: "), std::string::npos);

  MsgId broken = f.add_msg("b@x");
  f.exec("UPDATE msgs SET mime_headers=X'00FF00', mime_compressed=1 WHERE id=?", {broken});
  // No star here: bytes that cannot be unpacked fail the result itself, unlike the two cases
  // above, which succeed with none.
  EXPECT_FALSE(get_html(*f.t, broken));
}

}  // namespace
}  // namespace avelin

// The parse pipeline on mails built here: trust of the header levels, decryption outcomes,
// signatures, and hostile input.
#include "mimeparser/mime_parser.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "context/context.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"

namespace avelin {
namespace {

using testing::crlf;
using testing::MailAccount;

// An image small enough to put into a mail as text. ClientShapes expects a width of 1 to be read
// from it.
constexpr std::string_view kPng1x1 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// Builds a whole mail from Bob to Alice in CRLF form. Each extra header must end with a newline,
// since the one added after them makes the blank line before the body. Tests pass a second Subject
// here to replace "Hi"; with a colon in it, as in "Re: x", the subject is not put in front of the
// text, so they can compare the text alone.
std::string simple(std::string_view extra_headers, std::string_view body) {
  return crlf("From: Bob <bob@example.net>\nTo: alice@example.org\nSubject: Hi\n"
              "Message-ID: <m1@example.net>\n" +
              std::string(extra_headers) + "\n" + std::string(body));
}

struct Pipeline : ::testing::Test {
  MailAccount alice{"alice@example.org"};
};

TEST_F(Pipeline, PlainMailGivesOneTextPart) {
  auto m = alice.parse(simple("Date: Thu, 01 Jan 2015 00:00:00 +0000\n", "Hello\n"));
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_EQ(m->parts.size(), 1u);
  EXPECT_EQ(m->parts[0].viewtype, Viewtype::Text);
  EXPECT_EQ(m->parts[0].text, "Hi \u2013 Hello");  // no colon: the subject goes in front
  // The footer is present but empty, which is not the same as absent; ClientShapes has cases of
  // both.
  EXPECT_EQ(m->footer, "");
  EXPECT_TRUE(m->incoming);
  EXPECT_EQ(m->from.addr, "bob@example.net");
  EXPECT_EQ(m->from.display_name, "Bob");
  // Midnight UTC on 1 January 2015: 16436 days after the epoch, times 86400 seconds.
  EXPECT_EQ(m->timestamp_sent, 1420070400);
  // With no Received headers the list of hops is empty, and the result line still starts with its
  // two line breaks.
  EXPECT_EQ(m->hop_info, "\n\nDKIM Results: Passed=true");
  EXPECT_FALSE(m->signature_fingerprint);
  EXPECT_FALSE(m->parts[0].param.exists(Param::GuaranteeE2ee));
}

TEST_F(Pipeline, DatesAreCappedAndDefaulted) {
  auto future = alice.parse(simple("Date: Thu, 01 Jan 2099 00:00:00 +0000\n", "x\n"));
  ASSERT_TRUE(future);
  // A date in the future is not rejected but pulled back to the time of receipt plus the limit.
  // Measuring from timestamp_rcvd keeps the test independent of the moment it runs.
  EXPECT_EQ(future->timestamp_sent, future->timestamp_rcvd + kDateLeadLimit);
  auto none = alice.parse(simple("Date: not a date\n", "x\n"));
  ASSERT_TRUE(none);
  // A date that cannot be read is treated as missing, and the time of receipt stands in for it.
  EXPECT_EQ(none->timestamp_sent, none->timestamp_rcvd);
}

TEST_F(Pipeline, HopLinesNewestFirst) {
  // The hops come out in the reverse of their order in the mail: c.example, the lower header, is
  // listed first. That header is also folded over two lines and has no date.
  auto m = alice.parse(simple(
      "Received: from a.example by b.example with ESMTP; Thu, 01 Jan 2015 00:00:00 +0000\n"
      "Received: from c.example\n  by d.example with ESMTP\n",
      "x\n"));
  ASSERT_TRUE(m);
  // The hop without a date ends in "; " directly before the line break. The check stops after
  // "Date: ", which leaves the format of the date open.
  EXPECT_TRUE(m->hop_info.starts_with("Hop: From: c.example; By: d.example; \nHop: From: "
                                      "a.example; By: b.example; Date: "))
      << m->hop_info;
  EXPECT_TRUE(m->hop_info.ends_with("\n\nDKIM Results: Passed=true"));
}

TEST_F(Pipeline, MailWithoutFromFails) {
  // Written out in full because simple() would add a From.
  auto m = alice.parse(crlf("To: alice@example.org\nSubject: x\n\nbody\n"));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().to_string(), "No from in message");
}

TEST_F(Pipeline, OuterAvatarAndSecurityHeadersAreNotTrusted) {
  // All of these sit in the headers of a mail that is neither encrypted nor signed. The first four
  // must be gone after the parse, while the last one has an effect.
  auto m = alice.parse(simple("Chat-User-Avatar: 0\nSecure-Join: vc-auth-required\n"
                              "Secure-Join-Auth: secret\nChat-Verified: 1\n"
                              "X-Microsoft-Original-Message-ID: <ms@example.net>\n",
                              "x\n"));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->headers.contains("chat-user-avatar"));
  EXPECT_FALSE(m->user_avatar);
  EXPECT_FALSE(m->headers.contains("secure-join"));
  EXPECT_FALSE(m->headers.contains("secure-join-auth"));
  EXPECT_FALSE(m->headers.contains("chat-verified"));
  EXPECT_EQ(m->header(KnownHeader::MessageId), "<ms@example.net>");

  // Whether Secure-Join survives on an unencrypted mail depends on its value: vc-request is kept
  // where vc-auth-required was removed.
  auto req = alice.parse(simple("Secure-Join: vc-request\n", "x\n"));
  ASSERT_TRUE(req);
  EXPECT_EQ(req->header(KnownHeader::SecureJoin), "vc-request");
}

TEST_F(Pipeline, AlternativePrefersPlainText) {
  auto m = alice.parse(simple(
      "Content-Type: multipart/alternative; boundary=b\n",
      "--b\nContent-Type: text/plain\n\nplain words\n--b\nContent-Type: text/html\n\n"
      "<p>html words</p>\n--b--\n"));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->parts.size(), 1u);
  EXPECT_EQ(m->parts[0].text, "Hi \u2013 plain words");
  // Set because the mail also has an HTML version. In ClientShapes the mails with HTML expect true
  // as well, those with just text and attachments false.
  EXPECT_TRUE(m->mime_modified);

  // An empty text version does not win over HTML that has words in it.
  auto empty_plain = alice.parse(simple(
      "Subject: Re: x\nContent-Type: multipart/alternative; boundary=b\n",
      "--b\nContent-Type: text/plain\n\n\n--b\nContent-Type: text/html\n\n<p>html words</p>\n"
      "--b--\n"));
  ASSERT_TRUE(empty_plain);
  ASSERT_EQ(empty_plain->parts.size(), 1u);
  EXPECT_EQ(empty_plain->parts[0].text, "html words");
}

TEST_F(Pipeline, AttachmentNamesKeepOnlyTheirLastComponent) {
  // `name` is the expected file name, or nullopt when nothing usable is left of it. In the
  // backslash case the C++ literal gives doubled backslashes in the header, and unquoting the
  // header gives ..\..\boot.ini, whose last component is boot.ini.
  struct Case {
    std::string_view disposition;
    std::optional<std::string> name;
  } cases[] = {
      {"attachment; filename=\"../../etc/passwd\"", "passwd"},
      {"attachment; filename=\"..\\\\..\\\\boot.ini\"", "boot.ini"},
      {"attachment; filename=\"dir/report.pdf\"", "report.pdf"},
      {"attachment; filename=\"..\"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = alice.parse(simple(
        "Subject: Re: files\nContent-Type: multipart/mixed; boundary=b\n",
        "--b\nContent-Type: text/plain\n\nsee file\n--b\nContent-Type: application/pdf\n"
        "Content-Disposition: " +
            std::string(c.disposition) + "\n\n%PDF-1.4\n--b--\n"));
    ASSERT_TRUE(m) << m.error().to_string();
    // One part remains in each case, for two different reasons: with a usable name the text
    // becomes the caption of the file, and with ".." the attachment is gone and the text stands
    // alone.
    ASSERT_EQ(m->parts.size(), 1u) << c.disposition;
    if (c.name) {
      EXPECT_EQ(m->parts[0].filename, c.name) << c.disposition;
      EXPECT_EQ(m->parts[0].text, "see file");  // the caption joined the file
    } else {
      EXPECT_EQ(m->parts[0].viewtype, Viewtype::Text) << c.disposition;
    }
  }
}

TEST_F(Pipeline, AvatarHeaderIsStoredOnlyWhenItIsAnImage) {
  // Puts the avatar on the outer level as the very first header. The line ends in a hand-written
  // CRLF because simple() has already converted the rest.
  auto png = alice.parse(simple("Chat-Version: 1.0\n",
                                "x\n").insert(0, "Chat-User-Avatar: base64:" +
                                                     std::string(kPng1x1) + "\r\n"));
  // The outer level is not trusted for avatars; put it in the first part of a mixed mail.
  ASSERT_TRUE(png);
  EXPECT_FALSE(png->user_avatar);

  // The same header inside the first part of a multipart, where avatars are accepted.
  auto mixed = [&](std::string_view avatar) {
    return alice.parse(simple(
        "Chat-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n",
        "--b\nContent-Type: text/plain\nChat-User-Avatar: base64:" + std::string(avatar) +
            "\n\nx\n--b--\n"));
  };
  auto good = mixed(kPng1x1);
  ASSERT_TRUE(good) << good.error().to_string();
  ASSERT_TRUE(good->user_avatar);
  EXPECT_EQ(good->user_avatar->kind, AvatarAction::Kind::Change);
  EXPECT_TRUE(good->user_avatar->blob_name.starts_with("$BLOBDIR/"));
  // The header names no image type, so the extension has to come from the decoded data.
  EXPECT_TRUE(good->user_avatar->blob_name.ends_with(".png")) << good->user_avatar->blob_name;

  auto script = mixed("PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==");  // "<script>alert(1)</script>"
  // Data that is not an image costs the mail just its avatar; the parse itself succeeds.
  ASSERT_TRUE(script);
  EXPECT_FALSE(script->user_avatar);
}

TEST_F(Pipeline, PartialDownloadStub) {
  // `size` is the full size of a mail of which only the headers are here. 1572864 / 1048576 is 1.5
  // and is shown with two decimals, 2097152 is exactly 2 MiB and is shown without them, and 512
  // stays in bytes.
  struct Case {
    uint32_t size;
    std::string_view text;
  } cases[] = {{1572864, "[1.50 MiB message]"}, {2097152, "[2 MiB message]"}, {512, "[512 B message]"}};
  for (const auto& c : cases) {
    auto m = alice.parse(simple("", ""), c.size);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->parts.size(), 1u);
    EXPECT_EQ(m->parts[0].text, "Hi \u2013 " + std::string(c.text));
  }
  // Set after the loop because it stays in force for this account and adds a second bracket to the
  // text, which would break the exact comparisons above.
  ASSERT_TRUE(alice.ctx().set_config(Config::DeleteServerAfter, "1"));
  auto m = alice.parse(simple("Subject: Re: x\n", ""), 2097152);
  ASSERT_TRUE(m);
  // The end of the text depends on the current time, so the check stops before it.
  EXPECT_TRUE(m->parts[0].text.starts_with("[2 MiB message] [Download maximum available until "))
      << m->parts[0].text;
}

TEST_F(Pipeline, MailingListFooterPartIsDropped) {
  std::string body =
      "--b\nContent-Type: text/plain\n\nreal text\n--b\nContent-Type: text/plain\n\n"
      "list footer\n--b--\n";
  // The List-Id is what makes this a list mail. ClientShapes has a multipart/mixed without one,
  // and there all parts are kept.
  auto m = alice.parse(simple("List-Id: <list.example.net>\nContent-Type: multipart/mixed; boundary=b\n",
                              body));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->parts.size(), 1u);
  EXPECT_EQ(m->parts[0].text, "Hi \u2013 real text");
  EXPECT_TRUE(m->is_list_message());
  EXPECT_TRUE(rename_forbidden(*m));
}

// Mail in the shapes other programs send it.
TEST_F(Pipeline, ClientShapes) {
  // Used in two cases: as an image belonging to the HTML in the first, and as an attachment of its
  // own in the last.
  const std::string png = "Content-Type: image/png; name=\"pic.png\"\nContent-Transfer-Encoding: "
                          "base64\nContent-ID: <pic@x>\nContent-Disposition: inline; "
                          "filename=\"pic.png\"\n\n" + std::string(kPng1x1) + "\n";
  // `footer` tells apart no footer (nullopt) and some footer. Its text is compared as a prefix, so
  // an empty string accepts whatever footer is present.
  struct Case {
    std::string_view name;
    std::string headers, body;
    std::vector<Viewtype> viewtypes;
    bool mime_modified;
    std::optional<std::string> footer;
  } cases[] = {
      {"desktop: alternative with related html and inline image",
       "Subject: Re: photo\nContent-Type: multipart/alternative; boundary=a\n",
       "--a\nContent-Type: text/plain; charset=UTF-8; format=flowed\n\nLook \n\n--a\n"
       "Content-Type: multipart/related; boundary=r\n\n--r\nContent-Type: text/html\n\n"
       "<p>Look</p><img src=\"cid:pic@x\">\n--r\n" + png + "--r--\n--a--\n",
       {Viewtype::Image}, true, std::nullopt},
      {"terminal: flowed with delsp and a signature",
       "Subject: Re: notes\nContent-Type: text/plain; charset=us-ascii; format=flowed; delsp=yes\n",
       "one two \nthree\n-- \nBob\n", {Viewtype::Text}, false, "Bob"},
      {"webmail: html only", "Subject: Re: hi\nContent-Type: text/html; charset=utf-8\n",
       "<div>hello <b>there</b></div>\n", {Viewtype::Text}, true, std::nullopt},
      {"mixed with two attachments",
       "Subject: Re: files\nContent-Type: multipart/mixed; boundary=m\n",
       "--m\nContent-Type: text/plain\n\ntwo files\n--m\nContent-Type: application/pdf; "
       "name=a.pdf\nContent-Disposition: attachment\n\n%PDF\n--m\n" + png + "--m--\n",
       {Viewtype::Text, Viewtype::File, Viewtype::Image}, false, ""},
  };
  for (const auto& c : cases) {
    auto m = alice.parse(simple(c.headers, c.body));
    ASSERT_TRUE(m) << c.name << ": " << m.error().to_string();
    std::vector<Viewtype> got;
    for (const auto& p : m->parts)
      got.push_back(p.viewtype);
    EXPECT_EQ(got, c.viewtypes) << c.name;
    EXPECT_EQ(m->mime_modified, c.mime_modified) << c.name;
    EXPECT_EQ(m->footer.has_value(), c.footer.has_value()) << c.name;
    // Whether a footer exists was compared just before; the text can be looked at only when both
    // sides have one.
    if (m->footer && c.footer) {
      EXPECT_TRUE(m->footer->starts_with(*c.footer)) << c.name;
    }
  }
  // These checks address the table by position, 1 for the terminal mail and 0 for the desktop
  // mail, so reordering the cases means changing the indexes.
  auto flowed = alice.parse(simple(cases[1].headers, cases[1].body));
  // With delsp=yes the space at the end of a flowed line marks the soft break and is removed with
  // it, so "two " and "three" join into "twothree". The "-- " line ends the text, and what follows
  // it becomes the footer.
  EXPECT_EQ(flowed->parts.at(0).text, "one twothree");
  auto desktop = alice.parse(simple(cases[0].headers, cases[0].body));
  EXPECT_TRUE(desktop->parts.at(0).is_related);
  // The plain text became the caption of the image, which is why this mail gives one part and not
  // two.
  EXPECT_EQ(desktop->parts.at(0).text, "Look");
  EXPECT_EQ(desktop->parts.at(0).param.get_int(Param::Width), 1);
}

// Nesting must end in an ordinary error: a parser that recursed without a bound could run out of
// stack here.
TEST_F(Pipeline, DeepNestingEndsWithAnError) {
  std::string headers = "Content-Type: multipart/mixed; boundary=b0\n";
  std::string body;
  const int depth = 5000;
  // Starts at 1 because boundary b0 is already declared in the mail's own headers. Each round
  // opens the part of one level and declares the next boundary, up to b4999. No boundary is
  // closed, which a parser must be able to cope with as well.
  for (int i = 1; i < depth; ++i)
    body += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" +
            std::to_string(i) + "\n\n";
  body += "--b" + std::to_string(depth - 1) + "\nContent-Type: text/plain\n\ndeep\n";
  auto m = alice.parse(simple(headers, body));
  EXPECT_FALSE(m);

  // Embedded messages count towards the same bound.
  std::string inner = "From: x@example.net\n\ninnermost\n";
  // Wraps from the inside out, one message around the last. Together with the message/rfc822 in
  // the outer headers that makes 201 embedded messages, enough to pass the bound.
  for (int i = 0; i < 200; ++i)
    inner = "From: x@example.net\nContent-Type: message/rfc822\n\n" + inner;
  auto nested = alice.parse(simple("Content-Type: message/rfc822\n", inner));
  EXPECT_FALSE(nested);
}

}  // namespace
}  // namespace avelin


namespace avelin {
namespace {

// The steps after the parse that decide what the chat shows, each on a mail that reaches
// it: the kind of message, which parts stay, and what the remaining parts carry.
TEST_F(Pipeline, PostProcessingShapesTheParts) {
  // The id serves as both file name and Content-ID: image("one") is named one.png and answers to
  // cid:one@x in the HTML.
  const auto image = [](std::string_view cid) {
    return "Content-Type: image/png; name=\"" + std::string(cid) +
           ".png\"\nContent-Transfer-Encoding: base64\nContent-ID: <" + std::string(cid) +
           "@x>\nContent-Disposition: inline\n\n" + std::string(kPng1x1) + "\n";
  };
  // Headers only, without a blank line, because simple() adds the one that ends them. The same
  // goes for png_only below.
  const std::string audio =
      "Content-Type: audio/ogg; name=\"a.ogg\"\nContent-Disposition: attachment; "
      "filename=\"a.ogg\"\n";
  const std::string png_only = "Content-Type: image/png; name=\"p.png\"\n"
                               "Content-Transfer-Encoding: base64\n";
  // Each case brings its own checks as a function, since the cases look at different fields.
  struct Case {
    std::string_view name;
    std::string headers, body;
    std::function<void(const ParsedMessage&)> check;
  } cases[] = {
      {"an automated sender is a bot, and so are its parts", "Auto-Submitted: auto-generated\n",
       "x\n",
       [](const ParsedMessage& m) {
         EXPECT_EQ(m.is_bot, true);
         EXPECT_EQ(m.parts.at(0).param.get(Param::Bot), "1");
       }},
      {"the first of several related images stands for the rest",
       "Subject: Re: photos\nContent-Type: multipart/alternative; boundary=a\n",
       "--a\nContent-Type: text/plain\n\nLook\n--a\nContent-Type: multipart/related; "
       "boundary=r\n\n--r\nContent-Type: text/html\n\n<p>Look</p><img src=\"cid:one@x\">"
       "<img src=\"cid:two@x\">\n--r\n" + image("one") + "--r\n" + image("two") + "--r--\n--a--\n",
       [](const ParsedMessage& m) {
         ASSERT_EQ(m.parts.size(), 1u);  // and the text folded into it as its caption
         EXPECT_EQ(m.parts[0].viewtype, Viewtype::Image);
         // The image that comes first in the mail is the one that stays; two.png is dropped
         // although the HTML refers to it too.
         EXPECT_EQ(m.parts[0].param.get(Param::Filename), "one.png");
         EXPECT_EQ(m.parts[0].text, "Look");
       }},
      {"HTML without any text goes when another part has some",
       "Content-Type: multipart/mixed; boundary=b\n",
       "--b\nContent-Type: text/html\n\n<div><br></div>\n--b\nContent-Type: text/plain\n\n"
       "real text\n--b--\n",
       [](const ParsedMessage& m) {
         // The HTML part holds nothing but an empty line, so the real text is left as the single
         // part.
         ASSERT_EQ(m.parts.size(), 1u);
         EXPECT_EQ(m.parts[0].text, "Hi \u2013 real text");
       }},
      {"a chat's location streaming", "Chat-Version: 1.0\nChat-Content: location-streaming-enabled\n",
       "x\n",
       [](const ParsedMessage& m) {
         EXPECT_EQ(m.system_message, SystemMessage::LocationStreamingEnabled);
       }},
      {"a chat's timer change", "Chat-Version: 1.0\nChat-Content: ephemeral-timer-changed\n",
       "x\n",
       [](const ParsedMessage& m) {
         EXPECT_EQ(m.system_message, SystemMessage::EphemeralTimerChanged);
       }},
      {"a forwarded text is marked", "",
       "---------- Forwarded message ----------\nFrom: Carol <carol@example.com>\n\nhello\n",
       [](const ParsedMessage& m) {
         EXPECT_EQ(m.parts.at(0).param.get_int(Param::Forwarded), 1);
         // The marker line, the From line below it and the blank line are cut from the text. Just
         // the flag tells that it was forwarded.
         EXPECT_EQ(m.parts.at(0).text, "Hi \u2013 hello");
       }},
      {"a voice message keeps its duration",
       "Chat-Version: 1.0\nChat-Voice-Message: 1\nChat-Duration: 1500\n" + audio, "OggS\n",
       [](const ParsedMessage& m) {
         ASSERT_EQ(m.parts.size(), 1u);
         // Chat-Voice-Message makes the difference: the same audio part without that header is
         // plain Audio in the next case.
         EXPECT_EQ(m.parts[0].viewtype, Viewtype::Voice);
         EXPECT_EQ(m.parts[0].param.get_int(Param::Duration), 1500);
       }},
      {"a duration out of range is dropped", "Chat-Version: 1.0\nChat-Duration: 86400000\n" + audio,
       "OggS\n",
       [](const ParsedMessage& m) {
         ASSERT_EQ(m.parts.size(), 1u);
         EXPECT_EQ(m.parts[0].viewtype, Viewtype::Audio);
         // The value is thrown away and not clamped to the limit, while the audio part itself is
         // kept.
         EXPECT_FALSE(m.parts[0].param.exists(Param::Duration));
       }},
      {"an image sent as a sticker", "Chat-Version: 1.0\nChat-Content: sticker\n" + png_only,
       std::string(kPng1x1) + "\n",
       [](const ParsedMessage& m) {
         ASSERT_EQ(m.parts.size(), 1u);
         EXPECT_EQ(m.parts[0].viewtype, Viewtype::Sticker);
       }},
      {"a read receipt asked to the sender", "Chat-Disposition-Notification-To: bob@example.net\n",
       "x\n",
       [](const ParsedMessage& m) {
         // The address asked for is Bob's, the same as in From. The next case asks for another
         // address, and the request is ignored.
         EXPECT_EQ(m.parts.at(0).param.get_int(Param::WantsMdn), 1);
       }},
      {"a read receipt asked to someone else is not sent",
       "Chat-Disposition-Notification-To: mallory@example.com\n", "x\n",
       [](const ParsedMessage& m) { EXPECT_FALSE(m.parts.at(0).param.exists(Param::WantsMdn)); }},
  };
  for (const auto& c : cases) {
    // The check functions do not print which case they belong to, so the trace adds the name to
    // their failures.
    SCOPED_TRACE(c.name);
    auto m = alice.parse(simple(c.headers, c.body));
    ASSERT_TRUE(m) << m.error().to_string();
    // An ASSERT that fails inside a check leaves that function only, so the remaining cases still
    // run.
    c.check(*m);
  }
}

// The user's own mail, in whatever case its From is written, is outgoing and asks for no
// receipt, also one to its own address.
// A bounce without a report names the returned message in its text; only a mail system's
// bounce is read so, its name in any case.
TEST_F(Pipeline, BounceTextNamesTheReturnedMessage) {
  // Puts the mail that the bounce refers to into the database. The id is stored without angle
  // brackets, the same form that the report is expected to hold.
  ASSERT_TRUE(alice.ctx().sql.execute("INSERT INTO msgs (rfc724_mid, chat_id) VALUES (?, 10)",
                                      {std::string("sent1@example.org")}));
  // The local part of the address decides, in any case of letters: mailer-daemon and mail-daemon
  // are taken. A fitting display name in front of plain "daemon" is not enough, and neither is the
  // near miss "mailer-demon".
  const struct {
    const char* from;
    bool bounce;
  } cases[] = {
      {"MAILER-DAEMON@example.org", true},
      {"Mail Delivery System <Mailer-Daemon@example.org>", true},
      {"mail-daemon@example.org", true},
      {"Mail Delivery <daemon@example.org>", false},
      {"mailer-demon@example.org", false},
      {"bob@example.net", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    // The second Message-ID comes after the blank line and so is body text. The report must name
    // that one, sent1, and not the bounce's own id, b1.
    auto m = alice.parse(crlf(std::string("From: ") + c.from +
                              "\nTo: alice@example.org\nSubject: Undelivered\n"
                              "Message-ID: <b1@example.org>\n\nYour mail could not go out.\n"
                              "Message-ID: <sent1@example.org>\n"));
    ASSERT_TRUE(m) << m.error().to_string();
    // Mail from other senders with the very same text is parsed as an ordinary message, without a
    // report.
    ASSERT_EQ(m->delivery_report.has_value(), c.bounce);
    if (c.bounce) {
      EXPECT_EQ(m->delivery_report->rfc724_mid, "sent1@example.org");
    }
  }
}

TEST_F(Pipeline, OwnMailAsksForNoReadReceipt) {
  // From differs from the account's address in its capitals and must still be recognised as the
  // user's own. The receipt is asked for by the sender's own address, which for Bob's mail in
  // PostProcessingShapesTheParts was enough to set WantsMdn, so here it has to be the direction of
  // the mail that prevents it.
  auto m = alice.parse(crlf("From: <Alice@Example.ORG>\nTo: bob@example.net\nSubject: Hi\n"
                            "Message-ID: <m2@example.org>\n"
                            "Chat-Disposition-Notification-To: alice@example.org\n\nx\n"));
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_FALSE(m->incoming);
  EXPECT_FALSE(m->parts.at(0).param.exists(Param::WantsMdn));
}

}  // namespace
}  // namespace avelin

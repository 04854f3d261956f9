// The parser's own rules: header order and decoding, parameters, header blocks, dates,
// limits, and use from several threads.
#include "mime/parser.hpp"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <thread>

#include "test_util.hpp"
#include "tree_dump.hpp"

namespace avelin::mime {
namespace {

// Repeated names are kept as separate entries, so the list mirrors the source and each lookup
// decides whether the first or the last one counts.
TEST(Parser, HeadersInSourceOrderWithRawAndDecodedValues) {
  auto m = parse(
      "Subject: =?utf-8?q?a?=\r\n b\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-A: 1\r\nContent-Transfer-Encoding: base64\r\nSubject: second\r\n\r\naGk=\r\n");
  ASSERT_TRUE(m);
  std::vector<std::string> names;
  for (const auto& h : m->headers)
    names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Subject", "Content-Type", "X-A",
                                             "Content-Transfer-Encoding", "Subject"}));
  // The raw value keeps the fold. Decoding turns the encoded word into "a" and drops the CRLF but
  // not the blank after it, which gives "a b".
  EXPECT_EQ(m->headers[0].raw_value, "=?utf-8?q?a?=\r\n b");
  EXPECT_EQ(m->headers[0].value(), "a b");
  EXPECT_EQ(find_last_header(m->headers, "SUBJECT")->value(), "second");
  EXPECT_EQ(m->transfer_encoding, "base64");
  EXPECT_EQ(m->text().value(), "hi");
  // The encoded body is the source text with its final line break, while text() above decodes the
  // same bytes to "hi".
  EXPECT_EQ(m->encoded_body(), "aGk=\r\n");
}

// Names come out in lower case and the first of two equal names wins. Extended values are
// percent-decoded in their own charset, so %E9 in iso-8859-1 becomes é, and numbered pieces are
// joined into one. A well-formed extended value replaces the plain one. A malformed one keeps its
// starred name and its text as written. Pieces without "=" are skipped.
TEST(Parser, Parameters) {
  struct Case {
    const char* disposition;
    std::vector<Param> params;
  } cases[] = {
      {"attachment; filename=\"a b.txt\"", {{"filename", "a b.txt"}}},
      {"attachment; FILENAME=plain.txt; size=3", {{"filename", "plain.txt"}, {"size", "3"}}},
      {"attachment; filename*=iso-8859-1'de'caf%E9.txt", {{"filename", "café.txt"}}},
      {"attachment; filename*0=\"long \"; filename*1*=%C3%BC; filename*2=.txt",
       {{"filename", "long ü.txt"}}},
      {"attachment; filename=\"fallback\"; filename*=utf-8''%E2%82%AC", {{"filename", "€"}}},
      {"attachment; filename*=no-apostrophes", {{"filename*", "no-apostrophes"}}},
      {"attachment; filename*=utf-8''bad%G1", {{"filename*", "utf-8''bad%G1"}}},
      {"attachment; filename=\"=?utf-8?Q?Gr=C3=BC=C3=9Fe?=\"", {{"filename", "Grüße"}}},
      {"attachment; filename=\"caf\xe9\"", {{"filename", "café"}}},
      {"attachment; filename=\"a\\\"q\"; x=1", {{"filename", "a\"q"}, {"x", "1"}}},
      {"attachment;; junk; filename=ok", {{"filename", "ok"}}},
      {"inline; name=first; name=second", {{"name", "first"}}},
  };
  for (const auto& c : cases) {
    auto m = parse(std::string("Content-Disposition: ") + c.disposition + "\r\n\r\nx");
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->disposition) << c.disposition;
    // The whole list is compared, so a surplus or reordered parameter fails as well.
    EXPECT_EQ(m->disposition->params, c.params) << c.disposition;
  }
}

TEST(Parser, ContentTypeAsWrittenAndDefaults) {
  EXPECT_EQ(parse("Subject: x\r\n\r\nbody")->content_type.mime, "text/plain");
  EXPECT_EQ(parse("Content-Type: Text/HTML ; charset=x\r\n\r\n")->content_type.mime, "text/html");
  // A value that is no type is kept and not replaced by the text/plain default, which applies when
  // the header is absent.
  EXPECT_EQ(parse("Content-Type: not a type\r\n\r\n")->content_type.mime, "not a type");
  // In a digest the default is an embedded message.
  auto d = parse(
      "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\nSubject: "
      "in\r\n\r\nhi\r\n--d--\r\n");
  ASSERT_TRUE(d);
  // The blank line right after "--d" ends an empty header block. "Subject: in" is therefore a
  // header of the embedded message and not of the part that holds it.
  ASSERT_EQ(d->children.size(), 1u);
  EXPECT_EQ(d->children[0].content_type.mime, "message/rfc822");
  EXPECT_EQ(d->children[0].kind, Part::Kind::Message);
}

TEST(Parser, NotAMail) {
  // None of these has a header line, and that alone makes parse() fail.
  for (const char* s : {"", "hello", "\x01\x02\x03"}) {
    auto m = parse(s);
    ASSERT_FALSE(m) << s;
    EXPECT_TRUE(m.error().is(ParseError::Unparsable));
  }
}

TEST(Parser, HeaderBlocks) {
  auto b = parse_header_block("A: 1\r\nB: two\r\n\tlines\r\nno colon\r\n\r\nrest");
  ASSERT_TRUE(b);
  // The line without a colon gives no header but does not end the block either: `end` below still
  // counts it.
  ASSERT_EQ(b->headers.size(), 2u);
  // Unfolding removes the line break and keeps the tab that followed it.
  EXPECT_EQ(b->headers[1].value(), "two\tlines");
  EXPECT_EQ(b->end, std::string_view("A: 1\r\nB: two\r\n\tlines\r\nno colon\r\n\r\n").size());
  auto open = parse_header_block("A: 1\nB: 2\n");
  EXPECT_EQ(open->headers.size(), 2u);
  // With no blank line the block runs to the end of the input, here two lines of five bytes.
  EXPECT_EQ(open->end, 10u);
  auto lf = parse_header_block("A: 1\n\nB: 2\n");
  // Five bytes for the header line and one for the blank line, so the second header is not part of
  // this block.
  EXPECT_EQ(lf->end, 6u);
}

// The strict form is read without GMime, which reads every other form: both must give
// the same second for the strict form, across the calendar, the times of day and the zones,
// and near misses (a day that the month lacks, a zone or time out of range, two-digit years,
// other spellings) must still reach GMime.
TEST(Parser, DatesReadAsGMimeReadsThem) {
  // The test calls GMime directly, and GMime has to be initialised before its first use.
  g_mime_init();
  // A null result becomes nullopt, so that refusals can be compared like values. The GDateTime
  // belongs to the caller and is released here.
  auto gmime_date = [](const std::string& s) -> std::optional<int64_t> {
    GDateTime* dt = g_mime_utils_header_decode_date(s.c_str());
    if (!dt) return std::nullopt;
    int64_t unix = g_date_time_to_unix(dt);
    g_date_time_unref(dt);
    return unix;
  };
  // "Xyz" is no weekday and stands for a misspelt one.
  static const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Xyz"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Hand-picked edges: leap days in 2000, 2023, 2024 and 2100, moments on both sides of the epoch
  // (midnight of 1 Jan 1970 at +0100 lies an hour before it), fields one past their range, and
  // spellings close to the strict form.
  std::vector<std::string> dates = {
      "Tue, 14 Nov 2023 22:13:20 +0000", "29 Feb 2024 00:00:00 +0000",
      "29 Feb 2023 00:00:00 +0000",      "31 Apr 2023 12:00:00 +0000",
      "1 Jan 1970 00:00:00 +0000",       "1 Jan 1970 00:00:00 +0100",
      "31 Dec 1969 23:59:59 +0000",      "1 Jan 2000 24:00:00 +0000",
      "1 Jan 2000 23:60:00 +0000",       "1 Jan 2000 23:59:60 +0000",
      "1 Jan 2000 10:00:00 +1500",       "1 Jan 2000 10:00:00 -1500",
      "1 Jan 2000 10:00:00 +0160",       "1 Jan 99 10:00:00 +0000",
      "1 jan 2000 10:00:00 +0000",       "1 JAN 2000 10:00:00 +0000",
      "Tue,14 Nov 2023 22:13:20 +0000",  "Tue, 14 Nov 2023 22:13 +0000",
      "14 Nov 2023 22:13:20 GMT",        "14 Nov 2023 22:13:20 +0000 (UTC)",
      "014 Nov 2023 22:13:20 +0000",     "14 Nov 02023 22:13:20 +0000",
      "0 Nov 2023 22:13:20 +0000",       "14 Nov 9999 23:59:59 -1200",
      "29 Feb 2100 00:00:00 +0000",      "29 Feb 2000 00:00:00 +0000",
  };
  // A fixed seed gives a build the same dates on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a short period, so they are shifted out before
    // the remainder is taken.
    return (seed >> 8) % n;
  };
  for (int i = 0; i < 4000; ++i) {
    std::string d;
    // Values 0 to 7 pick a weekday and 8 leaves it out. It is drawn apart from the date and so
    // will often contradict it.
    if (uint32_t w = next(9); w < 8) d = std::string(kDays[w]) + ", ";
    // 0 to 31, so day 0 and days that the month lacks occur too.
    int day = static_cast<int>(next(32));
    d += (next(2) && day < 10 ? "0" : "") + std::to_string(day) + " " + kMonths[next(12)] + " ";
    // 1965 to 2164, which covers times before the epoch and the year 2100, which has no leap day.
    d += std::to_string(1965 + next(200)) + " ";
    char time[32];
    // Each field can go just out of range: hours reach 24, minutes and seconds 60, zone hours 15.
    // Zone minutes are a quarter hour, with one added in about one case of eight. The longest
    // result has 14 characters.
    std::snprintf(time, sizeof time, "%02u:%02u:%02u %c%02u%02u", next(25), next(61), next(61),
                  next(2) ? '+' : '-', next(16), next(4) * 15 + (next(8) == 0 ? 1 : 0));
    dates.push_back(d + time);
  }
  // Optionals are compared, so a date that GMime refuses must be refused here too, and the other
  // way round.
  for (const auto& d : dates) EXPECT_EQ(parse_date(d), gmime_date(d)) << d;
}

// Plain address lists are read without GMime, every other list by it: both must give the
// same names and addresses for the plain ones, and near misses (quotes, comments, dots and
// hyphens out of place, missing parts) must still reach GMime.
TEST(Parser, AddressListsReadAsGMimeReadsThem) {
  g_mime_init();
  auto gmime_list = [](const std::string& s) {
    std::vector<std::pair<std::string, std::string>> out;
    InternetAddressList* list = internet_address_list_parse(nullptr, s.c_str());
    // A list that GMime cannot read counts as empty, just as a failed parse_address_list() does
    // below.
    if (!list) return out;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
      InternetAddress* a = internet_address_list_get_address(list, i);
      // Groups are skipped without descending into them; the inputs built below contain none.
      if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
      const char* n = internet_address_get_name(a);
      const char* ad = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      out.emplace_back(n ? n : "", ad ? ad : "");
    }
    g_object_unref(list);
    return out;
  };
  // Good and bad forms of each piece are combined in full: 8 names, 9 local parts and 10 domains
  // give 720 addresses, so each near miss also appears beside otherwise plain parts.
  const std::vector<std::string> names = {"", "Bob", "Bob Smith", "b0b 2", "Bob  Smith",
                                          "\"Bob\"", "Bob.", "Bob (x)"};
  const std::vector<std::string> locals = {"bob", "bob.smith", "b-o_b+tag", "B0B", ".bob",
                                           "bob.", "bo..b", "bo b", ""};
  const std::vector<std::string> domains = {"example.net", "a-b.example", "localhost",
                                            "EXAMPLE.NET", "ex..ample", "-x.net", "x-.net",
                                            "x.-y", ".x", ""};
  std::vector<std::string> items;
  for (const auto& n : names)
    for (const auto& l : locals)
      for (const auto& d : domains) {
        std::string addr = l + "@" + d;
        items.push_back(n.empty() ? addr : n + " <" + addr + ">");
        // Without a name the address is tried both bare and in angle brackets.
        if (n.empty()) items.push_back("<" + addr + ">");
      }
  // Forms that the combinations cannot produce: no domain, a missing bracket on either side, no
  // blank before the bracket, and a trailing comment.
  items.insert(items.end(), {"bob", "Bob <bob@example.net", "Bob bob@example.net>",
                             "Bob<bob@example.net>", "bob@example.net (Bob)"});
  std::vector<std::string> lists = items;
  // Each seventh item is joined with its neighbour by four separators. The last of them leaves an
  // empty entry between the two.
  for (size_t i = 0; i + 1 < items.size(); i += 7)
    for (const char* sep : {",", ", ", " , ", ",,"})
      lists.push_back(items[i] + sep + items[i + 1]);
  lists.push_back("bob@example.net,");
  for (const auto& l : lists) {
    std::vector<std::pair<std::string, std::string>> ours;
    // On failure `ours` stays empty, so this compares the addresses found and does not tell a
    // refused list from an empty one.
    if (auto r = parse_address_list(l))
      for (const auto& m : flatten(*r)) ours.emplace_back(m.name, m.addr);
    EXPECT_EQ(ours, gmime_list(l)) << l;
  }
}

TEST(Parser, Dates) {
  // 10:52:37 at +0200 is 08:52:37 UTC. The forms below name the same moment and must give the same
  // number.
  EXPECT_EQ(parse_date("Tue, 1 Jul 2003 10:52:37 +0200"), 1057049557);
  EXPECT_EQ(parse_date("1 Jul 2003 10:52:37 +0200 (CEST)"), 1057049557);
  EXPECT_FALSE(parse_date("not a date"));
  EXPECT_FALSE(parse_date(""));
  EXPECT_EQ(find_date("from a by b with SMTP id 1; Tue, 1 Jul 2003 10:52:37 +0200"), 1057049557);
  // Without a date after the trace text there is no result, not a zero.
  EXPECT_FALSE(find_date("from a by b with SMTP id 1"));
}

TEST(Parser, AddressLists) {
  auto e = parse_address_list("hidden-recipients:;");
  ASSERT_TRUE(e);
  // A group without members is still one entry, although flatten() has nothing to take from it.
  ASSERT_EQ(e->size(), 1u);
  EXPECT_TRUE((*e)[0].is_group);
  EXPECT_TRUE(flatten(*e).empty());
  auto two = parse_address_list("a@x,\r\n \"B\" <b@x>");
  EXPECT_EQ(flatten(*two), (std::vector<Mailbox>{{"", "a@x"}, {"B", "b@x"}}));
  // Commas with nothing between them are an error, whereas a blank value below is a valid list
  // with no entries.
  EXPECT_FALSE(parse_address_list(",,,"));
  auto empty = parse_address_list("  ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(parse_address_list("garbage <<<"));
  // The last header of a name counts, also when it does not parse.
  std::vector<Header> hs = {{"To", "a@x"}, {"Cc", "c@x"}, {"to", "b@x"}};
  EXPECT_EQ(header_addresses(hs, "TO"), (std::vector<Mailbox>{{"", "b@x"}}));
  hs.push_back({"To", "garbage <<<"});
  // The earlier To headers parse, yet they are not used in place of the broken last one.
  EXPECT_TRUE(header_addresses(hs, "to").empty());
  EXPECT_TRUE(header_addresses(hs, "bcc").empty());
}

// Wraps a text leaf in `depth` containers. Each multipart gets a boundary with its own number, so
// the levels can be told apart. No closing delimiters are written, so the parser has to accept
// multiparts that simply end.
std::string nested(int depth, bool messages) {
  std::string s;
  for (int i = 0; i < depth; ++i) {
    if (messages)
      s += "Content-Type: message/rfc822\r\n\r\n";
    else
      s += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
           std::to_string(i) + "\r\n";
  }
  s += "Content-Type: text/plain\r\n\r\ndeep\r\n";
  return s;
}

TEST(Parser, UuencodedBody) {
  auto m = parse(
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n"
      "begin 644 hello.txt\r\n+:&5L;&\\@=V]R;&0 \r\n`\r\nend\r\n");
  ASSERT_TRUE(m);
  auto b = m->bytes();
  ASSERT_TRUE(b);
  EXPECT_EQ(std::string(b->begin(), b->end()), "hello world");
  // text() also works on a part whose type is not text.
  EXPECT_EQ(m->text().value(), "hello world");
}

TEST(Parser, PartEndsAtTheLineBreakBeforeItsBoundary) {
  // A CRLF mail where one line break before a boundary is a bare LF.
  for (const char* enc : {"7bit", "quoted-printable", "base64"}) {
    std::string body = std::string(enc) == "base64" ? "aGVsbG8=" : "hello";
    auto m = parse(
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Transfer-Encoding: " +
        std::string(enc) + "\r\n\r\n" + body + "\n--b\r\n\r\nsecond\r\n--b--\r\n");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->children.size(), 2u) << enc;
    // Just the one byte LF belongs to the boundary here. Taking two, as for a CRLF, would cut the
    // "o" off "hello".
    EXPECT_EQ(m->children[0].text().value(), "hello") << enc;
    EXPECT_EQ(m->children[1].text().value(), "second") << enc;
  }
}

TEST(Parser, CommentsInParameters) {
  struct Case {
    const char* type;
    const char* boundary;
  } cases[] = {
      {"multipart/mixed; (c) boundary=x", "x"},
      {"multipart/mixed; (a (nested) \\) comment) boundary=\"x\" (after)", "x"},
      {"multipart/mixed;\r\n (folded\r\n comment) boundary=x", "x"},
  };
  for (const auto& c : cases) {
    // The body is the same for each case and is split at "x", so the child count proves that the
    // boundary was used and not merely read.
    auto m = parse(std::string("Content-Type: ") + c.type + "\r\n\r\n--x\r\n\r\nin\r\n--x--\r\n");
    ASSERT_TRUE(m);
    // Fatal, because a wrong kind would make the lookups below dereference nothing.
    ASSERT_EQ(m->kind, Part::Kind::Multipart) << c.type;
    EXPECT_EQ(*m->content_type.param("boundary"), c.boundary);
    ASSERT_EQ(m->children.size(), 1u);
    EXPECT_EQ(m->children[0].text().value(), "in");
  }
  // A comment in a quoted value is part of the value.
  auto q = parse("Content-Type: text/plain; name=\"a (b) c\"\r\n\r\nx");
  EXPECT_EQ(*q->content_type.param("name"), "a (b) c");
}

TEST(Parser, Limits) {
  Limits small;
  // Nine containers around the leaf must pass and eleven must fail. The test does not pin down
  // what ten do.
  small.max_depth = 10;
  for (bool messages : {false, true}) {
    SCOPED_TRACE(messages);
    EXPECT_TRUE(parse(nested(9, messages), small));
    auto deep = parse(nested(11, messages), small);
    ASSERT_FALSE(deep);
    EXPECT_TRUE(deep.error().is(ParseError::TooDeep));
    // Far past any stack: refused quickly, before GMime recurses.
    auto huge = parse(nested(200000, messages));
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().is(ParseError::TooDeep));
  }
  // Also inside a multipart whose boundary GMime does not read and the parser splits.
  auto hidden = parse("Content-Type: multipart/signed; protected; boundary=z\r\n\r\n--z\r\n" +
                      nested(200000, false) + "\r\n--z--\r\n");
  ASSERT_FALSE(hidden);
  EXPECT_TRUE(hidden.error().is(ParseError::TooDeep));
  // The same odd header with three levels parses, so the refusal above comes from the depth and
  // not from the parameter without a value.
  auto shallow = parse("Content-Type: multipart/signed; protected; boundary=z\r\n\r\n--z\r\n" +
                       nested(3, false) + "\r\n--z--\r\n");
  ASSERT_TRUE(shallow);
  // nested() ends in a line break and the closing delimiter brings another. The first stays in the
  // text, the second belongs to the delimiter.
  EXPECT_EQ(testing::dump(*shallow),
            "multipart/signed boundary=\"z\"\n"
            "  multipart/mixed boundary=\"b0\"\n"
            "    multipart/mixed boundary=\"b1\"\n"
            "      multipart/mixed boundary=\"b2\"\n"
            "        text/plain text=\"deep\\r\\n\"\n");
  // A boundary that closes and reopens keeps the depth flat.
  std::string flat = "Content-Type: multipart/mixed; boundary=o\r\n\r\n";
  for (int i = 0; i < 100; ++i)
    flat += "--o\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\nx\r\n--i--\r\n";
  flat += "--o--\r\n";
  // The nesting is only outer, inner and leaf, far below the limit of 10, although 100 inner parts
  // are opened. Counting opened boundaries without counting the closed ones would refuse this
  // mail.
  auto f = parse(flat, small);
  ASSERT_TRUE(f) << f.error().to_string();
  EXPECT_EQ(f->children.size(), 100u);

  Limits few;
  few.max_parts = 50;
  auto many = parse(flat, few);
  // Too many parts fail the whole parse; the caller does not get a shortened tree.
  ASSERT_FALSE(many);
  EXPECT_TRUE(many.error().is(ParseError::TooManyParts));
  Limits tiny;
  tiny.max_bytes = 10;
  // The mail has 21 bytes against a limit of 10. It would parse otherwise, so the size is the
  // cause.
  EXPECT_TRUE(parse("Subject: too long\r\n\r\n", tiny).error().is(ParseError::TooLarge));
}

TEST(Parser, ManyThreadsAtOnce) {
  std::vector<std::string> mails;
  for (const char* f : {"alternative.eml", "signed.eml", "headers_8bit.eml", "charsets.eml",
                        "embedded.eml", "dsn.eml"})
    mails.push_back(testing::read_file(testing::testdata(f)));
  std::vector<std::string> want;
  // The expected dumps are made before a thread starts. From then on `mails` and `want` are only
  // read, so they need no lock.
  for (const auto& m : mails)
    want.push_back(testing::dump(*parse(m)));
  std::vector<std::thread> threads;
  // The threads only count differences, and the single assertion runs after they have ended.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < mails.size(); ++i) {
          auto m = parse(mails[i]);
          if (!m || testing::dump(*m) != want[i]) ++mismatches;
          if (m)
            for (const auto& h : m->headers)
              (void)h.value();
        }
      }
    });
  }
  // Joining comes before reading the count, and also keeps the vectors that the threads hold by
  // reference alive until the last one is done.
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace avelin::mime

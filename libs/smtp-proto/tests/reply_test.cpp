/*
 * Pins down the text rules of the SMTP client on plain values, with no connection: how reply lines
 * become a Reply, how a Reply becomes an Error, which addresses are accepted, how message data is
 * dot-stuffed, and what the base64 codec takes and refuses. The parser cases go through parse_all,
 * which hands over one line at a time and wants the reply to end exactly on the last one.
 */
#include "smtp-proto/reply.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "smtp-proto/address.hpp"
#include "smtp-proto/client.hpp"

namespace avelin::smtp_proto {
namespace {

// A feed yields an error, an empty optional while more lines are wanted, or the finished reply. A
// reply that ends before the last line, or is still open after it, counts as a failure too.
Result<Reply> parse_all(std::vector<std::string> lines, ReplyLimits limits = {}) {
  ReplyParser p(limits);
  for (size_t i = 0; i < lines.size(); ++i) {
    auto r = p.feed(lines[i]);
    if (!r) return std::unexpected(r.error());
    if (*r) {
      if (i + 1 != lines.size()) return fail("reply ended early");
      return **r;
    }
  }
  return fail("reply did not end");
}

TEST(ReplyParser, MultiLineAndOddForms) {
  auto r = parse_all({"250-mail.example.test", "250-PIPELINING", "250 8BITMIME"});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->code, 250);
  EXPECT_EQ(r->lines, (std::vector<std::string>{"mail.example.test", "PIPELINING", "8BITMIME"}));

  auto bare = parse_all({"250"});
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->lines.empty());

  // "650" and "260" have the right shape and are refused for their digits alone. "250-a" is fine
  // by itself, so that case fails only when the second line brings another code.
  struct Bad {
    std::vector<std::string> lines;
    const char* why;
  } bad[] = {
      {{"25"}, "malformed"},    {{"2500 x"}, "malformed"},  {{"650 x"}, "malformed"},
      {{"260 x"}, "malformed"}, {{"abc def"}, "malformed"}, {{"250-a", "251 b"}, "code changed"},
      {{"250_x"}, "malformed"}, {{""}, "malformed"},
  };
  for (const auto& b : bad) {
    auto e = parse_all(b.lines);
    ASSERT_FALSE(e) << b.lines.back();
    EXPECT_TRUE(e.error().is(SmtpErrc::Protocol));
    EXPECT_NE(e.error().to_string().find(b.why), std::string::npos) << e.error().to_string();
  }
}

TEST(ReplyParser, Limits) {
  // The first limit counts the whole line with its code: "250 " and 16 letters make 20 and pass,
  // 17 letters make 21 and fail. The second allows three lines, so a fourth fails.
  ReplyLimits small{20, 3};
  EXPECT_TRUE(parse_all({"250 " + std::string(16, 'a')}, small));
  EXPECT_FALSE(parse_all({"250 " + std::string(17, 'a')}, small));
  EXPECT_TRUE(parse_all({"250-a", "250-b", "250 c"}, small));
  EXPECT_FALSE(parse_all({"250-a", "250-b", "250-c", "250 d"}, small));
}

TEST(Reply, ClassesEnhancedCodesAndErrorTexts) {
  Reply r{550, {"5.1.1 No such user", "second"}};
  EXPECT_TRUE(r.permanent());
  EXPECT_EQ(r.category(), 5);
  EXPECT_EQ(r.detail(), 0);
  ASSERT_TRUE(r.enhanced());
  EXPECT_EQ(*r.enhanced(), (EnhancedCode{5, 1, 1}));
  Error e = reply_error(r);
  EXPECT_TRUE(e.is(SmtpErrc::Permanent));
  EXPECT_EQ(e.to_string(), "permanent: 5.1.1 No such user; second");

  Reply t{451, {"4.3.0 try later"}};
  EXPECT_TRUE(reply_error(t).is(SmtpErrc::Transient));
  EXPECT_EQ(reply_error(t).to_string(), "transient: 4.3.0 try later");
  // Without text lines a fixed phrase is used, while the code alone still makes the error
  // permanent.
  EXPECT_EQ(reply_error(Reply{554, {}}).to_string(),
            "permanent: undetailed error during SMTP transaction");

  // An enhanced code needs the reply's class and the dotted form.
  for (const char* line : {"4.1.1 x", "5.1 x", "5.1.1000 x", "x5.1.1", "5.1.1x", ""})
    EXPECT_FALSE((Reply{550, {line}}.enhanced())) << line;
  EXPECT_EQ((Reply{250, {"2.0.0 Ok"}}.enhanced()->to_string()), "2.0.0");
}

TEST(Address, RefusesWhatCouldChangeTheCommand) {
  EXPECT_TRUE(Address::parse("alice@example.test"));
  EXPECT_TRUE(Address::parse("\"odd\"@example.test"));
  // The UTF-8 name is refused by this strict form only; parse_utf8 accepts the same address.
  for (const char* bad : {"", "a b@example.test", "a@example.test>\r\nRSET", "<a@example.test>",
                          "a@b\n", "a\t@b", "j\xc3\xb6rg@example.test", "a@b\x7f"}) {
    auto r = Address::parse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(SmtpErrc::InvalidInput));
    EXPECT_EQ(r.error().to_string(), "invalid email address");
  }
}

TEST(Address, Utf8FormAdmitsLettersButNothingThatChangesTheCommand) {
  auto a = Address::parse_utf8("j\xc3\xb6rg@example.test");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ascii());
  EXPECT_TRUE(Address::parse_utf8("a@b")->ascii());
  // Broken UTF-8 is refused as well: \xc3 needs a continuation byte and "@" is none, and \xff
  // occurs nowhere in UTF-8.
  for (const char* bad : {"", "j\xc3\xb6 rg@b", "a@b>\r\nRSET", "\xc3@b", "a@b\xff", "a\x7f@b"}) {
    EXPECT_FALSE(Address::parse_utf8(bad)) << bad;
  }
}

TEST(DotStuff, LineEndingsAndLeadingDots) {
  // Each line that starts with a dot gains one more, input without a final line end gets one, and
  // the closing dot line follows even when the input is empty.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ".\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {"a\r\nb", "a\r\nb\r\n.\r\n"},
      {".a\r\n..b\r\n.\r\n", "..a\r\n...b\r\n..\r\n.\r\n"},
      // Lone LF and CR are line ends too, so "\n.\n" cannot end the data early.
      {"x\n.\ny", "x\r\n..\r\ny\r\n.\r\n"},
      {"x\r.\ry", "x\r\n..\r\ny\r\n.\r\n"},
      {"x\r\n.\r\n", "x\r\n..\r\n.\r\n"},
      {"\r\n\r\n", "\r\n\r\n.\r\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    dot_stuff(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Base64, RoundTripAndRefusals) {
  // The explicit length 6 keeps the zero bytes, at which a plain C string would end.
  for (std::string s : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                        std::string("foob"), std::string("\0u\0p\xc3\xa4", 6)})
    EXPECT_EQ(base64::decode(base64::encode(s)), s);
  EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64::decode("VXNlcm5hbWU6"), "Username:");
  // "Zm9=" has a valid length and padding, but "9" stands for 61 (binary 111101), and its last two
  // bits, 01, belong to no byte. Such leftover bits must be zero.
  for (const char* bad : {"Zm9", "Zm=v", "Z===", "Zm9v!A==", "=AAA", "Zm9=", "Zn=="})
    EXPECT_FALSE(base64::decode(bad)) << bad;
}

}  // namespace
}  // namespace avelin::smtp_proto
